/*
 * Sorts agent hosts into the two picker groups by their service kind and supplies each group's
 * localized label.
 */
#include "app/features/local_agents/logic/service_class.h"

#include "app/core/services/local_agent/local_agent_host.h"
#include "app/l10n/app_localizations.h"

namespace ostrel {

// The switch has no default, so compilers that check enum switches can point out a kind added
// later.
std::optional<LocalAgentServiceClass> localAgentServiceClassOf(const LocalAgentHost& host) {
    switch (host.serviceKind()) {
    case LocalAgentServiceKind::openSourceCli:
    case LocalAgentServiceKind::proprietaryCli:
    case LocalAgentServiceKind::channelAgent:
        return LocalAgentServiceClass::program;
    case LocalAgentServiceKind::modelApi:
    case LocalAgentServiceKind::localModel:
        return LocalAgentServiceClass::modelApi;
    }
    // Reached just for a value outside the listed kinds, which gets no group.
    return std::nullopt;
}

QString localAgentServiceClassLabel(LocalAgentServiceClass serviceClass, const AppLocalizations& l10n) {
    switch (serviceClass) {
    case LocalAgentServiceClass::program:
        return l10n.localAgentsServiceGroupProgram();
    case LocalAgentServiceClass::modelApi:
        return l10n.localAgentsServiceGroupModelApi();
    }
    // An unlisted value falls back to the program label.
    return l10n.localAgentsServiceGroupProgram();
}

}  // namespace ostrel
