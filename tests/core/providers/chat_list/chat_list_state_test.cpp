/*
 * Checks the value types under the chat list without a notifier, a database or an event loop: the
 * row order, the copy rules of ChatListState, the unread totals derived from it and the insertion
 * order of OrderedIdSet. Rows come from chatRow(), so a test sets just the id, time and peer it
 * depends on.
 */
#include "app/core/providers/chat_list_state.h"
#include "tests/core/providers/chat_list/chat_list_test_support.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace test;

TEST(ChatListOrder, pinned_rows_come_first_then_newest_last_message_first) {
    // Without pins the times 300, 200, 100 and 50 give b, c, a, d.
    const QList<Chat> rows{chatRow("a", 100), chatRow("b", 300), chatRow("c", 200), chatRow("d", 50)};
    struct Case {
        OrderedIdSet pinned;
        QStringList expected;
    };
    const QList<Case> cases{
        {{}, {"b", "c", "a", "d"}},
        {{"d"}, {"d", "b", "c", "a"}},
        {{"a", "d"}, {"a", "d", "b", "c"}},
        // A pin of a chat that is not listed changes nothing for the others.
        {{"zzz"}, {"b", "c", "a", "d"}},
    };
    // With a and d pinned, the pins are ordered by time among themselves, a at 100 before d at 50,
    // and the rest follows as b, c.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pinned.ids().join(',').toStdString());
        EXPECT_EQ(chatIds(sortChats(rows, c.pinned)), c.expected);
    }
}

TEST(ChatListStateValue, copy_clears_the_error_unless_given_and_keeps_the_cursor_and_the_index_in_step) {
    ChatListState state = ChatListState().copyWith(
        {.items = QList<Chat>{chatRow("a", 1), chatRow("a", 2)}, .nextBefore = QStringLiteral("cur"), .error = QStringLiteral("boom")});
    EXPECT_EQ(state.error, QStringLiteral("boom"));
    // A later row with the same id wins in the index.
    EXPECT_EQ(state.itemsById.value("a").lastMessageEmittedAt, 2);

    // A field left out of the copy keeps its value, except the error, which is reset.
    state = state.copyWith({.loading = true});
    EXPECT_FALSE(state.error);
    EXPECT_EQ(state.nextBefore, QStringLiteral("cur"));
    EXPECT_EQ(state.items.size(), 2);

    // An empty list that is given differs from one left out: it replaces the rows, and the index
    // is rebuilt to match.
    state = state.copyWith({.items = QList<Chat>{}});
    EXPECT_TRUE(state.itemsById.isEmpty());
}

TEST(ChatListBadge, only_unread_rows_that_are_visible_unmuted_and_not_blocked_count) {
    auto unread = [](const QString& id, qint64 count, const QString& peer = {}) {
        return chatRow(id, 1, peer).copyWith({.unreadCount = count});
    };
    // The counts differ from row to row, so a row wrongly let in shows in the total: the muted one
    // would turn 5 into 12.
    ChatListState state(QList<Chat>{unread("plain", 3), unread("hidden", 5), unread("muted", 7), unread("blocked", 11, "usr_bad"),
                                    unread("read", 0), unread("group", 2, {})});
    state = state.copyWith({.hiddenIds = OrderedIdSet{"hidden"}, .mutedIds = OrderedIdSet{"muted"}});
    const QSet<QString> blocked{"usr_bad"};

    EXPECT_EQ(unreadBadgeTotal(state, blocked), 3 + 2);
    EXPECT_EQ(unreadChatCount(state, blocked), 2);
    EXPECT_EQ(blockedChatIds(state, blocked), QSet<QString>{"blocked"});
    // Without a block list the blocked peer's chat counts again.
    EXPECT_EQ(unreadBadgeTotal(state, {}), 3 + 2 + 11);
    EXPECT_TRUE(blockedChatIds(state, {}).isEmpty());
}

TEST(ChatListStateValue, deleted_chats_are_the_hidden_rows_not_yet_purged_in_list_order) {
    ChatListState state(QList<Chat>{chatRow("a", 3), chatRow("b", 2), chatRow("c", 1)});
    // The hidden set is given as c, a, b, yet the result follows the rows: a, then c, with b left
    // out as purged.
    state = state.copyWith({.hiddenIds = OrderedIdSet{"c", "a", "b"}, .purgedIds = OrderedIdSet{"b"}});
    EXPECT_EQ(chatIds(state.deletedChats()), (QStringList{"a", "c"}));
}

TEST(OrderedIdSetValue, removing_the_oldest_follows_insertion_order) {
    OrderedIdSet set{"x", "y"};
    set.insert("z");
    // Inserting x again does not move it to the end, so it is still the oldest and the one
    // removed.
    set.insert("x");
    set.removeOldest();
    EXPECT_EQ(set.ids(), (QStringList{"y", "z"}));
    // Equality ignores the order; tests that care about it compare ids().
    EXPECT_EQ(set, (OrderedIdSet{"z", "y"}));
}

}  // namespace
}  // namespace ostrel
