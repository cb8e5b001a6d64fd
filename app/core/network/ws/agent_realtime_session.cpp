/*
 * Runs one agent connection on top of a WsV2Client, whose signals bring in status changes and
 * frames. A successful connection picks one of two acknowledgement trackers; each frame then goes
 * to the handler first and to the tracker after it, and acknowledgements leave through the same
 * client. Offline batches are split into items that take this same path before the batch itself is
 * answered. Handlers and token renewals may outlast the session, so an alive token is checked
 * before members are touched again.
 */
#include "app/core/network/ws/agent_realtime_session.h"

#include "app/core/network/api_envelope.h"
#include "app/core/network/ws/cursor_ack_tracker.h"
#include "app/core/network/ws/dseq_ack_tracker.h"
#include "app/core/network/ws/handshake.h"
#include "app/framework/logging/logger.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/json/json.h"

namespace ostrel {

namespace {

const Logger agentSessionLog(QStringLiteral("ws.agent"));

}  // namespace

AgentRealtimeSession::AgentRealtimeSession(Options options, Scheduler& scheduler, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_scheduler(scheduler) {
    WsV2Client::Options client;
    client.channelFactory = m_options.channelFactory;
    client.tokenProvider = [this] { return tokenForConnect(); };
    const QString deviceId = m_options.deviceId;
    client.deviceIdProvider = [deviceId]() -> QCoro::Task<QString> { co_return QString(deviceId); };
    client.capabilities = JsonValue(buildAgentHandshakeCapabilities());
    client.random = m_options.random;
    m_client = std::make_unique<WsV2Client>(std::move(client), m_scheduler);
    QObject::connect(m_client.get(), &WsV2Client::statusChanged, this, [this](WsConnStatus status) { onStatus(status); });
    QObject::connect(m_client.get(), &WsV2Client::envelopeReceived, this,
                     [this](const Envelope& envelope) { onFrame(envelope); });
}

AgentRealtimeSession::~AgentRealtimeSession() {
    // The client outlives the trackers by member order; nothing it says while going may reach them.
    QObject::disconnect(m_client.get(), nullptr, this, nullptr);
    // From here on a suspended renewal, or a frame loop whose handler destroyed the session, sees
    // its token as dead and returns without touching members.
    m_alive.kill();
    if (m_dseq) m_dseq->dispose();
}

QCoro::Task<void> AgentRealtimeSession::connect() {
    m_closed = false;
    auto attempt = m_client->connect();
    co_await std::move(attempt);
}

void AgentRealtimeSession::close() {
    // Set before the client closes, so a refusal reported from now on starts no renewal, and a
    // renewal already under way does not reconnect when it ends.
    m_closed = true;
    // Must come before the client closes, since the acknowledgement travels over that connection.
    // The cursor tracker needs no such step: handleOne() flushes it after each frame it records.
    if (m_dseq) m_dseq->flushNow();
    m_cursorResendTimer.cancel();
    m_client->close();
}

bool AgentRealtimeSession::send(const Envelope& envelope) { return m_client->send(envelope); }

WsConnStatus AgentRealtimeSession::status() const { return m_client->status(); }

QCoro::Task<std::optional<QString>> AgentRealtimeSession::tokenForConnect() {
    const AliveToken alive = m_alive.token();
    QString token = m_options.currentToken();
    if (!token.isEmpty() && m_options.renewToken && shouldRefreshToken(token, m_scheduler.nowMs() / 1000)) {
        try {
            auto renewing = m_options.renewToken();
            co_await std::move(renewing);
        } catch (...) {
            // The held token still goes out: the service decides, and a refusal renews once more.
            agentSessionLog.w(QStringLiteral("renewing a due token failed"), std::current_exception());
        }
        // The session may have gone during the renewal, so this comes before m_options is read
        // again.
        if (!alive) co_return std::nullopt;
        // Read again whatever the renewal returned: after a failed one this is simply the token
        // still held.
        token = m_options.currentToken();
    }
    if (token.isEmpty()) co_return std::nullopt;
    co_return token;
}

void AgentRealtimeSession::onStatus(WsConnStatus status) {
    if (status == WsConnStatus::connected) {
        m_renewedAfterRefusal = false;
        // Done before statusChanged goes out, so listeners that react to the connection find its
        // trackers in place.
        startTrackers();
    } else if (status == WsConnStatus::authFailed && !m_closed) {
        fireAndForget(renewAfterRefusal(), QStringLiteral("ws.agent.renew"));
    }
    Q_EMIT statusChanged(status);
}

QCoro::Task<void> AgentRealtimeSession::renewAfterRefusal() {
    // The client gives up on a refused token; an access token that expired while the agent was
    // offline would otherwise keep it offline until the next periodic refresh.
    if (m_renewedAfterRefusal || !m_options.renewToken) co_return;
    // Set before the first suspension, so a second refusal during the renewal starts no other. If
    // the new token is refused too, the flag is still set and the run ends there; only a
    // successful connection clears it.
    m_renewedAfterRefusal = true;
    const AliveToken alive = m_alive.token();
    auto renewing = m_options.renewToken();
    const bool renewed = co_await std::move(renewing);
    // The alive test stands first because m_closed may not be read once the session is gone.
    if (!alive || m_closed || !renewed) co_return;
    auto attempt = m_client->connect();
    co_await std::move(attempt);
}

void AgentRealtimeSession::startTrackers() {
    // Numbers counted on the previous connection are dropped: each connection starts with a fresh
    // tracker.
    m_dseq.reset();
    m_cursor.reset();
    m_cursorResendTimer.cancel();
    const auto& mode = m_client->ackMode();
    const auto& epoch = m_client->ackEpoch();
    // The dseq tracker matches frames by epoch, so this mode without a usable epoch falls back to
    // the cursor tracker.
    if (mode == QLatin1String("dseq") && epoch && !epoch->isEmpty()) {
        m_dseq = std::make_unique<DseqAckTracker>(
            *epoch,
            [this](qint64 dseq, const QString& ackEpoch) {
                Envelope ack;
                ack.event = QStringLiteral("message.sync_ack");
                ack.traceId = QStringLiteral("sync-ack");
                ack.emittedAt = m_scheduler.nowMs();
                ack.payload = JsonValue(Json{{"dseq", dseq}, {"epoch", ackEpoch}});
                m_client->send(ack);
            },
            m_scheduler);
        return;
    }
    m_cursor = std::make_unique<CursorAckTracker>();
    m_cursorResendTimer = m_scheduler.periodic(cursorResendInterval, this, [this] {
        if (m_cursor && m_cursor->contiguous() > 0) emitCursorAck(m_cursor->contiguous());
    });
}

void AgentRealtimeSession::emitCursorAck(qint64 seq) {
    Envelope ack;
    ack.event = QStringLiteral("message.cursor_ack");
    ack.traceId = QStringLiteral("cursor-ack");
    ack.emittedAt = m_scheduler.nowMs();
    ack.payload = JsonValue(Json{{"seq", seq}});
    m_client->send(ack);
}

void AgentRealtimeSession::onFrame(const Envelope& envelope) {
    if (envelope.event == QLatin1String("offline.batch")) {
        handleBatch(envelope);
        return;
    }
    handleOne(envelope);
}

void AgentRealtimeSession::handleOne(const Envelope& envelope) {
    // Noted before the handler runs, because the tracker takes its starting point from the lowest
    // number seen. If the first frame is 41, the mark settles at 40, recording 41 moves it to 41,
    // and 41 is acknowledged. A following 43 is held back until 42 has been handled.
    if (m_cursor && envelope.seq) m_cursor->observe(*envelope.seq);
    const AliveToken alive = m_alive.token();
    if (m_options.onEnvelope) m_options.onEnvelope(envelope);
    // The handler may have destroyed the session; the frame then stays unrecorded.
    if (!alive) return;
    if (m_dseq && envelope.dseq) {
        // A frame without an epoch counts for the tracker's own; one naming a different epoch is
        // ignored by the tracker.
        m_dseq->record(*envelope.dseq, envelope.connectionEpoch.value_or(m_dseq->epoch()));
    } else if (m_cursor && envelope.seq) {
        m_cursor->record(*envelope.seq);
        // Empty while a gap is open. A frame delivered again makes the tracker owe its current
        // value once more, so a repeat is answered too.
        if (const auto value = m_cursor->flush()) emitCursorAck(*value);
    }
}

void AgentRealtimeSession::handleBatch(const Envelope& batch) {
    const Json& payload = batch.payload.get();
    const auto batchId = payload.find("batch_id");
    const Json* items = jsonArray(payload, "items");
    if (batchId == payload.end() || !batchId->is_number() || (!items && !batch.offlineItems)) {
        agentSessionLog.w(QStringLiteral("offline.batch without a batch id or items; not acknowledged"));
        return;
    }
    const Json batchIdValue = *batchId;
    // The payload is shared and immutable, so the items stay valid while they are handled.
    const JsonValue keep = batch.payload;
    const AliveToken alive = m_alive.token();
    if (batch.offlineItems) {
        // Read straight from the frame's text already; the list is shared, so it stays valid too.
        const QList<Envelope> read = *batch.offlineItems;
        for (const Envelope& frame : read) {
            // Goes to handleOne() and not onFrame(), so a batch inside a batch reaches the handler
            // whole.
            handleOne(frame);
            // Leaves without the batch acknowledgement, as the remaining items were not handled.
            if (!alive) return;
        }
    } else {
        for (const Json& item : *items) {
            if (!item.is_object()) continue;
            Envelope frame;
            try {
                frame = Envelope::fromJson(item);
            } catch (...) {
                agentSessionLog.w(QStringLiteral("skipping an unreadable offline item"), std::current_exception());
                // An unreadable item does not hold back the acknowledgement below; otherwise one
                // bad item would keep the whole batch unanswered.
                continue;
            }
            handleOne(frame);
            if (!alive) return;
        }
    }
    // Sent only after the last item was handled, and also for an empty list.
    Envelope ack;
    ack.event = QStringLiteral("offline.ack");
    ack.emittedAt = m_scheduler.nowMs();
    ack.payload = JsonValue(Json{{"batch_id", batchIdValue}});
    m_client->send(ack);
}

}  // namespace ostrel
