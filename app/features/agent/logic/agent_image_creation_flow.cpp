#include "app/features/agent/logic/agent_image_creation_flow.h"

#include "app/features/agent/data/agent_repository.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/json/json.h"
#include "app/framework/logging/logger.h"

namespace ostrel {

namespace {

const Logger creationLog(QStringLiteral("agent_image"));

QString imageTextOf(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    if (it == object.end()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    if (it->is_number_integer()) return QString::number(it->get<qint64>());
    return {};
}

}  // namespace

AgentImageCreationController::AgentImageCreationController(std::shared_ptr<AgentRepository> agents,
                                                           std::shared_ptr<Scheduler> scheduler, QString instance,
                                                           QString displayName, AgentDirectChatLookup directChat,
                                                           std::function<void(AgentChatHandOff)> handOff,
                                                           QObject* parent)
    : QObject(parent),
      m_agents(std::move(agents)),
      m_scheduler(std::move(scheduler)),
      m_instance(std::move(instance)),
      m_displayName(std::move(displayName)),
      m_directChat(std::move(directChat)),
      m_handOff(std::move(handOff)) {}

AgentImageCreationController::~AgentImageCreationController() { close(); }

void AgentImageCreationController::setState(AgentImageCreationState next) {
    m_state = std::move(next);
    Q_EMIT changed();
}

void AgentImageCreationController::stopTickers() {
    m_countdown.cancel();
    m_poll.cancel();
}

void AgentImageCreationController::close() {
    m_closed = true;
    stopTickers();
    m_autoOpen.cancel();
    m_alive.kill();
}

void AgentImageCreationController::start() {
    if (m_started || m_closed) return;
    m_started = true;
    m_startedAtMs = m_scheduler->nowMs();
    m_countdown = m_scheduler->periodic(std::chrono::seconds(1), this, [this] { tick(); });
    m_poll = m_scheduler->periodic(kConnectPollInterval, this, [this] {
        if (m_closed || m_pairing || m_state.paired || m_state.failed) return;
        fireAndForget(pollOnce(), QStringLiteral("agent image poll"));
    });
}

void AgentImageCreationController::tick() {
    if (m_closed) return;
    const qint64 remaining = kAgentImageCreateLimit.count() - (m_scheduler->nowMs() - m_startedAtMs);
    AgentImageCreationState next = m_state;
    next.remainingMs = std::max<qint64>(remaining, 0);
    if (remaining > 0) {
        setState(std::move(next));
        return;
    }
    stopTickers();
    if (!next.paired && !next.failed) {
        next.failed = true;
        next.timedOut = true;
    }
    setState(std::move(next));
}

QCoro::Task<void> AgentImageCreationController::pollOnce() {
    const AliveToken alive = m_alive.token();
    const std::shared_ptr<AgentRepository> agents = m_agents;
    const QString instance = m_instance;
    if (!agents) co_return;
    try {
        if (!m_state.running) {
            auto polling = agents->pollImageInstanceStatus(instance);
            const JsonValue answer = co_await std::move(polling);
            if (!alive || m_closed || m_state.paired || m_state.failed || m_state.running) co_return;
            const QString current = imageTextOf(answer.get(), "current_state");
            AgentImageCreationState next = m_state;
            if (current == QLatin1String("running")) {
                next.running = true;
            } else if (current == QLatin1String("failed")) {
                stopTickers();
                next.failed = true;
            } else {
                co_return;
            }
            setState(std::move(next));
            co_return;
        }
        auto polling = agents->pollImagePairing(instance);
        const JsonValue answer = co_await std::move(polling);
        if (!alive || m_closed || m_pairing || m_state.paired || m_state.failed) co_return;
        const Json& data = answer.get();
        if (!data.is_object() || !data.contains("paired") || data.at("paired") != Json(true)) co_return;
        const QString agentId = imageTextOf(data, "agent_id");
        // Paired without an agent yet: the service has not finished the account, ask again.
        if (agentId.isEmpty()) co_return;
        QString conversationId = imageTextOf(data, "conversation_id");
        m_pairing = true;
        stopTickers();
        QString peerId;
        try {
            auto looking = agents->getAgent(agentId);
            const AgentInfo agent = co_await std::move(looking);
            if (!alive) co_return;
            peerId = agent.userId;
        } catch (...) {
            if (!alive) co_return;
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
            }
        }
        if (m_closed || m_state.failed) co_return;
        AgentImageCreationState paired = m_state;
        paired.paired = true;
        paired.peerId = peerId;
        paired.conversationId = conversationId;
        setState(std::move(paired));
        m_autoOpen = m_scheduler->singleShot(kAutoOpenDelay, this, [this] { openChat(); });
    } catch (...) {
        if (alive) creationLog.w(QStringLiteral("instance poll failed: ") + describeFailureWithoutPath(std::current_exception()));
    }
}

void AgentImageCreationController::openChat() {
    if (m_closed || m_state.opened || !m_state.paired) return;
    m_autoOpen.cancel();
    AgentImageCreationState next = m_state;
    next.opened = true;
    setState(std::move(next));
    if (m_handOff)
        m_handOff({.agentName = m_displayName, .peerId = m_state.peerId, .conversationId = m_state.conversationId});
}

}  // namespace ostrel
