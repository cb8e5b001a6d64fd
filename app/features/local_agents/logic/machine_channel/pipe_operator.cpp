/*
 * Routes the owner's texts in a pipe's chat. Each text is tried first as an answer to the open
 * card, then as the task for a picked project, and last as a message for the bound session's
 * inbox; with no session bound, a new card is posted instead. After a message is left, a delayed
 * check tells the owner once if it is still lying there. At most one card is open at a time, and
 * posting a new one retires the old. All of this lives in a shared state that running coroutines
 * hold on to, so they can resume after the operator is gone.
 */
#include "app/features/local_agents/logic/machine_channel/pipe_operator.h"

#include "app/core/models/ask_marker.h"
#include "app/features/local_agents/logic/channel/ask_card.h"
#include "app/features/local_agents/logic/machine_channel/machine_inbox.h"
#include "app/features/local_agents/logic/machine_channel/reply_cleanup.h"
#include "app/framework/async/fire_and_forget.h"

namespace ostrel {

namespace {

// Goes into the rendered card only. No timer here closes a card: it stays open until it is
// answered, retired or fails to send.
constexpr std::chrono::seconds kPipeCardLifetime = std::chrono::hours(24);

}  // namespace

// Held by shared pointer. Coroutines take their own copy and timers a weak one, so the state lasts
// as long as some task still needs it.
struct PipeOperator::State {
    PipeOperatorHooks hooks;
    // Inbox, presence and scheduler are references and must outlive this state, which a suspended
    // task can keep alive beyond the operator.
    MachineInbox& inbox;
    SessionPresence& presence;
    PipeOperatorCopy copy;
    Scheduler& scheduler;
    std::chrono::milliseconds deliveryCheckDelay;
    bool disposed = false;

    // The open card.
    std::optional<QString> cardId;
    // Means something only while cardId is set; clearCard leaves the old value in place.
    CardKind cardKind = CardKind::connect;
    // Ids and labels share their order: an answer's index is a position in both lists.
    QStringList cardSessionIds;
    QStringList cardLabels;
    bool cardOffersSpawn = false;
    QStringList cardProjects;
    std::optional<QString> pickedProject;

    // The delivery check.
    ScopedTimer probe;
    QString watchedSession;
    // Latches once the owner has been told, and stays set until resetDeliveryCheck, so one stall
    // gives one notice.
    bool told = false;

    State(PipeOperatorHooks h, MachineInbox& i, SessionPresence& p, PipeOperatorCopy c, Scheduler& s,
          std::chrono::milliseconds delay)
        : hooks(std::move(h)), inbox(i), presence(p), copy(std::move(c)), scheduler(s), deliveryCheckDelay(delay) {}

    // Leaves pickedProject alone, since a pick outlives its card and waits for the owner's next
    // text.
    void clearCard() {
        cardId.reset();
        cardSessionIds.clear();
        cardLabels.clear();
        cardOffersSpawn = false;
        cardProjects.clear();
    }

    // Starting a session needs remote sessions switched on and at least one project to offer.
    bool spawnPossible() const { return hooks.remoteSessionOn() && !hooks.pipeProjects().isEmpty(); }

    // Asks the hook on each call, so a binding that changed during an await is seen.
    QString boundSession() const { return hooks.pipeOf().boundSessionId; }

    /// Sends a text on the pipe's chat; failures do not matter to the owner's flow.
    static QCoro::Task<bool> sendQuiet(std::shared_ptr<State> state, QString text) {
        // The try covers both the call of the hook and the await, so an exception from either
        // becomes false.
        try {
            auto sending = state->hooks.sendText(std::move(text));
            co_await std::move(sending);
            co_return true;
        } catch (...) {
            co_return false;
        }
    }

    /// The same without waiting, for the replies that settle a card.
    void sendUnawaited(const std::shared_ptr<State>& self, QString text) {
        fireAndForget(sendQuiet(self, std::move(text)), QStringLiteral("pipe operator reply"));
    }

    // Does nothing without an open card. The id is copied first because clearCard resets it and
    // the "cancelled" reply still needs it.
    void retireAsk(const std::shared_ptr<State>& self) {
        if (!cardId) return;
        const QString id = *cardId;
        clearCard();
        sendUnawaited(self, renderAskReply(id, QStringLiteral("cancelled"), QString()));
    }

    // Begins a new watch: the pending check is dropped and a notice may be sent again.
    void resetDeliveryCheck(const QString& sessionId) {
        probe.cancel();
        watchedSession = sessionId;
        told = false;
    }

    void armDeliveryCheck(const std::shared_ptr<State>& self) {
        // A check that is already running is not restarted, so a stream of further texts cannot
        // keep pushing it back.
        if (told || probe.isActive()) return;
        // The timer is a member of the state, so a shared pointer in its callback would make the
        // state keep itself alive.
        const std::weak_ptr<State> weak = self;
        probe = scheduler.singleShot(deliveryCheckDelay, [weak] {
            if (const std::shared_ptr<State> state = weak.lock()) state->fireDeliveryCheck(state);
        });
    }

    void fireDeliveryCheck(const std::shared_ptr<State>& self) {
        probe.cancel();
        if (disposed || told) return;
        const QString session = watchedSession;
        // Stays quiet if the pipe was bound elsewhere or the inbox was emptied in the meantime.
        if (session.isEmpty() || boundSession() != session || !inbox.hasFor(session)) return;
        told = true;
        sendUnawaited(self, copy.deliveryStalled());
    }

    // Gives a zero-based index into the card's options, or none. Numbers are tried before texts,
    // so an option can be chosen by its position or by its wording.
    std::optional<int> parseConnectChoice(const QString& body) const {
        const QString cleaned = stripTrailingReplyPunctuation(body);
        if (cardKind == CardKind::project) {
            if (const std::optional<int> index = parseChoice(cleaned, int(cardProjects.size()))) return index;
            for (int i = 0; i < cardProjects.size(); ++i)
                if (projectLabelOf(cardProjects[i]) == cleaned) return i;
            return std::nullopt;
        }
        const int sessions = int(cardSessionIds.size());
        // The last 1 is the skip option. Three sessions with a spawn option make 3 + 1 + 1 = 5:
        // indexes 0 to 2 are sessions, 3 is spawn and 4 is skip. Without spawn there are 4, and
        // skip is 3.
        const int options = sessions + (cardOffersSpawn ? 1 : 0) + 1;
        if (const std::optional<int> index = parseChoice(cleaned, options)) return index;
        if (cleaned == copy.connectSkip()) return options - 1;
        if (cardOffersSpawn && cleaned == copy.spawnOption()) return sessions;
        for (int i = 0; i < sessions; ++i) {
            if (cardLabels.value(i) == cleaned) return i;
            // Falls back to the session's present label, which can differ from the one printed on
            // the card.
            const std::optional<PresentSession> session = presence.byId(cardSessionIds[i]);
            if (session && session->label() == cleaned) return i;
        }
        return std::nullopt;
    }

    static QCoro::Task<void> postConnectAsk(std::shared_ptr<State> state) {
        state->retireAsk(state);
        QList<PresentSession> live = state->presence.live();
        const bool spawnPossible = state->spawnPossible();
        // With no live session a connect card would have nothing to connect to, so the flow goes
        // straight to the projects, or to the guide text if none can be started.
        if (live.isEmpty()) {
            if (spawnPossible) {
                auto posting = postProjectAsk(state);
                co_await std::move(posting);
            } else {
                auto sending = sendQuiet(state, state->copy.idleGuide(state->hooks.mainAgentName()));
                co_await std::move(sending);
            }
            co_return;
        }
        const QString affinity = state->hooks.pipeOf().affinityCwd;
        if (!affinity.isEmpty()) {
            // Sessions in the pipe's preferred folder move to the front and keep their order
            // otherwise. This has to come before the cut to kMaxOffered, which could remove them.
            std::stable_partition(live.begin(), live.end(),
                                  [&](const PresentSession& session) { return session.cwd == affinity; });
        }
        live = live.mid(0, kMaxOffered);
        // Labels are made after the cut, so only sessions that are really offered are told apart
        // from each other.
        const QStringList labels = disambiguateSessionLabels(live, state->hooks.sessionTitleOf);

        const QString id = mintAskId(state->scheduler.clock());
        // The card is recorded before it is sent, so an answer that arrives during the send
        // already finds it.
        state->cardId = id;
        state->cardKind = CardKind::connect;
        state->cardSessionIds.clear();
        for (const PresentSession& session : live) state->cardSessionIds.push_back(session.id);
        state->cardLabels = labels;
        state->cardOffersSpawn = false;

        QList<AskOption> options;
        for (const QString& label : labels) options.push_back({label, false});
        // The order sessions, spawn, skip is a contract with parseConnectChoice and
        // resolveConnectAsk, which work out the meaning from the index alone.
        if (spawnPossible) options.push_back({state->copy.spawnOption(), false});
        options.push_back({state->copy.connectSkip(), false});
        const AskCardCopy cardCopy{state->copy.connectAsk(), state->copy.replyHint(), QString()};
        auto sending = sendQuiet(state, renderChoiceCard(cardCopy, id, options, kPipeCardLifetime, QString()));
        const bool sent = co_await std::move(sending);
        // While the send was awaited this card may have been answered or replaced. The id check
        // keeps the outcome from touching a newer card.
        if (state->cardId != id) co_return;
        if (sent)
            state->cardOffersSpawn = spawnPossible;
        else
            state->clearCard();
    }

    static QCoro::Task<void> postProjectAsk(std::shared_ptr<State> state) {
        state->retireAsk(state);
        const QList<MachineProjectEntry> projects = state->hooks.pipeProjects().mid(0, kMaxOffered);
        // Tested again here because the project list may have emptied since the connect card
        // offered a spawn.
        if (projects.isEmpty()) {
            auto sending = sendQuiet(state, state->copy.idleGuide(state->hooks.mainAgentName()));
            co_await std::move(sending);
            co_return;
        }
        const QString id = mintAskId(state->scheduler.clock());
        state->cardId = id;
        state->cardKind = CardKind::project;
        state->cardProjects.clear();
        QList<AskOption> options;
        for (const MachineProjectEntry& project : projects) {
            state->cardProjects.push_back(project.cwd);
            options.push_back({projectLabelOf(project.cwd), false});
        }
        const AskCardCopy cardCopy{state->copy.projectAsk(), state->copy.replyHint(), QString()};
        auto sending = sendQuiet(state, renderChoiceCard(cardCopy, id, options, kPipeCardLifetime, QString()));
        const bool sent = co_await std::move(sending);
        // A card that did not go out must not capture later texts, but it is cleared only if it is
        // still the open one.
        if (!sent && state->cardId == id) state->clearCard();
    }

    static QCoro::Task<void> resolveConnectAsk(std::shared_ptr<State> state, int index) {
        const QString id = state->cardId.value_or(QString());
        const CardKind kind = state->cardKind;
        const QStringList sessionIds = state->cardSessionIds;
        const QStringList projects = state->cardProjects;
        const bool spawnOffered = state->cardOffersSpawn;
        // The fields were copied above because this wipes them. Clearing before the first await
        // keeps a second text from answering the same card again.
        state->clearCard();
        // Options are numbered from 1 in the reply, so index 0 is sent as "choice:1".
        state->sendUnawaited(state, renderAskReply(id, QStringLiteral("choice:") + QString::number(index + 1), QString()));

        if (kind == CardKind::project) {
            if (index >= projects.size()) co_return;
            // Picking starts nothing yet: onOwnerText uses the owner's next non-empty text as the
            // task for this project.
            state->pickedProject = projects[index];
            auto sending = sendQuiet(state, state->copy.projectPicked(projectLabelOf(projects[index])));
            co_await std::move(sending);
            co_return;
        }
        // The spawn option sits right after the sessions only when it was offered.
        if (spawnOffered && index == sessionIds.size()) {
            auto posting = postProjectAsk(state);
            co_await std::move(posting);
            co_return;
        }
        // What remains past the sessions is the skip option: with three sessions that is index 3
        // without spawn and 4 with it.
        if (index >= sessionIds.size()) {
            auto sending = sendQuiet(state, state->copy.idleGuide(state->hooks.mainAgentName()));
            co_await std::move(sending);
            co_return;
        }
        auto binding = state->hooks.bindFromRemote(sessionIds[index]);
        const bool bound = co_await std::move(binding);
        // A successful bind sends no text from here; only a failed one tells the owner that the
        // session is gone.
        if (state->disposed || bound) co_return;
        auto sending = sendQuiet(state, state->copy.sessionGone(state->hooks.mainAgentName()));
        co_await std::move(sending);
    }
};

PipeOperator::PipeOperator(PipeOperatorHooks hooks, MachineInbox& inbox, SessionPresence& presence,
                           PipeOperatorCopy copy, Scheduler& scheduler, std::chrono::milliseconds deliveryCheckDelay)
    : m_state(std::make_shared<State>(std::move(hooks), inbox, presence, copy.withDefaults(), scheduler,
                                      deliveryCheckDelay)) {}

PipeOperator::~PipeOperator() { dispose(); }

// Stops the pending check and marks the state, which suspended tasks test after awaiting a hook. A
// repeated call, such as the destructor's, changes nothing more.
void PipeOperator::dispose() {
    m_state->disposed = true;
    m_state->probe.cancel();
}

std::optional<QString> PipeOperator::openCardId() const { return m_state->cardId; }

std::optional<PipeOperator::CardKind> PipeOperator::openCardKind() const {
    return m_state->cardId ? std::optional(m_state->cardKind) : std::nullopt;
}

std::optional<QString> PipeOperator::pickedProject() const { return m_state->pickedProject; }

QCoro::Task<void> PipeOperator::onOwnerText(QString text) {
    // This copy keeps the state alive across the awaits below, even if the operator is destroyed
    // meanwhile.
    const std::shared_ptr<State> state = m_state;
    if (state->disposed) co_return;
    const QString body = stripAskMarkers(text).trimmed();
    // Parsed from the original text, since the markers are already stripped from body.
    const std::optional<AskReplyMarker> marker = parseAskReplyMarker(text);

    // A text without a marker may answer whichever card is open. A marker naming another card must
    // not, as its number refers to other options.
    if (state->cardId && (!marker || marker->id == *state->cardId)) {
        if (const std::optional<int> index = state->parseConnectChoice(body)) {
            auto resolving = State::resolveConnectAsk(state, *index);
            co_await std::move(resolving);
            co_return;
        }
        // The owner replied to this card with something other than an option: the card is closed
        // and the text goes on as an ordinary message. Unmarked text that matches nothing does not
        // close it here.
        if (marker) state->retireAsk(state);
    }

    const QString bound = state->boundSession();
    if (state->pickedProject && bound.isEmpty() && !body.isEmpty()) {
        const QString cwd = *state->pickedProject;
        // Taken before the await so that a second text cannot start another session for the same
        // pick. A failed start uses up the pick too.
        state->pickedProject.reset();
        auto spawning = state->hooks.spawnInProject(cwd, body);
        const bool started = co_await std::move(spawning);
        if (state->disposed) co_return;
        const QString project = projectLabelOf(cwd);
        auto sending =
            State::sendQuiet(state, started ? state->copy.spawnStarted(project) : state->copy.spawnFailed(project));
        co_await std::move(sending);
        co_return;
    }

    if (body.isEmpty()) co_return;
    if (bound.isEmpty()) {
        auto posting = State::postConnectAsk(state);
        co_await std::move(posting);
        co_return;
    }

    // Must run before leaveFor, which fills the inbox. An empty inbox means earlier texts were
    // taken, so a new stall deserves a new notice; if some still wait, the running check and the
    // told flag stay.
    if (state->watchedSession != bound || !state->inbox.hasFor(bound)) state->resetDeliveryCheck(bound);
    // Left before waking, so that the session finds the text when it wakes.
    state->inbox.leaveFor(bound, body);
    auto waking = state->hooks.wakePipeSession(bound);
    const bool known = co_await std::move(waking);
    if (state->disposed) co_return;
    if (!known) {
        state->probe.cancel();
        // The owner hears below that the session is gone, so the stalled notice is suppressed for
        // it.
        state->told = true;
        auto sending = State::sendQuiet(state, state->copy.sessionGone(state->hooks.mainAgentName()));
        co_await std::move(sending);
        auto posting = State::postConnectAsk(state);
        co_await std::move(posting);
        co_return;
    }
    // Armed only after the session was found, so the delay runs from the finished wake-up.
    state->armDeliveryCheck(state);
}

}  // namespace ostrel
