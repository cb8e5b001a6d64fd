#pragma once

// Judging an agent's plug-in update offer and handing its instruction to the agent's chat, so
// that the agent updates itself.
#include "app/core/services/shell/page_navigator.h"
#include "app/features/agent/data/agent_repository.h"

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class AppLocalizations;
class ProviderContainer;

/// -1 when `a` is older than `b`, 0 when equal, 1 when newer; none when either is unreadable.
/// A version is "[v|V]N(.N)*[-BUILD]" with every number at most 2^64 - 1; missing parts count as 0.
std::optional<int> comparePluginVersions(const QString& a, const QString& b);

/// Available, with a latest version that is readable and newer than the current one.
bool isPluginUpdateNewer(const AgentPluginUpdate& update);

enum class AgentPluginUpdateRowState { hidden, updateAvailable, upToDate };

AgentPluginUpdateRowState agentPluginUpdateRowStateOf(const std::optional<AgentPluginUpdate>& update);

/// The offer's own prompt, else the default instruction.
QString agentPluginUpdatePromptFor(const AgentPluginUpdate& update, const AppLocalizations& texts);

struct AgentPluginUpdateHandoffPlan {
    /// The agent's chat is the open one: the prompt goes into its composer.
    bool fillInPlace = false;
    /// Otherwise the chat route to open, with the prompt as its draft.
    std::optional<QString> location;
    friend bool operator==(const AgentPluginUpdateHandoffPlan&, const AgentPluginUpdateHandoffPlan&) = default;
};

AgentPluginUpdateHandoffPlan planAgentPluginUpdateHandoff(const std::optional<QString>& activeChatId,
                                                          const QString& name, const QString& peerId,
                                                          const QString& prompt, const QString& chatId);

/// Puts `prompt` into the agent's chat (opening it when it is not the open one) and marks the
/// offer's latest version as handled. A failure shows "Couldn't open chat" while `page` is there.
/// Never throws.
QCoro::Task<void> applyAgentPluginUpdatePrompt(PageContext page, ProviderContainer* container, QString agentId,
                                               QString agentUserId, QString prompt);

}  // namespace ostrel
