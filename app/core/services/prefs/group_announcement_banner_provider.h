#pragma once

// Whether a group's announcement banner shows, from the group's announcements, its details and
// what the signed-in user dismissed.
#include "app/framework/state/provider.h"

#include <QString>

namespace ostrel {

/// The revision the user dismissed for one group (0 when none). Its watchers rebuild only when
/// that group's entry changes, not on every dismissal.
extern const ProviderFamily<qint64, QString> dismissedAnnouncementRevisionProvider;

/// True when the group has announcements and its announcement revision (0 while the details are
/// not loaded) is newer than the dismissed one; announcements not loaded yet count as none.
extern const ProviderFamily<bool, QString> groupAnnouncementBannerVisibleProvider;

}  // namespace ostrel
