#pragma once

#include "app/core/models/json_value.h"
#include "app/framework/async/shared_completion.h"
#include "app/core/network/ws/envelope.h"
#include "app/core/network/ws/reconnect_backoff.h"
#include "app/core/network/ws/ws_conn_status.h"
#include "app/framework/async/alive.h"
#include "app/framework/async/pass_budget.h"
#include "app/framework/time/scheduler.h"

#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class DecryptPipeline;
class E2EEPolicy;
class Handshake;
class Heartbeat;
class SessionManager;
class WsChannelAdapter;
struct HandshakeResult;

/// Keeps one realtime connection alive: opens the socket, passes the challenge handshake, pings,
/// answers the service's pings, checks that per-device sequence numbers are dense, reconnects
/// with back-off, and publishes inbound envelopes in arrival order once the encrypted ones passed
/// the decrypt pipeline. It knows nothing about chats.
class WsV2Client : public QObject {
    Q_OBJECT
public:
    using ChannelFactory = std::function<QCoro::Task<std::unique_ptr<WsChannelAdapter>>()>;
    /// The access token, or nothing when there is none.
    using TokenProvider = std::function<QCoro::Task<std::optional<QString>>()>;
    using DeviceIdProvider = std::function<QCoro::Task<QString>()>;
    using SessionManagerGetter = std::function<QCoro::Task<std::shared_ptr<SessionManager>>()>;

    struct Options {
        ChannelFactory channelFactory;
        TokenProvider tokenProvider;
        DeviceIdProvider deviceIdProvider;
        /// Read when the connect frame is built; null means encryption off.
        std::shared_ptr<const E2EEPolicy> policy;
        /// Null means frames pass unchanged.
        std::shared_ptr<DecryptPipeline> decryptPipeline;
        /// A fixed capability map (local agents); the user's map otherwise.
        std::optional<JsonValue> capabilities;
        /// The user's connection reads its encryption sessions through this for every frame it
        /// decrypts (they exist only once the user's database opened); agents have none.
        SessionManagerGetter sessionManager;
        /// Events whose frames pass on as they arrived: their handler decrypts them inside the
        /// transaction that stores them. Empty: every frame is decrypted here.
        std::function<bool(const QString& event)> decryptedOnStore;
        /// Takes every inbound envelope over once envelopeReceived was emitted for it, in the same
        /// order: an owner that keeps the frame needs no copy.
        std::function<void(Envelope&&)> inbound;
        /// While it answers true, the frames read meanwhile wait in the inbound chain, decoded but
        /// not handed on, until the owner calls resumeInbound(): a catch-up the handlers cannot
        /// keep up with waits there rather than as thousands of suspended handlers.
        std::function<bool()> inboundFull;
        /// Uniform in [0, 1), for the reconnect jitter; a real random source when empty.
        std::function<double()> random;
    };

    static constexpr std::chrono::seconds stableAfter{30};

    /// The handling of a burst goes on after its frames were read (its last batches stored,
    /// shown and acknowledged): the heap's trim after it waits until that too has been quiet for
    /// a moment. The trim holds the allocator's locks while it walks the freed heap, and the
    /// main thread's allocations wait for them.
    static void holdHeapTrim();

    WsV2Client(Options options, Scheduler& scheduler, QObject* parent = nullptr);
    ~WsV2Client() override;

    /// Runs one connection attempt, up to the handshake's outcome. Never throws: failures end in a
    /// status (and a scheduled reconnect where one is due).
    QCoro::Task<void> connect();
    /// Closes on purpose: status disconnected, no reconnect.
    void close();
    /// Sends one frame. False, with a warning, when there is no open, authenticated connection or
    /// the socket refused the frame. Nothing is queued.
    bool send(const Envelope& envelope);
    /// Sends encoded frames (Envelope::encode's text) in their order, handed to the network
    /// together (one write rather than one per frame); the same checks as send. The number the
    /// socket took.
    int sendAll(const QList<QByteArray>& frames);
    /// Lets what was sent so far leave now (see WsChannelAdapter::flush).
    void flush();
    /// The handlers have room again (Options::inboundFull): the chain goes on, on the next turn.
    void resumeInbound();

    WsConnStatus status() const { return m_status; }
    const std::optional<QString>& ackMode() const { return m_ackMode; }
    const std::optional<QString>& ackEpoch() const { return m_ackEpoch; }
    /// Frames refused because their dseq left a gap, over the client's life.
    int densityViolations() const { return m_densityViolations; }

Q_SIGNALS:
    /// Every status assignment, also when the value does not change.
    void statusChanged(ostrel::WsConnStatus status);
    /// Inbound envelopes in arrival order, decrypted where they were encrypted.
    void envelopeReceived(const ostrel::Envelope& envelope);

private:
    bool isCurrent(const AliveToken& alive, quint64 attempt) const { return alive && attempt == m_attempt; }
    void setStatus(WsConnStatus status);
    void openHandshake(quint64 attempt, const QString& token, const QString& deviceId);
    void onHandshakeResult(quint64 attempt, const HandshakeResult& result);
    void onFrame(quint64 attempt, QByteArrayView utf8);
    /// A text frame's UTF-8, valid until the next call.
    QByteArrayView frameUtf8(const QString& text);
    void onStreamEnd(quint64 attempt, const std::optional<QString>& error);
    void takeFromSocket(std::function<void()> work);
    void drainSocketWork();
    /// drainSocketWork on the next pass, after the work posted at the usual priority.
    void queueSocketDrain();
    void customEvent(QEvent* event) override;
    void onHeartbeatDead();
    bool sendRaw(const Envelope& envelope);
    /// send's checks (a channel, and an authenticated connection): why a frame cannot be sent
    /// now, or null.
    const char* whyNotSendable() const;
    void dropAndReconnect();
    void scheduleReconnect();
    void tearDown();

    void enqueue(Envelope&& envelope);
    /// Hands the chain's frames on unless it is running, held or empty.
    void startChain();
    /// What Options::inboundFull answers; false without one.
    bool inboundFull() const;
    QCoro::Task<void> runChain();
    QCoro::Task<Envelope> decryptBatchItems(Envelope batch);
    /// One frame through the decryption pipeline, with the sessions when it carries ciphertext;
    /// throws what the pipeline throws.
    QCoro::Task<Envelope> decryptItem(Envelope item);
    QCoro::Task<std::shared_ptr<SessionManager>> sessions() const;
    bool decryptedOnStore(const QString& event) const;

    QString closeTag() const;
    QString lifetimeTag() const;

    Options m_options;
    Scheduler& m_scheduler;
    ReconnectBackoff m_backoff;

    WsConnStatus m_status = WsConnStatus::disconnected;
    bool m_intentionalClose = false;
    /// Bumped by every attempt and every tear-down, so callbacks of an old socket, handshake or
    /// attempt recognise that they are stale.
    quint64 m_attempt = 0;
    bool m_streamEnded = false;
    WsChannelAdapter* m_channel = nullptr;
    std::shared_ptr<Handshake> m_handshake;
    std::shared_ptr<Heartbeat> m_heartbeat;
    SharedCompletion<void> m_attemptDone;
    std::optional<QString> m_ackMode;
    std::optional<QString> m_ackEpoch;
    qint64 m_lastDseq = 0;
    int m_densityViolations = 0;
    std::optional<qint64> m_connectedAtMs;
    std::optional<qint64> m_lastPongMs;
    ScopedTimer m_stableTimer;
    ScopedTimer m_reconnectTimer;

    std::deque<Envelope> m_chain;
    bool m_chainRunning = false;
    /// Stopped by Options::inboundFull, until resumeInbound().
    bool m_chainHeld = false;
    /// What the socket delivered (frames, then its end, in order), taken apart a slice per turn of
    /// the event loop: one read of a catch-up can hold megabytes of frames.
    std::deque<std::function<void()>> m_socketWork;
    QByteArray m_frameUtf8;
    QByteArray m_largeFrameUtf8;
    bool m_socketDrainQueued = false;
    /// The decoding's slice of each pass (see PassBudget).
    PassBudget::Share m_decodingShare{PassBudget::kDecodingNs};

    AliveFlag m_alive;
};

}  // namespace ostrel
