// Pipes at run time: activating, creating (with the owner's approval card), binding, unbinding and
// deleting them; the pipe away mode gives the session that switched it on; the card that offers a
// pipe when the owner keeps writing to one busy session; and the binding of sessions a pipe asked
// to start.
#include "app/features/local_agents/logic/machine_channel/machine_channel_runtime.h"

#include "app/features/local_agents/logic/machine_channel/machine_channel_controller.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_copy.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_prefs.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_wake.h"
#include "app/features/local_agents/logic/machine_channel/pipe_operator.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"

#include <algorithm>

namespace ostrel {

// Keeps one link and one operator for each active pipe in m_pipes, keyed by the agent id in the
// pipe's credentials, while m_pipeStore holds the saved records. Owner text runs from the link to
// the operator, which acts on the runtime through hooks. Creating reserves a letter, mints an
// identity, saves it and activates it. Binding changes the record in memory, saves it and then
// announces it in the pipe's chat. Coroutines check an alive token after a wait before they touch
// members again, because the runtime may have stopped and its maps may have changed meanwhile.
struct MachineChannelRuntime::PipeRuntime {
    /// Replaced on every change.
    MachinePipe pipe;
    // Must stay declared before pipeOperator: members are destroyed in reverse order, and the
    // operator's sendText hook holds a raw pointer to this link.
    std::unique_ptr<MachineChannelLink> link;
    std::unique_ptr<PipeOperator> pipeOperator;
};

namespace {

// Applies to both the creation card and the suggestion card.
constexpr std::chrono::minutes kMcrpCardLifetime{10};
/// How long createPipe waits past the card's lifetime before it counts the card as expired: the
/// card's own timer settles it first unless the channel stopped meanwhile.
constexpr std::chrono::minutes kMcrpCardGrace{1};
// Longest gap between two writes to the same busy session that still counts them as a run.
constexpr std::chrono::minutes kMcrpBusyWindow{10};
// Limits how long a started session may take to register and still be matched, both for a pending
// bind and for a remembered spawn suggestion.
constexpr std::chrono::minutes kMcrpSpawnWindow{2};
// The scheduler's clock counts milliseconds, so windows are converted before comparing: 10 minutes
// becomes 600000.
constexpr qint64 mcrpMs(std::chrono::minutes minutes) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(minutes).count();
}

QString mcrpQuoted(const QString& name) { return QLatin1Char('"') + name + QLatin1Char('"'); }

QString mcrpFreePipeBound(const QString& name) {
    return QStringLiteral("Pipe ") + mcrpQuoted(name) +
           QStringLiteral(" is now this session's line in Ostrel: messages your partner sends there reach you directly.");
}

QString mcrpNewPipeBound(const QString& name) {
    return QStringLiteral("Pipe ") + mcrpQuoted(name) + QStringLiteral(" was created and is now this session's line in Ostrel.");
}

// Strips the marker so the error can be nested in another message: "SEND_FAILED: offline" becomes
// "offline", and text without the marker passes unchanged.
QString mcrpSendError(const QString& posting) {
    static const QString prefix = QStringLiteral("SEND_FAILED: ");
    return posting.startsWith(prefix) ? posting.mid(prefix.size()) : posting;
}

PipeCreateOutcome mcrpFailed(const QString& error) { return {PipeCreateResult::failed, std::nullopt, error}; }

// A finished "no" for hooks that must return a task when the runtime behind them is gone.
QCoro::Task<bool> mcrpNo() { co_return false; }

QCoro::Task<void> mcrpNothing() { co_return; }

/// Sends on a link and keeps it alive meanwhile; the outcome does not matter to the caller.
QCoro::Task<void> mcrpSendQuietly(std::shared_ptr<void> keepAlive, MachineChannelLink* link, QString text) {
    // Nobody handles a failure here, so exceptions end in this coroutine. The arguments are taken
    // by value, which lets the frame own the text and the keepAlive reference until the send has
    // finished.
    try {
        auto sending = link->sendText(std::move(text));
        co_await std::move(sending);
    } catch (...) {
    }
}

// Only sessionUnknown counts as a no; any other wake outcome means the session exists, whether or
// not waking it worked. Without a wake object the answer is no. The frame holds its own reference
// to the object during the wait.
QCoro::Task<bool> mcrpWakeKnows(std::shared_ptr<MachineChannelWake> wake, QString sessionId) {
    if (!wake) co_return false;
    auto waking = wake->wake(std::move(sessionId));
    co_return co_await std::move(waking) != WakeOutcome::sessionUnknown;
}

}  // namespace

// --- Views --------------------------------------------------------------------------------------

QList<MachinePipeView> MachineChannelRuntime::pipeViews() const {
    QList<MachinePipeView> views;
    for (const auto& [id, active] : m_pipes) {
        const MachinePipe& pipe = active->pipe;
        QString shown = pipe.label;
        if (!pipe.boundSessionId.isEmpty())
            if (const std::optional<PresentSession> session = m_presence.byId(pipe.boundSessionId))
                shown = session->label();
        views.push_back({pipe, shown, active->link->isConnected()});
    }
    // m_pipes is ordered by agent id, so the views are sorted again by scope and then by letter.
    std::sort(views.begin(), views.end(), [](const MachinePipeView& a, const MachinePipeView& b) {
        return std::tie(a.pipe.ownerScope, a.pipe.label) < std::tie(b.pipe.ownerScope, b.pipe.label);
    });
    return views;
}

// Reads the store rather than m_pipes, so pipes that are saved but not active count too. The order
// by letter matters to acquirePipeForAfk, which takes the first match.
QCoro::Task<QList<MachinePipe>> MachineChannelRuntime::pipesOf(QString label) {
    auto loading = m_pipeStore->loadAll();
    const QMap<QString, MachinePipe> all = co_await std::move(loading);
    QList<MachinePipe> pipes;
    for (const MachinePipe& pipe : all)
        if (pipe.ownerScope == label) pipes.push_back(pipe);
    std::sort(pipes.begin(), pipes.end(), [](const MachinePipe& a, const MachinePipe& b) { return a.label < b.label; });
    co_return pipes;
}

// Reads the disk before it returns, which suits the operator hook that needs a plain value;
// sessionDisplayName is the variant that waits without blocking.
std::optional<QString> MachineChannelRuntime::sessionTitleOf(const PresentSession& session) {
    const std::optional<SessionStats> stats = readStatsFromDisk(session);
    return stats ? stats->title : std::nullopt;
}

QCoro::Task<QString> MachineChannelRuntime::sessionDisplayName(PresentSession session) {
    const QString label = session.label();
    std::optional<SessionStats> stats;
    try {
        auto reading = m_sessionStats.readSession(session);
        stats = co_await std::move(reading);
    } catch (...) {
        // A transcript that cannot be read only costs the title.
    }
    // A missing title and an empty one are treated alike: label "api" with title "Fix login" gives
    // "api · Fix login", without a title just "api".
    const QString title = stats && stats->title ? *stats->title : QString();
    co_return title.isEmpty() ? label : label + QStringLiteral(" · ") + title;
}

// --- Activation and the lifecycle ---------------------------------------------------------------

QCoro::Task<void> MachineChannelRuntime::startPipes() {
    const AliveToken alive = m_alive.token();
    auto loading = m_pipeStore->loadAll();
    const QMap<QString, MachinePipe> all = co_await std::move(loading);
    for (const MachinePipe& pipe : all) {
        // Checked on each round because activatePipe waits for a connection; if the channel stops
        // during that wait, the remaining pipes must not be activated.
        if (!alive || !m_server) co_return;
        auto activating = activatePipe(pipe);
        co_await std::move(activating);
    }
}

void MachineChannelRuntime::stopPipes() {
    // The map is emptied before anything is disposed, so code that runs during disposal finds no
    // active pipe.
    std::map<QString, std::shared_ptr<PipeRuntime>> pipes = std::move(m_pipes);
    m_pipes.clear();
    for (auto& [id, active] : pipes) {
        // The operator goes first because it sends through the link.
        active->pipeOperator->dispose();
        active->link->dispose();
    }
    m_pendingSpawns.clear();
}

QCoro::Task<void> MachineChannelRuntime::activatePipe(MachinePipe pipe) {
    const QString id = pipe.creds.agentId;
    // Activating twice is allowed: only the record is replaced, while the running link and
    // operator stay as they are.
    if (const auto found = m_pipes.find(id); found != m_pipes.end()) {
        found->second->pipe = pipe;
        co_return;
    }
    const AliveToken alive = m_alive.token();
    auto active = std::make_shared<PipeRuntime>();
    active->pipe = pipe;
    // The runtime object owns the link and the operator, so their callbacks hold it weakly. A
    // strong reference would form a cycle and keep a deleted pipe alive.
    const std::weak_ptr<PipeRuntime> weak = active;
    MachinePipeStore* store = m_pipeStore.get();
    active->link = std::make_unique<MachineChannelLink>(
        pipe.creds, m_deps.link,
        [weak, store](MachineChannelCreds renewed) -> QCoro::Task<void> {
            // A deleted pipe must not come back through a late renewal.
            const std::shared_ptr<PipeRuntime> held = weak.lock();
            if (!held) return mcrpNothing();
            // The record in memory changes before the save, so a later bind or unbind, which
            // copies this record, writes the renewed credentials and not the old ones.
            held->pipe = held->pipe.copyWith({.creds = std::move(renewed)});
            return store->saveOne(held->pipe);
        },
        [weak](MachineOwnerText owner) {
            const std::shared_ptr<PipeRuntime> held = weak.lock();
            // The operator is created after the link, hence the check before text is passed on.
            if (held && held->pipeOperator)
                fireAndForget(held->pipeOperator->onOwnerText(owner.text), QStringLiteral("machine channel pipe"));
        });

    const QString scope = pipe.ownerScope;
    MachineChannelLink* link = active->link.get();
    PipeOperatorHooks hooks;
    hooks.sendText = [link](QString text) { return link->sendText(std::move(text)); };
    // Returns the current record on each call, so the operator sees the latest binding and
    // credentials; an empty pipe means the runtime object is gone.
    hooks.pipeOf = [weak] {
        const std::shared_ptr<PipeRuntime> held = weak.lock();
        return held ? held->pipe : MachinePipe();
    };
    // The alive token guards the captured this pointer. The hook is a plain lambda that returns
    // another coroutine's task: a lambda that is itself a coroutine would read its captures
    // through the closure object, which may be gone after a suspension.
    hooks.bindFromRemote = [this, alive, id](QString sessionId) -> QCoro::Task<bool> {
        if (!alive) return mcrpNo();
        return bindFromRemote(id, std::move(sessionId));
    };
    hooks.wakePipeSession = [this, alive](QString sessionId) {
        return mcrpWakeKnows(alive ? m_wake : nullptr, std::move(sessionId));
    };
    // Looks the name up at call time, so a renamed main agent shows its new nickname; without a
    // link or a nickname the scope is used.
    hooks.mainAgentName = [this, alive, scope] {
        const MachineChannelLink* owner = alive ? linkOf(scope) : nullptr;
        return owner && !owner->creds().nickname.isEmpty() ? owner->creds().nickname : scope;
    };
    hooks.sessionTitleOf = [this, alive](const PresentSession& session) {
        return alive ? sessionTitleOf(session).value_or(QString()) : QString();
    };
    hooks.pipeProjects = [this, alive, scope] {
        return alive ? m_projectHistory.recentFor(scope) : QList<MachineProjectEntry>();
    };
    // Reads the setting on each call, so switching remote sessions off takes effect without
    // activating the pipe again.
    hooks.remoteSessionOn = [this, alive, scope] { return alive && settingsOf(scope).remoteSession; };
    hooks.spawnInProject = [this, alive, scope, id](QString cwd, QString prompt) -> QCoro::Task<bool> {
        if (!alive) return mcrpNo();
        return spawnInProjectForPipe(scope, id, std::move(cwd), std::move(prompt));
    };
    active->pipeOperator =
        std::make_unique<PipeOperator>(std::move(hooks), m_inbox, m_presence, pipeOperatorCopyFromArb(), *m_deps.scheduler);
    // Entered before the connection is awaited, so a second activation during that wait finds this
    // entry and does not build a second link.
    m_pipes[id] = active;

    try {
        auto connecting = link->connect();
        co_await std::move(connecting);
    } catch (...) {
        // The link keeps reconnecting by itself.
    }
}

// --- Binding ------------------------------------------------------------------------------------

QCoro::Task<bool> MachineChannelRuntime::bindPipe(QString pipeId, QString sessionId) {
    auto bound = std::make_shared<bool>(false);
    auto binding = enqueue([this, pipeId, sessionId, bound]() -> QCoro::Task<void> {
        // The inner lambda captures nothing and takes its data as parameters, which are copied
        // into the coroutine frame. Captures would live in the closure object and could be gone
        // when the coroutine resumes.
        return [](MachineChannelRuntime* self, QString pipe, QString session, std::shared_ptr<bool> out) -> QCoro::Task<void> {
            auto inner = self->bindPipeInner(std::move(pipe), std::move(session));
            *out = co_await std::move(inner);
        }(this, pipeId, sessionId, bound);
    });
    co_await std::move(binding);
    co_return *bound;
}

// Returns false when the pipe is neither active nor saved, when the session is not present, or
// when the runtime stops during a wait. A saved pipe that is not active is activated first.
// Binding a pipe that already has a session simply replaces that session.
QCoro::Task<bool> MachineChannelRuntime::bindPipeInner(QString pipeId, QString sessionId) {
    const AliveToken alive = m_alive.token();
    if (!m_pipes.count(pipeId)) {
        auto loading = m_pipeStore->loadAll();
        const QMap<QString, MachinePipe> all = co_await std::move(loading);
        if (!alive || !all.contains(pipeId)) co_return false;
        auto activating = activatePipe(all.value(pipeId));
        co_await std::move(activating);
        if (!alive || !m_pipes.count(pipeId)) co_return false;
    }
    const std::optional<PresentSession> session = m_presence.byId(sessionId);
    if (!session) co_return false;
    // Nothing suspends between the last check and this lookup, so the entry is still there. The
    // shared pointer then keeps the link usable through the waits below, even if the pipe is
    // removed from m_pipes.
    const std::shared_ptr<PipeRuntime> active = m_pipes.at(pipeId);
    // The working directory is stored along with the session. It outlives the binding, and
    // acquirePipeForAfk uses it to give a project its earlier pipe back.
    active->pipe = active->pipe.copyWith({.boundSessionId = sessionId, .affinityCwd = session->cwd});
    auto saving = m_pipeStore->saveOne(active->pipe);
    co_await std::move(saving);
    if (!alive) co_return false;

    auto naming = sessionDisplayName(*session);
    const QString name = co_await std::move(naming);
    if (!alive) co_return false;
    const PipeOperatorCopy texts = pipeOperatorCopyFromArb().withDefaults();
    // Banner and remark are not awaited: the binding is already saved, and a slow or failed send
    // must not hold up or undo it. Passing the runtime object keeps the link alive until the send
    // ends.
    fireAndForget(mcrpSendQuietly(active, active->link.get(), texts.bannerConnected(name)),
                  QStringLiteral("machine channel pipe banner"));
    fireAndForget(updatePipeRemark(active->pipe, session->label()), QStringLiteral("machine channel pipe remark"));
    changed();
    co_return true;
}

// Shows the bound session in the owner's contact list, but only over a name this code could have
// set: an empty one, the bare nickname, or the nickname followed by " · ". With nickname "Pipe A"
// and session "api" the remark becomes "Pipe A · api".
QCoro::Task<void> MachineChannelRuntime::updatePipeRemark(MachinePipe pipe, QString sessionLabel) {
    if (!m_deps.friendName || !m_deps.setFriendRemark) co_return;
    const std::optional<QString> current = m_deps.friendName(pipe.creds.userId);
    // The friends list is not loaded yet.
    if (!current) co_return;
    const QString nickname = pipe.creds.nickname;
    const QString ours = nickname + QStringLiteral(" · ");
    // A name the owner gave the contact is theirs to keep.
    if (!current->isEmpty() && *current != nickname && !current->startsWith(ours)) co_return;
    const QString wanted = sessionLabel.isEmpty() ? nickname : ours + sessionLabel;
    // An unchanged name needs no request.
    if (wanted == *current) co_return;
    auto setting = m_deps.setFriendRemark(pipe.creds.userId, wanted);
    co_await std::move(setting);
}

// A bind asked for from the chat also switches away mode on if it is off. The flag is read after
// the wait, since it may have changed meanwhile, and the result tells only whether the bind
// worked.
QCoro::Task<bool> MachineChannelRuntime::bindFromRemote(QString pipeId, QString sessionId) {
    const AliveToken alive = m_alive.token();
    auto binding = bindPipe(std::move(pipeId), std::move(sessionId));
    const bool bound = co_await std::move(binding);
    if (bound && alive && !m_away) {
        auto switching = setAway(true);
        co_await std::move(switching);
    }
    co_return bound;
}

QCoro::Task<void> MachineChannelRuntime::unbindPipe(QString pipeId) {
    return enqueue([this, pipeId] { return unbindPipeInner(pipeId); });
}

// Acts only on active pipes; for an unknown id it does nothing. Only the session id is cleared, so
// the project affinity stays for the next match.
QCoro::Task<void> MachineChannelRuntime::unbindPipeInner(QString pipeId) {
    const auto found = m_pipes.find(pipeId);
    if (found == m_pipes.end()) co_return;
    const std::shared_ptr<PipeRuntime> active = found->second;
    const AliveToken alive = m_alive.token();
    active->pipe = active->pipe.copyWith({.boundSessionId = QString()});
    auto saving = m_pipeStore->saveOne(active->pipe);
    co_await std::move(saving);
    if (!alive) co_return;
    fireAndForget(mcrpSendQuietly(active, active->link.get(), pipeOperatorCopyFromArb().bannerReleased()),
                  QStringLiteral("machine channel pipe released"));
    changed();
}

QCoro::Task<void> MachineChannelRuntime::deletePipe(QString pipeId) {
    return enqueue([this, pipeId] { return deletePipeInner(pipeId); });
}

// Works for a pipe that is not active too: the runtime part is skipped and the saved record is
// still removed.
QCoro::Task<void> MachineChannelRuntime::deletePipeInner(QString pipeId) {
    const AliveToken alive = m_alive.token();
    if (const auto found = m_pipes.find(pipeId); found != m_pipes.end()) {
        // Holds the object past the erase so both dispose calls have something to work on. Once
        // the last reference goes, the weak pointers in the link's callbacks no longer lock, which
        // keeps a late renewal from saving the pipe again.
        const std::shared_ptr<PipeRuntime> active = found->second;
        m_pipes.erase(found);
        active->pipeOperator->dispose();
        active->link->dispose();
    }
    // Otherwise a session that registers later would try to bind to the deleted pipe.
    m_pendingSpawns.removeIf([&](const PendingSpawn& spawn) { return spawn.pipeId == pipeId; });
    auto removing = m_pipeStore->remove(pipeId);
    co_await std::move(removing);
    if (alive) changed();
}

// --- Creating -----------------------------------------------------------------------------------

QCoro::Task<PipeCreateOutcome> MachineChannelRuntime::createPipe(QString label, QString sessionId) {
    const AliveToken alive = m_alive.token();
    try {
        auto activating = ensureActivated(label);
        co_await std::move(activating);
    } catch (...) {
        co_return mcrpFailed(QStringLiteral("activation failed: ") + describeException(std::current_exception()));
    }
    if (!alive || !controllerOf(label)) co_return PipeCreateOutcome::scopeNotActivated();
    auto loading = pipesOf(label);
    const QList<MachinePipe> pipes = co_await std::move(loading);
    if (!alive) co_return mcrpFailed(QStringLiteral("the machine channel stopped"));
    const MachineChannelSettings settings = settingsOf(label);
    // Reserved before the card goes out, so a second request made while this card is open gets a
    // different letter.
    const std::optional<QString> pipeLabel = reservePipeLetter(label, pipes);
    if (!pipeLabel) co_return PipeCreateOutcome::labelsExhausted();
    const QString name = m_deps.copy->pipeName(*pipeLabel);
    const int count = int(pipes.size());
    // The limit does not forbid a pipe, it forces the question. With pipeMax 3 and asking switched
    // off, two existing pipes lead straight to minting, while three lead to the over-limit card.
    if (!settings.pipeCreateAsk && count < settings.pipeMax) {
        auto minting = mintPipe(label, *pipeLabel, name);
        const PipeCreateOutcome minted = co_await std::move(minting);
        // On success the saved record now occupies the letter, so the reservation is no longer
        // needed; on failure the letter becomes free again.
        if (alive) releasePipeLetter(label, *pipeLabel);
        co_return minted;
    }

    MachineChannelController* controller = controllerOf(label);
    if (!controller) {
        releasePipeLetter(label, *pipeLabel);
        co_return PipeCreateOutcome::scopeNotActivated();
    }
    const QString question = count >= settings.pipeMax ? m_deps.copy->pipeCreateOverLimit(name, count, settings.pipeMax)
                                                       : m_deps.copy->pipeCreateQuestion(name);
    // decidePipeCreate reads the answer by position: 0 allows once, 1 allows from now on, and the
    // rest refuse. Changing the order here means changing it there.
    const QList<AskOption> options{{m_deps.copy->pipeAllowOnce(), false},
                                   {m_deps.copy->pipeAllowAlways(), false},
                                   {m_deps.copy->pipeDeny(), false}};
    const std::optional<PresentSession> session = m_presence.byId(sessionId);
    // Shared by this coroutine, which waits on it, and the decision callback, which resolves it.
    SharedCompletion<PipeCreateOutcome> decided;
    MachineChannelController::OnDecision onDecision = [this, alive, label, pipeLabel = *pipeLabel, name,
                                                       decided](MachineDecision decision) mutable -> QCoro::Task<QString> {
        if (!alive) {
            // Resolved even though the runtime is gone, so the waiting side does not sit until its
            // timeout.
            decided.resolve(mcrpFailed(QStringLiteral("the machine channel stopped")));
            return []() -> QCoro::Task<QString> { co_return QString(); }();
        }
        return decidePipeCreate(label, pipeLabel, name, decision, decided);
    };
    auto posting = controller->postDecision(QStringLiteral("pipe_create"), std::move(onDecision), options,
                                            kMcrpCardLifetime, question, sessionId,
                                            session ? session->label() : QString());
    // No error means only that the card was posted; the answer comes through the callback.
    const std::optional<QString> postError = co_await std::move(posting);
    if (postError) {
        if (alive) releasePipeLetter(label, *pipeLabel);
        co_return mcrpFailed(mcrpSendError(*postError));
    }
    try {
        // 10 minutes of lifetime plus 1 of grace, so the wait ends after 11 minutes at the latest.
        auto waiting = decided.waitFor(*m_deps.scheduler, kMcrpCardLifetime + kMcrpCardGrace);
        co_return co_await waiting;
    } catch (const TimeoutException&) {
        // The card was dropped unanswered (the channel stopped), so its letter is free again.
        if (alive) releasePipeLetter(label, *pipeLabel);
        co_return PipeCreateOutcome::expired();
    }
}

// Settles the card in two directions: the outcome wakes the waiting createPipe, and the returned
// PIPE_ line reports the result to whoever handles the decision.
QCoro::Task<QString> MachineChannelRuntime::decidePipeCreate(QString label, QString pipeLabel, QString name,
                                                             MachineDecision decision,
                                                             SharedCompletion<PipeCreateOutcome> outcome) {
    const QString quoted = mcrpQuoted(name);
    const AliveToken alive = m_alive.token();
    if (decision.expired) {
        releasePipeLetter(label, pipeLabel);
        outcome.resolve(PipeCreateOutcome::expired());
        co_return QStringLiteral("PIPE_EXPIRED: the request to create ") + quoted +
            QStringLiteral(" got no answer. Never treat silence as consent.");
    }
    if (decision.choice == 0 || decision.choice == 1) {
        // Saved before minting, so the permission holds even if this pipe fails. Later requests
        // then skip the card while the count is below the limit.
        if (decision.choice == 1) setSetting(label, QStringLiteral("pipe-create"), QStringLiteral("allow"));
        auto minting = mintPipe(label, pipeLabel, name);
        const PipeCreateOutcome minted = co_await std::move(minting);
        if (alive) releasePipeLetter(label, pipeLabel);
        outcome.resolve(minted);
        if (minted.result == PipeCreateResult::created)
            co_return QStringLiteral("PIPE_CREATED: ") + quoted + QStringLiteral(" is ready.");
        co_return QStringLiteral("PIPE_FAILED: creating ") + quoted + QStringLiteral(" did not go through: ") + minted.error;
    }
    // Any other answer is a refusal. Free text is trimmed and passed on, and text of only spaces
    // counts as none.
    releasePipeLetter(label, pipeLabel);
    outcome.resolve(PipeCreateOutcome::denied());
    const QString words = decision.freeText.value_or(QString()).trimmed();
    if (words.isEmpty()) co_return QStringLiteral("PIPE_DENIED: your partner declined creating ") + quoted + QLatin1Char('.');
    co_return QStringLiteral("PIPE_DENIED: your partner declined creating ") + quoted + QStringLiteral(" and said: ") + words;
}

// Adds the reserved letters to its own copy of the list, as pipes without credentials, so
// nextPipeLabel sees them as taken: with "A" saved and "B" reserved, both are in the list. When no
// letter is left nothing is reserved, and the caller has nothing to release.
std::optional<QString> MachineChannelRuntime::reservePipeLetter(const QString& label, QList<MachinePipe> pipes) {
    for (const auto& [scope, letter] : m_reservedPipeLetters)
        if (scope == label) pipes.push_back(MachinePipe{scope, {}, letter, QString(), QString()});
    const std::optional<QString> letter = nextPipeLabel(pipes, label);
    if (letter) m_reservedPipeLetters.insert({label, *letter});
    return letter;
}

void MachineChannelRuntime::releasePipeLetter(const QString& label, const QString& letter) {
    m_reservedPipeLetters.remove({label, letter});
}

// Never throws to its caller: a failure in any step, or a stop during a wait, becomes a failed
// outcome with its reason. The caller reserves the letter beforehand and releases it afterwards.
QCoro::Task<PipeCreateOutcome> MachineChannelRuntime::mintPipe(QString label, QString pipeLabel, QString name) {
    const AliveToken alive = m_alive.token();
    try {
        auto creating = createMachineIdentity(m_deps.api, m_deps.createConnectCode, name);
        const MachineChannelCreds creds = co_await std::move(creating);
        if (!alive) throw AppException(QStringLiteral("the machine channel stopped"));
        const MachinePipe pipe{label, creds, pipeLabel, QString(), QString()};
        // Saved before activation, so startPipes can load the pipe on a later start. activatePipe
        // absorbs connection errors, so a created pipe may still be offline.
        auto saving = m_pipeStore->saveOne(pipe);
        co_await std::move(saving);
        if (!alive) throw AppException(QStringLiteral("the machine channel stopped"));
        auto activating = activatePipe(pipe);
        co_await std::move(activating);
        if (!alive) throw AppException(QStringLiteral("the machine channel stopped"));
        changed();
        co_return PipeCreateOutcome::created(pipe);
    } catch (...) {
        co_return mcrpFailed(describeException(std::current_exception()));
    }
}

// --- Away mode's pipe ---------------------------------------------------------------------------

QCoro::Task<void> MachineChannelRuntime::releaseAllPipes() {
    const AliveToken alive = m_alive.token();
    // Iterates over a copy because each save suspends, and a pipe added or removed meanwhile could
    // invalidate an iterator into m_pipes. The copy also keeps the runtime objects alive.
    const std::map<QString, std::shared_ptr<PipeRuntime>> pipes = m_pipes;
    const QString released = pipeOperatorCopyFromArb().bannerReleased();
    for (const auto& [id, active] : pipes) {
        if (active->pipe.boundSessionId.isEmpty()) continue;
        // The affinity stays, so the same project gets the same pipe next time.
        active->pipe = active->pipe.copyWith({.boundSessionId = QString()});
        auto saving = m_pipeStore->saveOne(active->pipe);
        co_await std::move(saving);
        if (!alive) co_return;
        fireAndForget(mcrpSendQuietly(active, active->link.get(), released),
                      QStringLiteral("machine channel pipe released"));
    }
    changed();
}

// Looks for a pipe in three steps: a free one last used in the session's directory, then any free
// one, then a new one. Does nothing when the session is absent or its scope has no link.
QCoro::Task<void> MachineChannelRuntime::acquirePipeForAfk(QString sessionId) {
    const AliveToken alive = m_alive.token();
    const std::optional<PresentSession> session = m_presence.byId(sessionId);
    if (!session || !linkOf(session->scope)) co_return;
    const QString label = session->scope;
    auto loading = pipesOf(label);
    const QList<MachinePipe> pipes = co_await std::move(loading);
    if (!alive) co_return;

    const MachinePipe* chosen = nullptr;
    for (const MachinePipe& pipe : pipes) {
        // An empty affinity must not match a session with an empty directory. Example: for a
        // session in /work/api, with free pipe A from /work/web and free pipe B from /work/api, B
        // is chosen although A sorts first.
        if (pipe.boundSessionId.isEmpty() && !pipe.affinityCwd.isEmpty() && pipe.affinityCwd == session->cwd) {
            chosen = &pipe;
            break;
        }
    }
    if (!chosen) {
        const auto free = std::find_if(pipes.begin(), pipes.end(),
                                       [](const MachinePipe& pipe) { return pipe.boundSessionId.isEmpty(); });
        if (free != pipes.end()) chosen = &*free;
    }
    // If the bind fails, control falls through to creating a new pipe.
    if (chosen) {
        const QString name = m_deps.copy->pipeName(chosen->label);
        auto binding = bindPipeInner(chosen->creds.agentId, sessionId);
        const bool bound = co_await std::move(binding);
        if (!alive) co_return;
        if (bound) {
            // The session learns about its new line from its inbox.
            m_inbox.leaveFor(sessionId, mcrpFreePipeBound(name));
            co_return;
        }
    }
    // A first pipe is created on the way out only when the owner allowed it up front.
    if (pipes.isEmpty() && settingsOf(label).pipeCreateAsk) co_return;
    // Not awaited, because createPipe may wait minutes for the owner to answer a card.
    fireAndForget(createPipeForAfk(label, sessionId), QStringLiteral("machine channel away pipe"));
}

// Binds through bindPipe, which checks again that the session is present; it may have ended while
// the card was open.
QCoro::Task<void> MachineChannelRuntime::createPipeForAfk(QString label, QString sessionId) {
    const AliveToken alive = m_alive.token();
    auto creating = createPipe(label, sessionId);
    const PipeCreateOutcome outcome = co_await std::move(creating);
    if (!alive || outcome.result != PipeCreateResult::created || !outcome.pipe) co_return;
    auto binding = bindPipe(outcome.pipe->creds.agentId, sessionId);
    const bool bound = co_await std::move(binding);
    if (alive && bound) m_inbox.leaveFor(sessionId, mcrpNewPipeBound(m_deps.copy->pipeName(outcome.pipe->label)));
}

// --- The pipe suggestion card -------------------------------------------------------------------

void MachineChannelRuntime::maybeSuggestPipe(const QString& label, const QString& sessionId) {
    if (!m_away) return;
    const qint64 now = m_deps.scheduler->nowMs();
    // A new entry starts with count 0, which the next line reads as no earlier write.
    BusyRouting& routing = m_busyRoutings[label];
    const bool again = routing.count > 0 && routing.sessionId == sessionId && now - routing.atMs < mcrpMs(kMcrpBusyWindow);
    routing = BusyRouting{now, again ? routing.count + 1 : 1, sessionId};
    if (routing.count < 2) return;
    const std::optional<PresentSession> session = m_presence.byId(sessionId);
    const QString text = m_deps.copy->pipeSuggestQuestion(session ? session->label() : sessionId);
    fireAndForget(
        [](MachineChannelRuntime* self, AliveToken alive, QString scope, QString session, QString question) -> QCoro::Task<void> {
            auto posting = self->postPipeSuggest(scope, session, question);
            const bool posted = co_await std::move(posting);
            // The count is dropped only once a card is out. If posting was refused or failed, the
            // next write inside the window tries again.
            if (alive && posted) self->m_busyRoutings.remove(scope);
        }(this, m_alive.token(), label, sessionId, text),
        QStringLiteral("machine channel pipe suggestion"));
}

// Posts the offer only when the agent has no pipe, no other offer is open for it and the owner has
// not declined before; skipDeclineBookkeeping ignores that earlier refusal. True means the card
// was posted, not that it was accepted.
QCoro::Task<bool> MachineChannelRuntime::postPipeSuggest(QString label, QString sessionId, QString text,
                                                         bool skipDeclineBookkeeping) {
    if (!controllerOf(label) || m_suggesting.contains(label)) co_return false;
    const AliveToken alive = m_alive.token();
    // Marked before the wait, so a second busy routing meanwhile posts nothing.
    m_suggesting.insert(label);
    auto loading = pipesOf(label);
    const QList<MachinePipe> pipes = co_await std::move(loading);
    if (!alive) co_return false;
    const bool declined = !skipDeclineBookkeeping && m_deps.preferences &&
                          MachineChannelPipePrompt(*m_deps.preferences).declined(label);
    // Fetched again because the controller checked at the start may have gone during the wait.
    MachineChannelController* controller = controllerOf(label);
    if (!pipes.isEmpty() || declined || !controller) {
        m_suggesting.remove(label);
        co_return false;
    }
    const std::optional<PresentSession> session = m_presence.byId(sessionId);
    MachineChannelController::OnDecision onDecision = [this, alive, label,
                                                       sessionId](MachineDecision decision) -> QCoro::Task<QString> {
        if (!alive) return []() -> QCoro::Task<QString> { co_return QString(); }();
        return decidePipeSuggest(label, sessionId, decision);
    };
    auto posting = controller->postDecision(
        QStringLiteral("pipe_suggest"), std::move(onDecision),
        {{m_deps.copy->pipeSuggestAccept(), false}, {m_deps.copy->pipeSuggestDecline(), false}}, kMcrpCardLifetime,
        text, sessionId, session ? session->label() : QString());
    const std::optional<QString> postError = co_await std::move(posting);
    if (!alive) co_return false;
    if (postError) {
        m_suggesting.remove(label);
        co_return false;
    }
    // The mark in m_suggesting stays until decidePipeSuggest removes it, so no second card appears
    // while this one is open.
    co_return true;
}

QCoro::Task<QString> MachineChannelRuntime::decidePipeSuggest(QString label, QString sessionId, MachineDecision decision) {
    const AliveToken alive = m_alive.token();
    // Cleared for every kind of answer, expiry included, so a later offer is possible again.
    m_suggesting.remove(label);
    if (decision.expired) co_return QStringLiteral("PIPE_SUGGEST_EXPIRED");
    if (decision.choice == 1) {
        // Remembered per agent, so postPipeSuggest stays silent for later busy writes.
        if (m_deps.preferences) MachineChannelPipePrompt(*m_deps.preferences).markDeclined(label);
        if (MachineChannelLink* link = linkOf(label))
            fireAndForget(mcrpSendQuietly(nullptr, link, m_deps.copy->pipeSuggestDismissed()),
                          QStringLiteral("machine channel pipe suggestion"));
        co_return QStringLiteral("PIPE_SUGGEST_DECLINED");
    }
    if (decision.choice != 0) co_return QStringLiteral("PIPE_SUGGEST_IGNORED");

    QString name;
    bool done = false;
    try {
        auto loading = pipesOf(label);
        const QList<MachinePipe> pipes = co_await std::move(loading);
        if (!alive) co_return QStringLiteral("PIPE_SUGGEST_FAILED");
        // Accepting the card is the owner's approval, so this mints directly; going through
        // createPipe could show a second card.
        const std::optional<QString> pipeLabel = reservePipeLetter(label, pipes);
        if (pipeLabel) {
            name = m_deps.copy->pipeName(*pipeLabel);
            auto minting = mintPipe(label, *pipeLabel, name);
            const PipeCreateOutcome minted = co_await std::move(minting);
            if (alive) releasePipeLetter(label, *pipeLabel);
            if (alive && minted.pipe) {
                // Uses the remote variant, so away mode is switched on as well if it is off.
                auto binding = bindFromRemote(minted.pipe->creds.agentId, sessionId);
                done = co_await std::move(binding);
            }
        }
    } catch (...) {
        done = false;
    }
    if (!alive) co_return QStringLiteral("PIPE_SUGGEST_FAILED");
    if (MachineChannelLink* link = linkOf(label)) {
        const std::optional<PresentSession> session = m_presence.byId(sessionId);
        // done can be true only after a letter was reserved, so name is filled whenever the
        // success text uses it.
        const QString text = done ? m_deps.copy->pipeSuggestDone(name, session ? session->label() : sessionId)
                                  : m_deps.copy->pipeSuggestFailed();
        fireAndForget(mcrpSendQuietly(nullptr, link, text), QStringLiteral("machine channel pipe suggestion"));
    }
    co_return done ? QStringLiteral("PIPE_SUGGEST_DONE") : QStringLiteral("PIPE_SUGGEST_FAILED");
}

// Drops the write count, the open-offer mark and a remembered spawn for this agent; a spawn
// remembered for another agent stays.
void MachineChannelRuntime::forgetPipeSuggestions(const QString& label) {
    m_busyRoutings.remove(label);
    m_suggesting.remove(label);
    if (m_spawnSuggestion && m_spawnSuggestion->label == label) m_spawnSuggestion.reset();
}

// --- Sessions started on the owner's request ----------------------------------------------------

void MachineChannelRuntime::rememberSpawnSuggestion(const QString& label, const QString& cwd) {
    // There is a single slot, so a newer suggestion replaces an older one, whichever agent that
    // was for.
    m_spawnSuggestion = SpawnSuggestion{m_deps.scheduler->nowMs(), cwd, label};
}

// Starts a session in a project and notes that it belongs to the pipe. True means only that the
// session was created; the bind follows when it registers.
QCoro::Task<bool> MachineChannelRuntime::spawnInProjectForPipe(QString label, QString pipeId, QString cwd,
                                                               QString prompt) {
    const std::shared_ptr<MachineChannelWake> wake = m_wake;
    if (!wake || !settingsOf(label).remoteSession) co_return false;
    const AliveToken alive = m_alive.token();
    // A pipe waits for at most one session, so a new request replaces the earlier one.
    m_pendingSpawns.removeIf([&](const PendingSpawn& spawn) { return spawn.pipeId == pipeId; });
    // Noted before the start, because the new session may register while createInProject is still
    // being awaited.
    m_pendingSpawns.push_back({pipeId, m_deps.scheduler->nowMs(), cwd});
    auto creating = wake->createInProject(cwd, std::move(prompt), {});
    const WakeOutcome outcome = co_await std::move(creating);
    if (!alive) co_return false;
    // A project whose directory is gone is dropped from the history, so it is not offered again.
    if (outcome == WakeOutcome::dirMissing) m_projectHistory.remove(label, cwd);
    if (outcome == WakeOutcome::created) co_return true;
    // Without this, an unrelated session opened in the same directory within the window would be
    // bound to the pipe.
    m_pendingSpawns.removeIf([&](const PendingSpawn& spawn) { return spawn.pipeId == pipeId; });
    co_return false;
}

QCoro::Task<void> MachineChannelRuntime::onSessionRegistered(QString sessionId, QString cwd, QString label) {
    const AliveToken alive = m_alive.token();
    // Claiming comes first: a session started for a pipe is bound before the offer is considered.
    auto claiming = claimSpawnBind(sessionId, cwd);
    co_await std::move(claiming);
    if (alive) maybeSuggestPipeForSpawn(sessionId, cwd, label);
}

QCoro::Task<void> MachineChannelRuntime::claimSpawnBind(QString sessionId, QString cwd) {
    const qint64 now = m_deps.scheduler->nowMs();
    // Matches by directory and age alone and takes the oldest entry that fits. An entry of exactly
    // 120000 ms still counts; one millisecond more and it is skipped.
    const auto claimed = std::find_if(m_pendingSpawns.begin(), m_pendingSpawns.end(), [&](const PendingSpawn& spawn) {
        return spawn.cwd == cwd && now - spawn.atMs <= mcrpMs(kMcrpSpawnWindow);
    });
    if (claimed == m_pendingSpawns.end()) co_return;
    const QString pipeId = claimed->pipeId;
    // Erased before the bind waits, so a second session in the same directory cannot claim the
    // same entry. The pipe id is copied first because erasing invalidates the iterator.
    m_pendingSpawns.erase(claimed);
    auto binding = bindPipe(pipeId, sessionId);
    co_await std::move(binding);
}

void MachineChannelRuntime::maybeSuggestPipeForSpawn(const QString& sessionId, const QString& cwd,
                                                     const QString& label) {
    // A session from another directory or agent leaves the suggestion in place for the one it was
    // meant for.
    if (!m_spawnSuggestion || m_spawnSuggestion->cwd != cwd || m_spawnSuggestion->label != label) return;
    const bool fresh = m_deps.scheduler->nowMs() - m_spawnSuggestion->atMs <= mcrpMs(kMcrpSpawnWindow);
    // Used up by the first match, even when it turns out to be too old.
    m_spawnSuggestion.reset();
    if (!fresh) return;
    // The final true lets this offer appear although the owner declined an earlier one.
    fireAndForget(postPipeSuggest(label, sessionId, m_deps.copy->pipeSuggestSpawnQuestion(projectLabelOf(cwd)), true),
                  QStringLiteral("machine channel pipe suggestion"));
}

}  // namespace ostrel
