#pragma once

// The agent pages other features open: an agent's management page from its profile, and the
// preview of a shared agent image from a scanned code or link. The agents feature installs the
// openers from app/main; until then opening logs and does nothing.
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

/// A published agent image as a resolved QR code or share link describes it; strings are "" when
/// absent, `code` is never empty.
struct AgentImageShare {
    QString code;
    QString avatar;
    QString imageName;
    QString description;  // Markdown
    QString summary;
    QString imageId;
    QString imageType;
};

class AgentImagePageOpener {
public:
    virtual ~AgentImagePageOpener() = default;
    /// Opens the preview of `share` (titled "Create Agent") as a desktop modal over `page`.
    virtual void openAgentImagePreview(PageContext page, AgentImageShare share) = 0;
};

/// Null until the agents feature installs its preview page.
extern const Provider<std::shared_ptr<AgentImagePageOpener>> agentImagePageBuilderProvider;

}  // namespace ostrel
