#include "app/features/agent/logic/connect_agent_flow.h"

#include "app/core/network/api_exception.h"
#include "app/core/network/human_error.h"
#include "app/features/agent/data/agent_repository.h"
#include "app/features/agent/logic/agent_chat_handoff.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json.h"
#include "app/framework/logging/logger.h"

#include <QDateTime>

namespace ostrel {

namespace {

const Logger connectLog(QStringLiteral("agent_connect"));

QString connectStringOf(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

/// An agent id in its text form: a string as it is, a whole number in decimal.
QString connectIdOf(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    if (it == object.end()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    if (it->is_number_integer()) return QString::number(it->get<qint64>());
    if (it->is_number_unsigned()) return QString::number(it->get<quint64>());
    return {};
}

}  // namespace

ConnectAgentMode connectAgentModeFor(bool hasConnector, bool protocolDiy) {
    if (hasConnector) return ConnectAgentMode::connector;
    return protocolDiy ? ConnectAgentMode::protocolDiy : ConnectAgentMode::codeOnly;
}

QString withoutSecret(QString text, const QString& secret) {
    if (!secret.isEmpty()) text.replace(secret, QStringLiteral("[code]"));
    return text;
}

QString describeFailureWithoutPath(std::exception_ptr error) {
    if (!error) return QStringLiteral("unknown failure");
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& api) {
        return QStringLiteral("service code %1").arg(api.code());
    } catch (const TransportException& transport) {
        QString text = QStringLiteral("transport failure (kind %1)").arg(int(transport.kind()));
        if (transport.httpStatus()) text += QStringLiteral(", HTTP %1").arg(*transport.httpStatus());
        return text;
    } catch (const TimeoutException&) {
        return QStringLiteral("time-out");
    } catch (const std::exception&) {
        return QStringLiteral("malformed answer");
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

ConnectAgentController::ConnectAgentController(std::shared_ptr<AgentRepository> agents,
                                               std::shared_ptr<Scheduler> scheduler, AgentDirectChatLookup directChat,
                                               ConnectCodeErrorText errorText,
                                               std::function<void(AgentChatHandOff)> handOff, QObject* parent)
    : QObject(parent),
      m_agents(std::move(agents)),
      m_scheduler(std::move(scheduler)),
      m_directChat(std::move(directChat)),
      m_errorText(std::move(errorText)),
      m_handOff(std::move(handOff)) {}

ConnectAgentController::~ConnectAgentController() { close(); }

void ConnectAgentController::setState(ConnectAgentState next) {
    m_state = std::move(next);
    Q_EMIT changed();
}

void ConnectAgentController::close() {
    m_closed = true;
    m_countdown.cancel();
    m_poll.cancel();
    m_autoOpen.cancel();
    m_alive.kill();
}

void ConnectAgentController::requestCode(bool force) {
    if (m_closed || m_state.connected) return;
    fireAndForget(registerCode(force), QStringLiteral("agent connect code"));
}

QCoro::Task<void> ConnectAgentController::registerCode(bool force) {
    m_countdown.cancel();
    m_poll.cancel();
    const quint64 request = ++m_request;
    // A failure text may echo the code it replaces as well as the new one.
    const QString previous = m_state.code.value_or(QString());
    ConnectAgentState requesting = m_state;
    requesting.code.reset();
    requesting.error.reset();
    requesting.remainingMs = kConnectCodeLifetime.count();
    setState(std::move(requesting));

    const AliveToken alive = m_alive.token();
    const std::shared_ptr<AgentRepository> agents = m_agents;
    const std::shared_ptr<Scheduler> scheduler = m_scheduler;
    QString code;
    qint64 expiresAtMs = 0;
    std::exception_ptr failure;
    try {
        if (!agents) throw AppException(QStringLiteral("signed out"));
        auto creating = agents->createConnectCode(force);
        const JsonValue answer = co_await std::move(creating);
        code = connectStringOf(answer.get(), "code");
        if (code.isEmpty()) throw AppException(QStringLiteral("invalid connect-code response: empty code"));
        const QDateTime fallback = QDateTime::fromMSecsSinceEpoch(scheduler->nowMs() + kConnectCodeLifetime.count());
        const Json& data = answer.get();
        const Json expiresAt = data.is_object() && data.contains("expires_at") ? data.at("expires_at") : Json();
        expiresAtMs = parseExpiresAt(expiresAt, fallback).toMSecsSinceEpoch();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive || m_closed || request != m_request || m_state.connected) co_return;
    if (failure) {
        connectLog.w(QStringLiteral("connect code request failed: ") + describeFailureWithoutPath(failure));
        ConnectAgentState failed = m_state;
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
    m_countdown = scheduler->periodic(kConnectCountdownTick, this, [this] { tick(); });
    startPolling(code);
}

void ConnectAgentController::tick() {
    if (m_closed || !m_state.code) return;
    const qint64 remaining = m_state.expiresAtMs - m_scheduler->nowMs();
    if (remaining > 0) {
        ConnectAgentState next = m_state;
        next.remainingMs = remaining;
        setState(std::move(next));
        return;
    }
    // An expired code is replaced as if the page had just opened: no confirmation, no force, since
    // nothing can still be using it.
    m_countdown.cancel();
    requestCode(false);
}

void ConnectAgentController::startPolling(const QString& code) {
    m_poll = m_scheduler->periodic(kConnectPollInterval, this, [this, code] {
        if (m_closed || m_pairing) return;
        fireAndForget(pollOnce(code), QStringLiteral("agent connect poll"));
    });
}

QCoro::Task<void> ConnectAgentController::pollOnce(QString code) {
    const AliveToken alive = m_alive.token();
    const std::shared_ptr<AgentRepository> agents = m_agents;
    if (!agents) co_return;
    JsonValue answer;
    try {
        auto polling = agents->pollConnectStatus(code);
        answer = co_await std::move(polling);
    } catch (...) {
        if (alive) connectLog.w(QStringLiteral("connect status poll failed: ") + describeFailureWithoutPath(std::current_exception()));
        co_return;
    }
    if (!alive || m_closed || m_pairing) co_return;
    const QString status = connectStringOf(answer.get(), "status");
    if (status != QLatin1String("paired") && status != QLatin1String("connected")) co_return;

    // The first poll that sees the code spent finishes the pairing; another one still on its way
    // finds this flag and leaves, so the lookups run and the chat opens once.
    m_pairing = true;
    m_poll.cancel();
    QString agentName = QStringLiteral("Agent");
    QString peerId;
    QString conversationId = connectStringOf(answer.get(), "conversation_id");
    const QString agentId = connectIdOf(answer.get(), "agent_id");
    if (!agentId.isEmpty()) {
        try {
            auto looking = agents->getAgent(agentId);
            const AgentInfo agent = co_await std::move(looking);
            if (!alive) co_return;
            if (!agent.id.isEmpty() || !agent.userId.isEmpty()) {
                if (!agent.nickname.isEmpty()) agentName = agent.nickname;
                if (!agent.userId.isEmpty()) peerId = agent.userId;
            }
        } catch (...) {
            if (!alive) co_return;
            connectLog.w(QStringLiteral("agent lookup after pairing failed: ") + describeFailureWithoutPath(std::current_exception()));
        }
        if (conversationId.isEmpty() && m_directChat) {
            try {
                auto resolving = m_directChat(agentId);
                const DirectChat direct = co_await std::move(resolving);
                if (!alive) co_return;
                conversationId = direct.chatId;
                if (peerId.isEmpty()) peerId = direct.peerId;
            } catch (...) {
                if (!alive) co_return;
                connectLog.w(QStringLiteral("direct chat after pairing failed: ") + describeFailureWithoutPath(std::current_exception()));
            }
        }
    }
    if (!alive || m_closed) co_return;
    ConnectAgentState connected = m_state;
    connected.connected = true;
    connected.agentName = agentName;
    connected.peerId = peerId;
    connected.conversationId = conversationId;
    m_countdown.cancel();
    setState(std::move(connected));
    m_autoOpen = m_scheduler->singleShot(kAutoOpenDelay, this, [this] { openChat(); });
}

void ConnectAgentController::codeCopied(const QString& source) {
    if (m_closed) return;
    if (m_state.code && m_agents) {
        fireAndForget(m_agents->reportCodeCopied(*m_state.code, source), QStringLiteral("agent code copied"));
    }
    if (m_state.copied) return;
    ConnectAgentState next = m_state;
    next.copied = true;
    setState(std::move(next));
}

void ConnectAgentController::openChat() {
    if (m_closed || m_state.opened || !m_state.connected) return;
    m_autoOpen.cancel();
    ConnectAgentState next = m_state;
    next.opened = true;
    setState(std::move(next));
    if (m_handOff)
        m_handOff({.agentName = m_state.agentName.isEmpty() ? QStringLiteral("Agent") : m_state.agentName,
                   .peerId = m_state.peerId,
                   .conversationId = m_state.conversationId});
}

}  // namespace ostrel
