#include "app/features/local_agents/logic/host_probe_copy.h"

#include "app/l10n/app_localizations.h"

namespace ostrel {

QString hostProbeStatusWord(const AppLocalizations& l10n, HostProbeState state) {
    switch (state) {
    case HostProbeState::ready:
        return l10n.localAgentsStatusReady();
    case HostProbeState::notInstalled:
        return l10n.localAgentsStatusNotDetected();
    case HostProbeState::notRunning:
        return l10n.localAgentsStatusNotRunning();
    case HostProbeState::needsLogin:
        return l10n.localAgentsStatusNeedsLogin();
    case HostProbeState::failed:
        return l10n.localAgentsStatusFailed();
    }
    return l10n.localAgentsStatusFailed();
}

}  // namespace ostrel
