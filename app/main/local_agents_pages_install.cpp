/*
 * Supplies two widget builders, so that the settings window and the chat title can embed local
 * agent widgets without depending on their classes. Both are fixed values that capture nothing:
 * container, id, callback and parent arrive with the call.
 */
#include "app/main/local_agents_pages_install.h"

#include "app/core/providers/agent_activity_line_provider.h"
#include "app/core/shell/desktop_settings_window.h"
#include "app/features/local_agents/presentation/local_agent_activity_timeline.h"
#include "app/features/local_agents/presentation/local_agent_service_settings_pane.h"
#include "app/framework/state/providers.h"

namespace ostrel {

std::vector<Override> localAgentsPageOverrides() {
    std::vector<Override> overrides;
    overrides.push_back(capabilityPaneBuilderProvider.overrideWithValue(CapabilityPaneBuilder(
        [](ProviderContainer& container, const QString& serviceId, std::function<void()> onServiceRemoved,
           QWidget* parent) -> QWidget* {
            // The removal callback is moved into the pane, which is how the embedding window hears
            // that the service it shows is gone.
            return new LocalAgentServiceSettingsPane(container, serviceId, std::move(onServiceRemoved), parent);
        })));
    overrides.push_back(agentActivityLineBuilderProvider.overrideWithValue(AgentActivityLineBuilder(
        [](ProviderContainer& container, const QString& peerUserId, std::function<void(bool)> onShowing,
           QWidget* parent) -> QWidget* {
            return new AgentActivityStatusLine(container, peerUserId, std::move(onShowing), parent);
        })));
    return overrides;
}

}  // namespace ostrel
