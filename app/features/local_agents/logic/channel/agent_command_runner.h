#pragma once

// Runs the owner's slash commands of a direct chat on the agent's connection: each one changes the
// binding, asks the owner with a card, or answers with one text in that chat.
#include "app/features/local_agents/logic/channel/agent_commands.h"
#include "app/features/local_agents/logic/channel/inbound_types.h"
#include "app/features/local_agents/logic/channel/turn_seams.h"

#include <QStringList>
#include <chrono>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class AskRegistry;
struct LocalAgentBinding;

/// What an owner command may use of its connection besides what a turn uses.
class CommandEnvironment : public TurnEnvironment {
public:
    /// The efforts the agent's host offers; empty means the default list.
    virtual QStringList effortLevels() const = 0;
    /// None when the model was taken (a blank model clears it), else the host's detail.
    virtual QCoro::Task<std::optional<QString>> trySetModel(std::optional<QString> model) = 0;
    /// Replaces the connection's binding and hands it to the runtime; a failing store is ignored.
    virtual QCoro::Task<void> persistBinding(LocalAgentBinding binding) = 0;
};

/// The limits the time-out card offers, in its order.
inline constexpr std::chrono::seconds kTimeoutCardChoices[] = {std::chrono::minutes(5), std::chrono::minutes(10),
                                                               std::chrono::minutes(20)};

/// Runs one command of the owner in the direct chat `message` came from.
QCoro::Task<void> runAgentCommand(CommandEnvironment& env, AgentCommand command, AcceptedInbound message);

}  // namespace ostrel
