/*
 * Runs the machine channel: a server whose verbs let terminal sessions ask, notify, send and fetch
 * through one agent per label. Each agent pairs a link, which carries the messages, with a
 * controller, which handles asks and the owner's texts. Starting, stopping, deleting and switching
 * away mode take turns in a queue, while activations run outside it and are shared per label
 * through m_activating. After a wait, the alive token tells a coroutine whether the runtime still
 * exists; whether the server or the agent is still there is a separate check. Controllers, inbox
 * and project history report changes, and persistState() gathers them into one saved document.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_runtime.h"

#include "app/core/network/api_envelope.h"
#include "app/framework/logging/logger.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_controller.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_copy.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_prefs.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_settings_store.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_state.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_store.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_wake.h"
#include "app/features/local_agents/logic/machine_channel/machine_media_types.h"
#include "app/features/local_agents/logic/machine_channel/machine_owner_requests.h"
#include "app/features/local_agents/logic/machine_channel/send_checks.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>

namespace ostrel {

// creds is the set the agent was activated with. The link may renew its tokens, so code that needs
// a current access token asks link->creds() instead. Members are destroyed in reverse order, which
// takes the controller down before the link it sends through. settings is a cached copy that
// loadSettings() fills.
struct MachineChannelRuntime::Agent {
    MachineChannelCreds creds;
    std::unique_ptr<MachineChannelLink> link;
    std::unique_ptr<MachineChannelController> controller;
    MachineChannelSettings settings;
};

namespace {

// Returned by gate(), notify() and postAsk() when the label's remotePrompts setting is off. The
// session reads this text, so it says how to go on as well as what was refused.
const QString kMcrMutedText = QStringLiteral(
    "CHANNEL_MUTED: your partner turned remote prompts off for this computer, so nothing can reach them from here. "
    "Continue at the terminal and wait for them.");

// Serves both for an error thrown by the activation and for an agent that went away during the
// wait, which reads "CHANNEL_ERROR: activation failed: stopped".
QString mcrActivationFailed(const QString& error) { return QStringLiteral("CHANNEL_ERROR: activation failed: ") + error; }

const Logger machineRuntimeLog(QStringLiteral("machine_channel.runtime"));

/// An owner request's answer as the server sends it.
QCoro::Task<MachineVerbOutcome> mcrOwnerVerb(QCoro::Task<OwnerRequestOutcome> request) {
    const OwnerRequestOutcome outcome = co_await std::move(request);
    // An error is looked at before a block. Only an outcome with neither becomes a payload, of the
    // form {"message": …}.
    if (outcome.error) co_return MachineVerbOutcome::failed(*outcome.error);
    if (outcome.blocked) co_return MachineVerbOutcome::refused(*outcome.blocked);
    MachineVerbOutcome answered;
    answered.payload = JsonValue(Json::object({{"message", outcome.message}}));
    co_return answered;
}

/// The recipient is not an id; the session must be told, not the owner.
class McrBadRecipient : public AppException {
public:
    using AppException::AppException;
};

}  // namespace

// The initialisers read m_deps and not the moved-from parameter. Members are initialised in
// declaration order, so m_deps has to be declared ahead of the stores, the inbox and the
// histories. The state store and the settings store share one folder below the user's folder.
MachineChannelRuntime::MachineChannelRuntime(Deps deps, QObject* parent)
    : QObject(parent),
      m_deps(std::move(deps)),
      m_store(std::make_unique<MachineChannelStore>(m_deps.userDir, m_deps.secrets)),
      m_stateStore(std::make_unique<MachineChannelStateStore>(m_deps.userDir + QStringLiteral("/machine_channel"))),
      m_settingsStore(std::make_unique<MachineChannelSettingsStore>(m_deps.userDir + QStringLiteral("/machine_channel"))),
      m_sessionStats(m_deps.environment),
      m_inbox(m_deps.scheduler->clock()),
      m_presence(m_deps.scheduler->clock()),
      m_projectHistory(m_deps.scheduler->clock(),
                       m_deps.homeDir.isEmpty() ? std::nullopt : std::optional<QString>(m_deps.homeDir)) {
    // Filled in before any agent can load settings, because loadSettings() dereferences
    // settingsCopy without a check.
    if (!m_deps.settingsCopy)
        m_deps.settingsCopy = std::make_shared<const MachineChannelSettingsCopy>(machineChannelSettingsCopyFromArb());
    // Has to happen before start(), since verbs() offers the owner-request verbs only if the
    // requests object exists by then.
    installOwnerRequests();
}

MachineChannelRuntime::~MachineChannelRuntime() {
    // Killed first, so that coroutines and hooks which test their token stop before the members
    // they would use are taken apart.
    m_alive.kill();
    m_rearmTimer.cancel();
    m_watcher.reset();
    for (auto& [label, agent] : m_agents) {
        // The controller goes before its link because it sends through a raw pointer to that link.
        agent->controller->dispose();
        agent->link->dispose();
    }
    stopPipes();
    if (m_server) m_server->stop();
}

// The hooks and startInProject() read m_wake when they are called, so a wake set after an
// activation still serves agents that already exist. Without one, waking a session does nothing
// and starting a project answers false.
void MachineChannelRuntime::setWake(std::shared_ptr<MachineChannelWake> wake) { m_wake = std::move(wake); }

QString MachineChannelRuntime::discoveryPath() const { return m_deps.supportDir + QLatin1Char('/') + discoveryFileName; }

std::optional<quint16> MachineChannelRuntime::port() const { return m_server ? m_server->port() : std::nullopt; }

// --- The serial queue and the lifecycle ---------------------------------------------------------

QCoro::Task<void> MachineChannelRuntime::enqueue(std::function<QCoro::Task<void>()> task) {
    // The turn lives in this coroutine's frame, so it is given up when the task ends and also when
    // it throws. A queued task must not await another enqueue(): it would wait for the turn that
    // it holds itself.
    auto waiting = m_queue.wait();
    co_await waiting;
    const TurnQueue::Turn turn(m_queue);
    // The task object stays in this frame as a by-value parameter. That matters for setAway(),
    // whose lambda is itself a coroutine and reads its captures from the closure after each wait.
    auto running = task();
    co_await std::move(running);
}

QCoro::Task<void> MachineChannelRuntime::start() { return enqueue([this] { return doStart(); }); }

QCoro::Task<void> MachineChannelRuntime::stop() { return enqueue([this] { return doStop(); }); }

QCoro::Task<void> MachineChannelRuntime::deleteAgent(QString label) {
    return enqueue([this, label] { return doDelete(label); });
}

// Brings the channel up in a fixed order. The server object comes first, because its presence
// marks the runtime as started and makes a second start do nothing. Then follow the saved state,
// the agents and the pipes. Listening and the discovery file come last, so whoever finds the file
// meets a channel whose stored agents have been set up.
QCoro::Task<void> MachineChannelRuntime::doStart() {
    // Without a signed-in user there is no folder of identities to serve.
    if (m_server || m_deps.userDir.isEmpty()) co_return;
    const AliveToken alive = m_alive.token();
    m_server = std::make_unique<MachineChannelServer>(verbs(), m_inbox, m_presence, sessionHooks(), m_deps.scheduler);

    const Json state = m_stateStore->load();
    // A missing or wrongly typed value counts as false, so a damaged state document means not away
    // and no prompts granted.
    m_away = state.value("away", Json()).is_boolean() && state["away"].get<bool>();
    m_promptsGranted = state.value("prompts_granted", Json()).is_boolean() && state["prompts_granted"].get<bool>();
    m_inbox.restoreState(state.value("inbox", Json()));
    m_projectHistory.restoreState(state.value("projects", Json()));
    // Entries are kept as they were read until the label activates and its controller restores
    // from them. A label that does not activate keeps its entry, and persistState() writes it
    // back.
    m_savedAgents.clear();
    if (const auto agents = state.find("agents"); agents != state.end() && agents->is_object())
        for (const auto& [label, saved] : agents->items())
            if (saved.is_object()) m_savedAgents[QString::fromStdString(label)] = JsonValue(saved);
    // Set after both restores, so that on a first start restoring cannot trigger a save of
    // half-loaded state.
    m_inbox.setOnChanged([this] { persistState(); });
    m_projectHistory.setOnChanged([this] { persistState(); });

    auto loading = m_store->loadAll();
    const QHash<QString, MachineChannelCreds> all = co_await std::move(loading);
    if (!alive) co_return;
    // A hash has no stable key order. Sorting makes the labels activate in the same order on each
    // start, with the empty label first.
    QStringList labels = all.keys();
    labels.sort();
    for (const QString& label : labels) {
        // ensureActivated() does not pass through the queue and may have run during an earlier
        // wait of this loop. Activating such a label again would replace its agent in m_agents.
        if (agentOf(label) || m_activating.contains(label)) continue;
        auto activating = activate(label, all.value(label));
        co_await std::move(activating);
        if (!alive || !m_server) co_return;
    }
    auto piping = startPipes();
    co_await std::move(piping);
    if (!alive || !m_server) co_return;

    m_server->start();
    // The file leads others to this server, so it is written only once the server has been
    // started.
    m_server->writeDiscovery(discoveryPath());
    watchDiscovery();
    changed();
}

// Contains no wait, so once its turn comes it runs through in one go. The server and the agents
// are moved into locals first. From then on agentOf() and the checks on m_server find nothing, and
// whatever is called back while the parts are taken down treats the channel as stopped.
QCoro::Task<void> MachineChannelRuntime::doStop() {
    if (!m_server) co_return;
    m_rearmTimer.cancel();
    m_watcher.reset();
    std::unique_ptr<MachineChannelServer> server = std::move(m_server);
    std::map<QString, std::unique_ptr<Agent>> agents = std::move(m_agents);
    m_agents.clear();
    m_reports->stopAll();
    // The controllers go first because they send through the links, and the links go only after
    // the server has stopped.
    for (auto& [label, agent] : agents) agent->controller->dispose();
    server->stop();
    for (auto& [label, agent] : agents) agent->link->dispose();
    stopPipes();
    // Flushed after the parts above are down, so that a save they caused is included.
    m_stateStore->flush();
    // Another instance may have taken the file over; its token stays.
    const std::optional<QString> onFile = MachineChannelServer::readDiscoveryToken(discoveryPath());
    // The file stays only if it holds a readable token that differs from this server's. A file
    // without a readable token is removed too.
    if (!onFile || *onFile == server->token()) QFile::remove(discoveryPath());
    changed();
}

// Takes down the live agent first, then removes its saved state, credentials, settings file and
// first-use marks. The agent leaves m_agents before it is disposed, so lookups made meanwhile no
// longer find it. A label that has credentials but no running agent goes through the same later
// steps.
QCoro::Task<void> MachineChannelRuntime::doDelete(QString label) {
    const AliveToken alive = m_alive.token();
    if (auto found = m_agents.find(label); found != m_agents.end()) {
        std::unique_ptr<Agent> agent = std::move(found->second);
        m_agents.erase(found);
        m_reports->stop(label);
        agent->controller->dispose();
        agent->link->dispose();
    }
    forgetPipeSuggestions(label);
    // Has to precede persistState(), which writes back the saved entry of each label that has no
    // live agent and would otherwise keep the deleted one.
    m_savedAgents.erase(label);
    persistState();
    auto loading = m_store->loadAll();
    QHash<QString, MachineChannelCreds> all = co_await std::move(loading);
    if (!alive) co_return;
    // take() removes the label from the map and returns its credentials in one step. The remaining
    // map is what gets saved, and the agentId taken out still names the settings file to delete.
    // For an unknown label nothing is written.
    if (const std::optional<MachineChannelCreds> removed =
            all.contains(label) ? std::optional(all.take(label)) : std::nullopt) {
        auto saving = m_store->saveAll(std::move(all));
        co_await std::move(saving);
        if (!alive) co_return;
        // The file belongs to the account: a later agent of the label starts from the template.
        const QString settingsFile = m_settingsStore->fileFor(removed->agentId);
        if (QFileInfo::exists(settingsFile) && !QFile::remove(settingsFile))
            machineRuntimeLog.w(QStringLiteral("a deleted agent's settings file stays: ") + settingsFile);
    }
    if (m_deps.preferences) {
        // greetOnce() skips labels marked as greeted, so without this a new agent under the same
        // label would not greet its owner.
        MachineChannelGreeting(*m_deps.preferences).forget(label);
        MachineChannelPipePrompt(*m_deps.preferences).forget(label);
    }
    changed();
}

// --- Activation -------------------------------------------------------------------------------

MachineChannelRuntime::Agent* MachineChannelRuntime::agentOf(const QString& label) const {
    // The pointer is borrowed from m_agents and is null once the agent has been stopped or
    // deleted. Look it up again after a wait instead of keeping it.
    const auto found = m_agents.find(label);
    return found == m_agents.end() ? nullptr : found->second.get();
}

MachineChannelController* MachineChannelRuntime::controllerOf(const QString& label) const {
    const Agent* agent = agentOf(label);
    return agent ? agent->controller.get() : nullptr;
}

MachineChannelLink* MachineChannelRuntime::linkOf(const QString& label) const {
    const Agent* agent = agentOf(label);
    return agent ? agent->link.get() : nullptr;
}

// Activates a label once, however many callers ask at the same time. The first caller enters a
// completion in m_activating and does the work, and later callers wait on that completion. They
// share the result, so a failure reaches the first caller as an exception and the others through
// reject(). A label that is already active returns at once.
QCoro::Task<void> MachineChannelRuntime::ensureActivated(QString label) {
    if (agentOf(label)) co_return;
    if (const auto running = m_activating.constFind(label); running != m_activating.constEnd()) {
        // Copied out, because the running activation removes the map entry before it settles the
        // completion.
        const SharedCompletion<void> shared = *running;
        auto waiting = shared.wait();
        co_await waiting;
        co_return;
    }
    SharedCompletion<void> done;
    m_activating.insert(label, done);
    const AliveToken alive = m_alive.token();
    std::exception_ptr failure;
    try {
        auto running = runActivation(label);
        co_await std::move(running);
    } catch (...) {
        // Kept instead of thrown on at once, so that the entry is removed and the waiters are told
        // before the first caller sees the error.
        failure = std::current_exception();
    }
    // The entry goes before the completion is settled, so a waiter that wakes and asks again finds
    // the agent or an empty slot, not this finished run. The map belongs to the runtime, hence the
    // alive check; the completion is a local and can be settled either way.
    if (alive) m_activating.remove(label);
    if (failure) {
        done.reject(failure);
        std::rethrow_exception(failure);
    }
    done.resolve();
}

// Uses the label's stored identity, or creates one through the API if there is none. The identity
// is saved before it is activated, so an activation cut short after that does not lead to a second
// identity on the next try.
QCoro::Task<void> MachineChannelRuntime::runActivation(QString label) {
    const AliveToken alive = m_alive.token();
    auto loading = m_store->loadAll();
    const QHash<QString, MachineChannelCreds> all = co_await std::move(loading);
    if (!alive) co_return;
    std::optional<MachineChannelCreds> creds;
    if (all.contains(label)) creds = all.value(label);
    if (!creds) {
        auto creating = createMachineIdentity(m_deps.api, m_deps.createConnectCode, nicknameFor(label));
        creds = co_await std::move(creating);
        if (!alive) co_return;
    }
    auto saving = m_store->saveOne(label, *creds);
    co_await std::move(saving);
    if (!alive) co_return;
    auto activating = activate(label, *creds);
    co_await std::move(activating);
}

QString MachineChannelRuntime::nicknameFor(const QString& label) const {
    // A name reported by a session wins. Otherwise the host's name is used with the label added:
    // host "studio" and label "site" give "studio · site", while the empty label gives just
    // "studio".
    if (const auto named = m_names.constFind(label); named != m_names.constEnd()) return *named;
    const QString host = m_deps.defaultName ? m_deps.defaultName() : QString();
    return label.isEmpty() ? host : host + QStringLiteral(" · ") + label;
}

// Builds the link and the controller, enters the agent in m_agents and only then connects. A
// failed first connection therefore still leaves a usable agent, and returning normally does not
// mean being online; agents() and state() ask the link for that.
QCoro::Task<void> MachineChannelRuntime::activate(QString label, MachineChannelCreds creds) {
    const AliveToken alive = m_alive.token();
    auto agent = std::make_unique<Agent>();
    agent->creds = creds;
    // The link's callback needs the controller, which does not exist yet, so it is given the
    // agent's address. That address stays the same when the unique_ptr moves into m_agents.
    Agent* raw = agent.get();
    MachineChannelStore* store = m_store.get();
    // Renewed tokens go from the link to the store under this label. They are not copied into
    // agent->creds, which keeps the set passed in here.
    agent->link = std::make_unique<MachineChannelLink>(
        creds, m_deps.link,
        [store, label](MachineChannelCreds renewed) -> QCoro::Task<void> { return store->saveOne(label, std::move(renewed)); },
        [raw](MachineOwnerText owner) {
            // Covers the span in which the link exists but its controller has not been built.
            if (raw->controller)
                raw->controller->onOwnerText(owner.text, owner.messageId, owner.replyToId, owner.senderName);
        });

    MachineChannelControllerHooks hooks;
    hooks.wakeSession = [this, alive](const QString& sessionId) {
        // The wake is optional, and nobody waits for the call.
        if (!alive || !m_wake) return;
        fireAndForget(m_wake->wake(sessionId), QStringLiteral("machine channel wake"));
    };
    hooks.recentProjects = [this, label] {
        QStringList folders;
        for (const MachineProjectEntry& entry : m_projectHistory.recentFor(label)) folders.push_back(entry.cwd);
        return folders;
    };
    // An undetermined answer counts as no main agent, and so does a missing isMainAgent.
    hooks.hasMainAgent = [this, conversation = creds.conversationId] {
        return m_deps.isMainAgent && m_deps.isMainAgent(conversation).value_or(false);
    };
    hooks.deliverToMainAgent = [this, conversation = creds.conversationId](
                                   QString text, QString messageId, std::optional<QString> replyToId,
                                   QString senderName) -> QCoro::Task<bool> {
        // The hook returns a task without being a coroutine itself, so the plain answer false has
        // to come from a small coroutine. That inner lambda captures nothing, since its closure is
        // gone before the task is awaited.
        if (!m_deps.runMainAgentTurn) return []() -> QCoro::Task<bool> { co_return false; }();
        return m_deps.runMainAgentTurn(conversation, std::move(text), std::move(messageId), std::move(replyToId),
                                       std::move(senderName));
    };
    hooks.startInProject = [this, label](QString cwd, QString prompt) {
        return startInProject(label, std::move(cwd), std::move(prompt));
    };
    // Looked up on each call, so a saved change applies without rebuilding the controller.
    hooks.ownerMessagesOn = [this, label] { return settingsOf(label).ownerMessages; };
    hooks.setOwnerMessages = [this, label](bool on) {
        setSetting(label, QStringLiteral("owner-messages"), on ? QStringLiteral("on") : QStringLiteral("off"));
    };
    hooks.readStats = [this](const PresentSession& session) -> std::optional<MachineSessionStats> {
        const std::optional<SessionStats> stats = readStatsFromDisk(session);
        if (!stats) return std::nullopt;
        return MachineSessionStats{stats->last, stats->title};
    };
    hooks.onForwarded = [this, alive, label](const QString& sessionId) {
        if (alive) maybeSuggestPipe(label, sessionId);
    };
    hooks.onDirty = [this, alive] {
        if (alive) persistState();
    };
    // The controller gets the link itself and not a lookup by label. It can then still send when
    // doStop() has emptied m_agents and disposes of it.
    MachineChannelLink* link = agent->link.get();
    agent->controller = std::make_unique<MachineChannelController>(
        label, [link](QString text) { return link->sendText(std::move(text)); }, m_deps.copy, m_inbox, m_presence,
        std::move(hooks), m_deps.scheduler);
    // Restored before the agent enters m_agents. Until then persistState() writes the label's
    // saved entry, so no save can replace it with the snapshot of a controller that has not been
    // restored.
    if (const auto saved = m_savedAgents.find(label); saved != m_savedAgents.end())
        agent->controller->restoreState(*saved->second);
    m_agents[label] = std::move(agent);
    // Finds the agent through m_agents, so it has to follow the insertion.
    loadSettings(label);

    try {
        auto connecting = link->connect();
        co_await std::move(connecting);
    } catch (...) {
        // The link keeps reconnecting by itself.
    }
    if (!alive) co_return;
    // Has an effect only while the owner is away. A later switch to away mode starts the timer
    // through setAway().
    m_reports->start(label);
    changed();
    // Not waited for: the greeting waits for a running main-agent set-up, which may itself be
    // waiting for this activation.
    fireAndForget(greetOnce(label), QStringLiteral("machine channel greeting"));
}

QCoro::Task<bool> MachineChannelRuntime::startInProject(QString label, QString cwd, QString prompt) {
    // A local reference keeps the wake alive during the wait below, even if setWake() replaces it
    // meanwhile.
    const std::shared_ptr<MachineChannelWake> wake = m_wake;
    if (!wake) co_return false;
    const AliveToken alive = m_alive.token();
    // A session that dies at once never reaches the owner's chat on its own.
    auto onExit = [this, alive, label, cwd](int code) {
        // Exit code 0 counts as a normal end and is not reported. The agent is looked up at the
        // time of the exit, which may come long after this call has returned.
        if (!alive || code == 0) return;
        if (Agent* agent = agentOf(label))
            fireAndForget(agent->link->sendText(m_deps.copy->createDied(projectLabelOf(cwd))),
                          QStringLiteral("machine channel create died"));
    };
    auto creating = wake->createInProject(cwd, std::move(prompt), std::move(onExit));
    const WakeOutcome outcome = co_await std::move(creating);
    // A folder that no longer exists is dropped from the label's recent projects. Only the outcome
    // created is reported as true; the rest leave the history alone and answer false.
    if (alive && outcome == WakeOutcome::dirMissing) m_projectHistory.remove(label, cwd);
    if (alive && outcome == WakeOutcome::created) rememberSpawnSuggestion(label, cwd);
    co_return outcome == WakeOutcome::created;
}

// --- Settings -----------------------------------------------------------------------------------

MachineChannelSettings MachineChannelRuntime::settingsOf(const QString& label) const {
    // A label without an active agent gets default settings, not those in its file. The mute
    // checks in gate(), notify() and postAsk() run before activation, so for a new label they
    // judge by these defaults.
    const Agent* agent = agentOf(label);
    return agent ? agent->settings : MachineChannelSettings();
}

void MachineChannelRuntime::loadSettings(const QString& label) {
    if (Agent* agent = agentOf(label)) agent->settings = m_settingsStore->load(agent->creds.agentId, *m_deps.settingsCopy);
}

// Writes the text and then loads it again through the store, so the cached settings are what the
// store reads back. The label's report timer is restarted because its interval may have changed.
// The settings file is named by the agentId, so nothing is saved for a label without an active
// agent.
void MachineChannelRuntime::saveSettings(const QString& text, const QString& label) {
    const Agent* agent = agentOf(label);
    if (!agent) return;
    m_settingsStore->save(agent->creds.agentId, text);
    loadSettings(label);
    restartReporting(label);
}

// Changes one key by rendering the whole settings text anew. Failures are logged and not thrown,
// because the controller calls this through a hook that returns nothing.
void MachineChannelRuntime::setSetting(const QString& label, const QString& key, const QString& value) {
    try {
        saveSettings(settingsOf(label).setValue(key, value).render(), label);
    } catch (const std::exception&) {
        machineRuntimeLog.w(QStringLiteral("the setting ") + key + QStringLiteral(" was not saved"),
                            std::current_exception());
    }
}

std::optional<SessionStats> MachineChannelRuntime::readStatsFromDisk(const PresentSession& session) {
    return m_sessionStats.peek(session);
}

// --- The greeting, the main agent and declared services ------------------------------------------

QCoro::Task<void> MachineChannelRuntime::greetOnce(QString label) {
    const AliveToken alive = m_alive.token();
    // While a main-agent set-up runs, the greeting is held back until it has settled, so the owner
    // is greeted when someone can answer. The completion is copied because the set-up removes its
    // entry when it ends.
    if (const auto setup = m_mainAgentSetups.constFind(label); setup != m_mainAgentSetups.constEnd()) {
        const SharedCompletion<void> running = *setup;
        auto waiting = running.wait();
        co_await waiting;
        if (!alive) co_return;
    }
    if (!m_deps.preferences) co_return;
    // Held for the rest of the coroutine. After the greeting is sent, marking the label touches
    // only this copy and the label, so it works even if the runtime has gone by then.
    const std::shared_ptr<Preferences> preferences = m_deps.preferences;
    if (MachineChannelGreeting(*preferences).alreadyGreeted(label)) co_return;
    Agent* agent = agentOf(label);
    if (!agent) co_return;
    try {
        auto greeting = agent->controller->sendGreeting();
        co_await std::move(greeting);
    } catch (const std::exception&) {
        // Left unset, so the next activation tries again.
        machineRuntimeLog.w(QStringLiteral("the greeting was not sent"), std::current_exception());
        co_return;
    }
    MachineChannelGreeting(*preferences).markGreeted(label);
}

// Activates the label and then lets ensureMainAgent() set up the main agent for the same account.
// The completion is entered before the first wait, so the greeting that the activation launches
// finds it and waits. Failures are logged and the completion is resolved all the same; otherwise
// that greeting would stay suspended.
QCoro::Task<void> MachineChannelRuntime::ensureSkillMainAgent(QString label) {
    const AliveToken alive = m_alive.token();
    SharedCompletion<void> setup = m_mainAgentSetups.value(label);
    m_mainAgentSetups.insert(label, setup);
    const auto isMain = [this](const QString& conversationId) {
        return m_deps.isMainAgent && m_deps.isMainAgent(conversationId).value_or(false);
    };
    try {
        auto activating = ensureActivated(label);
        co_await std::move(activating);
        // The activation may have been followed by a stop or a deletion, in which case there is
        // nothing to set up.
        const Agent* agent = alive ? agentOf(label) : nullptr;
        if (agent && m_deps.ensureMainAgent) {
            // The link holds the account's newest tokens, which the main agent shares.
            const MachineChannelCreds creds = agent->link->creds();
            // Asked before ensureMainAgent(), so that the two answers can be compared. A label
            // already greeted that goes from no main agent to having one gets a second greeting.
            // One that already had a main agent gets none, and one not greeted yet is left to
            // greetOnce().
            const bool wasMain = isMain(creds.conversationId);
            auto ensuring = m_deps.ensureMainAgent(creds, label);
            co_await std::move(ensuring);
            const bool greeted =
                alive && m_deps.preferences && MachineChannelGreeting(*m_deps.preferences).alreadyGreeted(label);
            // An owner greeted before the agent could answer hears that it now does.
            if (greeted && !wasMain && isMain(creds.conversationId)) {
                // Looked up again, because the agent may have been removed during the wait.
                if (Agent* current = agentOf(label)) {
                    auto introducing = current->controller->sendGreeting();
                    co_await std::move(introducing);
                }
            }
        }
    } catch (const std::exception&) {
        machineRuntimeLog.w(QStringLiteral("the main agent was not set up"), std::current_exception());
    }
    setup.resolve();
    // A newer set-up of the label is still running; its own end removes it.
    if (alive && m_mainAgentSetups.contains(label) && m_mainAgentSetups.value(label).isDone())
        m_mainAgentSetups.remove(label);
}

// Nobody waits for this coroutine, so its result is left in m_serveOks and m_serveErrors, where
// the hooks serveOkOf and serveErrorOf pick it up. A success clears the label's error and either
// stores the new notice or removes the old one. If there is no agent or no declareService, both
// maps stay as they were.
QCoro::Task<void> MachineChannelRuntime::declareServiceFor(QString label, DeclaredServiceSpec declared) {
    const AliveToken alive = m_alive.token();
    try {
        auto activating = ensureActivated(label);
        co_await std::move(activating);
        const Agent* agent = alive ? agentOf(label) : nullptr;
        if (!agent || !m_deps.declareService) co_return;
        auto declaring = m_deps.declareService(agent->link->creds(), label, std::move(declared));
        const DeclaredServiceOutcome outcome = co_await std::move(declaring);
        if (!alive) co_return;
        if (outcome.notice && !outcome.notice->isEmpty())
            m_serveOks.insert(label, *outcome.notice);
        else
            m_serveOks.remove(label);
        m_serveErrors.remove(label);
    } catch (...) {
        // The maps belong to the runtime, so they may be touched only if it still exists.
        if (!alive) co_return;
        m_serveErrors.insert(label, QStringLiteral("Ostrel could not assemble the declared service: ") +
                                        describeException(std::current_exception()));
    }
}

// --- The owner's assets -------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> MachineChannelRuntime::ownerGate(QString label) {
    // Reduces the outcome of gate() to the text that owner requests expect. No value means the
    // request may go on. A refusal's text is preferred to an error's, and an outcome with neither
    // still counts as blocked.
    auto gating = gate(std::move(label));
    const std::optional<MachineVerbOutcome> blocked = co_await std::move(gating);
    if (!blocked) co_return std::nullopt;
    co_return blocked->blocked.value_or(blocked->error.value_or(QString()));
}

void MachineChannelRuntime::installOwnerRequests() {
    // Without owner assets or a user folder, m_ownerRequests stays null and verbs() leaves out the
    // transcript and prompts verbs.
    if (!m_deps.ownerAssets || m_deps.userDir.isEmpty()) return;
    MachineOwnerRequestHooks hooks;
    hooks.gate = [this](QString label) { return ownerGate(std::move(label)); };
    hooks.postDecision = [this, alive = m_alive.token()](
                             QString label, QString decisionLabel, MachineChannelController::OnDecision onDecision,
                             QList<AskOption> options, std::chrono::milliseconds lifetime, QString question,
                             QString sessionId, QString source, QString preface) -> QCoro::Task<std::optional<QString>> {
        Agent* agent = alive ? agentOf(label) : nullptr;
        // The hook is not a coroutine, so the refusal is wrapped in a small one. Its text is
        // passed as a parameter, which is copied into the coroutine's frame; a capture would be
        // lost with the temporary lambda.
        if (!agent)
            return [](QString text) -> QCoro::Task<std::optional<QString>> { co_return text; }(
                       mcrActivationFailed(QStringLiteral("stopped")));
        return agent->controller->postDecision(std::move(decisionLabel), std::move(onDecision), std::move(options),
                                               lifetime, std::move(question), std::move(sessionId), std::move(source),
                                               std::move(preface));
    };
    hooks.promptsGranted = [this, alive = m_alive.token()] { return alive && m_promptsGranted; };
    hooks.grantPrompts = [this, alive = m_alive.token()] {
        if (!alive) return;
        // Handed to the state store at once; doStart() reads it back as "prompts_granted", so the
        // owner's grant outlasts a restart.
        m_promptsGranted = true;
        persistState();
    };
    m_ownerRequests = std::make_unique<MachineOwnerRequests>(std::move(hooks), m_deps.ownerAssets,
                                                             m_deps.userDir + QStringLiteral("/orchestration"),
                                                             m_deps.copy, m_deps.scheduler);
}

// Switches the mode in the queue and returns how many live sessions were left a message about it.
// exceptSession is passed over and not counted: with three live sessions, one of them
// exceptSession, the answer is 2. Asking for the mode that is already set changes nothing, tells
// nobody and returns 0.
QCoro::Task<int> MachineChannelRuntime::setAway(bool away, QString exceptSession) {
    // Shared with the queued task, which writes the count in its own coroutine before this one
    // reads it.
    auto told = std::make_shared<int>(0);
    auto switching = enqueue([this, away, exceptSession, told]() -> QCoro::Task<void> {
        if (away == m_away) co_return;
        m_away = away;
        // Comes before the pipe steps, so the new mode is handed to the store even if one of them
        // throws.
        persistState();
        if (away && !exceptSession.isEmpty()) {
            auto acquiring = acquirePipeForAfk(exceptSession);
            co_await std::move(acquiring);
        } else if (!away) {
            auto releasing = releaseAllPipes();
            co_await std::move(releasing);
        }
        // Reports run only while the owner is away.
        for (const auto& [label, agent] : m_agents) m_reports->restart(label);
        const QString text =
            away ? QStringLiteral("Your partner has stepped away from this computer. Until they say they are back: ask "
                                  "over the Ostrel channel at decision points, notify at milestones, and never end the "
                                  "work in silence.")
                 : QStringLiteral("Your partner is back at this computer.");
        for (const PresentSession& session : m_presence.live()) {
            if (session.id == exceptSession) continue;
            m_inbox.leaveFor(session.id, text);
            ++*told;
        }
        changed();
    });
    co_await std::move(switching);
    co_return *told;
}

// --- The discovery file -------------------------------------------------------------------------

void MachineChannelRuntime::watchDiscovery() {
    if (!m_server) return;
    // The folder is watched and not the file, because Qt stops watching a file once it is removed,
    // and removal is what has to be noticed here.
    m_watcher = std::make_unique<QFileSystemWatcher>();
    // Adding the path fails, for instance, when the folder does not exist. The watch is then tried
    // again after a delay.
    if (!m_watcher->addPath(m_deps.supportDir)) {
        rearmDiscoveryWatch();
        return;
    }
    connect(m_watcher.get(), &QFileSystemWatcher::directoryChanged, this, [this](const QString&) {
        // The folder itself went away: the watch has ended.
        if (m_watcher && !m_watcher->directories().contains(m_deps.supportDir)) {
            rearmDiscoveryWatch();
            return;
        }
        // Runs for each change in the folder, including the one caused by writing the discovery
        // file. This does not go round in circles, because reclaimDiscovery() writes only if no
        // token can be read.
        fireAndForget(enqueue([this] { return reclaimDiscovery(); }), QStringLiteral("machine channel reclaim"));
    });
}

// Drops the current watcher and sets a timer to build a new one. If that attempt fails too,
// watchDiscovery() comes back here, so the tries go on at this interval for as long as the server
// exists.
void MachineChannelRuntime::rearmDiscoveryWatch() {
    QFileSystemWatcher* ending = m_watcher.release();
    // This may run inside the watcher's own signal, where deleting it outright would destroy the
    // sender during its call.
    if (ending) ending->deleteLater();
    if (!m_server) return;
    m_rearmTimer = m_deps.scheduler->singleShot(discoveryRearmDelay, this, [this] {
        if (!m_server) return;
        // The file may have disappeared while nothing was watching, and a new watch does not
        // report earlier changes, so it is checked once here.
        fireAndForget(enqueue([this] { return reclaimDiscovery(); }), QStringLiteral("machine channel reclaim"));
        watchDiscovery();
    });
}

QCoro::Task<void> MachineChannelRuntime::reclaimDiscovery() {
    // This task may have stood in the queue behind a stop, which leaves no server to write about.
    if (!m_server) co_return;
    const std::optional<QString> onFile = MachineChannelServer::readDiscoveryToken(discoveryPath());
    // Another token belongs to another running instance, which keeps its file.
    if (!onFile) m_server->writeDiscovery(discoveryPath());
}

// --- Views --------------------------------------------------------------------------------------

QList<MachineAgentView> MachineChannelRuntime::agents() const {
    QList<MachineAgentView> views;
    // The map keeps its labels sorted, so the views come in label order. The credentials are those
    // from the activation, and the state is the link's at this moment.
    for (const auto& [label, agent] : m_agents)
        views.push_back({label, agent->creds,
                         agent->link->isConnected() ? MachineChannelState::online : MachineChannelState::offline});
    return views;
}

std::optional<MachineChannelCreds> MachineChannelRuntime::creds() const {
    // Speaks only for the agent under the empty label; the others are seen through agents().
    const Agent* agent = agentOf(QString());
    return agent ? std::optional(agent->creds) : std::nullopt;
}

std::optional<QString> MachineChannelRuntime::nickname() const {
    const Agent* agent = agentOf(QString());
    return agent ? std::optional(agent->creds.nickname) : std::nullopt;
}

MachineChannelState MachineChannelRuntime::state() const {
    // Without agents the channel is unactivated. Otherwise one connected link is enough for
    // online: with two agents, one of them connected, the answer is online.
    if (m_agents.empty()) return MachineChannelState::unactivated;
    for (const auto& [label, agent] : m_agents)
        if (agent->link->isConnected()) return MachineChannelState::online;
    return MachineChannelState::offline;
}

// Finds the agent by its conversation and returns what its controller answers. A conversation that
// belongs to no agent gives false, and an empty messageId is passed on as no id.
bool MachineChannelRuntime::routeInboundForHost(const QString& conversationId, const QString& text,
                                                const QString& messageId) {
    for (const auto& [label, agent] : m_agents)
        if (agent->creds.conversationId == conversationId)
            return agent->controller->routeForHost(text, messageId.isEmpty() ? std::nullopt : std::optional(messageId));
    return false;
}

// Puts the text into the link's retained messages, from which fetch() answers. A conversation that
// belongs to no agent is ignored.
void MachineChannelRuntime::retainInbound(const QString& conversationId, const QString& senderName,
                                          const QString& text) {
    for (const auto& [label, agent] : m_agents) {
        if (agent->creds.conversationId != conversationId) continue;
        agent->link->retain(
            RetainedMessage{conversationId, senderName, text, m_deps.scheduler->clock().now().toLocalTime()});
        return;
    }
}

// Writes the whole state each time. Live controllers give fresh snapshots, and labels without a
// live agent keep the entry read at start. If "a" and "b" were saved and only "a" is active so
// far, "a" comes from its controller and "b" from m_savedAgents, so saving early in a start does
// not lose "b".
void MachineChannelRuntime::persistState() {
    Json agents = Json::object();
    for (const auto& [label, saved] : m_savedAgents)
        if (!m_agents.count(label)) agents[label.toStdString()] = *saved;
    for (const auto& [label, agent] : m_agents) agents[label.toStdString()] = agent->controller->snapshotState();
    m_stateStore->save(Json::object({{"version", 1},
                                     {"away", m_away},
                                     {"prompts_granted", m_promptsGranted},
                                     {"inbox", m_inbox.snapshotState()},
                                     {"projects", m_projectHistory.snapshotState()},
                                     {"agents", std::move(agents)}}));
}

void MachineChannelRuntime::changed() {
    if (m_deps.onChanged) m_deps.onChanged();
}

// --- The verbs ----------------------------------------------------------------------------------

MachineChannelVerbs MachineChannelRuntime::verbs() {
    MachineChannelVerbs verbs;
    verbs.ask = [this](MachineAsk ask) { return postAsk(std::move(ask)); };
    verbs.notify = [this](QString text, QString source, QString label, QString sessionId) {
        return notify(std::move(text), std::move(source), std::move(label), std::move(sessionId));
    };
    verbs.send = [this](MachineSend request) { return send(std::move(request)); };
    verbs.fetch = [this](QString conversation, int limit, QString label) {
        return fetch(std::move(conversation), limit, std::move(label));
    };
    verbs.token = [this](QString label) { return issueToken(std::move(label)); };
    // The calling session is passed on as exceptSession: it gets no message about the switch, and
    // when going away it is the one given to acquirePipeForAfk().
    verbs.away = [this](bool away, QString sessionId) { return setAway(away, std::move(sessionId)); };
    // The three verbs below stay unset when installOwnerRequests() made no object.
    if (m_ownerRequests) {
        MachineOwnerRequests* requests = m_ownerRequests.get();
        verbs.transcript = [requests](QString conversation, int days, QString label, QString sessionId, QString source) {
            return mcrOwnerVerb(requests->requestTranscript(std::move(conversation), days, std::move(label),
                                                            std::move(sessionId), std::move(source)));
        };
        verbs.prompts = [requests](QString label, QString sessionId, QString source) {
            return mcrOwnerVerb(requests->requestPrompts(std::move(label), std::move(sessionId), std::move(source)));
        };
        verbs.promptsSubmit = [requests](QString label, QString sessionId, QString source) {
            return mcrOwnerVerb(requests->submitPrompts(std::move(label), std::move(sessionId), std::move(source)));
        };
    }
    return verbs;
}

MachineSessionHooks MachineChannelRuntime::sessionHooks() {
    // These hooks are plain callbacks. The ones that need to wait launch a coroutine and return at
    // once, so a slow activation does not hold up the caller; its result is asked for later
    // through serveErrorOf and serveOkOf.
    MachineSessionHooks hooks;
    hooks.onProject = [this](const QString& cwd, const QString& label) { m_projectHistory.record(cwd, label); };
    hooks.onSession = [this](const QString& sessionId, const QString& cwd, const QString& label) {
        fireAndForget(onSessionRegistered(sessionId, cwd, label), QStringLiteral("machine channel session"));
    };
    // nicknameFor() uses the name when runActivation() creates an identity, so it has to be known
    // before the label's first activation to count there.
    hooks.onName = [this](const QString& label, const QString& name) { m_names.insert(label, name); };
    hooks.onDeclare = [this](const QString& label, const DeclaredServiceSpec& declared) {
        fireAndForget(declareServiceFor(label, declared), QStringLiteral("machine channel declare"));
    };
    hooks.onSkill = [this](const QString& label) {
        fireAndForget(ensureSkillMainAgent(label), QStringLiteral("machine channel main agent"));
    };
    hooks.serveErrorOf = [this](const QString& label) {
        return m_serveErrors.contains(label) ? std::optional(m_serveErrors.value(label)) : std::nullopt;
    };
    hooks.serveOkOf = [this](const QString& label) {
        return m_serveOks.contains(label) ? std::optional(m_serveOks.value(label)) : std::nullopt;
    };
    return hooks;
}

// The entry check shared by send(), fetch(), issueToken() and the owner requests. No value means
// that the label is not muted and has an active agent, which the verbs rely on when they call
// agentOf() next. The mute is tested first, so a muted label is turned away without being
// activated.
QCoro::Task<std::optional<MachineVerbOutcome>> MachineChannelRuntime::gate(QString label) {
    if (!settingsOf(label).remotePrompts) co_return MachineVerbOutcome::refused(kMcrMutedText);
    const AliveToken alive = m_alive.token();
    try {
        auto activating = ensureActivated(label);
        co_await std::move(activating);
    } catch (...) {
        co_return MachineVerbOutcome::refused(mcrActivationFailed(describeException(std::current_exception())));
    }
    // The activation can succeed and the agent still be gone, if a stop or a deletion came in
    // before this coroutine resumed.
    if (!alive || !agentOf(label)) co_return MachineVerbOutcome::refused(mcrActivationFailed(QStringLiteral("stopped")));
    co_return std::nullopt;
}

// Turns the recipient into a conversation id. An empty one or the owner's id means the agent's own
// conversation and needs no request. An id starting with "cnv_" is taken as it is, and one
// starting with "usr_" is looked for among the account's direct conversations. No value means
// there is no such conversation, while any other form throws McrBadRecipient.
QCoro::Task<std::optional<QString>> MachineChannelRuntime::resolveRecipient(MachineChannelCreds creds,
                                                                            QString accessToken, QString to) {
    if (to.isEmpty() || to == creds.ownerId) co_return creds.conversationId;
    if (to.startsWith(QStringLiteral("cnv_"))) co_return to;
    if (!to.startsWith(QStringLiteral("usr_")))
        throw McrBadRecipient(
            QStringLiteral("recipient must be a cnv_… conversation id or usr_… user id (got \"") + to +
            QStringLiteral("\") — titles are not addresses. Ask your partner for the id, or call token and GET "
                           "/v1/conversations to list what this account can reach."));
    auto listing = m_deps.api.conversations(std::move(accessToken));
    const QList<AgentConversationRow> rows = co_await std::move(listing);
    for (const AgentConversationRow& row : rows)
        if (row.type == QStringLiteral("direct") && row.peerId == to) co_return row.id;
    co_return std::nullopt;
}

// Works in stages: gate, file check, recipient, uploads, then messages. Wrong input from the
// caller comes back as failed(), trouble while resolving, uploading or sending as refused(). The
// agent can be removed during a wait, so the later stages look it up again before each use.
QCoro::Task<MachineVerbOutcome> MachineChannelRuntime::send(MachineSend request) {
    const AliveToken alive = m_alive.token();
    auto gating = gate(request.label);
    if (std::optional<MachineVerbOutcome> blocked = co_await std::move(gating)) co_return std::move(*blocked);
    if (const std::optional<QString> problem = validateSendFiles(request.files))
        co_return MachineVerbOutcome::failed(*problem);

    Agent* agent = agentOf(request.label);
    // A copy, because the conversation id is still compared after the sends, when the agent may be
    // gone.
    const MachineChannelCreds creds = agent->creds;
    std::optional<QString> conversation;
    try {
        // The token comes from the link, since the copy above may hold an older one.
        auto resolving = resolveRecipient(creds, agent->link->creds().accessToken, request.to);
        conversation = co_await std::move(resolving);
    } catch (const McrBadRecipient& e) {
        co_return MachineVerbOutcome::failed(e.message());
    } catch (...) {
        co_return MachineVerbOutcome::refused(QStringLiteral("SEND_FAILED: could not resolve recipient \"") +
                                              request.to + QStringLiteral("\": ") +
                                              describeException(std::current_exception()));
    }
    if (!conversation)
        co_return MachineVerbOutcome::refused(
            QStringLiteral("SEND_FAILED: this agent account has no direct conversation with \"") + request.to +
            QStringLiteral("\". Ask your partner to add it as a friend of that user, or pass a cnv_… conversation id "
                           "instead."));

    try {
        // Every upload comes before the first message, so a failing file sends nothing.
        QList<Json> media;
        for (const QString& path : request.files) {
            if (!alive || !agentOf(request.label)) throw AppException(QStringLiteral("the machine channel stopped"));
            // Takes what follows the last slash or backslash. In "/tmp/a.png" the last slash is at
            // 4, so mid(5) gives "a.png". Without a separator both searches give -1, and mid(0)
            // keeps the whole name.
            const QString fileName = path.mid(std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1);
            // The token is read anew for each file, because the link may renew it between uploads.
            auto uploading = m_deps.api.uploadMediaFile(agentOf(request.label)->link->creds().accessToken, path,
                                                        fileName, machineChannelMimeType(fileName));
            const UploadedMedia uploaded = co_await std::move(uploading);
            Json fragment = Json::object(
                {{"kind", uploaded.kind}, {"url", uploaded.url}, {"name", uploaded.name}, {"mime", uploaded.mime}});
            // The field is left out when the upload reported no size.
            if (uploaded.size) fragment["size"] = *uploaded.size;
            media.push_back(std::move(fragment));
        }
        // Kept in two forms: the list is used to build the leading fragments, and the JSON array
        // goes along with the first message.
        QList<Json> mentions;
        Json mentionList = Json::array();
        for (const JsonValue& mention : request.mentions) {
            mentions.push_back(*mention);
            mentionList.push_back(*mention);
        }
        Json lead = Json::array();
        for (Json& fragment : mentionLeadFragments(mentions, request.text)) lead.push_back(std::move(fragment));
        // The first file travels in the same message as the text and the mentions.
        if (!media.isEmpty()) lead.push_back(media.first());

        int sent = 0;
        // Runs at least once, so text without files is still sent. Each file after the first gets
        // a message of its own: three files make three messages, the first with the text and file
        // one, and "sent" is 3.
        for (qsizetype i = 0; i == 0 || i < media.size(); ++i) {
            if (!alive || !agentOf(request.label)) throw AppException(QStringLiteral("the machine channel stopped"));
            MachineChannelLink* link = agentOf(request.label)->link.get();
            const bool first = i == 0;
            JsonValue fragments(first ? lead : Json::array({media[i]}));
            JsonValue mentioned = first && !mentionList.empty() ? JsonValue(mentionList) : JsonValue();
            auto sending = link->sendTo(*conversation, std::move(fragments), std::move(mentioned));
            const QString messageId = co_await std::move(sending);
            ++sent;
            // Has to come before agentOf(), which reads a member of the runtime.
            if (!alive) throw AppException(QStringLiteral("the machine channel stopped"));
            Agent* current = agentOf(request.label);
            // The controller is told which session a message came from only if it went to the
            // agent's own conversation and the request named a session.
            if (current && *conversation == creds.conversationId && !request.sessionId.isEmpty())
                current->controller->rememberSent(messageId, request.sessionId);
        }
        // Reached only after all messages are out, and not waited for, so a failing record cannot
        // turn a completed send into a refusal.
        if (m_deps.recordOutbound && !request.text.isEmpty())
            fireAndForget(m_deps.recordOutbound(*conversation, request.text), QStringLiteral("machine channel record"));
        MachineVerbOutcome outcome;
        outcome.payload = JsonValue(Json::object({{"sent", sent}}));
        co_return outcome;
    } catch (...) {
        co_return MachineVerbOutcome::refused(QStringLiteral("SEND_FAILED: ") +
                                              describeException(std::current_exception()));
    }
}

// Answers from the messages that the link has retained and makes no request for them, so it can
// show only what was kept there.
QCoro::Task<MachineVerbOutcome> MachineChannelRuntime::fetch(QString conversation, int limit, QString label) {
    auto gating = gate(label);
    if (std::optional<MachineVerbOutcome> blocked = co_await std::move(gating)) co_return std::move(*blocked);
    const Agent* agent = agentOf(label);
    MachineVerbOutcome outcome;
    outcome.payload = JsonValue(Json::object(
        {{"messages", renderRetained(agent->link->retention().recent(conversation, limit), conversation)}}));
    co_return outcome;
}

// A muted label gets its text back as the reply, while a failed activation or an agent that has
// gone is thrown. That is why this does its own checks and does not use gate(), which turns both
// into refusals.
QCoro::Task<std::optional<QString>> MachineChannelRuntime::notify(QString text, QString source, QString label,
                                                                  QString sessionId) {
    if (!settingsOf(label).remotePrompts) co_return kMcrMutedText;
    const AliveToken alive = m_alive.token();
    // A failing activation is the server's 400 here, not a blocked reply.
    auto activating = ensureActivated(label);
    co_await std::move(activating);
    Agent* agent = alive ? agentOf(label) : nullptr;
    if (!agent) throw AppException(QStringLiteral("the machine channel stopped"));
    auto notifying = agent->controller->notify(std::move(text), std::move(source), std::move(sessionId));
    co_return co_await std::move(notifying);
}

// Makes the same checks as notify(), but here a failed activation also comes back as text and is
// not thrown.
QCoro::Task<std::optional<QString>> MachineChannelRuntime::postAsk(MachineAsk ask) {
    if (!settingsOf(ask.agentLabel).remotePrompts) co_return kMcrMutedText;
    const AliveToken alive = m_alive.token();
    const QString label = ask.agentLabel;
    try {
        auto activating = ensureActivated(label);
        co_await std::move(activating);
    } catch (...) {
        co_return mcrActivationFailed(describeException(std::current_exception()));
    }
    Agent* agent = alive ? agentOf(label) : nullptr;
    if (!agent) co_return mcrActivationFailed(QStringLiteral("stopped"));
    auto posting = agent->controller->post(std::move(ask));
    co_return co_await std::move(posting);
}

// Gives the session the link's current access token together with the addresses it needs to call
// the API itself. "expires_at" is present only if the token carries a readable expiry.
QCoro::Task<MachineVerbOutcome> MachineChannelRuntime::issueToken(QString label) {
    auto gating = gate(label);
    if (std::optional<MachineVerbOutcome> blocked = co_await std::move(gating)) co_return std::move(*blocked);
    const QString token = agentOf(label)->link->creds().accessToken;
    Json payload = Json::object({{"token", token},
                                 {"api_base", m_deps.api.endpoints().apiBaseUrl()},
                                 {"media_upload", m_deps.api.endpoints().mediaUploadUrl()}});
    if (const std::optional<QDateTime> expiry = jwtExpiry(token))
        payload["expires_at"] = expiry->toUTC().toString(Qt::ISODateWithMs);
    MachineVerbOutcome outcome;
    outcome.payload = JsonValue(std::move(payload));
    co_return outcome;
}

std::optional<QDateTime> MachineChannelRuntime::jwtExpiry(const QString& token) {
    // A token that cannot be decoded, or whose "exp" is missing or not a number, has no known
    // expiry.
    const std::optional<JsonValue> claims = decodeJwtClaims(token);
    if (!claims || !claims->isObject()) return std::nullopt;
    const auto exp = (*claims)->find("exp");
    if (exp == (*claims)->end() || !exp->is_number()) return std::nullopt;
    // "exp" counts seconds since 1970 and may have a fraction, so it is scaled as a double before
    // it is cut to whole milliseconds: 1700000000.5 becomes 1700000000500.
    return QDateTime::fromMSecsSinceEpoch(qint64(exp->get<double>() * 1000), Qt::UTC);
}

}  // namespace ostrel
