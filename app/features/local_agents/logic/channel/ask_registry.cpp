/*
 * Runs one owner ask at a time as a coroutine: post a card, wait, then turn the answer into a
 * decision. askPermission and askChoice build a Pending and hand it to awaitAnswer, which puts it
 * in m_pending and waits on its completion. Replies, cancels, stops and the timer all end it
 * through settle, which empties the slot before waking the waiter. The registry can be destroyed
 * while a coroutine is suspended, so an AliveToken is checked after a wait before members are used
 * again.
 */
#include "app/features/local_agents/logic/channel/ask_registry.h"

#include "app/core/models/ask_marker.h"
#include "app/framework/async/shared_completion.h"
#include "app/features/local_agents/logic/channel/ask_policy.h"
#include "app/features/local_agents/logic/ostrel_dir.h"
#include "app/framework/time/scheduler.h"
#include "app/l10n/app_localizations.h"

#include <QDebug>

namespace ostrel {

namespace {

// The localised counterpart of persistBlockerReasonForAgent: this text goes on the owner's card,
// the English one to the agent's program.
QString persistBlockerTextForOwner(PersistBlocker blocker) {
    const AppLocalizations& l10n = activeAppLocalizations();
    switch (blocker) {
    case PersistBlocker::noCategory: return l10n.localAgentGrantBlockerNoCategory();
    case PersistBlocker::shellWrapper: return l10n.localAgentGrantBlockerShellWrapper();
    case PersistBlocker::shellMetacharacters: return l10n.localAgentGrantBlockerShellMetacharacters();
    }
    return {};
}

AskDecision askRefusal(const QString& message) { return {false, message}; }

// Used when the registry is gone or disposed. It is a refusal, so a lost connection does not let a
// command run.
AskDecision askDroppedRefusal() {
    return askRefusal(QStringLiteral("The connection dropped, so the owner was never asked."));
}

}  // namespace

/// The one ask in flight. Its reader turns an accepted reply into a result: an AskVerdict for a
/// permission, the option index for a choice.
struct AskRegistry::Pending {
    QString id;
    AskKind kind = AskKind::permission;
    // The number of options offered, passed to the choice readers as their bound. It stays 0 for a
    // permission, which does not use it.
    int optionCount = 0;
    // askPermission leaves this default, so a permission is not displaced by a later ask.
    AskSlot slot = AskSlot::holds;
    std::chrono::seconds ttl{0};
    /// Ended by a stop of its turn, not by its lifetime.
    bool stopped = false;
    ScopedTimer lifetime;
    // Resolved with the reader's result, or with none when the ask ended unanswered. The coroutine
    // in awaitAnswer waits on it.
    SharedCompletion<std::optional<int>> done;

    // Reads words the owner typed, while readOutcome reads the outcome carried by a card's marker.
    // Both return none for text they cannot read, and tryResolve then leaves the ask pending.
    std::optional<int> readTyped(const QString& reply) const {
        if (kind == AskKind::choice) return parseChoice(reply, optionCount);
        const auto verdict = parseVerdict(reply);
        return verdict ? std::optional<int>(int(*verdict)) : std::nullopt;
    }
    std::optional<int> readOutcome(const QString& outcome) const {
        if (kind == AskKind::choice) return choiceFromOutcome(outcome, optionCount);
        const auto verdict = verdictFromOutcome(outcome);
        return verdict ? std::optional<int>(int(*verdict)) : std::nullopt;
    }
};

// Each function captures its own copy of the root, so the store does not depend on the caller's
// string.
AskGrantsStore AskGrantsStore::forWorkspace(QString root) {
    return {
        [root]() { return OstrelDir::readPermissions(root); },
        [root](QString key) { return OstrelDir::addPermission(root, std::move(key)); },
    };
}

// The waiting callback may be empty, as it is tested before each call. The scheduler must not be
// null: each ask takes its clock and timer from it.
AskRegistry::AskRegistry(QString agentName, Send send, AskGrantsStore grants, WaitingCallback waiting,
                         std::shared_ptr<Scheduler> scheduler, std::chrono::seconds lifetime)
    : m_agentName(std::move(agentName)),
      m_send(std::move(send)),
      m_grants(std::move(grants)),
      m_waiting(std::move(waiting)),
      m_scheduler(std::move(scheduler)),
      m_lifetime(lifetime) {}

AskRegistry::~AskRegistry() {
    // Must come before resolve: coroutines woken by it then see a dead token and return without
    // touching members. settle is not used here because it would call m_waiting.
    m_alive.kill();
    if (const auto pending = std::exchange(m_pending, nullptr)) {
        pending->lifetime.cancel();
        pending->done.resolve(std::nullopt);
    }
}

QCoro::Task<AskDecision> AskRegistry::askPermission(JsonValue input, QString origin, QString toolName) {
    const AliveToken alive = m_alive.token();
    const QString key = grantKey(toolName, input);
    QSet<QString> grants;
    try {
        auto reading = m_grants.read();
        // If reading fails, the set stays empty and the request goes to the owner as if nothing
        // had been granted.
        grants = co_await reading;
    } catch (...) {
        qWarning().noquote() << "owner ask: reading the standing grants failed:"
                             << describeException(std::current_exception());
    }
    if (!alive) co_return askDroppedRefusal();

    const std::optional<PersistBlocker> blocker = persistBlocker(input);
    // A stored grant does not cover a blocked request. With "Bash:npm" stored, "npm test" returns
    // here without a card, while "npm test && ls" still asks. This comes before the slot check, so
    // a granted command is not refused because another ask is pending.
    if (grants.contains(key) && !blocker) {
        co_return AskDecision{true, QStringLiteral("The owner has already allowed `") + key +
                                        QStringLiteral("` commands of this kind (ostrel/permissions.md).")};
    }
    // Checked after the grants are read, since another ask may have taken the slot during that
    // wait. There is no co_await between here and the call to awaitAnswer, which fills the slot
    // before its own first co_await.
    if (m_pending && m_pending->slot == AskSlot::holds) {
        co_return askRefusal(QStringLiteral(
            "Only one thing can be asked of the owner at a time, so this one was not approved. Finish the previous "
            "question, then try again."));
    }
    if (m_disposed) co_return askDroppedRefusal();
    freeYieldingSlot();

    auto pending = std::make_shared<Pending>();
    pending->id = mintAskId(m_scheduler->clock());
    pending->kind = AskKind::permission;
    pending->ttl = m_lifetime;
    const QString askId = pending->id;
    const qint64 seconds = m_lifetime.count();
    const QString card = renderPermissionCard(describeRequest(toolName, input), permissionCardCopy(m_agentName, m_lifetime),
                                              askId, origin, m_lifetime);
    auto answering = awaitAnswer(card, pending);
    const std::optional<int> answer = co_await answering;
    // Comes first because the destructor also resolves with none, and the branches below call
    // acknowledge, which uses m_send.
    if (!alive) co_return askDroppedRefusal();

    const AppLocalizations& l10n = activeAppLocalizations();
    // No acknowledgement is posted here, as the message of the stop settles the card.
    if (!answer && pending->stopped)
        co_return askRefusal(QStringLiteral("The owner stopped this turn before answering, so this did not run."));
    if (!answer) {
        auto acking = acknowledge(askId, QStringLiteral("timeout"), l10n.localAgentAskAckTimeout(seconds));
        co_await acking;
        co_return askRefusal(QStringLiteral("The owner did not answer within ") + QString::number(seconds) +
                             QStringLiteral(" seconds, so this counts as a refusal."));
    }
    // Undoes the int cast made by the readers in Pending, which let permissions and choices share
    // one result type.
    switch (AskVerdict(*answer)) {
    case AskVerdict::deny: {
        auto acking = acknowledge(askId, QStringLiteral("deny"), l10n.localAgentAskAckDeny());
        co_await acking;
        co_return askRefusal(QStringLiteral("The owner refused this run."));
    }
    case AskVerdict::allow: {
        auto acking = acknowledge(askId, QStringLiteral("allow"), l10n.localAgentAskAckAllow());
        co_await acking;
        co_return AskDecision{true, QStringLiteral("The owner allowed it this once.")};
    }
    case AskVerdict::allowAlways: break;
    }

    // The owner chose "always" but the category is too wide to keep. The command still runs, and
    // the card is settled with "allow", so it does not claim a standing grant.
    if (blocker) {
        auto acking = acknowledge(askId, QStringLiteral("allow"),
                                  l10n.localAgentAskAckAllowNotPersisted(persistBlockerTextForOwner(*blocker)));
        co_await acking;
        co_return AskDecision{true, QStringLiteral("The owner allowed it this once (") +
                                        persistBlockerReasonForAgent(*blocker) +
                                        QStringLiteral(", so it was not recorded as a standing grant).")};
    }
    bool written = true;
    try {
        auto adding = m_grants.add(key);
        co_await adding;
    } catch (...) {
        // A failed write does not take back the owner's consent: the command is still allowed, but
        // both texts say that nothing was recorded.
        written = false;
        qWarning().noquote() << "owner ask: writing the standing grant failed:"
                             << describeException(std::current_exception());
    }
    // The registry may have gone during the write. The owner had already said yes, so the result
    // stays allowed and just the acknowledgement is skipped.
    if (!alive) co_return AskDecision{true, QStringLiteral("The owner allowed it this once.")};
    if (!written) {
        auto acking = acknowledge(askId, QStringLiteral("allow"), l10n.localAgentAskAllowWriteFailed());
        co_await acking;
        co_return AskDecision{true, QStringLiteral("The owner allowed it this once (writing the standing grant failed).")};
    }
    auto acking = acknowledge(askId, QStringLiteral("allow_always"), l10n.localAgentAskAckAllowAlways(key));
    co_await acking;
    co_return AskDecision{true, QStringLiteral("The owner allowed it and recorded `") + key +
                                    QStringLiteral("` as a standing grant.")};
}

QCoro::Task<AskAnswer> AskRegistry::askChoice(QList<AskOption> options, QString origin, QString question,
                                              std::optional<std::chrono::seconds> patience, AskSlot slot) {
    // Busy tells the caller that no card went out, whereas the empty answer below also stands for
    // an ask that ended unanswered.
    if (m_pending && m_pending->slot == AskSlot::holds) co_return AskAnswer{.busy = true};
    if (m_disposed) co_return AskAnswer{};
    freeYieldingSlot();

    const AliveToken alive = m_alive.token();
    const std::chrono::seconds ttl = patience.value_or(m_lifetime);
    auto pending = std::make_shared<Pending>();
    pending->id = mintAskId(m_scheduler->clock());
    pending->kind = AskKind::choice;
    pending->optionCount = int(options.size());
    pending->slot = slot;
    pending->ttl = ttl;
    const QString askId = pending->id;
    const QString card = renderChoiceCard(choiceCardCopy(m_agentName, question, ttl), askId, options, ttl, origin);
    auto answering = awaitAnswer(card, pending);
    const std::optional<int> index = co_await answering;
    if (!alive || !index) co_return AskAnswer{};

    // Relies on the readers returning an index from 0 to optionCount - 1.
    const QString label = options[*index].label;
    // The outcome counts from 1 and the index from 0, so the first option is acknowledged as
    // "choice:1" and returned as index 0.
    auto acking = acknowledge(askId, QStringLiteral("choice:") + QString::number(*index + 1),
                              activeAppLocalizations().localAgentAskAckChoice(label));
    co_await acking;
    co_return AskAnswer{.index = *index, .label = label};
}

bool AskRegistry::tryResolve(const QString& reply) {
    // The local copy keeps the ask alive after settle clears m_pending.
    const std::shared_ptr<Pending> pending = m_pending;
    if (!pending) return false;
    std::optional<int> result;
    if (const auto marker = parseAskReplyMarker(reply)) {
        // A tap on a card answers that card only: a stale card's button must not settle a newer ask.
        if (marker->id != pending->id) return false;
        result = pending->readOutcome(marker->outcome);
    } else {
        result = pending->readTyped(reply);
    }
    // An unreadable reply leaves the ask pending with its timer still running, so the owner can
    // answer again.
    if (!result) return false;
    settle(pending, result);
    return true;
}

bool AskRegistry::cancelPending() {
    const std::shared_ptr<Pending> pending = m_pending;
    if (!pending) return false;
    settle(pending, std::nullopt);
    return true;
}

std::optional<QString> AskRegistry::stopPending() {
    const std::shared_ptr<Pending> pending = m_pending;
    if (!pending) return std::nullopt;
    // Set before settle, because the waiting coroutine reads it once woken to tell a stop from a
    // timeout.
    pending->stopped = true;
    settle(pending, std::nullopt);
    return pending->id;
}

void AskRegistry::dispose() {
    // Set before the cancel, so code woken by it cannot post another card.
    m_disposed = true;
    cancelPending();
}

void AskRegistry::freeYieldingSlot() {
    // An ask that holds the slot is left alone here. Both callers have already turned the new ask
    // away in that case.
    if (m_pending && m_pending->slot == AskSlot::yields) cancelPending();
}

QCoro::Task<std::optional<int>> AskRegistry::awaitAnswer(QString card, std::shared_ptr<Pending> pending) {
    const AliveToken alive = m_alive.token();
    // The timer is stored inside the Pending, so a shared pointer in its callback would make the
    // ask keep itself alive.
    const std::weak_ptr<Pending> weak = pending;
    // The lifetime belongs to this ask only: when it ends, a later ask in the slot is not touched.
    pending->lifetime = m_scheduler->singleShot(pending->ttl, nullptr, [this, alive, weak] {
        const auto expired = weak.lock();
        if (alive && expired) settle(expired, std::nullopt);
    });
    // Stored before the card is sent, so a reply that arrives while the send is still in progress
    // finds its ask. The timer is already running too, so sending time counts towards the
    // lifetime.
    m_pending = pending;
    if (m_waiting) m_waiting(true);

    bool sent = true;
    try {
        auto sending = m_send(card);
        co_await sending;
    } catch (...) {
        sent = false;
        qWarning().noquote() << "owner ask: posting the card failed:" << describeException(std::current_exception());
    }
    if (!alive) co_return std::nullopt;
    if (!sent) {
        // Without a card the owner has nothing to answer, so the slot is freed at once instead of
        // at the end of the lifetime.
        settle(pending, std::nullopt);
        co_return std::nullopt;
    }
    auto waiting = pending->done.wait();
    // No member is used after this wait, since the destructor may be what ended it.
    const std::optional<int> result = co_await waiting;
    co_return result;
}

// The first caller wins: once an ask has left the slot, a late timer or second reply does nothing.
// Callers pass their own pointer, not m_pending itself, because the reset would empty that
// reference before resolve. resolve comes last so that a woken coroutine finds the slot free and
// the waiting state already reported.
void AskRegistry::settle(const std::shared_ptr<Pending>& pending, std::optional<int> result) {
    if (m_pending != pending) return;
    pending->lifetime.cancel();
    m_pending.reset();
    if (m_waiting) m_waiting(false);
    pending->done.resolve(result);
}

// A failed post is logged and swallowed, because the decision is already made and must still reach
// the agent's program.
QCoro::Task<void> AskRegistry::acknowledge(QString askId, QString outcome, QString text) {
    try {
        auto sending = m_send(renderAskReply(askId, outcome, text));
        co_await sending;
    } catch (...) {
        qWarning().noquote() << "owner ask: the acknowledgement was not posted:"
                             << describeException(std::current_exception());
    }
}

}  // namespace ostrel
