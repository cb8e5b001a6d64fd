/*
 * Carries one pairing from waiting to the open chat. startCountdown() and startPolling() run side
 * by side on the scheduler; the poll that sees the agent calls claimPairing(), which ends both.
 * lookUp() then gathers the name and the chat, paired() stores the target and arms the auto-open
 * timer, and openChat() hands off. The flags m_closed, m_pairing and m_opened are never reset, so
 * a machine serves a single pairing.
 */
#include "app/features/agent/logic/pairing_machine.h"

#include "app/core/network/api_exception.h"
#include "app/features/agent/data/agent_repository.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json.h"

namespace ostrel {

QString pairingIdOf(const Json& answer, std::string_view key) {
    if (!answer.is_object()) return {};
    const auto it = answer.find(key);
    if (it == answer.end()) return {};
    if (it->is_string()) return it->get<QString>();
    // Asked first: an unsigned number is also an integer, and past the signed range it would
    // come out negative.
    if (it->is_number_unsigned()) return QString::number(it->get<quint64>());
    if (it->is_number_integer()) return QString::number(it->get<qint64>());
    return {};
}

// Rethrows the stored exception to sort it by type. The first matching handler wins, so the
// particular types stand before std::exception. A transport failure of kind 2 with HTTP status 502
// gives "transport failure (kind 2), HTTP 502".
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

PairingMachine::PairingMachine(std::shared_ptr<AgentRepository> agents, std::shared_ptr<Scheduler> scheduler,
                               QObject* context, AgentDirectChatLookup directChat,
                               std::function<void(AgentChatHandOff)> handOff, QString log)
    : m_agents(std::move(agents)),
      m_scheduler(std::move(scheduler)),
      m_context(context),
      m_directChat(std::move(directChat)),
      m_handOff(std::move(handOff)),
      m_log(std::move(log)) {}

void PairingMachine::close() {
    m_closed = true;
    m_countdown.cancel();
    m_poll.cancel();
    m_autoOpen.cancel();
    // Cancelling the timers stops new polls; killing the flag is what reaches coroutines already
    // suspended in a request.
    m_alive.kill();
}

void PairingMachine::startCountdown(qint64 deadlineMs, std::function<void(qint64)> onTick,
                                    std::function<void()> onExpired) {
    m_countdown = m_scheduler->periodic(kPairingCountdownTick, m_context, [this, deadlineMs, onTick, onExpired] {
        if (m_closed) return;
        // Worked out from the clock at each tick, so late ticks do not add up to an error: with a
        // deadline of 600000 and the clock at 598500, onTick gets 1500. Exactly zero left counts
        // as expired.
        const qint64 remaining = deadlineMs - m_scheduler->nowMs();
        if (remaining > 0) {
            onTick(remaining);
            return;
        }
        m_countdown.cancel();
        onExpired();
    });
}

void PairingMachine::startPolling(std::function<QCoro::Task<void>()> pollOnce, QString label) {
    m_poll = m_scheduler->periodic(kPairingPollInterval, m_context, [this, pollOnce, label] {
        // A poll is not awaited, so one slower than the interval overlaps the next; claimPairing()
        // lets one of them win.
        if (m_closed || m_pairing) return;
        fireAndForget(pollOnce(), label);
    });
}

bool PairingMachine::claimPairing() {
    if (m_closed || m_pairing) return false;
    m_pairing = true;
    m_poll.cancel();
    m_countdown.cancel();
    return true;
}

QCoro::Task<PairedAgent> PairingMachine::lookUp(QString agentId, QString conversationId) {
    // What the coroutine needs is copied before the first co_await, because the machine may be
    // gone when it resumes. No member is touched after that.
    const AliveToken alive = m_alive.token();
    const std::shared_ptr<AgentRepository> agents = m_agents;
    const AgentDirectChatLookup directChat = m_directChat;
    const Logger log = m_log;
    PairedAgent found{.conversationId = std::move(conversationId)};
    try {
        auto looking = agents->getAgent(agentId);
        const AgentInfo agent = co_await std::move(looking);
        if (!alive) co_return found;
        // An answer with neither id is taken as no agent found, and the texts stay empty.
        if (!agent.id.isEmpty() || !agent.userId.isEmpty()) {
            found.nickname = agent.nickname;
            found.peerId = agent.userId;
        }
    } catch (...) {
        if (!alive) co_return found;
        // A failed lookup is only logged: the direct chat is still tried, without a nickname.
        log.w(QStringLiteral("agent lookup after pairing failed: ") + describeFailureWithoutPath(std::current_exception()));
    }
    if (!found.conversationId.isEmpty() || !directChat) co_return found;
    try {
        auto resolving = directChat(agentId);
        const DirectChat direct = co_await std::move(resolving);
        if (!alive) co_return found;
        found.conversationId = direct.chatId;
        // The user id from the agent record goes before the one from the direct chat.
        if (found.peerId.isEmpty()) found.peerId = direct.peerId;
    } catch (...) {
        if (!alive) co_return found;
        log.w(QStringLiteral("direct chat after pairing failed: ") + describeFailureWithoutPath(std::current_exception()));
    }
    co_return found;
}

void PairingMachine::paired(AgentChatHandOff target, std::function<void()> onOpening) {
    if (m_closed) return;
    m_target = std::move(target);
    m_onOpening = std::move(onOpening);
    m_autoOpen = m_scheduler->singleShot(kAutoOpenDelay, m_context, [this] { openChat(); });
}

void PairingMachine::openChat() {
    if (m_closed || m_opened || !m_target) return;
    m_autoOpen.cancel();
    // Set before the callbacks run, so an openChat() called from within them returns at the guard.
    m_opened = true;
    if (m_onOpening) m_onOpening();
    if (m_handOff) m_handOff(*m_target);
}

}  // namespace ostrel
