/*
 * Keeps one agent's realtime session open, renews its tokens, passes the owner's messages on and
 * sends messages out. connect() builds the session and then starts the periodic renewal; a failed
 * renewal goes on to a retry timer with growing delays. Incoming envelopes either settle a waiting
 * send, matched by trace id, or go through the filter to the retained messages and the owner
 * handler. Coroutines can outlive the link, so after each wait they test an alive token before
 * touching members. dispose() ends all of this and fails the sends still waiting.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_link.h"

#include "app/core/models/message.h"
#include "app/core/network/ws/agent_device_id.h"
#include "app/core/network/ws/agent_realtime_session.h"
#include "app/framework/logging/logger.h"
#include "app/core/utils/ulid.h"
#include "app/features/local_agents/data/agent_token_refresher.h"
#include "app/features/local_agents/logic/channel/inbound_filter.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/json/json.h"

#include <QDateTime>
#include <algorithm>

namespace ostrel {

namespace {

const Logger machineLinkLog(QStringLiteral("machine_channel.link"));

}  // namespace

MachineChannelLink::MachineChannelLink(MachineChannelCreds creds, Deps deps, CredsChanged onCredsChanged,
                                       OwnerTextHandler onOwnerText, QObject* parent)
    : QObject(parent),
      m_creds(std::move(creds)),
      m_deps(std::move(deps)),
      m_onCredsChanged(std::move(onCredsChanged)),
      m_onOwnerText(std::move(onOwnerText)) {}

// The token is killed before dispose() rejects the waiting sends, so a coroutine that resumes
// afterwards knows it must not use the link.
MachineChannelLink::~MachineChannelLink() {
    m_alive.kill();
    dispose();
}

// Uses the ids, role and host name but no token, so a renewal leaves the device id as it is.
QString MachineChannelLink::deviceId() const {
    return deriveWsDeviceId(m_creds.userId, m_creds.ownerId, deviceRole, m_deps.hostName);
}

QCoro::Task<void> MachineChannelLink::connect() {
    // The session is stored before the first wait, so a second call made while the first is still
    // connecting ends here.
    if (m_disposed || m_session) co_return;
    const AliveToken alive = m_alive.token();
    AgentRealtimeSession::Options options;
    options.channelFactory = m_deps.channelFactory;
    // Reads the member at each call instead of capturing its value, so the session gets the
    // renewed token after a renewal.
    options.currentToken = [this] { return m_creds.accessToken; };
    options.renewToken = [this]() -> QCoro::Task<bool> {
        const AliveToken guard = m_alive.token();
        auto renewing = renew();
        const bool renewed = co_await std::move(renewing);
        // The session's own request for a token shares the retry timer with the periodic renewal.
        // Once the link is gone the answer is false and nothing is scheduled.
        if (guard && !renewed) scheduleRenewalRetry();
        co_return guard && renewed;
    };
    options.deviceId = deviceId();
    options.onEnvelope = [this](const Envelope& envelope) { handleEnvelope(envelope); };
    options.random = m_deps.random;
    m_session = std::make_unique<AgentRealtimeSession>(std::move(options), *m_deps.scheduler);
    QObject::connect(m_session.get(), &AgentRealtimeSession::statusChanged, this,
                     [this](WsConnStatus status) { Q_EMIT statusChanged(status); });
    AgentRealtimeSession* session = m_session.get();
    auto connecting = session->connect();
    co_await std::move(connecting);
    // The link may have been closed or destroyed during the connect. The token is tested first
    // because m_disposed is itself a member; without this check a closed link would start a timer.
    if (!alive || m_disposed) co_return;
    m_refreshTimer = m_deps.scheduler->periodic(refreshInterval, this, [this] {
        fireAndForget(refreshTokens(), QStringLiteral("machine_channel.refresh"));
    });
}

bool MachineChannelLink::isConnected() const { return m_session && m_session->status() == WsConnStatus::connected; }

std::optional<WsConnStatus> MachineChannelLink::status() const {
    if (!m_session) return std::nullopt;
    return m_session->status();
}

// ---- tokens -------------------------------------------------------------------------------------

QCoro::Task<bool> MachineChannelLink::renew() {
    if (m_disposed || !m_deps.refresher) co_return false;
    const AliveToken alive = m_alive.token();
    const std::shared_ptr<AgentTokenRefresher> refresher = m_deps.refresher;
    // The exchange works on a snapshot and on its own reference to the refresher, so neither
    // depends on the link during the wait.
    const MachineChannelCreds held = m_creds;
    MachineChannelCreds next;
    try {
        auto refreshing = refresher->refresh(held.agentId, AgentTokens{held.accessToken, held.refreshToken});
        const AgentTokens fresh = co_await std::move(refreshing);
        if (!alive || m_disposed) co_return false;
        next = held.withTokens(fresh.accessToken, fresh.refreshToken);
        // The new pair goes to the handler before m_creds takes it. If the handler throws, the old
        // pair stays in use and the renewal counts as failed.
        if (m_onCredsChanged) {
            auto saving = m_onCredsChanged(next);
            co_await std::move(saving);
        }
    } catch (const std::exception&) {
        // The messages name no token.
        if (alive) machineLinkLog.w(QStringLiteral("renewing agent %1 failed").arg(held.agentId), std::current_exception());
        co_return false;
    }
    if (!alive || m_disposed) co_return false;
    // Only the two tokens are taken over, so the link's ids stay as they were.
    m_creds.accessToken = next.accessToken;
    m_creds.refreshToken = next.refreshToken;
    // A success drops any waiting retry and sets the delay back to its first value.
    m_retryTimer.cancel();
    m_nextRetry = firstRenewalRetry;
    co_return true;
}

void MachineChannelLink::scheduleRenewalRetry() {
    // A retry that is already waiting stands, so failures reported by both the session and the
    // periodic timer neither add timers nor double the delay twice.
    if (m_disposed || m_retryTimer.isActive()) return;
    const std::chrono::milliseconds delay = m_nextRetry;
    // The delay doubles with each scheduled retry up to the regular interval: a first delay d
    // gives d, 2d, 4d and so on.
    m_nextRetry = std::min<std::chrono::milliseconds>(m_nextRetry * 2, refreshInterval);
    m_retryTimer = m_deps.scheduler->singleShot(delay, this, [this] {
        fireAndForget(refreshTokens(), QStringLiteral("machine_channel.refresh"));
    });
}

// Shared by the periodic timer and the retry timer; a failure from either leads to the next retry.
QCoro::Task<void> MachineChannelLink::refreshTokens() {
    if (m_disposed) co_return;
    const AliveToken alive = m_alive.token();
    auto renewing = renew();
    const bool renewed = co_await std::move(renewing);
    if (!alive || m_disposed) co_return;
    if (!renewed) {
        scheduleRenewalRetry();
        co_return;
    }
    // The client gave up on the refused token; with a good one it can come back.
    if (m_session && m_session->status() == WsConnStatus::authFailed) {
        AgentRealtimeSession* session = m_session.get();
        auto connecting = session->connect();
        co_await std::move(connecting);
    }
}

// ---- inbound ------------------------------------------------------------------------------------

void MachineChannelLink::handleEnvelope(const Envelope& envelope) {
    if (m_disposed) return;
    // Answers to our own sends are taken out before the inbound filter, which handles only the
    // remaining events.
    if (envelope.event == QLatin1String("message.ack") || envelope.event == QLatin1String("message.error")) {
        settleSend(envelope);
        return;
    }
    const InboundResult result =
        filterInbound(inboundHeadOf(envelope), envelope.event, m_creds.userId, envelope.payload.get());
    if (!result.accepted) return;
    const AcceptedInbound& message = *result.accepted;
    // A redelivered frame (a replay before its acknowledgement reached the service) is seen once.
    if (!message.messageId.isEmpty() && !m_handledIds.insert(message.messageId)) return;
    // Every accepted message is retained, group messages and other senders included; the owner
    // check below limits only what reaches the handler.
    m_retention.add(RetainedMessage{message.chatId, message.senderName, message.text,
                                    QDateTime::fromMSecsSinceEpoch(m_deps.scheduler->nowMs())});
    // The test for an empty owner id matters: without it, a message with an empty sender id would
    // match an unknown owner.
    if (message.isGroup || m_creds.ownerId.isEmpty() || message.senderId != m_creds.ownerId) return;
    if (m_onOwnerText)
        m_onOwnerText(MachineOwnerText{message.text, message.messageId, message.replyToMessageId, message.senderName});
}

// ---- outbound -----------------------------------------------------------------------------------

void MachineChannelLink::settleSend(const Envelope& envelope) {
    const QString traceId = envelope.traceId.value_or(QString());
    const auto pending = m_pendingSends.constFind(traceId);
    // An unknown trace id belongs to no waiting send, for example one that has already timed out,
    // and is ignored.
    if (pending == m_pendingSends.cend()) return;
    // The completion is copied and its entry erased before it is settled, so code that runs as a
    // result no longer finds the entry.
    SharedCompletion<QString> done = *pending;
    m_pendingSends.erase(pending);
    const Json& payload = envelope.payload.get();
    if (envelope.event == QLatin1String("message.ack")) {
        done.resolve(jsonString(payload, "message_id"));
        return;
    }
    QString reason = jsonString(payload, "reason");
    // The error text is the service's reason, else its code, else a fixed sentence, so it is not
    // left empty.
    if (reason.isEmpty()) reason = jsonString(payload, "code");
    if (reason.isEmpty()) reason = QStringLiteral("the service refused the message");
    done.reject(std::make_exception_ptr(MachineChannelSendException(reason)));
}

QCoro::Task<QString> MachineChannelLink::sendText(QString text) {
    Json fragments = Json::array();
    fragments.push_back(Json{{"kind", "text"}, {"text", text}});
    auto sending = sendTo(m_creds.conversationId, JsonValue(std::move(fragments)));
    co_return co_await std::move(sending);
}

// Sends one message and waits for its answer. The trace id ties the answer to this call, while the
// message id names the message itself. Null fragments or mentions are sent as empty arrays. Throws
// when not connected, when refused or when no answer comes in time.
QCoro::Task<QString> MachineChannelLink::sendTo(QString chatId, JsonValue fragments, JsonValue mentions) {
    if (!isConnected()) throw MachineChannelSendException(QStringLiteral("machine channel is not connected"));
    const Clock& clock = m_deps.scheduler->clock();
    const QString messageId = newMessageId(clock);
    const QString traceId = newLocalAgentTraceId(clock);
    Envelope envelope;
    envelope.version = QStringLiteral("2");
    envelope.event = QStringLiteral("message.send");
    envelope.traceId = traceId;
    envelope.emittedAt = clock.nowMs();
    envelope.chatId = chatId;
    envelope.payload = JsonValue(messageSendPayload(messageId, MessageMode::normal,
                                                    fragments.isNull() ? Json::array() : fragments.get(),
                                                    mentions.isNull() ? Json::array() : mentions.get(), nullptr));

    SharedCompletion<QString> done;
    // Registered before sending, so even an immediate answer finds its entry; if the session does
    // not take the envelope, the entry is removed again.
    m_pendingSends.insert(traceId, done);
    if (!m_session->send(envelope)) {
        m_pendingSends.remove(traceId);
        throw MachineChannelSendException(QStringLiteral("machine channel is not connected"));
    }
    const AliveToken alive = m_alive.token();
    // An own reference keeps the scheduler alive for the timeout even if the link is destroyed
    // during the wait.
    const std::shared_ptr<Scheduler> scheduler = m_deps.scheduler;
    try {
        auto answered = done.waitFor(*scheduler, sendAnswerTimeout);
        const QString acknowledged = co_await answered;
        // The id in the acknowledgement wins; our own is returned only when the acknowledgement
        // carries none.
        co_return acknowledged.isEmpty() ? messageId : acknowledged;
    } catch (const TimeoutException&) {
        // Removing the entry makes settleSend() ignore an answer that arrives late.
        if (alive) m_pendingSends.remove(traceId);
        throw MachineChannelSendException(
            QStringLiteral("the service did not answer within %1 s").arg(sendAnswerTimeout.count()));
    }
}

// ---- closing ------------------------------------------------------------------------------------

void MachineChannelLink::dispose() {
    // Set before anything else, so whatever the steps below set off already sees a closed link. A
    // second call finds no session and no waiting sends and changes nothing.
    m_disposed = true;
    m_refreshTimer.cancel();
    m_retryTimer.cancel();
    // The map is emptied before the rejections, so a resumed sender that removes its entry cannot
    // disturb this loop.
    const auto pending = std::exchange(m_pendingSends, {});
    for (SharedCompletion<QString> done : pending)
        done.reject(std::make_exception_ptr(MachineChannelSendException(QStringLiteral("machine channel closed"))));
    if (std::unique_ptr<AgentRealtimeSession> session = std::move(m_session)) {
        // Disconnected before closing, so status changes caused by the close are not passed on by
        // this link.
        QObject::disconnect(session.get(), nullptr, this, nullptr);
        session->close();
        // The client may still be inside one of its own callbacks on this turn of the loop.
        session.release()->deleteLater();
    }
}

}  // namespace ostrel
