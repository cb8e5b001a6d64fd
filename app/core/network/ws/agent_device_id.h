#pragma once

#include <QString>

namespace ostrel {

/// The realtime device id of an agent account on this computer: "ostrel-desktop-local-agents-"
/// and the first 24 hexadecimal digits of the SHA-256 of the prefix, the owner id, the agent's
/// user id, the host name and the role (when not empty), joined with NUL. Stable for one
/// computer, account and role; `hostName` empty reads this computer's name ("unknown-host" when
/// it has none).
QString deriveWsDeviceId(const QString& agentUserId, const QString& ownerId, const QString& role = {},
                         const QString& hostName = {});

}  // namespace ostrel
