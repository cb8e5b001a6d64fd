#pragma once

// The chat connection of one local agent: the agent account's own realtime session, its tokens,
// its workspace and system prompt, the dispatch of what arrives, and the per-chat scheduling of
// its turns. The turn body and the owner commands run behind the seams of turn_seams.h.
#include "app/core/network/ws/ws_v2_client.h"
#include "app/features/local_agents/logic/channel/agent_command_runner.h"
#include "app/features/local_agents/logic/channel/agent_loop_brake.h"
#include "app/features/local_agents/logic/channel/chat_turn_queue.h"
#include "app/features/local_agents/logic/channel/group_coalescer.h"
#include "app/features/local_agents/logic/channel/group_settings_cache.h"
#include "app/features/local_agents/logic/channel/inbound_types.h"
#include "app/features/local_agents/logic/channel/local_agent_connection.h"
#include "app/features/local_agents/logic/channel/recent_id_set.h"
#include "app/features/local_agents/logic/channel/reply_sender.h"
#include "app/features/local_agents/logic/channel/running_turns_record.h"
#include "app/features/local_agents/logic/channel/turn_runner.h"
#include "app/features/local_agents/logic/channel/turn_seams.h"
#include "app/features/local_agents/logic/channel/turn_tools.h"
#include "app/framework/async/alive.h"
#include "app/framework/time/scheduler.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class AgentRealtimeSession;
class AgentSocialApi;
struct AgentConversationRow;
struct AgentGroupMember;
struct AgentSchedule;
class AgentTokenRefresher;
class AskRegistry;
class TranscriptStore;
struct Envelope;
struct UploadedMedia;


/// Places the app's skills into a program profile's home (profile home, workspace skills folder).
using ProfileSkillsHook = std::function<QCoro::Task<void>(QString profileHome, QString skillsDir)>;

/// What the connection takes from the application besides the runtime's setup.
struct LocalAgentConnectionDeps {
    std::shared_ptr<Scheduler> scheduler;
    WsV2Client::ChannelFactory channelFactory;
    std::shared_ptr<AgentTokenRefresher> refresher;
    /// The home folder of a host profile; none when it has none.
    std::function<QCoro::Task<std::optional<QString>>(QString profile)> profileHome;
    ProfileSkillsHook profileSkills;
    std::function<const AppLocalizations&()> texts;
    /// Null: `runHost`.
    TurnRunner runTurn;
    /// The connection's tool server; null: one that offers no tools and never starts.
    std::function<std::unique_ptr<TurnToolServer>()> toolServer;
    /// The actions behind the tool calls; null: every call is refused.
    TurnToolActions runTool;
    /// Each turn's page reader; null: none.
    TurnPageReaderFactory pageReader;
    /// Null: owner commands other than "/stop" are left unanswered.
    CommandRunner runCommand;
    /// Downloads a message's attachments; none lands without it.
    std::function<QCoro::Task<QList<LandedMedia>>(QList<InboundMedia> media, QString agentUserId)> landMedia;
    /// The agent's settings of every group, and the owner's behaviour text (access token, agent
    /// id); the runtime's `AgentConnectApi` when empty.
    std::function<QCoro::Task<QHash<QString, GroupSettings>>(QString token)> fetchGroupSettings;
    std::function<QCoro::Task<QString>(QString token, QString agentId)> fetchBehavior;
    /// The agent's conversations (access token), and a group's members without the agent (access
    /// token, chat id, the agent's user id); the runtime's `AgentConnectApi` when empty.
    std::function<QCoro::Task<QList<AgentConversationRow>>(QString token)> fetchConversations;
    std::function<QCoro::Task<QList<AgentGroupMember>>(QString token, QString chatId, QString ownUserId)>
        fetchGroupMembers;
    /// Uploads a file in the agent's name (access token, bytes, file name, MIME type); the
    /// runtime's `AgentConnectApi` when empty.
    std::function<QCoro::Task<UploadedMedia>(QString token, QByteArray bytes, QString fileName, QString mimeType)>
        uploadMedia;
    /// Null: the build has no such program, so every login finds it missing.
    GlimletLogin glimletLogin;
    /// This computer's host name for the device id; empty reads it.
    QString hostName;
};

class LocalAgentConnectionImpl final : public QObject, public LocalAgentConnection, public CommandEnvironment {
    Q_OBJECT
public:
    static constexpr std::chrono::hours tokenRefreshInterval{6};
    static constexpr std::chrono::seconds stopHandleWait{5};
    /// How long the end of a connection waits for the service to take what it said last.
    static constexpr std::chrono::seconds lastWordsWait{5};
    /// A turn waits at most this long for a running fetch of the behaviour text.
    static constexpr std::chrono::seconds behaviorFetchWait{60};
    static constexpr int priorLinesKept = 10;
    static constexpr int handledIdsCap = 512;
    static constexpr int recalledIdsCap = 512;
    static constexpr int permissionIdsCap = 128;
    static constexpr int signalIdsCap = 512;

    LocalAgentConnectionImpl(LocalAgentConnectionSetup setup, LocalAgentConnectionDeps deps);
    ~LocalAgentConnectionImpl() override;

    // LocalAgentConnection
    const LocalAgentBinding& binding() const override { return m_binding; }
    std::optional<WsConnStatus> realtimeStatus() const override;
    std::optional<QDateTime> lastTurnAt() const override { return m_lastTurnAt; }
    QCoro::Task<void> connect() override;
    QCoro::Task<void> dispose() override;
    void ownerLeft() override { m_ownerLeft = true; }
    QCoro::Task<void> prepareWorkspace() override;
    void adoptOwnerKnobs(const LocalAgentBinding& binding) override;
    QCoro::Task<void> runScheduled(std::optional<QString> text, QStringList missedWhileOffline = {}) override;
    QCoro::Task<bool> runOwnerTurn(QString text, QString messageId, QString replyToId, QString senderName) override;
    QCoro::Task<std::optional<QString>> trySetModel(std::optional<QString> model) override;

    QCoro::Task<void> disconnect();
    QCoro::Task<void> refreshTokens();
    QCoro::Task<AgentStopOutcome> cancelCurrentTurn(QString chatId) override;
    /// Routes one realtime frame; synchronous up to the hand-off to the queue or the batcher.
    void onEnvelope(const Envelope& envelope);

    // TurnEnvironment
    LocalAgentHost& host() override { return *m_setup.host; }
    TranscriptStore& transcripts() override { return *m_transcripts; }
    std::optional<QString> systemPrompt() const override { return m_systemPrompt; }
    bool ownerCapabilities() const override;
    AgentActivityLog* activityLog() const override;
    const AppLocalizations& texts() const override;
    bool sendText(const QString& chatId, bool isGroup, const QString& text) override;
    bool isDisposed() const override { return m_disposed; }
    AliveToken aliveToken() const override { return m_alive.token(); }
    ReplySender& replies() override { return *m_replies; }
    TurnToolBox& toolBox() override { return *m_toolBox; }
    QCoro::Task<void> behaviorSettled() override;
    QCoro::Task<std::optional<QString>> declaredCommand() override;
    void noteProgramFound(bool found) override;
    QCoro::Task<AskDecision> askOwnerPermission(JsonValue details, McpTurnScope scope, QString toolName) override;
    QHash<QString, QString>& repairDetails() override { return m_repairDetails; }

    QCoro::Task<AskAnswer> askOwnerChoice(QString question, QList<AskOption> options, McpTurnScope scope) override;
    QCoro::Task<QList<AgentConversationRow>> listConversations() override;
    QCoro::Task<QList<AgentGroupMember>> groupMembers(QString chatId) override;
    AgentSocialApi social() const override;
    QCoro::Task<AgentSchedule> readSchedule() override;
    QCoro::Task<void> writeSchedule(QString text) override;
    QCoro::Task<GlimletLoginResult> glimletLogin() override;
    const Clock& clock() const override { return m_deps.scheduler->clock(); }

    // CommandEnvironment
    AskRegistry& asks() override { return *m_asks; }
    QStringList effortLevels() const override;
    QCoro::Task<void> persistBinding(LocalAgentBinding binding) override;

    const GroupSettingsCache& groupSettings() const { return m_groupSettings; }
    int queuedCount(const QString& chatId) const { return m_queue.queuedCount(chatId); }
    bool isRunning(const QString& chatId) const { return m_inFlight.contains(chatId); }
    /// The prior lines kept for a group, oldest first.
    QStringList priorLines(const QString& chatId) const;

private:
    enum class Renewal { renewed, rejected, failed };

    QString workspaceRoot() const;
    QCoro::Task<Renewal> renewTokens();
    void onStatus(WsConnStatus status);
    void restartRefreshTimer();
    /// Tells each chat whose turn an earlier run of the app left unfinished, or whose message it
    /// left waiting.
    void reportInterruptedTurns();
    /// Ends every running turn as "/stop" ends it and says so in its chat; for the connection's end.
    QCoro::Task<void> stopRunningTurns();
    /// Tells each chat whose messages will not run now; what cannot be told waits for the next start.
    void tellQueuedNotRun();

    // dispatch
    void onNotifySignal(const NotifySignal& signal);
    void onRecall(const RecallInstruction& recall);
    void onPermissionOutcome(const PermissionOutcome& outcome);
    void onMemberJoined(const QString& chatId);
    void onMomentComment(const QString& momentId, bool replied);
    void evictDissolvedChat(const QString& chatId);
    /// Starts a fetch of the owner's behaviour text that the next turns wait for.
    QCoro::Task<void> refreshCommunityBehavior();
    QCoro::Task<void> pullCommunityBehavior();
    /// The group's title; a group not known yet refetches the agent's conversation list.
    QCoro::Task<std::optional<QString>> groupTitle(QString chatId);
    /// Where an owner card's question comes from, for the card's origin line.
    QCoro::Task<QString> originLine(McpTurnScope scope);
    QCoro::Task<void> pullGroupSettings();
    void rememberLastInbound(const AcceptedInbound& message);

    // scheduling
    SharedCompletion<void> enqueue(const QString& chatId, ChatTurnQueue::Task task);
    /// Queues the turn of an accepted message, on record until it ended: a message the app's end
    /// leaves waiting is told after the next start.
    /// `replacing`: the message of the chat's waiting group batch that stood on record until now.
    void enqueueMessage(const AcceptedInbound& message, ChatTurnQueue::Task task, const QString& replacing = QString());
    /// While a group's batch waits out its delay, its newest message that asks for the agent is on
    /// record as queued, so an end of the app before the batch runs does not lose it.
    void recordPendingGroup(const AcceptedInbound& message);
    /// The group's waiting batch was dropped, or its message on record recalled.
    void forgetPendingGroup(const QString& chatId);
    void enqueueEventTurn(const QString& chatId, bool isGroup, QString prompt, QString typingPeer);
    QCoro::Task<void> runDirect(AcceptedInbound message);
    void onGroupFlush(const QString& chatId, QList<AcceptedInbound> batch);
    QCoro::Task<void> runGroup(QString chatId, QList<AcceptedInbound> batch);
    QCoro::Task<void> runWake(std::optional<QString> task, QStringList missed);
    QCoro::Task<void> runAdmittedTurn(TurnSpec plan);
    QCoro::Task<QString> recentWindow(QString chatId, QStringList excluded);
    QCoro::Task<void> recordInbound(AcceptedInbound message, QList<LandedMedia> landed);
    QCoro::Task<QList<LandedMedia>> land(QList<InboundMedia> media);
    SpeakerProfile profileOf(const AcceptedInbound& message) const;

    LocalAgentConnectionSetup m_setup;
    LocalAgentConnectionDeps m_deps;
    LocalAgentBinding m_binding;
    std::unique_ptr<TranscriptStore> m_transcripts;
    /// Shared with the running turns, which forget themselves even after the connection is gone.
    std::shared_ptr<RunningTurnsRecord> m_runningTurns;
    QList<RunningTurnEntry> m_interruptedTurns;
    std::unique_ptr<ReplySender> m_replies;
    std::unique_ptr<TurnToolBox> m_toolBox;
    std::unique_ptr<AgentRealtimeSession> m_session;
    ScopedTimer m_refreshTimer;
    bool m_disposed = false;
    /// The app is quitting: its trees are ended for it, and what it cut short is told after the
    /// next start, as the event loop that would carry a word now no longer runs.
    bool m_appEnding = false;
    bool m_ownerLeft = false;
    std::optional<QDateTime> m_lastTurnAt;

    QString m_behavior;
    std::optional<QString> m_persona;
    std::optional<QString> m_systemPrompt;
    /// The running fetch of the behaviour text; done when none runs.
    SharedCompletion<void> m_behaviorFetch;
    QHash<QString, QString> m_repairDetails;
    QHash<QString, QString> m_groupTitles;

    RecentIdSet m_handledIds{handledIdsCap};
    RecentIdSet m_recalledIds{recalledIdsCap};
    RecentIdSet m_permissionIds{permissionIdsCap};
    RecentIdSet m_signalIds{signalIdsCap};
    /// Per group: (message id, rendered line), oldest first.
    QHash<QString, QList<QPair<QString, QString>>> m_priorLines;
    /// Per group, the message of its waiting batch that is on record.
    QHash<QString, QString> m_pendingGroupRecords;
    struct LastInbound {
        QString messageId;
        QString senderName;
        QString text;
    };
    QHash<QString, LastInbound> m_lastInbound;
    QHash<QString, std::shared_ptr<InFlightTurn>> m_inFlight;

    ChatTurnQueue m_queue;
    GroupSettingsCache m_groupSettings;
    AgentLoopBrake m_brake;
    std::unique_ptr<GroupCoalescer> m_coalescer;
    std::unique_ptr<AskRegistry> m_asks;
    AliveFlag m_alive;
};

/// Filled by the hosts that keep skills in a profile; by default nothing is placed.
extern const Provider<ProfileSkillsHook> localAgentProfileSkillsHookProvider;

/// The connection of a runtime's setup with the application's collaborators.
std::shared_ptr<LocalAgentConnection> makeLocalAgentConnection(LocalAgentConnectionSetup setup,
                                                               LocalAgentConnectionDeps deps);

}  // namespace ostrel
