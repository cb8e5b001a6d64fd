#pragma once

// The signed-in user's block list: kept on this device per user and in step with the service.
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"
#include "app/framework/state/provider.h"

#include <qcoro/qcorotask.h>
#include <QSet>
#include <QString>
#include <memory>

namespace ostrel {

class UserBlockPrefs;
class UserBlockSyncRepository;

struct UserBlockPrefsState {
    QSet<QString> blocked;

    bool isBlocked(const QString& userId) const { return blocked.contains(userId); }
    friend bool operator==(const UserBlockPrefsState&, const UserBlockPrefsState&) = default;
};

class UserBlockPrefsNotifier final : public Notifier<UserBlockPrefsState> {
public:
    /// Starts empty and hydrates at once: the stored set first, then merged with the service's
    /// set, pushing local blocks the service lacks. An id unblocked while the service answered
    /// stays unblocked. Without a user (empty id) nothing is loaded.
    UserBlockPrefsNotifier(Ref ref, std::shared_ptr<UserBlockPrefs> store,
                           std::shared_ptr<UserBlockSyncRepository> sync, QString userId);

    /// Blocks or unblocks a peer: published and stored at once, then pushed to the service
    /// without waiting; a failed push only logs, the local change stands. Nothing happens without
    /// a user, for an empty id or for the user's own id.
    QCoro::Task<void> setBlocked(QString peerId, bool blocked);

private:
    static QCoro::Task<void> hydrate(UserBlockPrefsNotifier* self, AliveToken alive,
                                     std::shared_ptr<UserBlockPrefs> store,
                                     std::shared_ptr<UserBlockSyncRepository> sync, QString userId);

    std::shared_ptr<UserBlockPrefs> m_store;
    std::shared_ptr<UserBlockSyncRepository> m_sync;
    QString m_userId;
};

/// The per-user block-list store on the preferences.
extern const Provider<std::shared_ptr<UserBlockPrefs>> userBlockPrefsStoreProvider;
/// Rebuilt for every signed-in user.
extern const NotifierProvider<UserBlockPrefsNotifier> userBlockPrefsProvider;
/// The blocked user ids; its watchers rebuild only when the set changes.
extern const Provider<QSet<QString>> blockedUserIdsProvider;

}  // namespace ostrel
