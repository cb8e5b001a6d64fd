#pragma once

// What the chat is told after a turn that failed or came back with advice. People read these, so
// they come from the catalogue the caller passes (the active one at the moment of sending).
#include "app/core/services/local_agent/local_agent_host.h"

#include <QString>
#include <optional>

namespace ostrel {

class AppLocalizations;

/// `resumable`: the failed turn left a session to pick up. `host` ran the turn: a sign-in
/// failure names it and says what to do for that host.
QString describeFailure(HostTurnFailure failure, const std::optional<QString>& detail, bool resumable,
                        const LocalAgentHost& host, const AppLocalizations& texts);

/// A signed-out host in words: the model service that refused its key, or the program to sign in
/// to again and how.
QString describeSignedOut(const LocalAgentHost& host, const AppLocalizations& texts);

/// Whether the host answered that its program is not on this computer.
bool isProgramNotFound(const HostTurn& result, const LocalAgentHost& host, const AppLocalizations& texts);

/// Only a declared service's `other` failure with a detail unlike the chat's previous one.
bool shouldAttachRepairPrompt(const std::optional<QString>& previousDetail, const QString& detail,
                              std::optional<HostTurnFailure> failure, bool isDeclared);

/// The host's own advisory, or, for a surface known not to have been mounted, the never-connected
/// one naming the host. `mounted` is none when that is not known.
std::optional<HostAdvisory> decideAdvisory(const std::optional<HostAdvisory>& advisory, const QString& hostDisplayName,
                                           std::optional<bool> mounted);

QString describeAdvisory(const HostAdvisory& advisory, const AppLocalizations& texts);

}  // namespace ostrel
