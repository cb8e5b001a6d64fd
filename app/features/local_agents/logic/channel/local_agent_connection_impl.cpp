/*
 * Keeps one agent's chat link going from connect() to an orderly dispose(). connect() prepares the
 * workspace, opens the realtime session and starts the token timer; the session then feeds
 * onEnvelope() and onStatus(), while text goes out through sendText() and the ReplySender. The
 * pieces share m_binding, read at the moment of use so that renewed tokens count at once, and
 * m_session, which is null while there is no link. A coroutine that needs the object after an
 * await takes an AliveToken first and tests it on resuming, before it reads a member.
 */
#include "app/features/local_agents/logic/channel/local_agent_connection_impl.h"

#include "app/core/network/ws/agent_device_id.h"
#include "app/core/network/ws/agent_realtime_session.h"
#include "app/core/services/local_agent/transcript_store.h"
#include "app/framework/logging/logger.h"
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/data/agent_social_api.h"
#include "app/features/local_agents/data/agent_token_refresher.h"
#include "app/features/local_agents/logic/agent_activity_provider.h"
#include "app/features/local_agents/logic/channel/ask_registry.h"
#include "app/features/local_agents/logic/channel/reply_shaping.h"
#include "app/features/local_agents/logic/channel/system_prompt.h"
#include "app/features/local_agents/logic/ostrel_dir.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/json/json.h"
#include "app/framework/time/clock.h"
#include "app/l10n/app_localizations.h"

#include <QCoreApplication>
#include <QDir>
#include <vector>

namespace ostrel {

namespace {

const Logger agentConnectionLog(QStringLiteral("local_agent.connection"));

// The returned pointer aims at the clock but shares ownership of the scheduler, so holding the
// clock alone keeps the scheduler alive.
std::shared_ptr<const Clock> sharedClockOf(const std::shared_ptr<Scheduler>& scheduler) {
    // The store reads "now" through the scheduler's clock, which lives as long as the scheduler.
    return std::shared_ptr<const Clock>(scheduler, &scheduler->clock());
}

}  // namespace

// Builds the helpers in dependency order: the transcripts before the ReplySender that refers to
// them, the running-turns record before its leftovers are read. No link is opened here; that is
// left to connect().
LocalAgentConnectionImpl::LocalAgentConnectionImpl(LocalAgentConnectionSetup setup, LocalAgentConnectionDeps deps)
    : m_setup(std::move(setup)), m_deps(std::move(deps)), m_binding(m_setup.binding) {
    // Hooks already set by the caller win; only empty ones are tied to the API object. Each lambda
    // holds its own shared pointer to it. Without an API object they stay empty, and
    // listConversations() and groupMembers() then throw.
    if (const std::shared_ptr<AgentConnectApi> api = m_setup.api) {
        if (!m_deps.fetchGroupSettings)
            m_deps.fetchGroupSettings = [api](QString token) { return api->groupSettings(std::move(token)); };
        if (!m_deps.fetchBehavior)
            m_deps.fetchBehavior = [api](QString token, QString agentId) {
                return api->behavior(std::move(token), std::move(agentId));
            };
        if (!m_deps.fetchConversations)
            m_deps.fetchConversations = [api](QString token) { return api->conversations(std::move(token)); };
        if (!m_deps.fetchGroupMembers)
            m_deps.fetchGroupMembers = [api](QString token, QString chatId, QString ownUserId) {
                return api->groupMembers(std::move(token), std::move(chatId), std::move(ownUserId));
            };
        if (!m_deps.uploadMedia)
            m_deps.uploadMedia = [api](QString token, QByteArray bytes, QString fileName, QString mimeType) {
                return api->uploadMedia(std::move(token), std::move(bytes), std::move(fileName), std::move(mimeType));
            };
    }
    // Outside the block above because running a turn needs no API object.
    if (!m_deps.runTurn) m_deps.runTurn = runHost;
    // dispose() reads this flag to skip its farewells and waits when the whole app is closing.
    if (QCoreApplication* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, this, [this] { m_appEnding = true; });
    m_behaviorFetch.resolve();
    m_transcripts = std::make_unique<TranscriptStore>(workspaceRoot(), sharedClockOf(m_deps.scheduler));
    m_runningTurns = std::make_shared<RunningTurnsRecord>(OstrelDir::pathFor(workspaceRoot()) +
                                                          QStringLiteral("/running_turns.json"));
    // Taken before any turn of this run is recorded: what is there was cut short by an earlier run.
    m_interruptedTurns = m_runningTurns->takeLeftovers(m_binding.agentId);
    // The service may hand a message over again when its receipt was cut short too: a message the
    // chat is told about as not run does not run behind that notice.
    for (const RunningTurnEntry& turn : std::as_const(m_interruptedTurns))
        if (!turn.messageId.isEmpty()) m_handledIds.insert(turn.messageId);
    // Stays empty without an upload hook. Otherwise the token is read at each upload, so one
    // renewed after construction is used.
    ReplySender::Upload upload;
    if (m_deps.uploadMedia) {
        upload = [this](QByteArray bytes, QString fileName, QString mimeType) {
            return m_deps.uploadMedia(m_binding.accessToken, std::move(bytes), std::move(fileName), std::move(mimeType));
        };
    }
    // The sender looks up m_session at each send instead of holding it, so it survives a reconnect
    // and gets false while there is no link. The name pair is also read afresh, so a changed
    // nickname needs no notice to the sender.
    m_replies = std::make_unique<ReplySender>(
        *m_deps.scheduler, [this](const Envelope& envelope) { return m_session && m_session->send(envelope); },
        *m_transcripts, [this] { return std::pair<QString, QString>(m_binding.userId, m_binding.nickname); },
        std::move(upload));
    m_toolBox = std::make_unique<TurnToolBox>(m_deps.toolServer ? m_deps.toolServer() : makeNeverStartingToolServer(),
                                              m_deps.runTool, m_deps.pageReader);
    // Group messages come back from here as one batch per chat, through onGroupFlush().
    m_coalescer = std::make_unique<GroupCoalescer>(
        *m_deps.scheduler,
        [this](const QString& chatId, QList<AcceptedInbound> batch) { onGroupFlush(chatId, std::move(batch)); });
    // The registry's callbacks hold a QPointer, not `this`, so one that fires after the connection
    // is destroyed finds null and does nothing, or throws in the case of a send.
    const QPointer<LocalAgentConnectionImpl> self(this);
    // The send callback turns the false of sendText() into an exception, since a Task<void> has no
    // other way to tell the registry that the question did not go out.
    m_asks = std::make_unique<AskRegistry>(
        m_binding.nickname,
        [self](QString text) -> QCoro::Task<void> {
            // sendText refuses while there is no realtime session.
            if (!self || !self->sendText(self->m_binding.conversationId, false, text))
                throw AppException(QStringLiteral("The connection dropped, so this was not sent."));
            co_return;
        },
        AskGrantsStore::forWorkspace(workspaceRoot()),
        [self](bool waiting) {
            if (self) self->m_replies->setWaitingForOwner(waiting);
        },
        m_deps.scheduler);
}

// A destructor cannot await, so it ends no turns and sends no notices; dispose() does that. The
// token is killed first, so that a coroutine resumed later returns before it touches a member.
LocalAgentConnectionImpl::~LocalAgentConnectionImpl() {
    m_alive.kill();
    m_disposed = true;
    m_queue.dispose();
}

// A binding without a separate workspace root keeps its files in the working directory: an empty
// root and workdir "/p" give "/p".
QString LocalAgentConnectionImpl::workspaceRoot() const {
    return m_binding.workspaceRoot.isEmpty() ? m_binding.workdir : m_binding.workspaceRoot;
}

std::optional<WsConnStatus> LocalAgentConnectionImpl::realtimeStatus() const {
    if (!m_session) return std::nullopt;
    return m_session->status();
}

// Without the hook the answer is false, so the owner capabilities are off unless the setup grants
// them.
bool LocalAgentConnectionImpl::ownerCapabilities() const {
    return m_setup.serviceTools && m_setup.serviceTools(m_binding.hostId);
}

// Asked for at each use and not kept, because the log can be rebuilt. The result may be null.
AgentActivityLog* LocalAgentConnectionImpl::activityLog() const {
    return m_setup.activityLog ? m_setup.activityLog() : nullptr;
}

const AppLocalizations& LocalAgentConnectionImpl::texts() const { return m_deps.texts(); }

// ---- lifecycle ----------------------------------------------------------------------------------

QCoro::Task<void> LocalAgentConnectionImpl::connect() {
    // A second call while a session exists is a no-op.
    if (m_disposed || m_session) co_return;
    const AliveToken alive = m_alive.token();
    auto preparing = prepareWorkspace();
    co_await std::move(preparing);
    // While the workspace was being prepared, dispose() or another connect() may have run. `alive`
    // is tested first because the other two are members and cannot be read once the object is
    // gone.
    if (!alive || m_disposed || m_session) co_return;

    AgentRealtimeSession::Options options;
    options.channelFactory = m_deps.channelFactory;
    // Read whenever the session asks, so a reconnect inside the session uses the token of that
    // moment.
    options.currentToken = [this] { return m_binding.accessToken; };
    // Only `renewed` counts as true; a failed and a rejected renewal look the same to the session.
    // After the await only locals are used, as the connection may be gone by then.
    options.renewToken = [this]() -> QCoro::Task<bool> {
        const AliveToken guard = m_alive.token();
        auto renewing = renewTokens();
        const Renewal renewal = co_await std::move(renewing);
        co_return guard && renewal == Renewal::renewed;
    };
    options.deviceId = deriveWsDeviceId(m_binding.userId, m_binding.ownerId, QString(), m_deps.hostName);
    options.onEnvelope = [this](const Envelope& envelope) { onEnvelope(envelope); };
    m_session = std::make_unique<AgentRealtimeSession>(std::move(options), *m_deps.scheduler);
    // Connected before session->connect() so that the first `connected` status already reaches
    // onStatus().
    QObject::connect(m_session.get(), &AgentRealtimeSession::statusChanged, this,
                     [this](WsConnStatus status) { onStatus(status); });
    AgentRealtimeSession* session = m_session.get();
    auto connecting = session->connect();
    co_await std::move(connecting);
    // dispose() may have cancelled the timer while the link was coming up; starting it here would
    // leave it running on a disposed connection.
    if (!alive || m_disposed) co_return;
    restartRefreshTimer();
}

// Called after each successful connect, so the next renewal is due one full tokenRefreshInterval
// after the link came up.
void LocalAgentConnectionImpl::restartRefreshTimer() {
    m_refreshTimer = m_deps.scheduler->periodic(tokenRefreshInterval, this,
                                                [this] { fireAndForget(refreshTokens(), QStringLiteral("local_agent.refresh")); });
}

void LocalAgentConnectionImpl::onStatus(WsConnStatus status) {
    // Comes before the disposed check: dispose() sets that flag and then waits for followed
    // messages, and a link lost during that wait must still reach the sender.
    if (status != WsConnStatus::connected) m_replies->forgetFollowed();
    if (status != WsConnStatus::connected || m_disposed) return;
    // This and the two pulls below run on every return to `connected`, not only the first, so
    // settings changed while the link was down are fetched again.
    reportInterruptedTurns();
    fireAndForget(pullGroupSettings(), QStringLiteral("local_agent.group_settings"));
    fireAndForget(refreshCommunityBehavior(), QStringLiteral("local_agent.behavior"));
}

void LocalAgentConnectionImpl::reportInterruptedTurns() {
    // A notice the link dropped stays for the next connect.
    m_interruptedTurns.removeIf([this](const RunningTurnEntry& turn) {
        // The predicate does the sending: an entry is removed when its notice went out and kept
        // otherwise. A queued message is reported as not run even if the sign-out flag is set too,
        // because `queued` is tested first.
        const QString quote = RunningTurnsRecord::quoteOf(turn.text);
        return sendText(turn.chatId, turn.isGroup,
                        turn.queued             ? texts().localAgentQueuedMessageNotRun(quote)
                        : turn.stoppedAtSignOut ? texts().localAgentTurnStoppedAtSignOut(quote)
                                                : texts().localAgentTurnInterrupted(quote));
    });
}

QCoro::Task<void> LocalAgentConnectionImpl::stopRunningTurns() {
    // Ends the running turns together and tells each chat. The token is taken before the first
    // wait, since the connection can be destroyed during any of them.
    const AliveToken alive = m_alive.token();
    // All at once: each waits for its own tree to be gone.
    const QHash<QString, std::shared_ptr<InFlightTurn>> turns = m_inFlight;
    // Works on a copy, because m_inFlight can change during the waits. The copied shared pointers
    // keep the turns alive until all are handled.
    if (turns.isEmpty()) co_return;
    // Every turn is marked before the first wait, so none of them carries on unmarked while
    // another is being stopped.
    for (const std::shared_ptr<InFlightTurn>& turn : turns) turn->cancelled = true;
    m_asks->cancelPending();
    // A QCoro task runs as soon as it is created, so the stops overlap and the loop below only
    // collects them: turns needing 1, 2 and 3 seconds take about 3 together, not 6.
    std::vector<QCoro::Task<void>> stopping;
    for (auto it = turns.cbegin(); it != turns.cend(); ++it) {
        // The lambda captures nothing and takes what it needs as parameters. Parameters are copied
        // into the coroutine's frame, whereas captures would live in this temporary closure, which
        // is gone after the statement.
        stopping.push_back([](LocalAgentConnectionImpl* self, AliveToken alive, QString chatId,
                              std::shared_ptr<InFlightTurn> turn) -> QCoro::Task<void> {
            // A turn that has not started its program yet sees the disposed flag and starts none;
            // one that is starting it publishes its stop within the wait.
            auto waiting = turn->awaitStopHandle(*self->m_deps.scheduler, stopHandleWait);
            co_await std::move(waiting);
            if (!alive) co_return;
            // Three cases: with a stop handle the process tree is ended and the chat is told.
            // Without one, a turn still in m_inFlight goes on and nothing is said. Without one and
            // no longer in the map, the turn has ended by itself and the notice below is sent.
            if (turn->stopHandle) {
                auto ending = turn->endTree();
                co_await std::move(ending);
                if (!alive) co_return;
            } else if (self->m_inFlight.value(chatId) == turn) {
                // The host cannot stop it: its reply is dropped, but it is not said to be stopped.
                co_return;
            }
            // Signed out, the owner no longer hears the agent: the record tells after the next start.
            if (self->m_ownerLeft) co_return;
            self->sendText(chatId, turn->isGroup, self->texts().localAgentStopDone());
        }(this, alive, it.key(), it.value()));
    }
    for (QCoro::Task<void>& task : stopping) {
        co_await std::move(task);
        if (!alive) co_return;
    }
}

// Has to run while the link is still up, since it speaks through sendText(). Whatever cannot be
// sent goes back on record for the next start.
void LocalAgentConnectionImpl::tellQueuedNotRun() {
    // Leftovers of an earlier run that were never told go back on record with what cannot be told now.
    QList<RunningTurnEntry> untold = std::exchange(m_interruptedTurns, {});
    if (m_ownerLeft) {
        // The queued ones stay on record as they are.
        m_runningTurns->keep(untold);
        return;
    }
    // With two queued messages and one failed send, only the failed one joins `untold` and is
    // kept.
    for (const RunningTurnEntry& entry : m_runningTurns->takeQueued(m_binding.agentId)) {
        if (!sendText(entry.chatId, entry.isGroup,
                      texts().localAgentQueuedMessageNotRun(RunningTurnsRecord::quoteOf(entry.text))))
            untold.push_back(entry);
    }
    m_runningTurns->keep(untold);
}

// Closes the link without ending the connection object, so connect() can open a new one;
// refreshTokens() relies on that. With no session it only cancels the timer.
QCoro::Task<void> LocalAgentConnectionImpl::disconnect() {
    m_refreshTimer.cancel();
    // Moving the pointer out first makes m_session null before anything is closed, so a send
    // attempted from now on is refused.
    if (std::unique_ptr<AgentRealtimeSession> session = std::move(m_session)) {
        // The signals are cut before close(), so the status change of a wanted close does not run
        // onStatus().
        QObject::disconnect(session.get(), nullptr, this, nullptr);
        session->close();
        // The client may still be inside one of its own callbacks on this turn of the loop.
        session.release()->deleteLater();
    }
    co_return;
}

// The flag is set before the first wait, so a second call returns at once, without waiting for the
// first to finish. The destructor can still run during a wait, hence the token.
QCoro::Task<void> LocalAgentConnectionImpl::dispose() {
    if (m_disposed) co_return;
    m_disposed = true;
    const AliveToken alive = m_alive.token();
    // Off means off: nothing queued starts any more, and a running turn ends with its whole tree,
    // as "/stop" ends it, while the link is still up to say so in its chat.
    m_queue.dispose();
    m_coalescer->dispose();
    // When the app quits, running turns are not stopped or announced here. They stay in the
    // running-turns record, and the next start reports them as interrupted.
    if (!m_appEnding) {
        // What is said now must reach the service before the link closes: a deletion that follows
        // takes the account's right to speak in its chats.
        m_replies->followDelivery();
        // The order matters: delivery is followed from before the stop notices, then the queued
        // messages are reported, and only then does the wait for delivery begin. That wait is
        // limited by lastWordsWait, so a dead link cannot hold up the disposal.
        auto stopping = stopRunningTurns();
        co_await std::move(stopping);
        if (!alive) co_return;
        tellQueuedNotRun();
        auto settling = m_replies->followedSettled(lastWordsWait);
        co_await std::move(settling);
        if (!alive) co_return;
    }
    // The registry goes before the sender because its waiting callback calls into m_replies. The
    // link closes last.
    m_asks->dispose();
    m_replies->dispose();
    m_toolBox->close();
    auto disconnecting = disconnect();
    co_await std::move(disconnecting);
}

// Run by connect() and also callable alone. A failed scaffold reaches the caller and keeps
// connect() from opening a link, while an unreadable persona is treated as none.
QCoro::Task<void> LocalAgentConnectionImpl::prepareWorkspace() {
    const AliveToken alive = m_alive.token();
    const QString root = workspaceRoot();
    // First, because the skills folder and the persona read below belong to the folder this sets
    // up.
    auto scaffolding = OstrelDir::ensureScaffold(root);
    co_await std::move(scaffolding);
    if (!alive) co_return;
    if (m_setup.host->needsProfileSkills() && m_deps.profileSkills && m_deps.profileHome) {
        // The program reads skills from its profile's home: the working directory is the owner's
        // project, where a "skills" folder (and its pruning) does not belong.
        const QString profile = m_binding.hostProfile.value_or(QString()).trimmed();
        // A profile of " work " resolves as "work"; a missing or blank one as "default". If no
        // home is found, the skills are skipped and the preparation continues.
        auto resolving = m_deps.profileHome(profile.isEmpty() ? QStringLiteral("default") : profile);
        const std::optional<QString> home = co_await std::move(resolving);
        if (!alive) co_return;
        if (home && !home->isEmpty()) {
            auto placing = m_deps.profileSkills(*home, OstrelDir::pathFor(root) + QStringLiteral("/skills"));
            co_await std::move(placing);
            if (!alive) co_return;
        }
    }
    std::optional<QString> persona;
    try {
        auto reading = OstrelDir::readPersona(root);
        persona = co_await std::move(reading);
    } catch (const std::exception&) {
        persona.reset();
    }
    if (!alive) co_return;
    // Persona and prompt are set together with no wait between them. The prompt is a composed
    // copy, so a change to m_persona or m_behavior takes effect only once it is composed again.
    m_persona = persona;
    m_systemPrompt = composeSystemPrompt(m_behavior, m_persona.value_or(QString()));
}

// Tokens are left out: the binding passed in may carry older ones than those renewed here.
void LocalAgentConnectionImpl::adoptOwnerKnobs(const LocalAgentBinding& binding) {
    if (binding.agentId != m_binding.agentId) return;
    // These four are copied even when empty, so clearing a model or timeout takes effect.
    // Character and nickname are taken over only when present, so a binding without them erases
    // nothing.
    m_binding.model = binding.model;
    m_binding.effort = binding.effort;
    m_binding.timeoutSeconds = binding.timeoutSeconds;
    m_binding.heartbeatMinutes = binding.heartbeatMinutes;
    if (binding.character) m_binding.character = binding.character;
    if (!binding.nickname.isEmpty() && binding.nickname != m_binding.nickname) {
        m_binding.nickname = binding.nickname;
        // The registry was handed the name at construction and has to be told of a new one.
        m_asks->setAgentName(binding.nickname);
    }
}

// ---- tokens -------------------------------------------------------------------------------------

QCoro::Task<LocalAgentConnectionImpl::Renewal> LocalAgentConnectionImpl::renewTokens() {
    // Renews the token pair and sorts the result: `renewed` is stored and in use, `rejected` means
    // the service refused this refresh token, `failed` covers everything else and leaves the
    // current pair in place.
    if (m_disposed || m_binding.refreshToken.isEmpty() || !m_deps.refresher) co_return Renewal::failed;
    const AliveToken alive = m_alive.token();
    const std::shared_ptr<AgentTokenRefresher> refresher = m_deps.refresher;
    // Remembers which pair was sent, as m_binding may hold another one by the time the answer
    // arrives.
    const AgentTokens sent{m_binding.accessToken, m_binding.refreshToken};
    AgentTokens fresh;
    try {
        auto refreshing = refresher->refresh(m_binding.agentId, sent);
        fresh = co_await std::move(refreshing);
    } catch (const AgentConnectException& error) {
        if (!alive) co_return Renewal::failed;
        // The messages name no token: the service's codes say enough.
        agentConnectionLog.w(QStringLiteral("token refresh of agent %1 refused (code %2)")
                                 .arg(m_binding.agentId)
                                 .arg(error.code().value_or(0)));
        if (error.code() == 400) co_return Renewal::rejected;
        // This code rejects only if the token sent is still the current one. If R1 was sent and
        // m_binding holds R2 by now, the refusal concerns R1 and the result is `failed`, which
        // keeps the link.
        if (error.code() == 10003 && m_binding.refreshToken == sent.refreshToken) co_return Renewal::rejected;
        co_return Renewal::failed;
    } catch (const std::exception&) {
        if (alive) agentConnectionLog.w(QStringLiteral("token refresh of agent %1 failed").arg(m_binding.agentId));
        co_return Renewal::failed;
    }
    if (!alive || m_disposed) co_return Renewal::failed;
    // The new pair is stored before it is used, on a copy, so m_binding still has the old tokens
    // while the store is being written.
    const LocalAgentBinding updated =
        m_binding.copyWith({.accessToken = fresh.accessToken, .refreshToken = fresh.refreshToken});
    if (m_setup.persistBinding) {
        auto persisting = m_setup.persistBinding(updated);
        co_await std::move(persisting);
        if (!alive || m_disposed) co_return Renewal::failed;
    }
    // Only the two tokens are assigned, not the whole `updated` copy: adoptOwnerKnobs() may have
    // changed other fields during the wait, and the copy would undo that.
    m_binding.accessToken = fresh.accessToken;
    m_binding.refreshToken = fresh.refreshToken;
    co_return Renewal::renewed;
}

// The timer's job: renew, then reopen the link so that it runs on the new token.
QCoro::Task<void> LocalAgentConnectionImpl::refreshTokens() {
    if (m_disposed || m_binding.refreshToken.isEmpty()) co_return;
    const AliveToken alive = m_alive.token();
    auto renewing = renewTokens();
    const Renewal renewal = co_await std::move(renewing);
    if (!alive || m_disposed) co_return;
    // After a mere failure the present link stays open and the timer tries again at its next tick.
    if (renewal == Renewal::failed) co_return;
    auto disconnecting = disconnect();
    co_await std::move(disconnecting);
    // A rejected token leaves the agent offline, with the timer cancelled by disconnect(), so no
    // further tick repeats the refusal.
    if (renewal == Renewal::rejected || !alive || m_disposed) co_return;
    auto connecting = connect();
    co_await std::move(connecting);
}

// ---- outbound -----------------------------------------------------------------------------------

bool LocalAgentConnectionImpl::sendText(const QString& chatId, bool isGroup, const QString& text) {
    if (!m_session || chatId.isEmpty()) return false;
    bool sent = true;
    // The send stands left of && so that each chunk is tried even after one failed. With three
    // chunks and the second failing, the first and third still go out and the result is false.
    for (const QString& chunk : chunkForWire(text)) sent = m_replies->sendText(chatId, isGroup, chunk) && sent;
    return sent;
}

void LocalAgentConnectionImpl::noteProgramFound(bool found) {
    if (m_setup.programFound) m_setup.programFound(m_binding.hostId, found);
}

QCoro::Task<std::optional<QString>> LocalAgentConnectionImpl::declaredCommand() {
    if (!m_setup.declaredCommand) co_return std::nullopt;
    auto asking = m_setup.declaredCommand(m_binding.hostId);
    co_return co_await std::move(asking);
}

QCoro::Task<AskDecision> LocalAgentConnectionImpl::askOwnerPermission(JsonValue details, McpTurnScope scope,
                                                                     QString toolName) {
    // The owner is asked in the binding's own conversation. Without one the request is denied at
    // once, with a reason the tool can report.
    if (m_binding.conversationId.isEmpty())
        co_return AskDecision{false, QStringLiteral("There is no conversation in which to ask the owner, so this "
                                                    "command did not run.")};
    const AliveToken alive = m_alive.token();
    auto describing = originLine(std::move(scope));
    const QString origin = co_await std::move(describing);
    if (!alive) co_return AskDecision{false, QString()};
    auto asking = m_asks->askPermission(std::move(details), origin, std::move(toolName));
    co_return co_await std::move(asking);
}

QCoro::Task<AskAnswer> LocalAgentConnectionImpl::askOwnerChoice(QString question, QList<AskOption> options,
                                                               McpTurnScope scope) {
    // With nowhere to ask, the default answer is returned without a question.
    if (m_binding.conversationId.isEmpty()) co_return AskAnswer{};
    const AliveToken alive = m_alive.token();
    if (scope.isGroup) {
        try {
            auto telling = m_replies->sendTextRecorded(scope.chatId, true, texts().localAgentAskingOwnerInGroup());
            co_await std::move(telling);
        } catch (const McpToolError&) {
            // The group only misses the heads-up; the owner's card is what matters.
        }
        // Placed after the try block so that it covers both a heads-up that was sent and one that
        // failed.
        if (!alive || m_disposed) co_return AskAnswer{};
    }
    auto describing = originLine(std::move(scope));
    const QString origin = co_await std::move(describing);
    if (!alive || m_disposed) co_return AskAnswer{};
    auto asking = m_asks->askChoice(std::move(options), origin, std::move(question));
    co_return co_await std::move(asking);
}

// Describes where a question comes from: for a group its title if known, and for either kind of
// chat the last message seen there.
QCoro::Task<QString> LocalAgentConnectionImpl::originLine(McpTurnScope scope) {
    const AliveToken alive = m_alive.token();
    std::optional<QString> title;
    if (scope.isGroup) {
        auto looking = groupTitle(scope.chatId);
        title = co_await std::move(looking);
        if (!alive) co_return QString();
    }
    // Looked up after the wait above, because an iterator into m_lastInbound would not survive a
    // change to the map during it.
    std::optional<OriginMessage> last;
    if (const auto found = m_lastInbound.constFind(scope.chatId); found != m_lastInbound.cend())
        last = OriginMessage{found->senderName, found->text};
    co_return renderOriginLine(scope.isGroup, last, title, texts());
}

QCoro::Task<std::optional<QString>> LocalAgentConnectionImpl::groupTitle(QString chatId) {
    // One listing fills the cache with every titled chat, so later questions from those groups
    // need no request. A chat without a title is not cached and leads to a new listing next time.
    if (!m_groupTitles.contains(chatId) && m_deps.fetchConversations) {
        const AliveToken alive = m_alive.token();
        QList<AgentConversationRow> rows;
        try {
            auto listing = listConversations();
            rows = co_await std::move(listing);
        } catch (const std::exception&) {
            // A card without the group's name is still a card.
        }
        if (!alive) co_return std::nullopt;
        for (const AgentConversationRow& row : rows) {
            if (row.title && !row.title->isEmpty()) m_groupTitles.insert(row.id, *row.title);
        }
    }
    if (!m_groupTitles.contains(chatId)) co_return std::nullopt;
    co_return m_groupTitles.value(chatId);
}

QCoro::Task<QList<AgentConversationRow>> LocalAgentConnectionImpl::listConversations() {
    if (!m_deps.fetchConversations) throw McpToolError(QStringLiteral("The agent's connection has closed."));
    // The hook is copied into the coroutine's frame, so the callable and the API object it holds
    // outlive the connection if that is destroyed during the request. groupMembers() and
    // glimletLogin() do the same.
    const auto fetch = m_deps.fetchConversations;
    auto listing = fetch(m_binding.accessToken);
    co_return co_await std::move(listing);
}

QCoro::Task<QList<AgentGroupMember>> LocalAgentConnectionImpl::groupMembers(QString chatId) {
    if (!m_deps.fetchGroupMembers) throw McpToolError(QStringLiteral("The agent's connection has closed."));
    const auto fetch = m_deps.fetchGroupMembers;
    // The agent's own user id goes along with the chat id.
    auto listing = fetch(m_binding.accessToken, std::move(chatId), m_binding.userId);
    co_return co_await std::move(listing);
}

AgentSocialApi LocalAgentConnectionImpl::social() const {
    // The object is made with the token of this moment, so callers should get a new one per use
    // and not keep it across a renewal.
    if (!m_setup.api) throw McpToolError(QStringLiteral("The agent's connection has closed."));
    return m_setup.api->social(m_binding.accessToken);
}

QCoro::Task<AgentSchedule> LocalAgentConnectionImpl::readSchedule() {
    auto reading = OstrelDir::readSchedule(workspaceRoot());
    co_return co_await std::move(reading);
}

QCoro::Task<void> LocalAgentConnectionImpl::writeSchedule(QString text) {
    auto writing = OstrelDir::writeSchedule(workspaceRoot(), std::move(text));
    co_await std::move(writing);
}

QCoro::Task<GlimletLoginResult> LocalAgentConnectionImpl::glimletLogin() {
    // Without a login hook the answer is the same as for a missing command-line program.
    if (!m_deps.glimletLogin) co_return GlimletLoginResult{GlimletLoginOutcome::cliMissing, QString()};
    const GlimletLogin login = m_deps.glimletLogin;
    auto loggingIn = login(m_binding.accessToken);
    co_return co_await std::move(loggingIn);
}

// ---- model probe --------------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> LocalAgentConnectionImpl::trySetModel(std::optional<QString> model) {
    const AliveToken alive = m_alive.token();
    // " m1 " is tried as "m1"; none, "" and "  " all mean clearing the model, which needs no probe
    // turn.
    const QString wanted = model.value_or(QString()).trimmed();
    if (wanted.isEmpty()) {
        auto persisting = persistBinding(m_binding.copyWith({.clearModel = true}));
        co_await std::move(persisting);
        co_return std::nullopt;
    }
    auto declaring = declaredCommand();
    const std::optional<QString> declared = co_await std::move(declaring);
    if (!alive) co_return std::nullopt;
    // The probe uses the agent's real directories, profile and declared command, so it meets the
    // conditions of an ordinary turn; only the model is the wanted one.
    HostRunRequest request;
    request.workdir = m_binding.workdir;
    request.workspaceRoot = m_binding.workspaceRoot;
    request.workspaceDir = OstrelDir::pathFor(workspaceRoot());
    request.agentId = m_binding.agentId;
    request.agentName = m_binding.nickname;
    request.prompt = QStringLiteral("Reply with the single word: ok");
    request.hostProfile = m_binding.hostProfile;
    request.conversationId = m_binding.conversationId;
    request.runCommand = declared;
    request.model = wanted;
    // A stored 90 gives 90 seconds; no stored value gives kDefaultTurnTimeout.
    request.timeout = m_binding.timeoutSeconds ? std::chrono::seconds(*m_binding.timeoutSeconds) : kDefaultTurnTimeout;
    request.allowOwnerCapabilities = ownerCapabilities();
    // Held locally so the host lives until its run has ended, even if the connection is destroyed
    // meanwhile.
    const std::shared_ptr<LocalAgentHost> host = m_setup.host;
    auto running = host->run(std::move(request));
    const HostTurn turn = co_await std::move(running);
    if (!alive) co_return std::nullopt;
    // A failure without a detail still refuses the model; the owner's text then says so plainly.
    if (!turn.succeeded()) co_return turn.detail.value_or(QString());
    // Stored only after the probe succeeded. The copy is taken from m_binding now, not before the
    // probe, so tokens renewed in between are kept.
    auto persisting = persistBinding(m_binding.copyWith({.model = wanted}));
    co_await std::move(persisting);
    co_return std::nullopt;
}

// ---- owner commands -----------------------------------------------------------------------------

QStringList LocalAgentConnectionImpl::effortLevels() const {
    // An empty list when the setup has no vocabulary hook.
    return m_setup.effortVocabulary ? m_setup.effortVocabulary(m_binding.hostId) : QStringList();
}

QCoro::Task<void> LocalAgentConnectionImpl::persistBinding(LocalAgentBinding binding) {
    // The value counts in memory before it is stored, the reverse of renewTokens(), so a failed
    // store does not undo the owner's choice.
    m_binding = binding;
    if (!m_setup.persistBinding) co_return;
    // Saved for the log line: `binding` is moved away below, and m_binding may no longer exist
    // after the wait.
    const QString agentId = binding.agentId;
    try {
        auto persisting = m_setup.persistBinding(std::move(binding));
        co_await std::move(persisting);
    } catch (const std::exception&) {
        // The connection keeps the new value; the agents list catches up with the next change.
        agentConnectionLog.w(QStringLiteral("the changed binding of agent %1 was not stored").arg(agentId));
    }
}

// The connection comes back without a link; the caller has to run connect() on it.
std::shared_ptr<LocalAgentConnection> makeLocalAgentConnection(LocalAgentConnectionSetup setup,
                                                               LocalAgentConnectionDeps deps) {
    return std::make_shared<LocalAgentConnectionImpl>(std::move(setup), std::move(deps));
}

}  // namespace ostrel
