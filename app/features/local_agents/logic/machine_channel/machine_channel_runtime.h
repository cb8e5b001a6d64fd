#pragma once

// The machine channel of the signed-in user on this computer: one agent account per label, each
// with its realtime link and controller; the loopback server and its discovery file; the session
// inboxes, presence, project history and wake service. Lifecycle changes (start, stop, deletion,
// discovery reclaims) take turns on one serial queue; the verb handlers run beside it and meet
// the lifecycle only through the agents, the running activations and the stores.
#include "app/framework/async/shared_completion.h"
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/logic/machine_channel/create_machine_identity.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_link.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_reports.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_server.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_settings.h"
#include "app/features/local_agents/logic/machine_channel/machine_service_declaration.h"
#include "app/features/local_agents/logic/machine_channel/machine_inbox.h"
#include "app/features/local_agents/logic/machine_channel/machine_pipe_store.h"
#include "app/features/local_agents/logic/machine_channel/machine_project_history.h"
#include "app/features/local_agents/logic/machine_channel/session_presence.h"
#include "app/features/local_agents/logic/machine_channel/session_stats.h"
#include "app/features/local_agents/logic/machine_channel_records.h"
#include "app/framework/async/alive.h"
#include "app/framework/async/turn_queue.h"
#include "app/framework/time/scheduler.h"

#include <QHash>
#include <QObject>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QFileSystemWatcher;

namespace ostrel {

class MachineChannelController;
class MachineChannelSettingsStore;
struct MachineDecision;
class MachineChannelStateStore;
class MachineChannelStore;
class MachineChannelWake;
class MachineOwnerAssetsBridge;
class MachineOwnerRequests;
class Preferences;
class SecureStore;
struct MachineChannelCopy;

enum class MachineChannelState { unactivated, offline, online };

struct MachineAgentView {
    QString label;
    MachineChannelCreds creds;
    MachineChannelState state = MachineChannelState::unactivated;
};

class MachineChannelRuntime : public QObject {
    Q_OBJECT
public:
    static inline const QString discoveryFileName = QStringLiteral("machine_channel.json");
    static constexpr std::chrono::seconds discoveryRearmDelay{5};

    struct Deps {
        AgentConnectApi api;
        std::shared_ptr<const MachineChannelCopy> copy;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<SecureStore> secrets;
        /// Where each label's greeting and pipe-suggestion flags are kept; without it no label is
        /// greeted.
        std::shared_ptr<Preferences> preferences;
        /// The texts of a new settings file; the app's language when none.
        std::shared_ptr<const MachineChannelSettingsCopy> settingsCopy;
        /// Where the terminal program's transcripts are looked up (HOME, CLAUDE_CONFIG_DIR).
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        /// Where the discovery file lives (the application support folder).
        QString supportDir;
        /// The signed-in user's own folder of the channel: credentials, pipes, state, settings.
        QString userDir;
        /// The user's home folder, for project labels.
        QString homeDir;
        /// This computer's name.
        std::function<QString()> defaultName;
        MachineConnectCodeSource createConnectCode;
        MachineChannelLink::Deps link;
        /// Whether a local agent runs on the conversation's account; none when unknown.
        std::function<std::optional<bool>(const QString& conversationId)> isMainAgent;
        /// Hands an owner's text to that local agent; false when it did not take it.
        std::function<QCoro::Task<bool>(QString conversationId, QString text, QString messageId,
                                        std::optional<QString> replyToId, QString senderName)>
            runMainAgentTurn;
        /// Records what a channel agent sent in a conversation; failures are ignored.
        std::function<QCoro::Task<void>(QString conversationId, QString text)> recordOutbound;
        /// The owner's chats, prompts and group descriptions; without it the transcript and
        /// prompt verbs are not offered.
        std::shared_ptr<MachineOwnerAssetsBridge> ownerAssets;
        /// Makes the label's account a local agent (its main agent) unless it is one already.
        std::function<QCoro::Task<void>(MachineChannelCreds creds, QString label)> ensureMainAgent;
        /// Records the service a label's session declared; throws when it cannot be assembled.
        std::function<QCoro::Task<DeclaredServiceOutcome>(MachineChannelCreds creds, QString label,
                                                          DeclaredServiceSpec declared)>
            declareService;
        /// The owner's remark for a friend: empty when the user is no friend, none while the list
        /// is not loaded.
        std::function<std::optional<QString>(const QString& userId)> friendName;
        std::function<QCoro::Task<void>(QString userId, QString remark)> setFriendRemark;
        /// Refreshes the observable views.
        std::function<void()> onChanged;
    };

    explicit MachineChannelRuntime(Deps deps, QObject* parent = nullptr);
    ~MachineChannelRuntime() override;

    /// Created right after the runtime (it needs the inbox and presence).
    void setWake(std::shared_ptr<MachineChannelWake> wake);

    QCoro::Task<void> start();
    QCoro::Task<void> stop();
    QCoro::Task<void> deleteAgent(QString label);

    /// The label's settings; the defaults for a label without agent or before its file was read.
    MachineChannelSettings settingsOf(const QString& label) const;
    /// Replaces the label's settings file with `text` and reads it back; nothing for a label
    /// without agent. Throws AppException when the file cannot be written.
    void saveSettings(const QString& text, const QString& label);

    /// The empty label first, then the others in ascending order.
    QList<MachineAgentView> agents() const;
    /// The default label's.
    std::optional<MachineChannelCreds> creds() const;
    std::optional<QString> nickname() const;
    MachineChannelState state() const;
    bool isStarted() const { return m_server != nullptr; }
    /// The running server's port, for tests and the attach host.
    std::optional<quint16> port() const;

    /// An owner message that reached a local agent in a label's conversation.
    bool routeInboundForHost(const QString& conversationId, const QString& text, const QString& messageId);
    void retainInbound(const QString& conversationId, const QString& senderName, const QString& text);

    MachineInbox& inbox() { return m_inbox; }
    SessionPresence& presence() { return m_presence; }
    MachineProjectHistory& projectHistory() { return m_projectHistory; }
    QString discoveryPath() const;

    // The verbs behind the loopback server.
    QCoro::Task<MachineVerbOutcome> send(MachineSend request);
    QCoro::Task<MachineVerbOutcome> fetch(QString conversation, int limit, QString label);
    QCoro::Task<std::optional<QString>> notify(QString text, QString source, QString label, QString sessionId);
    QCoro::Task<std::optional<QString>> postAsk(MachineAsk ask);
    QCoro::Task<MachineVerbOutcome> issueToken(QString label);

    /// Switches away mode and tells every live session but `exceptSession`; how many were told.
    /// Queued.
    QCoro::Task<int> setAway(bool away, QString exceptSession = {});
    bool isAway() const { return m_away; }

    /// The agent of a label, activating it first; throws the activation's failure.
    QCoro::Task<void> ensureActivated(QString label);

    /// The statistics of a session's transcript as last read (none before the first reading, or
    /// without a transcript); a new reading starts in the background.
    std::optional<SessionStats> readStatsFromDisk(const PresentSession& session);
    SessionStatsReader& sessionStats() { return m_sessionStats; }

    /// A JWT's "exp", when its payload is readable.
    static std::optional<QDateTime> jwtExpiry(const QString& token);

private:
    struct Agent;

    /// Runs `task` after everything queued before it; its failure reaches only this caller. A
    /// queued task never queues and waits for another, or the queue would wait on itself.
    QCoro::Task<void> enqueue(std::function<QCoro::Task<void>()> task);
    QCoro::Task<void> doStart();
    QCoro::Task<void> doStop();
    QCoro::Task<void> doDelete(QString label);
    QCoro::Task<void> activate(QString label, MachineChannelCreds creds);
    QCoro::Task<void> runActivation(QString label);
    QString nicknameFor(const QString& label) const;
    void loadSettings(const QString& label);
    /// Sets one line of the label's settings file; a failure is logged and changes nothing.
    void setSetting(const QString& label, const QString& key, const QString& value);
    QCoro::Task<void> greetOnce(QString label);
    /// The session verb's "skill": the label's account becomes its main agent.
    QCoro::Task<void> ensureSkillMainAgent(QString label);
    /// The session verb's "serve": records the outcome for the label's next registration.
    QCoro::Task<void> declareServiceFor(QString label, DeclaredServiceSpec declared);
    /// Starts a session in a project for the owner; a folder that is gone leaves the history.
    QCoro::Task<bool> startInProject(QString label, QString cwd, QString prompt);
    /// The refusal that keeps a label from the owner's assets, or none once the label is active.
    QCoro::Task<std::optional<QString>> ownerGate(QString label);
    void installOwnerRequests();
    void watchDiscovery();
    void rearmDiscoveryWatch();
    QCoro::Task<void> reclaimDiscovery();
    MachineChannelVerbs verbs();
    MachineSessionHooks sessionHooks();
    /// The blocked outcome that stops a verb of the label, or none once the label is active.
    QCoro::Task<std::optional<MachineVerbOutcome>> gate(QString label);
    Agent* agentOf(const QString& label) const;
    QCoro::Task<std::optional<QString>> resolveRecipient(MachineChannelCreds creds, QString accessToken, QString to);
    void changed();
    /// Saves away mode, the inbox, the project history and every label's controller state; the
    /// saved state of labels not active in this run is kept.
    void persistState();

    Deps m_deps;
    std::unique_ptr<MachineChannelStore> m_store;
    std::unique_ptr<MachineChannelStateStore> m_stateStore;
    std::unique_ptr<MachineChannelSettingsStore> m_settingsStore;
    std::unique_ptr<MachineOwnerRequests> m_ownerRequests;
    SessionStatsReader m_sessionStats;
    bool m_promptsGranted = false;
    /// The "agents" entry of the state read at start, by label.
    std::map<QString, JsonValue> m_savedAgents;
    MachineInbox m_inbox;
    SessionPresence m_presence;
    MachineProjectHistory m_projectHistory;
    std::shared_ptr<MachineChannelWake> m_wake;
    std::unique_ptr<MachineChannelServer> m_server;
    bool m_away = false;
    /// Ordered by label, so the default label comes first.
    std::map<QString, std::unique_ptr<Agent>> m_agents;
    /// One running activation per label; its callers share it.
    QHash<QString, SharedCompletion<void>> m_activating;
    /// A running main-agent set-up per label; the greeting waits for it.
    QHash<QString, SharedCompletion<void>> m_mainAgentSetups;
    QHash<QString, QString> m_names;
    QHash<QString, QString> m_serveErrors;
    QHash<QString, QString> m_serveOks;
    std::unique_ptr<QFileSystemWatcher> m_watcher;
    ScopedTimer m_rearmTimer;
    TurnQueue m_queue{this};
    AliveFlag m_alive;

    // --- Pipes at run time, away mode's pipe, the pipe suggestion card and the report timers
    // (machine_channel_runtime_pipes.cpp, machine_channel_runtime_reports.cpp) ---------------------
public:
    /// The active pipes, by owner label and then by pipe letter.
    QList<MachinePipeView> pipeViews() const;
    /// A new pipe for the label: at once when the label's settings allow it and it is below its
    /// limit, else after the owner's approval card (which this waits for).
    QCoro::Task<PipeCreateOutcome> createPipe(QString label, QString sessionId);
    /// Binds the pipe to the session; false for an unknown pipe or session. Queued.
    QCoro::Task<bool> bindPipe(QString pipeId, QString sessionId);
    /// Queued.
    QCoro::Task<void> unbindPipe(QString pipeId);
    /// Forgets the pipe here; its account on the service stays. Queued.
    QCoro::Task<void> deletePipe(QString pipeId);
    /// The stored pipes of the label, by pipe letter.
    QCoro::Task<QList<MachinePipe>> pipesOf(QString label);
    /// The title of the session's transcript as last read (a new reading starts in the background).
    std::optional<QString> sessionTitleOf(const PresentSession& session);
    /// Stops the label's report timer and starts it again if the label reports now: after its
    /// settings changed.
    void restartReporting(const QString& label);
    bool isReporting(const QString& label) const { return m_reports->isReporting(label); }

private:
    struct PipeRuntime;
    struct PendingSpawn {
        QString pipeId;
        qint64 atMs = 0;
        QString cwd;
    };
    /// The last session started on the owner's request from a label's chat.
    struct SpawnSuggestion {
        qint64 atMs = 0;
        QString cwd;
        QString label;
    };
    /// The last owner text routed to a busy session of a label.
    struct BusyRouting {
        qint64 atMs = 0;
        int count = 0;
        QString sessionId;
    };

    MachineChannelController* controllerOf(const QString& label) const;
    MachineChannelLink* linkOf(const QString& label) const;
    QCoro::Task<void> startPipes();
    void stopPipes();
    QCoro::Task<void> activatePipe(MachinePipe pipe);
    QCoro::Task<bool> bindPipeInner(QString pipeId, QString sessionId);
    QCoro::Task<void> unbindPipeInner(QString pipeId);
    QCoro::Task<void> deletePipeInner(QString pipeId);
    /// The label's next free pipe letter, held for the caller until released: a card names its pipe
    /// before the owner answers, and a second request meanwhile must not name the same one.
    std::optional<QString> reservePipeLetter(const QString& label, QList<MachinePipe> pipes);
    void releasePipeLetter(const QString& label, const QString& letter);
    QCoro::Task<PipeCreateOutcome> mintPipe(QString label, QString pipeLabel, QString name);
    QCoro::Task<QString> decidePipeCreate(QString label, QString pipeLabel, QString name, MachineDecision decision,
                                          SharedCompletion<PipeCreateOutcome> outcome);
    QCoro::Task<void> releaseAllPipes();
    QCoro::Task<void> acquirePipeForAfk(QString sessionId);
    QCoro::Task<void> createPipeForAfk(QString label, QString sessionId);
    QCoro::Task<void> updatePipeRemark(MachinePipe pipe, QString sessionLabel);
    QCoro::Task<bool> bindFromRemote(QString pipeId, QString sessionId);
    void maybeSuggestPipe(const QString& label, const QString& sessionId);
    QCoro::Task<bool> postPipeSuggest(QString label, QString sessionId, QString text, bool skipDeclineBookkeeping = false);
    QCoro::Task<QString> decidePipeSuggest(QString label, QString sessionId, MachineDecision decision);
    void maybeSuggestPipeForSpawn(const QString& sessionId, const QString& cwd, const QString& label);
    QCoro::Task<void> claimSpawnBind(QString sessionId, QString cwd);
    QCoro::Task<void> onSessionRegistered(QString sessionId, QString cwd, QString label);
    /// A session started on the owner's request in a label's chat, for the suggestion card its
    /// registration may bring.
    void rememberSpawnSuggestion(const QString& label, const QString& cwd);
    QCoro::Task<bool> spawnInProjectForPipe(QString label, QString pipeId, QString cwd, QString prompt);
    /// The name a session goes by in a pipe's banner: its label, and its title when it has one.
    QCoro::Task<QString> sessionDisplayName(PresentSession session);
    void forgetPipeSuggestions(const QString& label);
    std::unique_ptr<MachineChannelReports> makeReports();

    std::unique_ptr<MachinePipeStore> m_pipeStore =
        std::make_unique<MachinePipeStore>(m_deps.userDir, m_deps.secrets);
    /// By pipe id.
    std::map<QString, std::shared_ptr<PipeRuntime>> m_pipes;
    QHash<QString, BusyRouting> m_busyRoutings;
    /// (label, letter) of pipes being created or offered on a card.
    QSet<QPair<QString, QString>> m_reservedPipeLetters;
    /// Labels with a pipe suggestion card out.
    QSet<QString> m_suggesting;
    /// Sessions pipes asked to start, oldest first; one per pipe.
    QList<PendingSpawn> m_pendingSpawns;
    std::optional<SpawnSuggestion> m_spawnSuggestion;
    std::unique_ptr<MachineChannelReports> m_reports = makeReports();
};

}  // namespace ostrel
