/*
 * Runs one connection handshake, driven by inbound frames and a timer. Construction starts the
 * timer, feed() answers the challenge through sendConnect(), and a hello frame, the time-out or
 * cancel() leads to finish(). The first call of finish() wins: it sets m_finished, after which
 * later frames are ignored and no second result is reported.
 */
#include "app/core/network/ws/handshake.h"

#include "app/core/crypto/e2ee_policy.h"
#include "app/framework/logging/logger.h"
#include "app/framework/json/json.h"

#include <QCoreApplication>

namespace ostrel {

namespace {
const Logger handshakeLog(QStringLiteral("ws.handshake"));
}  // namespace

QString toString(HandshakeStatus status) {
    switch (status) {
    case HandshakeStatus::ok: return QStringLiteral("ok");
    case HandshakeStatus::authFailed: return QStringLiteral("authFailed");
    case HandshakeStatus::transientFailed: return QStringLiteral("transientFailed");
    case HandshakeStatus::timeout: return QStringLiteral("timeout");
    }
    return QString();
}

Json buildHandshakeCapabilities(bool e2ee) {
    Json caps = Json::object();
    for (const char* key : {"multi_device", "device_replay", "chat_meta_events", "history_sync", "permission_events",
                            "delivery_receipt", "notify_signals", "reliable_delivery", "reliable_delivery_v2"})
        caps[key] = true;
    if (e2ee) caps["e2ee"] = true;
    return caps;
}

Json buildAgentHandshakeCapabilities() {
    Json caps = Json::object();
    caps["multi_device"] = false;
    caps["device_replay"] = true;
    caps["chat_meta_events"] = true;
    caps["notify_signals"] = true;
    caps["permission_events"] = true;
    return caps;
}

Handshake::Handshake(Params params, Scheduler& scheduler) : m_params(std::move(params)), m_scheduler(scheduler) {
    // The time runs from construction, not from the challenge, so waiting for the challenge uses
    // up the same 10 s.
    m_timer = m_scheduler.singleShot(timeout, [this] {
        if (m_finished || m_cancelled) return;
        handshakeLog.w(QStringLiteral("handshake timed out after 10s"));
        finish(HandshakeResult::timedOut());
    });
}

Handshake::~Handshake() = default;

void Handshake::feed(const Envelope& envelope) {
    if (m_cancelled || m_finished) return;
    const Json& payload = envelope.payload.get();
    if (envelope.event == QLatin1String("connect.challenge")) {
        // Does not finish the handshake: the timer keeps running until a hello frame arrives, and
        // another challenge would be answered again with its own nonce.
        sendConnect(jsonString(payload, "nonce"));
        return;
    }
    if (envelope.event == QLatin1String("hello-ok")) {
        finish({.status = HandshakeStatus::ok,
                .ackMode = jsonOptString(payload, "ack_mode"),
                .ackEpoch = jsonOptString(payload, "ack_epoch")});
        return;
    }
    if (envelope.event == QLatin1String("hello-fail")) {
        const std::optional<QString> reason = jsonOptString(payload, "reason");
        // Only this exact text counts as an authentication failure; a missing reason compares
        // unequal and gives transientFailed, as does other wording.
        const HandshakeStatus status = reason == QLatin1String("authentication failed") ? HandshakeStatus::authFailed
                                                                                       : HandshakeStatus::transientFailed;
        handshakeLog.w(QStringLiteral("got hello-fail reason=") + reason.value_or(QString()) + QStringLiteral(" -> ") +
                 toString(status));
        finish({.status = status, .reason = reason});
        return;
    }
    handshakeLog.w(QStringLiteral("unexpected handshake event=") + envelope.event);
}

void Handshake::sendConnect(const QString& nonce) {
    bool e2ee = false;
    if (m_params.policy) {
        try {
            // An empty cache throws here and leaves e2ee false; another exception leaves feed()
            // before a frame is sent.
            e2ee = m_params.policy->isEnabledSync();
        } catch (const E2EEPolicyCacheEmpty&) {
            handshakeLog.w(QStringLiteral("E2EEPolicy cache empty at handshake; defaulting e2ee=false"));
        }
    }
    Json payload = Json::object();
    payload["token"] = m_params.token;
    payload["nonce"] = nonce;
    payload["device_id"] = m_params.deviceId;
    payload["client_version"] = QCoreApplication::applicationVersion();
    payload["protocol_version"] = 2;
    // A fixed map replaces the user's map entirely, so the e2ee value read above has no effect on
    // it.
    payload["capabilities"] = m_params.capabilities ? m_params.capabilities->get() : buildHandshakeCapabilities(e2ee);

    Envelope frame;
    frame.event = QStringLiteral("connect");
    frame.traceId = QStringLiteral("client-handshake");
    frame.emittedAt = m_scheduler.nowMs();
    frame.payload = JsonValue(std::move(payload));
    m_params.send(frame);
}

void Handshake::cancel() {
    if (m_cancelled) return;
    // Set before finish(), so a callback that asks isCancelled() can tell this from a real
    // time-out, which carries the same result.
    m_cancelled = true;
    m_timer.cancel();
    if (!m_finished) finish(HandshakeResult::timedOut());
}

void Handshake::finish(HandshakeResult result) {
    if (m_finished) return;
    m_finished = true;
    m_timer.cancel();
    // Moved to a local so the callable outlives this object when the callback destroys it.
    const ResultFn onResult = std::move(m_params.onResult);
    // Last statement: the callback may destroy this handshake.
    if (onResult) onResult(result);
}

}  // namespace ostrel
