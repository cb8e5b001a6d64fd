// The pinned, hidden, muted, deleted and purged sets: every change is published first, then
// stored for the user, and (pinned, hidden, muted) sent to the service as a delta. At start the
// stored sets are merged once with the service's copies.
#include "app/core/db/chat_list_cache_repository.h"
#include "app/core/providers/chat_list_log.h"
#include "app/core/providers/chat_list_notifier.h"
#include "app/core/services/prefs/chat_local_prefs.h"
#include "app/features/chat/data/conv_prefs_sync_repository.h"
#include "app/framework/async/fire_and_forget.h"

#include <algorithm>

namespace ostrel {

using chat_list_detail::logFailure;

namespace {

// Awaits a store that the caller has already begun and turns its exception into a log line, so
// callers can carry on after a failed write. Both arguments are held by value and live as long as
// the coroutine.
QCoro::Task<void> storeSet(QCoro::Task<void> write, QString failure) {
    try {
        co_await std::move(write);
    } catch (...) {
        logFailure(failure, std::current_exception());
    }
}

// Sends one delta and logs a failure without undoing the local change. Holding the repository by
// shared pointer keeps it alive until the push ends, even if the notifier is gone by then.
QCoro::Task<void> pushChange(std::shared_ptr<ConvPrefsSyncRepository> sync, QSet<QString> add, QSet<QString> remove) {
    try {
        auto pushing = sync->push(std::move(add), std::move(remove));
        co_await std::move(pushing);
    } catch (...) {
        logFailure(QStringLiteral("[chats] pref sync push failed (local kept): "), std::current_exception());
    }
}

/// Server ids in a stable order, so a merge inserts them the same way every time.
QStringList sortedIds(const QSet<QString>& ids) {
    QStringList list(ids.begin(), ids.end());
    std::sort(list.begin(), list.end());
    return list;
}

}  // namespace

// ---- start ---------------------------------------------------------------------------------

QCoro::Task<void> ChatListNotifier::hydrateLocalPrefs() {
    // Loads the five stored sets, publishes them together, then merges three of them with the
    // service. The user id and the preferences are copied first, so all loads use the same user
    // and touch no member between waits.
    const QString userId = m_deps.userId;
    const std::shared_ptr<ChatLocalPrefs> prefs = m_deps.localPrefs;
    if (userId.isEmpty() || !prefs) co_return;
    const AliveToken alive = aliveToken();
    // Stays raised until the loads and merges have ended, also when they end in an exception.
    ++m_hydrationsRunning;
    try {
        auto pinnedLoad = prefs->loadPinned(userId);
        const OrderedIdSet pinned(co_await std::move(pinnedLoad));
        auto hiddenLoad = prefs->loadHidden(userId);
        const OrderedIdSet hidden(co_await std::move(hiddenLoad));
        auto mutedLoad = prefs->loadMuted(userId);
        const OrderedIdSet muted(co_await std::move(mutedLoad));
        auto deletedLoad = prefs->loadDeleted(userId);
        const OrderedIdSet deleted(co_await std::move(deletedLoad));
        auto purgedLoad = prefs->loadPurged(userId);
        const QStringList storedPurged = co_await std::move(purgedLoad);
        // One test after the five loads is enough, because the code between them uses only local
        // copies.
        if (!alive) co_return;
        OrderedIdSet purged;
        // A purge mark counts only on a hidden chat. With stored purged ids a and b and only b
        // hidden, just b is kept. The two sets are written separately, so storage can hold a mark
        // whose chat has been unhidden.
        for (const QString& id : storedPurged) {
            if (hidden.contains(id)) purged.insert(id);
        }
        // The rows are sorted with the pins just loaded, as the state still holds the earlier
        // ones, and rows and sets change in one update.
        setState(state().copyWith({.items = sortChats(state().items, pinned),
                                   .pinnedIds = pinned,
                                   .hiddenIds = hidden,
                                   .mutedIds = muted,
                                   .deletedChatIds = deleted,
                                   .purgedIds = purged}));
        // The three merges run side by side; each catches its own failure.
        auto pinnedMerge = mergeWithService(SyncedSet::pinned, pinned);
        // QCoro tasks begin running when called, so all three are under way before the first is
        // awaited.
        auto hiddenMerge = mergeWithService(SyncedSet::hidden, hidden);
        auto mutedMerge = mergeWithService(SyncedSet::muted, muted);
        co_await std::move(pinnedMerge);
        co_await std::move(hiddenMerge);
        co_await std::move(mutedMerge);
    } catch (...) {
        logFailure(QStringLiteral("[chats] hydrate local prefs failed: "), std::current_exception());
    }
    // The counter is a member, so it is touched only while the notifier exists.
    if (alive) --m_hydrationsRunning;
}

// Merges three views of a set: the stored one passed in, the service's copy, and the live one,
// which the user may change meanwhile. Say local is a and b, the service has b and c, and the user
// removes b during the fetch. Then a is pushed, b stays out, and the result is a and c.
QCoro::Task<void> ChatListNotifier::mergeWithService(SyncedSet which, OrderedIdSet local) {
    const std::shared_ptr<ConvPrefsSyncRepository> sync = syncFor(which);
    if (!sync) co_return;
    const AliveToken alive = aliveToken();
    const std::shared_ptr<ChatLocalPrefs> prefs = m_deps.localPrefs;
    const QString userId = m_deps.userId;
    // Reads the live state at each call, so a call after a wait sees what the user changed in
    // between.
    const auto currentSet = [this, which]() -> const OrderedIdSet& {
        switch (which) {
        case SyncedSet::pinned:
            return state().pinnedIds;
        case SyncedSet::hidden:
            return state().hiddenIds;
        case SyncedSet::muted:
            break;
        }
        return state().mutedIds;
    };
    try {
        auto fetching = sync->fetch();
        const QSet<QString> server = co_await std::move(fetching);
        if (!alive) co_return;

        // Ids the user took out on this device while the service answered stay out.
        QSet<QString> removedLocally;
        // An id that was in the set at the start but is no longer in the live one was taken out
        // during the fetch. Without this step the service's copy would bring it back.
        for (const QString& id : local) {
            if (!currentSet().contains(id)) removedLocally.insert(id);
        }
        QSet<QString> missingOnServer;
        for (const QString& id : local) {
            if (!server.contains(id) && !removedLocally.contains(id)) missingOnServer.insert(id);
        }
        if (!missingOnServer.isEmpty()) {
            // Only the ids the service lacks are sent. If this push throws, the catch below ends
            // the merge and the service's ids are not taken over in this run.
            auto pushing = sync->push(missingOnServer, {});
            co_await std::move(pushing);
        }
        if (!alive) co_return;

        // Taken after the push, so changes made during that wait are part of the base the
        // service's ids are added to.
        const OrderedIdSet current = currentSet();
        OrderedIdSet merged = current;
        for (const QString& id : sortedIds(server)) merged.insert(id);
        for (const QString& id : removedLocally) merged.remove(id);
        // A hidden chat must not be pinned, so pins from the service are dropped for chats hidden
        // here.
        if (which == SyncedSet::pinned) {
            for (const QString& id : state().hiddenIds) merged.remove(id);
        }
        // With nothing new from the service, both the write and the state update are skipped.
        if (merged == current) co_return;

        switch (which) {
        case SyncedSet::pinned: {
            // Here the store comes before the publish: if it throws, the catch is reached and the
            // published set stays as it was.
            auto storing = prefs->setPinned(userId, merged.ids());
            co_await std::move(storing);
            if (!alive) co_return;
            setState(state().copyWith({.items = sortChats(state().items, merged), .pinnedIds = merged}));
            break;
        }
        case SyncedSet::hidden: {
            // Only ids that become hidden through this merge are handled, as hideChat does for a
            // single chat.
            for (const QString& id : merged) {
                if (!current.contains(id)) clearAsks(id);
            }
            // Hiding a chat also unpins it, so the pins are cut down to chats outside the merged
            // hidden set.
            OrderedIdSet pinned = state().pinnedIds;
            for (const QString& id : merged) pinned.remove(id);
            // Ids are only removed from the copy, so comparing sizes is enough to tell whether it
            // changed.
            const bool pinnedChanged = pinned.size() != state().pinnedIds.size();
            auto storingHidden = prefs->setHidden(userId, merged.ids());
            co_await std::move(storingHidden);
            if (pinnedChanged) {
                auto storingPinned = prefs->setPinned(userId, pinned.ids());
                co_await std::move(storingPinned);
            }
            if (!alive) co_return;
            // The order of the rows depends on the pins, so they are sorted again only when a pin
            // was dropped.
            if (pinnedChanged) {
                setState(state().copyWith(
                    {.items = sortChats(state().items, pinned), .pinnedIds = pinned, .hiddenIds = merged}));
            } else {
                setState(state().copyWith({.hiddenIds = merged}));
            }
            break;
        }
        case SyncedSet::muted: {
            auto storing = prefs->setMuted(userId, merged.ids());
            co_await std::move(storing);
            if (!alive) co_return;
            setState(state().copyWith({.mutedIds = merged}));
            break;
        }
        }
    } catch (...) {
        const QString name = which == SyncedSet::pinned   ? QStringLiteral("pinned")
                             : which == SyncedSet::hidden ? QStringLiteral("hidden")
                                                          : QStringLiteral("muted");
        logFailure(QStringLiteral("[chats] ") + name + QStringLiteral(" sync merge failed (keeping local): "),
                   std::current_exception());
    }
}

// ---- user changes ----------------------------------------------------------------------------

QCoro::Task<void> ChatListNotifier::togglePin(QString chatId) {
    // Flips the pin, sorts and publishes, then stores the whole set and sends the single change.
    // With a pinned, toggling b publishes a and b and sends b as added; toggling b again sends it
    // as removed.
    const AliveToken alive = aliveToken();
    const bool added = !state().pinnedIds.contains(chatId);
    const OrderedIdSet pinned = added ? state().pinnedIds.with(chatId) : state().pinnedIds.without(chatId);
    setState(state().copyWith({.items = sortChats(state().items, pinned), .pinnedIds = pinned}));
    // Without a user or preferences the change still holds in memory and still goes to pushDelta.
    if (!m_deps.userId.isEmpty() && m_deps.localPrefs) {
        auto storing = storeSet(m_deps.localPrefs->setPinned(m_deps.userId, pinned.ids()),
                                QStringLiteral("[chats] persist pinned failed: "));
        co_await std::move(storing);
    }
    // The direction was fixed before the wait, so a second toggle meanwhile does not alter this
    // delta. storeSet swallows a failed write, so the service is told even then.
    if (alive) pushDelta(SyncedSet::pinned, chatId, added);
}

// Works like togglePin, but leaves the rows alone because muting does not affect their order.
QCoro::Task<void> ChatListNotifier::toggleMute(QString chatId) {
    const AliveToken alive = aliveToken();
    const bool added = !state().mutedIds.contains(chatId);
    const OrderedIdSet muted = added ? state().mutedIds.with(chatId) : state().mutedIds.without(chatId);
    setState(state().copyWith({.mutedIds = muted}));
    if (!m_deps.userId.isEmpty() && m_deps.localPrefs) {
        auto storing = storeSet(m_deps.localPrefs->setMuted(m_deps.userId, muted.ids()),
                                QStringLiteral("[chats] persist muted failed: "));
        co_await std::move(storing);
    }
    if (alive) pushDelta(SyncedSet::muted, chatId, added);
}

// Hides the chat and drops its pin in one state update, so no listener sees it both hidden and
// pinned. After the first wait only local copies are used, which is why no alive token is needed.
QCoro::Task<void> ChatListNotifier::hideChat(QString chatId) {
    const bool wasPinned = state().pinnedIds.contains(chatId);
    const OrderedIdSet hidden = state().hiddenIds.with(chatId);
    const OrderedIdSet pinned = wasPinned ? state().pinnedIds.without(chatId) : state().pinnedIds;
    setState(state().copyWith({.pinnedIds = pinned, .hiddenIds = hidden}));
    clearAsks(chatId);
    // Both deltas go out without being awaited, before the local stores, so a slow or failing
    // write does not hold them back.
    pushDelta(SyncedSet::hidden, chatId, true);
    // The service may hold a pin this device never saw; unpin there as well.
    pushDelta(SyncedSet::pinned, chatId, false);
    const std::shared_ptr<ChatLocalPrefs> prefs = m_deps.localPrefs;
    const QString userId = m_deps.userId;
    if (userId.isEmpty() || !prefs) co_return;
    const QString failure = QStringLiteral("[chats] persist hidden failed: ");
    auto storingHidden = storeSet(prefs->setHidden(userId, hidden.ids()), failure);
    co_await std::move(storingHidden);
    // The pinned set is written only if this chat was in it; otherwise the stored copy needs no
    // change.
    if (wasPinned) {
        auto storingPinned = storeSet(prefs->setPinned(userId, pinned.ids()), failure);
        co_await std::move(storingPinned);
    }
}

// Takes the chat out of the hidden set and also clears its purge mark, since that mark has meaning
// only while the chat is hidden. A chat that is not hidden is left alone, with no write and no
// delta.
QCoro::Task<void> ChatListNotifier::unhideChat(QString chatId) {
    if (!state().hiddenIds.contains(chatId)) co_return;
    const bool wasPurged = state().purgedIds.contains(chatId);
    const OrderedIdSet hidden = state().hiddenIds.without(chatId);
    const OrderedIdSet purged = state().purgedIds.without(chatId);
    setState(state().copyWith({.hiddenIds = hidden, .purgedIds = purged}));
    pushDelta(SyncedSet::hidden, chatId, false);
    const std::shared_ptr<ChatLocalPrefs> prefs = m_deps.localPrefs;
    const QString userId = m_deps.userId;
    if (userId.isEmpty() || !prefs) co_return;
    const QString failure = QStringLiteral("[chats] persist unhide failed: ");
    auto storingHidden = storeSet(prefs->setHidden(userId, hidden.ids()), failure);
    co_await std::move(storingHidden);
    if (wasPurged) {
        auto storingPurged = storeSet(prefs->setPurged(userId, purged.ids()), failure);
        co_await std::move(storingPurged);
    }
}

// Removes the deleted mark from the state and then from storage. No delta is sent, because this
// set has no counterpart among the synced ones.
QCoro::Task<void> ChatListNotifier::undeleteChat(QString chatId) {
    if (!state().deletedChatIds.contains(chatId)) co_return;
    setState(state().copyWith({.deletedChatIds = state().deletedChatIds.without(chatId)}));
    const std::shared_ptr<ChatLocalPrefs> prefs = m_deps.localPrefs;
    const QString userId = m_deps.userId;
    if (userId.isEmpty() || !prefs) co_return;
    auto storing = storeSet(prefs->setDeleted(userId, state().deletedChatIds.ids()),
                            QStringLiteral("[chats] persist undelete failed: "));
    co_await std::move(storing);
}

// Accepts only a chat that is hidden and not yet purged, so a repeated call returns false without
// deleting again.
QCoro::Task<bool> ChatListNotifier::purgeChat(QString chatId) {
    if (!state().hiddenIds.contains(chatId) || state().purgedIds.contains(chatId)) co_return false;
    auto purging = purge({chatId});
    co_return (co_await std::move(purging)) > 0;
}

QCoro::Task<int> ChatListNotifier::purgeDeletedChats() {
    auto purging = purge(chatIds(state().deletedChats()));
    co_return co_await std::move(purging);
}

// Deletes the stored messages chat by chat, blanks each row, and marks all ids as purged at the
// end. The rows stay in the list, and the return value is the number of ids given, 0 for an empty
// list.
QCoro::Task<int> ChatListNotifier::purge(QStringList ids) {
    if (ids.isEmpty()) co_return 0;
    const AliveToken alive = aliveToken();
    // Copied so that the loop does not depend on the member across waits. It may be empty, and
    // then only the rows and the marks change.
    const auto deleteMessages = m_deps.deleteChatMessages;
    for (const QString& id : ids) {
        if (deleteMessages) {
            try {
                auto deleting = deleteMessages(id);
                co_await std::move(deleting);
            } catch (...) {
                logFailure(QStringLiteral("[chats] purge deleted chat messages failed (") + id + QStringLiteral("): "),
                           std::current_exception());
            }
        }
        if (!alive) co_return int(ids.size());
        // The row is fetched after the wait so that the copy starts from its present values.
        // Preview, mention mark and unread count are reset; the other fields are carried over.
        if (const std::optional<Chat> row = state().row(id)) {
            const Chat wiped = row->copyWith({.lastMessagePreview = QString(), .mentionedMe = false, .unreadCount = 0});
            replaceRow(wiped);
            noteLiveChange(id);
            cacheUpsert(wiped, QStringLiteral("[chats] cache upsert after purge failed (") + id + QStringLiteral("): "));
        }
    }
    // Read after the loop, so marks set or cleared by other calls during the waits are kept.
    OrderedIdSet purged = state().purgedIds;
    for (const QString& id : ids) purged.insert(id);
    setState(state().copyWith({.purgedIds = purged}));
    persistPurged(QStringLiteral("[chats] persist purged failed: "));
    co_return int(ids.size());
}

// ---- helpers ---------------------------------------------------------------------------------

std::shared_ptr<ConvPrefsSyncRepository> ChatListNotifier::syncFor(SyncedSet which) const {
    // Picks the service repository for a set. The result may be null, so callers test it before
    // use.
    switch (which) {
    case SyncedSet::pinned:
        return m_deps.pinnedSync;
    case SyncedSet::hidden:
        return m_deps.hiddenSync;
    case SyncedSet::muted:
        break;
    }
    return m_deps.mutedSync;
}

// Sends one change to the service without waiting. The id lands in exactly one of the two sets:
// adding x gives add with x and an empty remove, taking it out gives the reverse.
void ChatListNotifier::pushDelta(SyncedSet which, const QString& chatId, bool added) {
    const std::shared_ptr<ConvPrefsSyncRepository> sync = syncFor(which);
    if (!sync || chatId.isEmpty()) return;
    QSet<QString> add;
    QSet<QString> remove;
    (added ? add : remove).insert(chatId);
    fireAndForget(pushChange(sync, std::move(add), std::move(remove)), QStringLiteral("chat_list_pref_push"));
}

// Writes the whole set as it is at the time of the call and returns without waiting; a failure is
// only logged. Does nothing without a user or preferences.
void ChatListNotifier::persistDeleted() {
    const std::shared_ptr<ChatLocalPrefs> prefs = m_deps.localPrefs;
    if (m_deps.userId.isEmpty() || !prefs) return;
    fireAndForget(storeSet(prefs->setDeleted(m_deps.userId, state().deletedChatIds.ids()),
                           QStringLiteral("[chats] persist deleted failed: ")),
                  QStringLiteral("chat_list_persist_deleted"));
}

// Same pattern as persistDeleted, except that the caller supplies the log text so the entry names
// the step that failed.
void ChatListNotifier::persistPurged(const QString& failure) {
    const std::shared_ptr<ChatLocalPrefs> prefs = m_deps.localPrefs;
    if (m_deps.userId.isEmpty() || !prefs) return;
    fireAndForget(storeSet(prefs->setPurged(m_deps.userId, state().purgedIds.ids()), failure),
                  QStringLiteral("chat_list_persist_purged"));
}

}  // namespace ostrel
