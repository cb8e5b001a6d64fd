#pragma once

// The agents page's word for a probe state, and the one line it shows of a failure.
#include "app/core/services/local_agent/local_agent_host.h"

#include <QString>

namespace ostrel {

class AppLocalizations;

/// "Ready", "Not detected", "Not running", "Needs sign-in" or "Check failed".
QString hostProbeStatusWord(const AppLocalizations& l10n, HostProbeState state);

/// One line of a failed probe's detail that a person can read: a program's JSON record gives its
/// message ("result", "error" or "message"), other JSON lines are left out, and the first line
/// left is cut to 160 characters. Empty when nothing readable is left.
QString hostProbeFailureCause(const QString& detail);

/// The status beside a probe's word: its version when ready, its failure's cause when failed.
QString hostProbeStatusText(const AppLocalizations& l10n, const HostProbe& probe);

}  // namespace ostrel
