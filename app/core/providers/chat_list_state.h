#pragma once

// The chat list as the pages see it: the ordered rows plus the user's pinned, hidden, muted,
// deleted and purged chat id sets, and the pure functions the badge and the filters use.
#include "app/core/models/chat.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace ostrel {

/// A set of chat ids that remembers insertion order, so a capped set can drop its oldest id.
class OrderedIdSet {
public:
    OrderedIdSet() = default;
    OrderedIdSet(std::initializer_list<QString> ids);
    explicit OrderedIdSet(const QStringList& ids);

    bool contains(const QString& id) const { return m_members.contains(id); }
    qsizetype size() const { return m_order.size(); }
    bool isEmpty() const { return m_order.isEmpty(); }
    const QStringList& ids() const { return m_order; }
    QSet<QString> toSet() const { return m_members; }

    /// False when the id was already there.
    bool insert(const QString& id);
    bool remove(const QString& id);
    void removeOldest();

    OrderedIdSet with(const QString& id) const;
    OrderedIdSet without(const QString& id) const;

    /// Same members, whatever the order.
    friend bool operator==(const OrderedIdSet& a, const OrderedIdSet& b) { return a.m_members == b.m_members; }

    QStringList::const_iterator begin() const { return m_order.cbegin(); }
    QStringList::const_iterator end() const { return m_order.cend(); }

private:
    QStringList m_order;
    QSet<QString> m_members;
};

/// The rows by id, derived from a row list and built only when first asked: the list changes with
/// every incoming message, and most states are never looked up by id. A later row with the same id
/// wins. Copies share the built map.
class ChatIndex {
public:
    using const_iterator = QHash<QString, Chat>::const_iterator;

    ChatIndex() = default;
    explicit ChatIndex(QList<Chat> rows);

    bool contains(const QString& id) const { return map().contains(id); }
    const_iterator constFind(const QString& id) const { return map().constFind(id); }
    const_iterator cend() const { return map().cend(); }
    const_iterator constEnd() const { return map().constEnd(); }
    Chat value(const QString& id) const { return map().value(id); }
    bool isEmpty() const { return map().isEmpty(); }
    qsizetype size() const { return map().size(); }
    const QHash<QString, Chat>& map() const;

    /// Derived data: equal whenever the rows it came from are.
    friend bool operator==(const ChatIndex&, const ChatIndex&) { return true; }

private:
    struct Lazy;
    std::shared_ptr<Lazy> m_lazy;
};

/// Derived: set when the rows are known to be in sortChats order, so a change that keeps the order
/// need not check the whole list again. Equal whatever it holds.
struct ChatOrderKnown {
    bool ordered = false;
    friend bool operator==(const ChatOrderKnown&, const ChatOrderKnown&) { return true; }
};

struct ChatListState {
    QList<Chat> items;
    /// Derived from `items`.
    ChatIndex itemsById;
    /// Derived from `items` and `pinnedIds`; cleared whenever either is replaced.
    ChatOrderKnown itemsOrder;
    bool loading = false;
    bool loadingMore = false;
    std::optional<QString> nextBefore;
    bool hasMore = false;
    std::optional<QString> error;
    OrderedIdSet pinnedIds;
    OrderedIdSet hiddenIds;
    OrderedIdSet mutedIds;
    OrderedIdSet deletedChatIds;
    OrderedIdSet purgedIds;

    ChatListState() = default;
    explicit ChatListState(QList<Chat> rows);

    /// Every omitted field is kept, except `error`, which always takes the given value: a change
    /// that passes no error clears it. `nextBefore` cannot be reset to none.
    struct Changes {
        std::optional<QList<Chat>> items;
        std::optional<bool> loading;
        std::optional<bool> loadingMore;
        std::optional<QString> nextBefore;
        std::optional<bool> hasMore;
        std::optional<QString> error;
        std::optional<OrderedIdSet> pinnedIds;
        std::optional<OrderedIdSet> hiddenIds;
        std::optional<OrderedIdSet> mutedIds;
        std::optional<OrderedIdSet> deletedChatIds;
        std::optional<OrderedIdSet> purgedIds;
    };
    ChatListState copyWith(Changes changes) const;

    /// The rows offered as "deleted chats": hidden and not purged, in list order.
    QList<Chat> deletedChats() const;
    /// A scan, not the index: cheaper for the one lookup a change needs.
    std::optional<Chat> row(const QString& chatId) const;
    bool hasRow(const QString& chatId) const;

    friend bool operator==(const ChatListState&, const ChatListState&) = default;
};

/// Pinned rows first when any are pinned, then newest last message first. Sorts a copy.
QList<Chat> sortChats(QList<Chat> rows, const OrderedIdSet& pinnedIds);
/// Keeps the first row of every id.
QList<Chat> dedupeChats(const QList<Chat>& rows);
QStringList chatIds(const QList<Chat>& rows);
/// Whether both lists hold the same ids in the same order.
bool sameOrder(const QList<Chat>& a, const QList<Chat>& b);

bool chatPeerBlocked(const Chat& chat, const QSet<QString>& blockedUserIds);
bool chatCountsTowardBadge(const Chat& chat, const OrderedIdSet& hiddenIds, const OrderedIdSet& mutedIds,
                           const QSet<QString>& blockedUserIds);
qint64 unreadBadgeTotal(const ChatListState& state, const QSet<QString>& blockedUserIds);
/// Rows with unread messages that count toward the badge.
int unreadChatCount(const ChatListState& state, const QSet<QString>& blockedUserIds);
QSet<QString> blockedChatIds(const ChatListState& state, const QSet<QString>& blockedUserIds);

}  // namespace ostrel
