/*
 * Holds the block list of one user in memory, in a local store and at a sync service. Construction
 * starts a background load that publishes the stored set, fetches the remote one, pushes what the
 * service lacks and then saves and publishes the union. A later change is published first, saved
 * next and pushed last. Since the notifier can be destroyed during any wait, the coroutines check
 * an alive token before they touch it again.
 */
#include "app/core/providers/user_block_prefs_notifier.h"

#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/services/prefs/rest_user_block_sync_repository.h"
#include "app/core/services/prefs/shared_preferences_id_set_prefs.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"

#include <QDebug>

namespace ostrel {

namespace {

void printSyncFailure(const QString& what, std::exception_ptr error) {
    qDebug().noquote() << QStringLiteral("[user_block_prefs] sync ") + what + QStringLiteral(" failed: ") +
                              describeException(error);
}

// Runs detached, so it owns its arguments and ends in a log line instead of an exception. It sends
// the single changed id, not the whole set.
QCoro::Task<void> pushChange(std::shared_ptr<UserBlockSyncRepository> sync, QString peerId, bool blocked) {
    try {
        const QSet<QString> change{peerId};
        auto push = blocked ? sync->push(change, {}) : sync->push({}, change);
        co_await std::move(push);
    } catch (...) {
        printSyncFailure(QStringLiteral("push"), std::current_exception());
    }
}

}  // namespace

UserBlockPrefsNotifier::UserBlockPrefsNotifier(Ref ref, std::shared_ptr<UserBlockPrefs> store,
                                               std::shared_ptr<UserBlockSyncRepository> sync, QString userId)
    : Notifier(std::move(ref)), m_store(std::move(store)), m_sync(std::move(sync)), m_userId(std::move(userId)) {
    if (!m_userId.isEmpty()) {
        fireAndForget(hydrate(this, aliveToken(), m_store, m_sync, m_userId), QStringLiteral("user_block_hydrate"));
    }
}

// Static, with the stores and the user id passed by value: after a wait the notifier may be gone,
// and self may be used only once the token has been checked.
QCoro::Task<void> UserBlockPrefsNotifier::hydrate(UserBlockPrefsNotifier* self, AliveToken alive,
                                                  std::shared_ptr<UserBlockPrefs> store,
                                                  std::shared_ptr<UserBlockSyncRepository> sync, QString userId) {
    try {
        auto loadLocal = store->loadBlocked(userId);
        const QSet<QString> local = co_await std::move(loadLocal);
        if (!alive) co_return;
        // Published before the service is asked, so the stored blocks apply during the fetch and
        // still stand if it fails.
        self->setState({local});
        if (!sync) co_return;

        auto fetchRemote = sync->fetch();
        const QSet<QString> remote = co_await std::move(fetchRemote);
        if (!alive) co_return;

        // Ids loaded from the store but no longer in the state were unblocked during the fetch.
        // With local {a, b}, remote {b, c} and a unblocked meanwhile, this is {a}: nothing is
        // pushed and the merge gives {b, c}.
        const QSet<QString> unblockedMeanwhile = QSet<QString>(local).subtract(self->state().blocked);
        const QSet<QString> toPush = QSet<QString>(local).subtract(remote).subtract(unblockedMeanwhile);
        if (!toPush.isEmpty()) {
            auto push = sync->push(toPush, {});
            co_await std::move(push);
            if (!alive) co_return;
        }

        // The state is read again here, after the push, so an id blocked while waiting joins the
        // merge.
        const QSet<QString> merged = QSet<QString>(self->state().blocked).unite(remote).subtract(unblockedMeanwhile);
        auto save = store->setBlocked(userId, merged);
        co_await std::move(save);
        if (!alive) co_return;
        self->setState({merged});
    } catch (...) {
        printSyncFailure(QStringLiteral("hydrate"), std::current_exception());
    }
}

QCoro::Task<void> UserBlockPrefsNotifier::setBlocked(QString peerId, bool blocked) {
    if (m_userId.isEmpty() || peerId.isEmpty() || peerId == m_userId) co_return;
    QSet<QString> next = state().blocked;
    if (blocked) {
        next.insert(peerId);
    } else {
        next.remove(peerId);
    }
    // Publishing before the save lets a second call made during the wait build on this change
    // instead of on the old set.
    setState({next});
    const AliveToken alive = aliveToken();
    const std::shared_ptr<UserBlockPrefs> store = m_store;
    const QString userId = m_userId;
    auto save = store->setBlocked(userId, next);
    // A failed save reaches the caller and no push is started. The token is tested before the
    // member below is read.
    co_await std::move(save);
    if (!alive || !m_sync) co_return;
    fireAndForget(pushChange(m_sync, peerId, blocked), QStringLiteral("user_block_push"));
}

const Provider<std::shared_ptr<UserBlockPrefs>> userBlockPrefsStoreProvider{
    QStringLiteral("userBlockPrefsStoreProvider"), [](Ref& ref) -> std::shared_ptr<UserBlockPrefs> {
        return std::make_shared<SharedPreferencesUserBlockPrefs>(*ref.watch(preferencesStoreProvider));
    }};

const NotifierProvider<UserBlockPrefsNotifier> userBlockPrefsProvider{
    QStringLiteral("userBlockPrefsProvider"), [](Ref& ref) {
        return std::make_unique<UserBlockPrefsNotifier>(ref, *ref.watch(userBlockPrefsStoreProvider),
                                                        *ref.watch(userBlockSyncRepositoryProvider),
                                                        *ref.watch(currentUserIdProvider));
    }};

const Provider<QSet<QString>> blockedUserIdsProvider{QStringLiteral("blockedUserIdsProvider"), [](Ref& ref) {
                                                         return ref.watch(userBlockPrefsProvider).state().blocked;
                                                     }};

}  // namespace ostrel
