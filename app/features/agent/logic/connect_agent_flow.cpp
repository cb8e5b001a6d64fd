/*
 * Drives pairing with a connect code through one state value. A request clears the old code, waits
 * for a new one and then starts a countdown and a poll on the pairing machine; expiry leads back
 * to a new request, and a paired answer stops both and hands over to the chat. Changes are made on
 * a copy of the state and published whole, with `changed()` following. After each wait the alive
 * token is tested before the controller's members are touched, and a request number drops answers
 * to superseded requests.
 */
#include "app/features/agent/logic/connect_agent_flow.h"

#include "app/core/network/human_error.h"
#include "app/features/agent/data/agent_repository.h"
#include "app/features/agent/logic/agent_chat_handoff.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json.h"

#include <QDateTime>

namespace ostrel {

// A connector wins over the protocol flag: with both true the mode is `connector`.
ConnectAgentMode connectAgentModeFor(bool hasConnector, bool protocolDiy) {
    if (hasConnector) return ConnectAgentMode::connector;
    return protocolDiy ? ConnectAgentMode::protocolDiy : ConnectAgentMode::codeOnly;
}

QString withoutSecret(QString text, const QString& secret) {
    // Replacing an empty string would insert the mark around every character, turning "ab" into
    // "[code]a[code]b[code]". The secret is empty in ordinary use, as on the first request, which
    // has no previous code.
    if (!secret.isEmpty()) text.replace(secret, QStringLiteral("[code]"));
    return text;
}

ConnectAgentController::ConnectAgentController(std::shared_ptr<AgentRepository> agents,
                                               std::shared_ptr<Scheduler> scheduler, AgentDirectChatLookup directChat,
                                               ConnectCodeErrorText errorText,
                                               std::function<void(AgentChatHandOff)> handOff, QObject* parent)
    : QObject(parent),
      m_machine(std::move(agents), std::move(scheduler), this, std::move(directChat), std::move(handOff),
                QStringLiteral("agent_connect")),
      m_errorText(std::move(errorText)) {}

// The machine's callbacks capture `this`, so it is closed before the members they use are
// destroyed.
ConnectAgentController::~ConnectAgentController() { close(); }

void ConnectAgentController::setState(ConnectAgentState next) {
    m_state = std::move(next);
    Q_EMIT changed();
}

void ConnectAgentController::close() { m_machine.close(); }

void ConnectAgentController::requestCode(bool force) {
    // Once paired, neither the refresh link nor an expiring countdown may replace the connected
    // state with a new request.
    if (m_machine.closed() || m_state.connected) return;
    fireAndForget(registerCode(force), QStringLiteral("agent connect code"));
}

QCoro::Task<void> ConnectAgentController::registerCode(bool force) {
    // The old code's timers stop before the wait, so it can neither expire into a further request
    // nor start new polls meanwhile.
    m_machine.stopCountdown();
    m_machine.stopPolling();
    // With requests 1 and 2 both on their way `m_request` is 2, so the answer to 1 is dropped in
    // whichever order they arrive.
    const quint64 request = ++m_request;
    // A failure text may echo the code it replaces as well as the new one.
    const QString previous = m_state.code.value_or(QString());
    ConnectAgentState requesting = m_state;
    requesting.code.reset();
    requesting.error.reset();
    requesting.remainingMs = kConnectCodeLifetime.count();
    setState(std::move(requesting));

    const AliveToken alive = m_machine.aliveToken();
    // The frame holds its own references because `scheduler` is used right after the wait, before
    // the alive token has been tested.
    const std::shared_ptr<AgentRepository> agents = m_machine.agents();
    const std::shared_ptr<Scheduler> scheduler = m_machine.scheduler();
    QString code;
    qint64 expiresAtMs = 0;
    std::exception_ptr failure;
    try {
        // Thrown and not returned, so that a missing repository ends in the same error state as a
        // failed request.
        if (!agents) throw AppException(QStringLiteral("signed out"));
        auto creating = agents->createConnectCode(force);
        const JsonValue answer = co_await std::move(creating);
        code = jsonString(answer.get(), "code");
        if (code.isEmpty()) throw AppException(QStringLiteral("invalid connect-code response: empty code"));
        // The fallback is 30 minutes from now: at 1,000,000 ms it is 2,800,000 ms. A missing
        // "expires_at" is passed on as a null value along with it.
        const QDateTime fallback = QDateTime::fromMSecsSinceEpoch(scheduler->nowMs() + kConnectCodeLifetime.count());
        const Json& data = answer.get();
        const Json expiresAt = data.is_object() && data.contains("expires_at") ? data.at("expires_at") : Json();
        expiresAtMs = parseExpiresAt(expiresAt, fallback).toMSecsSinceEpoch();
    } catch (...) {
        // Kept instead of handled here, so that one staleness check below covers success and
        // failure alike.
        failure = std::current_exception();
    }
    // `alive` has to come first, since the other tests read members. `connected` can have become
    // true during the wait, because a poll of the previous code that was already under way is not
    // cancelled by a new request.
    if (!alive || m_machine.closed() || request != m_request || m_state.connected) co_return;
    if (failure) {
        m_machine.log().w(QStringLiteral("connect code request failed: ") + describeFailureWithoutPath(failure));
        ConnectAgentState failed = m_state;
        // `code` may be filled even on failure, when the error came after it was read.
        const QString sentence = withoutSecret(withoutSecret(humanError(failure), code), previous);
        failed.error = m_errorText ? m_errorText(sentence) : sentence;
        setState(std::move(failed));
        co_return;
    }
    ConnectAgentState shown = m_state;
    shown.code = code;
    shown.expiresAtMs = expiresAtMs;
    shown.remainingMs = kConnectCodeLifetime.count();
    setState(std::move(shown));
    // An expired code is replaced as if the page had just opened: no confirmation, no force, since
    // nothing can still be using it.
    m_machine.startCountdown(
        expiresAtMs,
        [this](qint64 remaining) {
            ConnectAgentState next = m_state;
            next.remainingMs = remaining;
            setState(std::move(next));
        },
        [this] { requestCode(false); });
    // The code is captured by value, so these polls go on asking about the code they were started
    // for.
    m_machine.startPolling([this, code] { return pollOnce(code); }, QStringLiteral("agent connect poll"));
}

QCoro::Task<void> ConnectAgentController::pollOnce(QString code) {
    const AliveToken alive = m_machine.aliveToken();
    const std::shared_ptr<AgentRepository> agents = m_machine.agents();
    if (!agents) co_return;
    JsonValue answer;
    try {
        auto polling = agents->pollConnectStatus(code);
        answer = co_await std::move(polling);
    } catch (...) {
        // A failed poll changes no state and stops no timer; it is only logged.
        if (alive) m_machine.log().w(QStringLiteral("connect status poll failed: ") + describeFailureWithoutPath(std::current_exception()));
        co_return;
    }
    if (!alive) co_return;
    const QString status = jsonString(answer.get(), "status");
    if (status != QLatin1String("paired") && status != QLatin1String("connected")) co_return;
    // Claimed before the lookup waits; a poll whose claim is refused ends here and announces
    // nothing.
    if (!m_machine.claimPairing()) co_return;

    // Without an agent id this record is used as it stands, so the name falls back to "Agent" and
    // the peer id stays empty.
    PairedAgent agent{.conversationId = pairingIdOf(answer.get(), "conversation_id")};
    const QString agentId = pairingIdOf(answer.get(), "agent_id");
    if (!agentId.isEmpty()) {
        auto looking = m_machine.lookUp(agentId, agent.conversationId);
        agent = co_await std::move(looking);
    }
    if (!alive || m_machine.closed()) co_return;
    ConnectAgentState connected = m_state;
    connected.connected = true;
    connected.agentName = agent.nickname.isEmpty() ? QStringLiteral("Agent") : agent.nickname;
    connected.peerId = agent.peerId;
    connected.conversationId = agent.conversationId;
    // A code renewed while the agent was looked up stops here too.
    m_machine.stopCountdown();
    m_machine.stopPolling();
    // Published before `paired`, whose callback sets `opened` on the current state; in the reverse
    // order this older copy could put `opened` back to false.
    setState(connected);
    m_machine.paired({.agentName = connected.agentName, .peerId = connected.peerId, .conversationId = connected.conversationId},
                     [this] {
                         ConnectAgentState next = m_state;
                         next.opened = true;
                         setState(std::move(next));
                     });
}

void ConnectAgentController::codeCopied(const QString& source) {
    if (m_machine.closed()) return;
    const std::shared_ptr<AgentRepository>& agents = m_machine.agents();
    // Each copy is reported while there is a code, but `copied` flips once, so a second copy emits
    // no `changed()`.
    if (m_state.code && agents) {
        fireAndForget(agents->reportCodeCopied(*m_state.code, source), QStringLiteral("agent code copied"));
    }
    if (m_state.copied) return;
    ConnectAgentState next = m_state;
    next.copied = true;
    setState(std::move(next));
}

void ConnectAgentController::openChat() { m_machine.openChat(); }

}  // namespace ostrel
