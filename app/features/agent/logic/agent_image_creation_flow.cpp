/*
 * Follows a new instance through two phases, first until it runs and then until it has paired, and
 * hands the result to the PairingMachine for the chat. Each poll makes one status request, chosen
 * by m_state.running, while a countdown runs beside it. Every change goes through setState, which
 * replaces the whole state and emits changed(). Since the state can change while a request is
 * awaited, answers are checked against it again before they are applied.
 */
#include "app/features/agent/logic/agent_image_creation_flow.h"

#include "app/features/agent/data/agent_repository.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/json/json.h"

namespace ostrel {

AgentImageCreationController::AgentImageCreationController(std::shared_ptr<AgentRepository> agents,
                                                           std::shared_ptr<Scheduler> scheduler, QString instance,
                                                           QString displayName, AgentDirectChatLookup directChat,
                                                           std::function<void(AgentChatHandOff)> handOff,
                                                           QObject* parent)
    : QObject(parent),
      m_machine(std::move(agents), std::move(scheduler), this, std::move(directChat), std::move(handOff),
                QStringLiteral("agent_image")),
      m_instance(std::move(instance)),
      m_displayName(std::move(displayName)) {}

// Closing here ends the machine's work, whose callbacks capture this object.
AgentImageCreationController::~AgentImageCreationController() { close(); }

void AgentImageCreationController::setState(AgentImageCreationState next) {
    m_state = std::move(next);
    Q_EMIT changed();
}

void AgentImageCreationController::close() { m_machine.close(); }

void AgentImageCreationController::start() {
    // A second start, or one after close(), does nothing, so the time limit is never extended.
    if (m_started || m_machine.closed()) return;
    m_started = true;
    // The deadline is the scheduler's current time plus 900000 ms. Each tick copies the state and
    // changes just the remaining time.
    m_machine.startCountdown(
        m_machine.scheduler()->nowMs() + kAgentImageCreateLimit.count(),
        [this](qint64 remaining) {
            AgentImageCreationState next = m_state;
            next.remainingMs = remaining;
            setState(std::move(next));
        },
        [this] { timedOut(); });
    m_machine.startPolling([this] { return pollOnce(); }, QStringLiteral("agent image poll"));
}

void AgentImageCreationController::timedOut() {
    m_machine.stopPolling();
    AgentImageCreationState next = m_state;
    next.remainingMs = 0;
    // A pairing that already succeeded stays a success. Otherwise failed and timedOut are both
    // set, which tells a timeout from a failure the service reported, where timedOut stays false.
    if (!next.paired && !next.failed) {
        next.failed = true;
        next.timedOut = true;
    }
    setState(std::move(next));
}

QCoro::Task<void> AgentImageCreationController::pollOnce() {
    // Taken before the first await, because the controller may be destroyed during it. Later
    // checks test the token first, before touching any member.
    const AliveToken alive = m_machine.aliveToken();
    const std::shared_ptr<AgentRepository> agents = m_machine.agents();
    const QString instance = m_instance;
    if (!agents || m_state.paired || m_state.failed) co_return;
    try {
        if (!m_state.running) {
            auto polling = agents->pollImageInstanceStatus(instance);
            const JsonValue answer = co_await std::move(polling);
            // Another poll or the timeout may have moved the state on during the await; a late
            // answer is then dropped.
            if (!alive || m_machine.closed() || m_state.paired || m_state.failed || m_state.running) co_return;
            const QString current = jsonString(answer.get(), "current_state");
            AgentImageCreationState next = m_state;
            if (current == QLatin1String("running")) {
                next.running = true;
            } else if (current == QLatin1String("failed")) {
                m_machine.stopCountdown();
                m_machine.stopPolling();
                next.failed = true;
            } else {
                // Any other state, a missing one included, counts as still starting and is left
                // for the next poll.
                co_return;
            }
            setState(std::move(next));
            // Pairing is not asked for in this turn; the next poll sees running set and takes the
            // branch below.
            co_return;
        }
        auto polling = agents->pollImagePairing(instance);
        const JsonValue answer = co_await std::move(polling);
        if (!alive || m_state.paired || m_state.failed) co_return;
        const Json& data = answer.get();
        if (!jsonBool(data, "paired")) co_return;
        const QString agentId = pairingIdOf(data, "agent_id");
        // Paired without an agent yet: the service has not finished the account, ask again.
        if (agentId.isEmpty()) co_return;
        // paired is not set until the lookup has finished, so this claim keeps an overlapping poll
        // from handing off the same agent twice.
        if (!m_machine.claimPairing()) co_return;
        auto looking = m_machine.lookUp(agentId, pairingIdOf(data, "conversation_id"));
        const PairedAgent agent = co_await std::move(looking);
        if (!alive || m_machine.closed() || m_state.failed) co_return;
        // Copied after the lookup, so countdown ticks that arrived meanwhile are kept.
        AgentImageCreationState paired = m_state;
        paired.paired = true;
        paired.peerId = agent.peerId;
        paired.conversationId = agent.conversationId;
        setState(paired);
        // The state already carries both ids when the machine takes over; the callback later
        // records that the chat was opened.
        m_machine.paired({.agentName = m_displayName, .peerId = paired.peerId, .conversationId = paired.conversationId},
                         [this] {
                             AgentImageCreationState next = m_state;
                             next.opened = true;
                             setState(std::move(next));
                         });
    } catch (...) {
        // The state is left as it was: a request that throws does not count as a failed creation,
        // and the countdown keeps running.
        if (alive) m_machine.log().w(QStringLiteral("instance poll failed: ") + describeFailureWithoutPath(std::current_exception()));
    }
}

void AgentImageCreationController::openChat() { m_machine.openChat(); }

}  // namespace ostrel
