#pragma once

// The values the agent manage page derives from what it holds: the short IM ID, the name, avatar
// and bio to show, and whether the nickname field holds a new name.
#include "app/core/models/user.h"

#include <QString>
#include <optional>

namespace ostrel {

/// The id itself up to 14 characters, else its first 8, "…" and its last 4.
QString agentShortImId(const QString& agentId);

/// The owner's override, else the profile's value when it is not empty, else the list entry's.
QString agentDisplayValue(const std::optional<QString>& override, const std::optional<QString>& profileValue,
                          const QString& entryValue);

/// The trimmed field text is a name (not blank) other than the one the field was last filled with.
bool agentNameDirty(const QString& fieldText, const QString& lastSyncedName);

}  // namespace ostrel
