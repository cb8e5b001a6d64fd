/*
 * Holds one user's dismissed revisions as notifier state and passes newer ones on to the store.
 * The constructor starts hydrate, which fills the state from the store; dismiss changes the state
 * and then starts the write. The user id is fixed for a notifier's life, and another user gets a
 * new notifier from the provider.
 */
#include "app/core/services/prefs/group_announcement_prefs_notifier.h"

#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/services/prefs/shared_preferences_dismissal_prefs.h"
#include "app/framework/async/fire_and_forget.h"

namespace ostrel {

GroupAnnouncementPrefsNotifier::GroupAnnouncementPrefsNotifier(Ref ref, std::shared_ptr<GroupAnnouncementPrefs> store,
                                                               std::optional<QString> userId)
    : Notifier(std::move(ref)), m_store(std::move(store)), m_userId(std::move(userId)) {
    // An empty id is turned away too, since the preference key would then be the bare prefix.
    if (m_userId && !m_userId->isEmpty()) {
        fireAndForget(hydrate(this, aliveToken(), m_store, *m_userId), QStringLiteral("ann_prefs_hydrate"));
    }
}

QCoro::Task<void> GroupAnnouncementPrefsNotifier::hydrate(GroupAnnouncementPrefsNotifier* self, AliveToken alive,
                                                          std::shared_ptr<GroupAnnouncementPrefs> store,
                                                          QString userId) {
    auto load = store->loadDismissed(userId);
    QHash<QString, qint64> loaded = co_await std::move(load);
    // The notifier may be gone when the load ends, so self is touched only after this check; store
    // and userId are the coroutine's own.
    if (!alive) co_return;
    self->setState(std::move(loaded));
}

void GroupAnnouncementPrefsNotifier::dismiss(const QString& groupId, qint64 revision) {
    if (!m_userId || m_userId->isEmpty()) return;
    // With 5 held, 5 and 4 stop here and 6 goes on; a group without an entry needs at least 1.
    if (revision <= state().value(groupId, 0)) return;
    QHash<QString, qint64> next = state();
    next.insert(groupId, revision);
    setState(std::move(next));
    // Only this entry is handed over: the store merges it into the map it has saved. A failed
    // write leaves the state as set above.
    fireAndForget(m_store->setDismissed(*m_userId, groupId, revision), QStringLiteral("ann_prefs_dismiss"));
}

const Provider<std::shared_ptr<GroupAnnouncementPrefs>> groupAnnouncementPrefsStoreProvider{
    QStringLiteral("groupAnnouncementPrefsStoreProvider"), [](Ref& ref) -> std::shared_ptr<GroupAnnouncementPrefs> {
        return std::make_shared<SharedPreferencesGroupAnnouncementPrefs>(*ref.watch(preferencesStoreProvider));
    }};

const NotifierProvider<GroupAnnouncementPrefsNotifier> groupAnnouncementPrefsProvider{
    QStringLiteral("groupAnnouncementPrefsProvider"), [](Ref& ref) {
        const QString userId = *ref.watch(currentUserIdProvider);
        return std::make_unique<GroupAnnouncementPrefsNotifier>(
            ref, *ref.watch(groupAnnouncementPrefsStoreProvider),
            userId.isEmpty() ? std::nullopt : std::optional<QString>(userId));
    }};

}  // namespace ostrel
