#pragma once

// The machine under both pairing pages (a connect code, an agent image being created): a countdown
// towards a deadline, a poll of the service until the first answer that the agent has paired, and
// the hand-off into the new agent's chat, by itself after a short pause or earlier on the user's
// word, and once only. The pages' flows keep their own calls, states and texts.
#include "app/core/providers/chat_list_direct_chats.h"
#include "app/framework/async/alive.h"
#include "app/framework/json/json_fwd.h"
#include "app/framework/logging/logger.h"
#include "app/framework/time/scheduler.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string_view>

namespace ostrel {

class AgentRepository;

inline constexpr std::chrono::milliseconds kPairingCountdownTick = std::chrono::seconds(1);
inline constexpr std::chrono::milliseconds kPairingPollInterval = std::chrono::seconds(3);
/// The pause between "paired" and opening the chat by itself.
inline constexpr std::chrono::milliseconds kAutoOpenDelay = std::chrono::milliseconds(1200);

/// The hand-off into a new agent's chat; empty texts where nothing was found.
struct AgentChatHandOff {
    QString agentName;
    /// The agent account's user id.
    QString peerId;
    QString conversationId;
    friend bool operator==(const AgentChatHandOff&, const AgentChatHandOff&) = default;
};

/// The direct chat with an agent, by its agent id.
using AgentDirectChatLookup = std::function<QCoro::Task<DirectChat>(QString agentId)>;

/// What the service knows of a paired agent; empty texts where a lookup found nothing or failed.
struct PairedAgent {
    QString nickname;
    QString peerId;
    QString conversationId;
};

/// Everything runs on the UI thread. After close() no timer fires, the chat does not open, and the
/// flow's coroutines find aliveToken() dead and drop their answers.
class PairingMachine {
public:
    /// Timers run in `context` (the flow owning the machine); `log` carries the failures.
    PairingMachine(std::shared_ptr<AgentRepository> agents, std::shared_ptr<Scheduler> scheduler, QObject* context,
                   AgentDirectChatLookup directChat, std::function<void(AgentChatHandOff)> handOff, QString log);
    PairingMachine(const PairingMachine&) = delete;
    PairingMachine& operator=(const PairingMachine&) = delete;

    const std::shared_ptr<AgentRepository>& agents() const { return m_agents; }
    const std::shared_ptr<Scheduler>& scheduler() const { return m_scheduler; }
    const Logger& log() const { return m_log; }
    AliveToken aliveToken() const { return m_alive.token(); }
    bool closed() const { return m_closed; }
    void close();

    /// Every tick until `deadlineMs`: `onTick` with the time left; at the deadline the countdown
    /// stops and `onExpired` runs once.
    void startCountdown(qint64 deadlineMs, std::function<void(qint64 remainingMs)> onTick,
                        std::function<void()> onExpired);
    void stopCountdown() { m_countdown.cancel(); }
    bool countdownRunning() const { return m_countdown.isActive(); }

    /// Starts `pollOnce` every poll interval until the pairing is claimed or the machine closes;
    /// `label` names the poll where its failures are caught.
    void startPolling(std::function<QCoro::Task<void>()> pollOnce, QString label);
    void stopPolling() { m_poll.cancel(); }
    bool polling() const { return m_poll.isActive(); }

    /// The first poll that sees the agent paired claims the pairing and gets true: the polls and
    /// the countdown stop, and another poll still on its way finds pairing() and leaves, so the
    /// lookups run and the chat opens once.
    bool claimPairing();
    bool pairing() const { return m_pairing; }

    /// The agent's nickname and user id, and the direct chat with it when `conversationId` is empty.
    QCoro::Task<PairedAgent> lookUp(QString agentId, QString conversationId);

    /// The pairing is done: the chat of `target` opens after kAutoOpenDelay unless openChat() runs
    /// first; `onOpening` runs right before the hand-off.
    void paired(AgentChatHandOff target, std::function<void()> onOpening);
    /// Hands off into the paired agent's chat, at most once.
    void openChat();
    bool autoOpenPending() const { return m_autoOpen.isActive(); }

private:
    std::shared_ptr<AgentRepository> m_agents;
    std::shared_ptr<Scheduler> m_scheduler;
    QObject* m_context;
    AgentDirectChatLookup m_directChat;
    std::function<void(AgentChatHandOff)> m_handOff;
    Logger m_log;
    std::optional<AgentChatHandOff> m_target;
    std::function<void()> m_onOpening;
    bool m_closed = false;
    bool m_pairing = false;
    bool m_opened = false;
    ScopedTimer m_countdown;
    ScopedTimer m_poll;
    ScopedTimer m_autoOpen;
    AliveFlag m_alive;
};

/// An id in a pairing poll's answer (the agent's, the chat's) in its text form: a string as it is,
/// a whole number in decimal; empty when `answer` has no such key or holds another kind there.
QString pairingIdOf(const Json& answer, std::string_view key);

/// A failure as a log line may carry it: the service code or the transport kind, never the
/// request's path or the texts that echo it (a connect code travels in the path).
QString describeFailureWithoutPath(std::exception_ptr error);

}  // namespace ostrel
