#include "tests/core/providers/chat_list/chat_list_test_support.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace test;
using namespace std::chrono_literals;

class ChatListReadsTest : public ChatListTest {
protected:
    ChatListNotifier& listWithUnread() {
        store({textMessage("a1", "cnv_a", "usr_a", 100), textMessage("a2", "cnv_a", "usr_a", 200)});
        chats->pages.insert({}, ChatListPage{{chatRow("cnv_a", 10, "usr_a"), chatRow("cnv_b", 5, "usr_b")}, std::nullopt});
        ChatListNotifier& list = start();
        run(list.load());
        return list;
    }
    /// A new message in the chat, then the user reads it.
    void readNewMessage(ChatListNotifier& list, const QString& id, qint64 at) {
        store({textMessage(id, "cnv_a", "usr_a", at)});
        run(list.markChatRead("cnv_a"));
    }
};

TEST_F(ChatListReadsTest, reads_send_one_leading_frame_and_at_most_one_trailing_frame_per_window) {
    ChatListNotifier& list = listWithUnread();
    ASSERT_EQ(rowOf("cnv_a").unreadCount, 2);

    run(list.markChatRead("cnv_a"));
    EXPECT_EQ(rowOf("cnv_a").unreadCount, 0);
    EXPECT_EQ(run(cursors->readWatermark("cnv_a")), 200);
    EXPECT_EQ(uplink->readTimes("cnv_a"), QList<qint64>{200});
    const Envelope& first = uplink->frames.front();
    EXPECT_EQ(first.version, QStringLiteral("2"));
    EXPECT_EQ(first.emittedAt, scheduler->nowMs());

    // Two more reads inside the window: only the highest goes out, when the window ends.
    scheduler->advance(500ms);
    readNewMessage(list, "a3", 300);
    scheduler->advance(500ms);
    readNewMessage(list, "a4", 400);
    EXPECT_EQ(uplink->readTimes("cnv_a"), QList<qint64>{200});
    scheduler->advance(999ms);
    EXPECT_EQ(uplink->readTimes("cnv_a"), QList<qint64>{200});
    scheduler->advance(1ms);
    EXPECT_EQ(uplink->readTimes("cnv_a"), (QList<qint64>{200, 400}));

    // The trailing send opens no window: the next read goes out at once.
    readNewMessage(list, "a5", 500);
    EXPECT_EQ(uplink->readTimes("cnv_a"), (QList<qint64>{200, 400, 500}));
    // Reading again without anything new sends nothing (the time is not above the last sent).
    scheduler->advance(3s);
    run(list.markChatRead("cnv_a"));
    scheduler->advance(3s);
    EXPECT_EQ(uplink->readTimes("cnv_a"), (QList<qint64>{200, 400, 500}));
}

TEST_F(ChatListReadsTest, offline_reads_clear_the_badge_and_only_a_pending_later_time_goes_out_on_reconnect) {
    ChatListNotifier& list = listWithUnread();
    uplink->connected = false;
    run(list.markChatRead("cnv_a"));
    EXPECT_EQ(rowOf("cnv_a").unreadCount, 0);
    EXPECT_EQ(run(cursors->readWatermark("cnv_a")), 200);
    uplink->connected = true;
    run(list.resyncReadsOnReconnect());
    EXPECT_TRUE(uplink->frames.isEmpty());

    // A window whose trailing send failed keeps its time for the resync.
    readNewMessage(list, "a3", 300);
    readNewMessage(list, "a4", 400);
    uplink->connected = false;
    scheduler->advance(2s);
    EXPECT_EQ(list.pendingReads().value("cnv_a"), 400);
    uplink->connected = true;
    run(list.resyncReadsOnReconnect());
    EXPECT_EQ(uplink->readTimes("cnv_a"), (QList<qint64>{300, 400}));
    EXPECT_TRUE(list.pendingReads().isEmpty());
}

TEST_F(ChatListReadsTest, a_read_on_another_device_raises_the_watermark_and_sends_nothing_back) {
    ChatListNotifier& list = listWithUnread();
    Message mention = textMessage("a3", "cnv_a", "usr_a", 300);
    mention.mentions = {MentionFragment{QStringLiteral("usr_me"), {}}};
    store({mention});
    run(list.onIncomingMessage("cnv_a", 300, "hi", "usr_a", mention.mentions));
    ASSERT_TRUE(rowOf("cnv_a").mentionedMe);

    run(list.applyRemoteRead("cnv_a", 200));
    EXPECT_EQ(rowOf("cnv_a").unreadCount, 1);
    EXPECT_TRUE(rowOf("cnv_a").mentionedMe);
    run(list.applyRemoteRead("cnv_a", 300));
    EXPECT_EQ(rowOf("cnv_a").unreadCount, 0);
    EXPECT_FALSE(rowOf("cnv_a").mentionedMe);
    EXPECT_TRUE(uplink->frames.isEmpty());
}

TEST_F(ChatListReadsTest, mark_all_read_clears_every_row_and_sends_each_chat_once) {
    ChatListNotifier& list = listWithUnread();
    store({textMessage("b1", "cnv_b", "usr_b", 150)});
    run(list.onIncomingMessage("cnv_b", 150, "b", "usr_b"));
    run(list.markAllRead());
    EXPECT_EQ(rowOf("cnv_a").unreadCount, 0);
    EXPECT_EQ(rowOf("cnv_b").unreadCount, 0);
    EXPECT_EQ(uplink->readTimes("cnv_a"), QList<qint64>{200});
    EXPECT_EQ(uplink->readTimes("cnv_b"), QList<qint64>{150});
    EXPECT_EQ(run(cursors->unreadCountFor("cnv_b", "usr_me")), 0);
}

// The dispatcher marks an open chat read before the list hears of the message; a chat the list has
// no row for yet (a group just made and opened, its first message the service's own) comes in read.
TEST_F(ChatListReadsTest, an_open_chat_new_to_the_list_comes_in_read_and_a_closed_one_unread) {
    chats->pages.insert({}, ChatListPage{{}, std::nullopt});
    chats->conversations.insert("cnv_open", chatRow("cnv_open", 0, {}, "group"));
    chats->conversations.insert("cnv_closed", chatRow("cnv_closed", 0, {}, "group"));
    ChatListNotifier& list = start();
    run(list.load());
    ASSERT_TRUE(list.state().items.isEmpty());

    store({textMessage("g1", "cnv_open", "system", 100)});
    run(list.markChatRead("cnv_open"));
    run(list.onIncomingMessage("cnv_open", 100, "Ada created the group", "system", {}, QStringLiteral("group")));
    EXPECT_EQ(rowOf("cnv_open").unreadCount, 0);
    EXPECT_EQ(run(cursors->readWatermark("cnv_open")), 100);
    EXPECT_EQ(uplink->readTimes("cnv_open"), QList<qint64>{100}) << "the other devices hear of the read";

    store({textMessage("h1", "cnv_closed", "system", 200)});
    run(list.onIncomingMessage("cnv_closed", 200, "Bo created the group", "system", {}, QStringLiteral("group")));
    EXPECT_EQ(rowOf("cnv_closed").unreadCount, 1);
    EXPECT_EQ(rowOf("cnv_open").unreadCount, 0);
}

}  // namespace
}  // namespace ostrel
