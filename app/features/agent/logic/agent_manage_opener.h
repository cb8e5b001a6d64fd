#pragma once

// Opening the management page of an agent from its profile. The agents' management pages come
// later: until an opener is installed into agentManageOpenerProvider, opening logs and does
// nothing.
#include "app/core/models/user.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/framework/state/provider.h"

#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ProviderContainer;

class AgentManageOpener {
public:
    virtual ~AgentManageOpener() = default;
    /// Opens the management page of the agent `profile` shows over `page`; completes with true
    /// when the agent was removed there.
    virtual QCoro::Task<bool> openForProfile(PageContext page, UserProfile profile) = 0;
};

/// Null until the agents' management pages exist.
extern const Provider<std::shared_ptr<AgentManageOpener>> agentManageOpenerProvider;

/// Through the installed opener; false without one.
QCoro::Task<bool> openAgentManageForProfile(ProviderContainer& container, PageContext page, UserProfile profile);

}  // namespace ostrel
