/*
 * Treats the chat list as a value: copyWith builds each new ChatListState, and the free functions
 * sort, deduplicate and count its rows without changing the state. The id index and the
 * known-order flag derive from the rows, so copyWith renews or clears them together with the rows.
 * OrderedIdSet pairs a hash set for lookups with a list for age, and its edits touch both. The
 * badge sum and the badge count share one test, so they agree on which chats matter.
 */
#include "app/core/providers/chat_list_state.h"

#include <algorithm>
#include <vector>

namespace ostrel {

// Going through insert() collapses repeats: "a", "b", "a" gives the order a, b.
OrderedIdSet::OrderedIdSet(std::initializer_list<QString> ids) {
    for (const QString& id : ids) insert(id);
}

OrderedIdSet::OrderedIdSet(const QStringList& ids) {
    for (const QString& id : ids) insert(id);
}

bool OrderedIdSet::insert(const QString& id) {
    // A repeated id keeps its first position, so inserting it again does not save it from
    // removeOldest().
    if (m_members.contains(id)) return false;
    m_members.insert(id);
    m_order.push_back(id);
    return true;
}

bool OrderedIdSet::remove(const QString& id) {
    if (!m_members.remove(id)) return false;
    // insert() lets an id into the list once, so taking out one occurrence is enough. This scans
    // the list, unlike the set lookup above.
    m_order.removeOne(id);
    return true;
}

void OrderedIdSet::removeOldest() {
    // takeFirst() needs a non-empty list.
    if (m_order.isEmpty()) return;
    m_members.remove(m_order.takeFirst());
}

OrderedIdSet OrderedIdSet::with(const QString& id) const {
    OrderedIdSet copy = *this;
    copy.insert(id);
    return copy;
}

OrderedIdSet OrderedIdSet::without(const QString& id) const {
    OrderedIdSet copy = *this;
    copy.remove(id);
    return copy;
}

// Here `items` is the member, already filled because it is declared before `itemsById`; swapping
// the two declarations would index an unset list.
ChatListState::ChatListState(ChatRows rows) : items(std::move(rows)), itemsById(items) {}

ChatListState ChatListState::copyWith(Changes changes) const {
    ChatListState next = *this;
    if (changes.items) {
        next.items = std::move(*changes.items);
        // Built from the new state's rows, since `changes.items` has been moved from by now.
        next.itemsById = ChatIndex(next.items);
    }
    // Pinning is part of the sort key, so a new pinned set voids the known order even when the
    // rows stay the same.
    if (changes.items || changes.pinnedIds) next.itemsOrder = {};
    if (changes.loading) next.loading = *changes.loading;
    if (changes.loadingMore) next.loadingMore = *changes.loadingMore;
    if (changes.nextBefore) next.nextBefore = std::move(changes.nextBefore);
    if (changes.hasMore) next.hasMore = *changes.hasMore;
    next.error = std::move(changes.error);
    if (changes.pinnedIds) next.pinnedIds = std::move(*changes.pinnedIds);
    if (changes.hiddenIds) next.hiddenIds = std::move(*changes.hiddenIds);
    if (changes.mutedIds) next.mutedIds = std::move(*changes.mutedIds);
    if (changes.deletedChatIds) next.deletedChatIds = std::move(*changes.deletedChatIds);
    if (changes.purgedIds) next.purgedIds = std::move(*changes.purgedIds);
    return next;
}

// Walks the rows, so a hidden id without a row yields nothing. `deletedChatIds` plays no part
// here.
QList<Chat> ChatListState::deletedChats() const {
    QList<Chat> rows;
    if (hiddenIds.isEmpty()) return rows;
    for (const Chat& chat : items) {
        if (hiddenIds.contains(chat.id) && !purgedIds.contains(chat.id)) rows.push_back(chat);
    }
    return rows;
}

std::optional<Chat> ChatListState::row(const QString& chatId) const {
    const Chat* chat = items.find(chatId);
    return chat ? std::optional<Chat>(*chat) : std::nullopt;
}

// Builds one key per row and checks the order on the way, so a list already in order returns
// before any sorting. Otherwise the keys are sorted and the rows rearranged to match.
ChatRows sortChats(ChatRows rows, const OrderedIdSet& pinnedIds) {
    // Sorting small keys looks every id up in the pinned set once instead of at every comparison;
    // the rows themselves are pointers, moved once each.
    struct Key {
        bool pinned;
        qint64 lastAt;
        qsizetype index;
    };
    std::vector<Key> keys;
    keys.reserve(size_t(rows.size()));
    bool sorted = true;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        keys.push_back({!pinnedIds.isEmpty() && pinnedIds.contains(rows[i].id), rows[i].lastMessageEmittedAt, i});
        if (i > 0) {
            const Key& previous = keys[size_t(i - 1)];
            const Key& current = keys.back();
            // Compares neighbours only, which is enough for a whole list. An unpinned row at 90
            // followed by a pinned one at 10 is out of order; equal keys are not.
            if (current.pinned != previous.pinned ? current.pinned : current.lastAt > previous.lastAt) sorted = false;
        }
    }
    if (sorted) return rows;
    // Stable, so rows with the same pin state and time keep their incoming order and do not swap
    // places between sorts.
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.pinned != b.pinned) return a.pinned;
        return a.lastAt > b.lastAt;
    });
    std::vector<qsizetype> order;
    order.reserve(keys.size());
    // Each entry is the old index of the row that belongs at that position: unpinned rows at times
    // 10, 30, 20 give 1, 2, 0.
    for (const Key& key : keys) order.push_back(key.index);
    rows.pick(order);
    return rows;
}

ChatRows dedupeChats(const ChatRows& rows) {
    // As many distinct ids as rows means no repeats. For ids a, b, a, c the counts are 3 and 4,
    // and the loop below collects the indexes 0, 1, 3.
    if (rows.idCount() == rows.size()) return rows;
    std::vector<qsizetype> firsts;
    firsts.reserve(size_t(rows.idCount()));
    QSet<QString> seen;
    seen.reserve(rows.idCount());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (seen.contains(rows[i].id)) continue;
        seen.insert(rows[i].id);
        firsts.push_back(i);
    }
    ChatRows result = rows;
    result.pick(firsts);
    return result;
}

QStringList chatIds(const QList<Chat>& rows) {
    QStringList ids;
    ids.reserve(rows.size());
    for (const Chat& chat : rows) ids.push_back(chat.id);
    return ids;
}

// Compares ids alone, so rows whose content changed but whose places did not still count as the
// same order.
bool sameOrder(const ChatRows& a, const ChatRows& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id) return false;
    }
    return true;
}

// A chat without a peer is not blocked, whatever the set holds.
bool chatPeerBlocked(const Chat& chat, const QSet<QString>& blockedUserIds) {
    return !blockedUserIds.isEmpty() && chat.peer && blockedUserIds.contains(chat.peer->id);
}

bool chatCountsTowardBadge(const Chat& chat, const OrderedIdSet& hiddenIds, const OrderedIdSet& mutedIds,
                           const QSet<QString>& blockedUserIds) {
    return chat.unreadCount > 0 && !hiddenIds.contains(chat.id) && !mutedIds.contains(chat.id) &&
           !chatPeerBlocked(chat, blockedUserIds);
}

// Adds up messages where unreadChatCount() adds up chats: unread counts 3, 2 (muted) and 5 give 8
// here and 2 there.
qint64 unreadBadgeTotal(const ChatListState& state, const QSet<QString>& blockedUserIds) {
    qint64 total = 0;
    for (const Chat& chat : state.items) {
        if (chatCountsTowardBadge(chat, state.hiddenIds, state.mutedIds, blockedUserIds)) total += chat.unreadCount;
    }
    return total;
}

int unreadChatCount(const ChatListState& state, const QSet<QString>& blockedUserIds) {
    int count = 0;
    for (const Chat& chat : state.items) {
        if (chatCountsTowardBadge(chat, state.hiddenIds, state.mutedIds, blockedUserIds)) ++count;
    }
    return count;
}

// Turns blocked user ids into chat ids. Hidden and muted chats are included, unlike in the badge
// functions.
QSet<QString> blockedChatIds(const ChatListState& state, const QSet<QString>& blockedUserIds) {
    QSet<QString> ids;
    if (blockedUserIds.isEmpty()) return ids;
    for (const Chat& chat : state.items) {
        if (chatPeerBlocked(chat, blockedUserIds)) ids.insert(chat.id);
    }
    return ids;
}

}  // namespace ostrel
