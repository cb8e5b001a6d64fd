#pragma once

#include "app/core/models/json_value.h"
#include "app/core/network/ws/envelope.h"
#include "app/framework/json/json_fwd.h"
#include "app/framework/time/scheduler.h"

#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace ostrel {

class E2EEPolicy;

enum class HandshakeStatus { ok, authFailed, transientFailed, timeout };

QString toString(HandshakeStatus status);

struct HandshakeResult {
    HandshakeStatus status = HandshakeStatus::timeout;
    /// The "reason" of "hello-fail".
    std::optional<QString> reason;
    std::optional<QString> ackMode;
    std::optional<QString> ackEpoch;

    static HandshakeResult timedOut() { return {}; }
    friend bool operator==(const HandshakeResult&, const HandshakeResult&) = default;
};

/// The capabilities a user's connection announces; "e2ee" only while encryption is on (the key is
/// left out, never sent as false).
Json buildHandshakeCapabilities(bool e2ee);
/// The capabilities of a local agent's connection.
Json buildAgentHandshakeCapabilities();

/// One challenge handshake: answers "connect.challenge" with the "connect" frame and turns
/// "hello-ok" / "hello-fail" into a result, or gives up after 10 s. The result is reported once,
/// through the callback, as the last thing the handshake does, so the callback may destroy it.
class Handshake {
public:
    static constexpr std::chrono::seconds timeout{10};

    using SendFn = std::function<bool(const Envelope&)>;
    using ResultFn = std::function<void(const HandshakeResult&)>;

    struct Params {
        QString token;
        QString deviceId;
        SendFn send;
        /// Read when the connect frame is built; null means encryption off.
        const E2EEPolicy* policy = nullptr;
        /// A fixed capability map (agent connections); the user's map otherwise.
        std::optional<JsonValue> capabilities;
        ResultFn onResult;
    };

    Handshake(Params params, Scheduler& scheduler);
    ~Handshake();
    Handshake(const Handshake&) = delete;
    Handshake& operator=(const Handshake&) = delete;

    /// Feeds one inbound frame. Does nothing once cancelled or finished. An unexpected failure of
    /// the encryption policy propagates.
    void feed(const Envelope& envelope);
    /// Stops the timer and reports a time-out when no result was reported yet.
    void cancel();

    bool isCancelled() const { return m_cancelled; }
    bool isFinished() const { return m_finished; }

private:
    void sendConnect(const QString& nonce);
    void finish(HandshakeResult result);

    Params m_params;
    Scheduler& m_scheduler;
    ScopedTimer m_timer;
    bool m_cancelled = false;
    bool m_finished = false;
};

}  // namespace ostrel
