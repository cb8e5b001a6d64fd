#pragma once

// What the scheduler hands to the code that runs one turn, and what that code may use of the
// connection. The scheduler decides when and in which chat a turn runs; the turn body (the host
// request, the tool surface, the reply) and the owner commands are filled in behind these seams.
#include "app/framework/async/shared_completion.h"
#include "app/core/services/local_agent/local_agent_host.h"
#include "app/features/local_agents/logic/channel/agent_commands.h"
#include "app/features/local_agents/logic/channel/ask_registry.h"
#include "app/features/local_agents/logic/channel/inbound_types.h"
#include "app/features/local_agents/logic/channel/turn_tools.h"
#include "app/framework/async/alive.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class AgentActivityLog;
class AgentSocialApi;
class AppLocalizations;
class Clock;
class CommandEnvironment;
class ReplySender;
class TranscriptStore;
class TurnToolBox;
struct AgentConversationRow;
struct AgentGroupMember;
struct AgentSchedule;
struct LocalAgentBinding;

/// The running turn of a chat, as "/stop" reaches it.
struct InFlightTurn {
    HostCancelAction stopHandle;
    /// Resolved by the first published stop handle.
    SharedCompletion<void> handlePublished;
    bool cancelled = false;
    /// The chat is a group.
    bool isGroup = false;

    /// The host's cancel action; a later one replaces an earlier one.
    void publish(HostCancelAction action) {
        stopHandle = std::move(action);
        handlePublished.resolve();
    }
    /// A turn still starting its program publishes its stop handle within `bound`; waits for that
    /// when it has none yet. Hold the turn while this runs.
    QCoro::Task<void> awaitStopHandle(Scheduler& scheduler, std::chrono::milliseconds bound);
    /// Ends the turn's whole tree through its stop handle (which it must have); a failing handle
    /// is logged. Hold the turn while this runs.
    QCoro::Task<void> endTree();
};

/// One turn as the scheduler made it.
struct TurnSpec {
    QString prompt;
    bool hasAttachments = false;
    McpTurnScope scope;
    /// Who sees the agent typing: a user id, or the group's chat id.
    QString typingPeer;
    /// The user whose message woke the turn; none for event and wake turns.
    std::optional<QString> wokenBy;
    /// The text of the message the turn answers (a group's: the batch's last).
    QString messageText;
    /// The recent-conversation block, without the messages of this turn.
    QString history;
    QStringList readablePaths;
};

/// What a turn body may use of its connection.
class TurnEnvironment {
public:
    virtual ~TurnEnvironment() = default;
    virtual const LocalAgentBinding& binding() const = 0;
    virtual LocalAgentHost& host() = 0;
    virtual TranscriptStore& transcripts() = 0;
    virtual std::optional<QString> systemPrompt() const = 0;
    /// Whether the owner's capabilities are on for this agent's host, read per turn.
    virtual bool ownerCapabilities() const = 0;
    virtual AgentActivityLog* activityLog() const = 0;
    /// The texts for people, in the active locale at the moment of the call.
    virtual const AppLocalizations& texts() const = 0;
    /// Sends a text into a chat; dropped (false) while the connection has no realtime link.
    virtual bool sendText(const QString& chatId, bool isGroup, const QString& text) = 0;
    virtual bool isDisposed() const = 0;
    /// Goes dead with the connection: a turn body checks it after every wait.
    virtual AliveToken aliveToken() const = 0;

    /// Messages, typing and the transcript records of what the agent says.
    virtual ReplySender& replies() = 0;
    virtual TurnToolBox& toolBox() = 0;
    /// Completes once no fetch of the owner's behaviour text is running.
    virtual QCoro::Task<void> behaviorSettled() = 0;
    /// The declared run command of the agent's host; none when it declared no service.
    virtual QCoro::Task<std::optional<QString>> declaredCommand() = 0;
    /// A permission card in the owner's conversation, headed by where the request came from.
    virtual QCoro::Task<AskDecision> askOwnerPermission(JsonValue details, McpTurnScope scope, QString toolName) = 0;
    /// Per chat, the detail of the last repair report sent.
    virtual QHash<QString, QString>& repairDetails() = 0;

    // What the agent's tools use of the connection; failures are the service's, the store's or
    // the login program's, and pass unchanged.
    /// A choice card in the owner's conversation; a group hears first that the owner is asked.
    virtual QCoro::Task<AskAnswer> askOwnerChoice(QString question, QList<AskOption> options, McpTurnScope scope) = 0;
    virtual QCoro::Task<QList<AgentConversationRow>> listConversations() = 0;
    /// The group's members without the agent.
    virtual QCoro::Task<QList<AgentGroupMember>> groupMembers(QString chatId) = 0;
    /// The agent's social client, bound to the access token of this moment.
    virtual AgentSocialApi social() const = 0;
    virtual QCoro::Task<AgentSchedule> readSchedule() = 0;
    virtual QCoro::Task<void> writeSchedule(QString text) = 0;
    virtual QCoro::Task<GlimletLoginResult> glimletLogin() = 0;
    /// "Now" for the agent's schedule.
    virtual const Clock& clock() const = 0;
    /// The owner asks of the connection.
    virtual AskRegistry& asks() = 0;
    /// Queues a wake turn in the owner's direct conversation and completes when it has run.
    virtual QCoro::Task<void> runScheduled(std::optional<QString> text, QStringList missedWhileOffline = {}) = 0;
    /// What "/stop" does in `chatId`: stops its running turn and says so in the chat.
    virtual QCoro::Task<AgentStopOutcome> cancelCurrentTurn(QString chatId) = 0;
    /// A turn's host found its program, or answered that it is not on this computer.
    virtual void noteProgramFound(bool found) { Q_UNUSED(found); }
};

/// Runs one admitted turn to its end; its failures are the queue's to swallow.
using TurnRunner =
    std::function<QCoro::Task<void>(TurnEnvironment& env, TurnSpec plan, std::shared_ptr<InFlightTurn> inFlight)>;
/// Runs an owner's chat command in a direct chat.
using CommandRunner =
    std::function<QCoro::Task<void>(CommandEnvironment& env, AgentCommand command, AcceptedInbound message)>;

}  // namespace ostrel
