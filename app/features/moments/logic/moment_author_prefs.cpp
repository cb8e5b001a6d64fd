/*
 * Keeps the set of authors whose moments the user hides, and filters the feed by it. A new
 * notifier shows the locally stored ids first, then fetches the service's, pushes what the service
 * lacks and stores both lists merged. Later changes take one path: the state, the local store,
 * then a push nobody waits for. The visible feed and an owner's list of hidden agents are derived
 * by watching that state. The notifier's coroutines check the alive token after a co_await before
 * they touch the notifier again.
 */
#include "app/features/moments/logic/moment_author_prefs.h"

#include "app/core/models/user.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/user_block_prefs_notifier.h"
#include "app/core/providers/user_cache.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/services/prefs/moment_author_prefs.h"
#include "app/core/services/prefs/shared_preferences_id_set_prefs.h"
#include "app/features/moments/data/moment_repository.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"

#include <QDebug>
#include <algorithm>

namespace ostrel {

namespace {

void printMomentPrefsFailure(const QString& what, std::exception_ptr error) {
    // Both texts go in through one arg() call, so a "%2" inside `what` is not taken for a
    // placeholder.
    qDebug().noquote() << QStringLiteral("[moment_prefs] %1: %2").arg(what, describeException(error));
}

// QSet has no defined order, so sorting makes equal sets give equal states. The order is by text,
// not by number: "10" comes before "9".
QStringList sortedMomentAuthorIds(const QSet<QString>& ids) {
    QStringList list(ids.begin(), ids.end());
    list.sort();
    return list;
}

}  // namespace

MomentAuthorPrefsNotifier::MomentAuthorPrefsNotifier(Ref ref, std::shared_ptr<MomentAuthorPrefs> store,
                                                     std::shared_ptr<MomentIgnoreSyncRepository> sync, QString userId)
    : Notifier(std::move(ref)), m_store(std::move(store)), m_sync(std::move(sync)), m_userId(std::move(userId)) {
    // Without a store or a user the state stays empty. hydrate is static and holds its own copies
    // of the pointers and the id, so they outlast the notifier if it goes away during a wait.
    if (m_store && !m_userId.isEmpty())
        fireAndForget(hydrate(this, aliveToken(), m_store, m_sync, m_userId), QStringLiteral("moment prefs"));
}

QCoro::Task<void> MomentAuthorPrefsNotifier::hydrate(MomentAuthorPrefsNotifier* self, AliveToken alive,
                                                     std::shared_ptr<MomentAuthorPrefs> store,
                                                     std::shared_ptr<MomentIgnoreSyncRepository> sync, QString userId) {
    try {
        auto reading = store->loadIgnored(userId);
        const QSet<QString> local = co_await std::move(reading);
        if (!alive) co_return;
        // The local ids are shown before the service is asked, so a slow or failing fetch still
        // leaves them in place.
        self->setState({sortedMomentAuthorIds(local)});
        if (!sync) co_return;
        auto fetching = sync->fetch();
        const QSet<QString> remote = co_await std::move(fetching);
        if (!alive) co_return;
        // What the user showed again while the service answered must not come back with its list.
        const QSet<QString> removedMeanwhile = local - self->state().hiddenSet();
        // Only ids the service lacks go up. With {a, b} stored locally, {b, c} on the service and
        // a shown again during the fetch, the state holds b, removedMeanwhile is {a} and nothing
        // is pushed; the merged list becomes b, c.
        const QSet<QString> toPush = (local - remote) - removedMeanwhile;
        if (!toPush.isEmpty()) {
            auto pushing = sync->push(toPush);
            co_await std::move(pushing);
            if (!alive) co_return;
        }
        // Starts from the present state, not from `local`, so that authors hidden during the waits
        // are kept and the order already shown does not change; the service's extra ids follow,
        // sorted.
        QStringList merged = self->state().hiddenIds;
        for (const QString& id : sortedMomentAuthorIds(remote)) {
            if (!merged.contains(id) && !removedMeanwhile.contains(id)) merged.append(id);
        }
        merged.removeIf([&removedMeanwhile](const QString& id) { return removedMeanwhile.contains(id); });
        // Stored before it is shown: if the write throws, the state keeps the list it had.
        auto storing = store->setIgnored(userId, QSet<QString>(merged.begin(), merged.end()));
        co_await std::move(storing);
        if (!alive) co_return;
        self->setState({merged});
    } catch (...) {
        printMomentPrefsFailure(QStringLiteral("ignore-list sync failed"), std::current_exception());
    }
}

QCoro::Task<void> MomentAuthorPrefsNotifier::setIgnored(QString authorId, bool ignored) {
    if (m_userId.isEmpty() || authorId.isEmpty() || !m_store) co_return;
    QStringList next = state().hiddenIds;
    // Hiding an author twice keeps the first position and adds no second entry.
    if (ignored && !next.contains(authorId)) next.append(authorId);
    if (!ignored) next.removeAll(authorId);
    setState({next});
    const AliveToken alive = aliveToken();
    // Copied before the wait, since the members may be gone once the coroutine resumes.
    const std::shared_ptr<MomentAuthorPrefs> store = m_store;
    const std::shared_ptr<MomentIgnoreSyncRepository> sync = m_sync;
    // The whole set is written, not the one change. A failing write reaches the caller as an
    // exception, and then nothing is pushed.
    auto storing = store->setIgnored(m_userId, QSet<QString>(next.begin(), next.end()));
    co_await std::move(storing);
    if (!alive || !sync) co_return;
    fireAndForget(pushChange(sync, std::move(authorId), ignored), QStringLiteral("moment prefs push"));
}

QCoro::Task<void> MomentAuthorPrefsNotifier::pushChange(std::shared_ptr<MomentIgnoreSyncRepository> sync,
                                                        QString authorId, bool ignored) {
    try {
        const QSet<QString> change{authorId};
        // Sends the single change, not the whole set: showing author 7 again pushes nothing to add
        // and {7} to remove. A hide that fails here stays in the local store, and the next hydrate
        // pushes it because the service lacks it.
        auto pushing = ignored ? sync->push(change, {}) : sync->push({}, change);
        co_await std::move(pushing);
    } catch (...) {
        printMomentPrefsFailure(QStringLiteral("ignore-list push failed"), std::current_exception());
    }
}

QList<MomentItem> visibleMoments(const QList<MomentItem>& list, const QSet<QString>& hidden,
                                 const QSet<QString>& blocked) {
    if (hidden.isEmpty() && blocked.isEmpty()) return list;
    QList<MomentItem> visible;
    visible.reserve(list.size());
    for (const MomentItem& m : list) {
        // Hiding covers an author's moments only, while blocking reaches into comments too. With 1
        // hidden and 2 blocked, a moment by 3 keeps the comments of 1 and loses those of 2.
        if (hidden.contains(m.authorId) || blocked.contains(m.authorId)) continue;
        visible.append(withoutBlockedComments(m, blocked));
    }
    return visible;
}

MomentItem withoutBlockedComments(const MomentItem& moment, const QSet<QString>& blocked) {
    if (blocked.isEmpty()) return moment;
    QList<CommentItem> kept;
    kept.reserve(moment.comments.size());
    for (const CommentItem& c : moment.comments) {
        if (!blocked.contains(c.authorId)) kept.append(c);
    }
    if (kept.size() == moment.comments.size()) return moment;
    // The feed and its cache were read before a block, or on a device that learnt of it later:
    // the count follows what is left, so the pill never promises comments that are not shown.
    const int dropped = int(moment.comments.size() - kept.size());
    // Subtracts what was dropped instead of taking the size of the list, as the count is a number
    // of its own: a count of 5 with one of three held comments dropped becomes 4, not 2. `dropped`
    // has to be computed before `kept` is moved from.
    return moment.copyWith({.commentCount = std::max(0, moment.commentCount - dropped), .comments = std::move(kept)});
}

const Provider<std::shared_ptr<MomentAuthorPrefs>> momentAuthorPrefsStoreProvider{
    QStringLiteral("momentAuthorPrefsStoreProvider"), [](Ref& ref) -> std::shared_ptr<MomentAuthorPrefs> {
        std::shared_ptr<Preferences> preferences = *ref.watch(preferencesStoreProvider);
        // Null until there are preferences; the notifier built with a null store neither reads nor
        // writes.
        if (!preferences) return nullptr;
        return std::make_shared<SharedPreferencesMomentAuthorPrefs>(std::move(preferences));
    }};

const NotifierProvider<MomentAuthorPrefsNotifier> momentAuthorPrefsProvider{
    QStringLiteral("momentAuthorPrefsProvider"), [](Ref& ref) {
        const QString userId = *ref.watch(currentUserIdProvider);
        // The sync client is not even watched while nobody is signed in.
        std::shared_ptr<MomentIgnoreSyncRepository> sync =
            userId.isEmpty() ? nullptr : *ref.watch(momentIgnoreSyncRepositoryProvider);
        return std::make_unique<MomentAuthorPrefsNotifier>(ref, *ref.watch(momentAuthorPrefsStoreProvider),
                                                           std::move(sync), userId);
    }};

const Provider<MomentFeedState> visibleMomentFeedProvider{
    QStringLiteral("visibleMomentFeedProvider"), [](Ref& ref) {
        const MomentFeedState& source = ref.watch(momentFeedProvider).state();
        const QSet<QString> hidden = ref.watch(momentAuthorPrefsProvider).state().hiddenSet();
        const QSet<QString> blocked = *ref.watch(blockedUserIdsProvider);
        const auto list = source.valueOrNull();
        // With nothing to filter, or no list yet, the source passes through with its loading or
        // error state intact.
        if ((hidden.isEmpty() && blocked.isEmpty()) || !list) return source;
        // data() starts a plain value, so the error and the reloading mark of the source are put
        // back afterwards; otherwise a failed refresh would look like a success here.
        MomentFeedState visible = MomentFeedState::data(visibleMoments(*list, hidden, blocked));
        if (source.hasError()) visible = visible.failed(source.error());
        return source.isLoading() ? visible.reloading() : visible;
    }};

namespace {

QCoro::Task<QStringList> fetchOwnerHiddenAgents(Ref ref, QString ownerId) {
    QStringList taken;
    if (ownerId.isEmpty()) co_return taken;
    // Both watches come before the first co_await, and the ids are copied, so the loops below work
    // on one fixed list.
    const QStringList hidden = ref.watch(momentAuthorPrefsProvider).state().hiddenIds;
    const std::shared_ptr<UserCache> users = *ref.watch(userCacheProvider);
    QStringList unknown;
    for (const QString& id : hidden) {
        if (id.isEmpty() || id == ownerId) continue;
        // A cached profile answers without a request. With a and b hidden and only b cached, b is
        // taken first and a after its fetch.
        const std::optional<UserProfile> known = users ? users->peekProfile(id) : std::nullopt;
        if (!known) {
            unknown.append(id);
        } else if (known->isAgent() && known->ownerId == ownerId) {
            taken.append(id);
        }
    }
    // Looked up one after another, each in its own try: a profile that cannot be fetched is logged
    // and left out, and the rest still count.
    for (const QString& id : unknown) {
        try {
            auto fetching = ref.future(userProfileProvider(id));
            const UserProfile profile = co_await std::move(fetching);
            if (profile.isAgent() && profile.ownerId == ownerId) taken.append(id);
        } catch (...) {
            printMomentPrefsFailure(QStringLiteral("hidden agent lookup failed"), std::current_exception());
        }
    }
    co_return taken;
}

}  // namespace

const FutureProviderFamily<QStringList, QString> ownerHiddenMomentAgentsProvider{
    QStringLiteral("ownerHiddenMomentAgentsProvider"), fetchOwnerHiddenAgents, ProviderOptions{.autoDispose = true}};

}  // namespace ostrel
