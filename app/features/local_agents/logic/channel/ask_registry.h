#pragma once

// The owner asks of one agent connection: a permission for a command the agent's program wants to
// run, or a pick among a few options. Each ask is a card in the owner's direct conversation and
// waits for the owner's reply, its lifetime, or a cancel, whichever comes first. One ask at a time:
// a second one is refused at once instead of queueing behind a card the owner may never answer.
#include "app/core/models/json_value.h"
#include "app/features/local_agents/logic/channel/ask_card.h"
#include "app/framework/async/alive.h"

#include <QList>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class Scheduler;

/// The standing grants of the agent's workspace (ostrel/permissions.md).
struct AskGrantsStore {
    std::function<QCoro::Task<QSet<QString>>()> read;
    std::function<QCoro::Task<void>(QString key)> add;

    /// The grants file of the workspace root, through OstrelDir.
    static AskGrantsStore forWorkspace(QString root);
};

/// The answer handed to the agent's program: whether it may go on, and why (fixed English).
struct AskDecision {
    bool allowed = false;
    QString message;

    friend bool operator==(const AskDecision&, const AskDecision&) = default;
};

/// A choice ask's result: the picked option, or nothing; busy when another ask held the slot.
struct AskAnswer {
    std::optional<int> index;
    std::optional<QString> label;
    bool busy = false;

    friend bool operator==(const AskAnswer&, const AskAnswer&) = default;
};

/// Whether a pending choice keeps the slot against later asks. A yielding choice (the page
/// reader's sign-in door, which waits for hours) is cancelled by the next ask, which then goes out.
enum class AskSlot { holds, yields };

class AskRegistry {
public:
    /// Posts a text into the owner's direct conversation; throws when it could not.
    using Send = std::function<QCoro::Task<void>(QString text)>;
    /// True when a card goes out, false when that ask ends in any way.
    using WaitingCallback = std::function<void(bool waiting)>;

    static constexpr std::chrono::seconds defaultLifetime{90};

    AskRegistry(QString agentName, Send send, AskGrantsStore grants, WaitingCallback waiting,
                std::shared_ptr<Scheduler> scheduler, std::chrono::seconds lifetime = defaultLifetime);
    /// Ends a pending ask as unanswered without calling back into the owner of the registry.
    ~AskRegistry();
    AskRegistry(const AskRegistry&) = delete;
    AskRegistry& operator=(const AskRegistry&) = delete;

    /// `input` is the request's JSON object ("command", "command_head", "command_display", ...);
    /// `origin` one line naming where the request came from (may be empty).
    QCoro::Task<AskDecision> askPermission(JsonValue input, QString origin, QString toolName);
    /// `patience`, when given, replaces the lifetime.
    QCoro::Task<AskAnswer> askChoice(QList<AskOption> options, QString origin, QString question,
                                     std::optional<std::chrono::seconds> patience = std::nullopt,
                                     AskSlot slot = AskSlot::holds);

    /// Offers an owner message to the pending ask. A reply carrying an ask-reply marker answers
    /// only the ask of that id, with the marker's outcome; a reply without one is read as typed
    /// words. False when nothing was settled: the message is then an ordinary one.
    bool tryResolve(const QString& reply);
    /// Ends the pending ask as unanswered; false when none was pending.
    bool cancelPending();
    /// Ends the pending ask because its turn is being stopped: nothing runs and no reply of its own
    /// goes out, so the stop's own message can settle the card (outcome "stopped"). The ask's id;
    /// none when nothing was pending.
    std::optional<QString> stopPending();
    /// Ends the pending ask and keeps every later ask from posting.
    void dispose();

    bool hasPending() const { return m_pending != nullptr; }
    bool isDisposed() const { return m_disposed; }
    /// The name the next cards give the agent: a rename reaches the cards without a restart.
    void setAgentName(QString agentName) { m_agentName = std::move(agentName); }

private:
    struct Pending;

    /// Posts the card and waits; the reader's result, or none when the ask ended unanswered.
    QCoro::Task<std::optional<int>> awaitAnswer(QString card, std::shared_ptr<Pending> pending);
    void settle(const std::shared_ptr<Pending>& pending, std::optional<int> result);
    QCoro::Task<void> acknowledge(QString askId, QString outcome, QString text);
    /// Cancels a pending ask that gives way to the next one.
    void freeYieldingSlot();

    QString m_agentName;
    Send m_send;
    AskGrantsStore m_grants;
    WaitingCallback m_waiting;
    std::shared_ptr<Scheduler> m_scheduler;
    std::chrono::seconds m_lifetime;
    std::shared_ptr<Pending> m_pending;
    bool m_disposed = false;
    AliveFlag m_alive;
};

}  // namespace ostrel
