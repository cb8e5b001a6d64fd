#pragma once

// The agents page's word for a probe state.
#include "app/core/services/local_agent/local_agent_host.h"

#include <QString>

namespace ostrel {

class AppLocalizations;

/// "Ready", "Not detected", "Not running", "Needs sign-in" or "Check failed".
QString hostProbeStatusWord(const AppLocalizations& l10n, HostProbeState state);

}  // namespace ostrel
