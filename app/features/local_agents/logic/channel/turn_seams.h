#pragma once

// What the scheduler hands to the code that runs one turn, and what that code may use of the
// connection. The scheduler decides when and in which chat a turn runs; the turn body (the host
// request, the tool surface, the reply) and the owner commands are filled in behind these seams.
#include "app/core/network/shared_completion.h"
#include "app/core/services/local_agent/local_agent_host.h"
#include "app/features/local_agents/logic/channel/agent_commands.h"
#include "app/features/local_agents/logic/channel/inbound_types.h"
#include "app/framework/async/alive.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class AgentActivityLog;
class AppLocalizations;
class TranscriptStore;
struct LocalAgentBinding;

/// The running turn of a chat, as "/stop" reaches it.
struct InFlightTurn {
    HostCancelAction stopHandle;
    /// Resolved by the first published stop handle.
    SharedCompletion<void> handlePublished;
    bool cancelled = false;

    /// The host's cancel action; a later one replaces an earlier one.
    void publish(HostCancelAction action) {
        stopHandle = std::move(action);
        handlePublished.resolve();
    }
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
};

/// Runs one admitted turn to its end; its failures are the queue's to swallow.
using TurnRunner =
    std::function<QCoro::Task<void>(TurnEnvironment& env, TurnSpec spec, std::shared_ptr<InFlightTurn> inFlight)>;
/// Runs an owner's chat command in a direct chat.
using CommandRunner =
    std::function<QCoro::Task<void>(TurnEnvironment& env, AgentCommand command, AcceptedInbound message)>;

/// Until the full turn body exists: the host runs the prompt plainly with the system prompt, and
/// its text (or nothing) goes back into the turn's chat.
QCoro::Task<void> runTurnPlainly(TurnEnvironment& env, TurnSpec spec, std::shared_ptr<InFlightTurn> inFlight);

}  // namespace ostrel
