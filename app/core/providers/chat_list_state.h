#pragma once

// The chat list as the pages see it: the ordered rows plus the user's pinned, hidden, muted,
// deleted and purged chat id sets, and the pure functions the badge and the filters use.
#include "app/core/models/chat.h"
#include "app/core/models/chat_rows.h"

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

/// The rows by id: a view of the index the row list keeps in step with its rows. A later row with
/// the same id wins.
class ChatIndex {
public:
    class const_iterator {
    public:
        const_iterator() = default;
        explicit const_iterator(QHash<QStringView, const Chat*>::const_iterator at) : m_at(at) {}
        const Chat& operator*() const { return **m_at; }
        const Chat* operator->() const { return *m_at; }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.m_at == b.m_at; }

    private:
        QHash<QStringView, const Chat*>::const_iterator m_at;
    };

    ChatIndex() = default;
    explicit ChatIndex(ChatRows rows) : m_rows(std::move(rows)) {}

    bool contains(const QString& id) const { return m_rows.contains(id); }
    const_iterator constFind(const QString& id) const { return const_iterator(m_rows.byId().constFind(QStringView(id))); }
    const_iterator cend() const { return const_iterator(m_rows.byId().cend()); }
    const_iterator constEnd() const { return cend(); }
    Chat value(const QString& id) const {
        const Chat* chat = m_rows.find(id);
        return chat ? *chat : Chat();
    }
    bool isEmpty() const { return m_rows.isEmpty(); }

    /// Derived data: equal whenever the rows it came from are.
    friend bool operator==(const ChatIndex&, const ChatIndex&) { return true; }

private:
    ChatRows m_rows;
};

/// Derived: set when the rows are known to be in sortChats order, so a change that keeps the order
/// need not check the whole list again. Equal whatever it holds.
struct ChatOrderKnown {
    bool ordered = false;
    friend bool operator==(const ChatOrderKnown&, const ChatOrderKnown&) { return true; }
};

struct ChatListState {
    ChatRows items;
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
    explicit ChatListState(ChatRows rows);

    /// Every omitted field is kept, except `error`, which always takes the given value: a change
    /// that passes no error clears it. `nextBefore` cannot be reset to none.
    struct Changes {
        std::optional<ChatRows> items;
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
    /// Through the rows' index.
    std::optional<Chat> row(const QString& chatId) const;
    bool hasRow(const QString& chatId) const { return items.contains(chatId); }

    friend bool operator==(const ChatListState&, const ChatListState&) = default;
};

/// Pinned rows first when any are pinned, then newest last message first. Sorts a copy.
ChatRows sortChats(ChatRows rows, const OrderedIdSet& pinnedIds);
/// Keeps the first row of every id.
ChatRows dedupeChats(const ChatRows& rows);
QStringList chatIds(const QList<Chat>& rows);
/// Whether both lists hold the same ids in the same order.
bool sameOrder(const ChatRows& a, const ChatRows& b);

bool chatPeerBlocked(const Chat& chat, const QSet<QString>& blockedUserIds);
bool chatCountsTowardBadge(const Chat& chat, const OrderedIdSet& hiddenIds, const OrderedIdSet& mutedIds,
                           const QSet<QString>& blockedUserIds);
qint64 unreadBadgeTotal(const ChatListState& state, const QSet<QString>& blockedUserIds);
/// Rows with unread messages that count toward the badge.
int unreadChatCount(const ChatListState& state, const QSet<QString>& blockedUserIds);
QSet<QString> blockedChatIds(const ChatListState& state, const QSet<QString>& blockedUserIds);

}  // namespace ostrel
