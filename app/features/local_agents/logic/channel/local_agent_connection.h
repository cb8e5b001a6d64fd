#pragma once

// One local agent's chat connection: its own realtime link as the agent account, and the engine
// that runs its turns. The runtime creates one per running binding through the factory below and
// drives it only through this interface.
#include "app/core/network/ws/ws_conn_status.h"
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/framework/state/provider.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class AgentActivityLog;
class AgentConnectApi;
class LocalAgentHost;
class SessionChainStore;

/// What a connection is created with. The creation itself does no input or output.
struct LocalAgentConnectionSetup {
    LocalAgentBinding binding;
    std::shared_ptr<LocalAgentHost> host;
    std::shared_ptr<AgentConnectApi> api;
    std::shared_ptr<SessionChainStore> chains;
    /// The activity log of the moment (it is rebuilt when local agents are switched).
    std::function<AgentActivityLog*()> activityLog;
    /// Whether the app's own tools are enabled for a host id.
    std::function<bool(const QString& hostId)> serviceTools;
    /// Whether a user id is one of the owner's running local agents.
    std::function<bool(const QString& userId)> isLocalAgentUser;
    /// Stores the connection's changed binding in the agents list.
    std::function<QCoro::Task<void>(LocalAgentBinding)> persistBinding;
    /// The reasoning efforts a host id offers.
    std::function<QStringList(const QString& hostId)> effortVocabulary;
    /// Keeps an owner message of a machine-channel conversation for the label's fetch verb.
    std::function<void(const QString& conversationId, const QString& senderName, const QString& text)> retainInbound;
    /// Hands an owner message to the machine channel; true when it was taken.
    std::function<QCoro::Task<bool>(QString conversationId, QString text, QString messageId)> routeInbound;
    /// A declared service's one-turn command, or none.
    std::function<QCoro::Task<std::optional<QString>>(QString hostId)> declaredCommand;
    /// Tells whether a turn found the host's program, so what the app shows of it follows at once.
    std::function<void(const QString& hostId, bool found)> programFound;
};

class LocalAgentConnection {
public:
    virtual ~LocalAgentConnection() = default;

    virtual const LocalAgentBinding& binding() const = 0;
    /// The realtime client's status; none while the connection has no client.
    virtual std::optional<WsConnStatus> realtimeStatus() const = 0;
    /// None before the first turn.
    virtual std::optional<QDateTime> lastTurnAt() const = 0;

    /// Prepares the workspace, opens the agent's realtime link and waits until it is up; does
    /// nothing once disposed or while a link exists. Failures reach the caller.
    virtual QCoro::Task<void> connect() = 0;
    virtual QCoro::Task<void> dispose() = 0;
    /// The owner signed out: what the end of the connection cuts short is told after the next
    /// start, as the owner's devices no longer hear the agent now.
    virtual void ownerLeft() {}
    /// Ensures the workspace scaffold, places profile skills, rereads the persona.
    virtual QCoro::Task<void> prepareWorkspace() = 0;
    /// Takes over the owner-editable values of a binding of the same agent; else nothing.
    virtual void adoptOwnerKnobs(const LocalAgentBinding& binding) = 0;
    /// One scheduled turn (a due entry's text, or none for a heartbeat); completes when it ended.
    virtual QCoro::Task<void> runScheduled(std::optional<QString> text, QStringList missedWhileOffline = {}) = 0;
    /// An owner message that reached the machine channel; false when disposed or not linked yet.
    virtual QCoro::Task<bool> runOwnerTurn(QString text, QString messageId, QString replyToId, QString senderName) = 0;
    /// Tries a model with one probe turn; the failure's text, or none when it was taken (a blank
    /// model clears it).
    virtual QCoro::Task<std::optional<QString>> trySetModel(std::optional<QString> model) = 0;
};

/// Null when no chat channel is installed: the runtime then leaves every agent without a connection.
using LocalAgentConnectionFactory = std::function<std::shared_ptr<LocalAgentConnection>(LocalAgentConnectionSetup)>;

extern const Provider<LocalAgentConnectionFactory> localAgentConnectionFactoryProvider;

}  // namespace ostrel
