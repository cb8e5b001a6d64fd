#pragma once

// The announcement revisions the signed-in user dismissed, per group, kept in memory for the
// banners and written through to the per-user store.
#include "app/core/services/prefs/dismissal_prefs.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"
#include "app/framework/state/provider.h"

#include <QHash>
#include <QString>
#include <memory>
#include <optional>

namespace ostrel {

class GroupAnnouncementPrefsNotifier final : public Notifier<QHash<QString, qint64>> {
public:
    /// Starts with the empty map and loads the user's map (nothing without a user).
    GroupAnnouncementPrefsNotifier(Ref ref, std::shared_ptr<GroupAnnouncementPrefs> store,
                                   std::optional<QString> userId);

    /// Remembers `revision` for the group when it is newer than the one dismissed so far, and
    /// starts the write without waiting for it. Nothing happens without a signed-in user.
    void dismiss(const QString& groupId, qint64 revision);

private:
    static QCoro::Task<void> hydrate(GroupAnnouncementPrefsNotifier* self, AliveToken alive,
                                     std::shared_ptr<GroupAnnouncementPrefs> store, QString userId);

    std::shared_ptr<GroupAnnouncementPrefs> m_store;
    std::optional<QString> m_userId;
};

/// Whether a group's announcement banner shows: the group has announcements and its current
/// revision (0 while its details are not loaded) is newer than the dismissed one (0 when none).
inline bool groupAnnouncementBannerVisible(bool hasAnnouncements, qint64 revision, qint64 dismissedRevision) {
    return hasAnnouncements && revision > dismissedRevision;
}

extern const Provider<std::shared_ptr<GroupAnnouncementPrefs>> groupAnnouncementPrefsStoreProvider;
/// Rebuilt, and so reloaded, whenever the signed-in user's id changes.
extern const NotifierProvider<GroupAnnouncementPrefsNotifier> groupAnnouncementPrefsProvider;

}  // namespace ostrel
