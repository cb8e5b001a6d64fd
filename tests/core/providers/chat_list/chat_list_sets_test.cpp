/*
 * Exercises the pinned, hidden, muted and purged id sets of a ChatListNotifier in the places they
 * live: the notifier's state, the per-user preference lists and the fake service copies. Each test
 * seeds the fakes, drives the notifier through run(), then compares those places. Preference
 * writes and service pushes are not awaited by the call that causes them, so settle() has to come
 * before a check on stored() or on pushes. The sets also depend on one another: hiding removes a
 * pin, and unhiding removes a purge mark.
 */
#include "tests/core/providers/chat_list/chat_list_test_support.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace test;

using Push = std::pair<QSet<QString>, QSet<QString>>;

class ChatListSetsTest : public ChatListTest {
protected:
    // The page must be in place before start() and load(), which ask for it under the empty
    // cursor. The times 300, 200 and 100 give the unpinned order cnv_a, cnv_b, cnv_c.
    ChatListNotifier& listed(ChatListNotifier::Deps d) {
        chats->pages.insert({}, ChatListPage{{chatRow("cnv_a", 300, "usr_a"), chatRow("cnv_b", 200, "usr_b"), chatRow("cnv_c", 100, "usr_c")},
                                             std::nullopt});
        ChatListNotifier& list = start(std::move(d));
        run(list.load());
        return list;
    }
    ChatListNotifier& listed() { return listed(deps()); }
    // The key is a prefix that ends in a colon, so "chat_pinned_ids:" reads
    // "chat_pinned_ids:usr_me". A key that was never written gives an empty list too.
    QStringList stored(const QString& key) const { return prefs->sets.value(key + QStringLiteral("usr_me")); }
};

TEST_F(ChatListSetsTest, the_start_merge_unites_device_and_service_keeps_local_removals_and_lets_hidden_beat_pinned) {
    prefs->sets.insert("chat_pinned_ids:usr_me", {"cnv_local_pin", "cnv_unpinned_meanwhile"});
    prefs->sets.insert("chat_hidden_ids:usr_me", {"cnv_h"});
    prefs->sets.insert("chat_muted_ids:usr_me", {"cnv_m"});
    prefs->sets.insert("chat_purged_ids:usr_me", {"cnv_h", "cnv_not_hidden"});
    pinnedSync->remote = {"cnv_server_pin", "cnv_h2"};
    hiddenSync->remote = {"cnv_h2"};
    mutedSync->remote = {"cnv_server_mute"};
    // Holding the pinned fetch keeps the merge open, so the unpin below falls between the reading
    // of the stored sets and the service's answer.
    pinnedSync->hold = true;

    // Built directly because start() waits for hydration to end, which cannot happen while the
    // gate is held.
    notifier = std::make_unique<ChatListNotifier>(Ref(), deps());
    ChatListNotifier& list = *notifier;
    // The stored purge mark of a chat that is not hidden is dropped at once.
    EXPECT_EQ(list.state().purgedIds, OrderedIdSet{"cnv_h"});
    // The user unpins while the service is asked.
    run(list.togglePin("cnv_unpinned_meanwhile"));
    pinnedSync->gate.release();
    ASSERT_TRUE(spinUntil([&] { return !list.hydrating(); }));
    // Hydration being over does not mean that the pushes and preference writes it set off are
    // done.
    settle();

    // The device pins lose cnv_unpinned_meanwhile, the service adds cnv_server_pin, and its cnv_h2
    // drops out because the service also lists that chat as hidden.
    EXPECT_EQ(list.state().pinnedIds, (OrderedIdSet{"cnv_local_pin", "cnv_server_pin"}));
    EXPECT_EQ(list.state().hiddenIds, (OrderedIdSet{"cnv_h", "cnv_h2"}));
    EXPECT_EQ(list.state().mutedIds, (OrderedIdSet{"cnv_m", "cnv_server_mute"}));
    EXPECT_EQ(stored("chat_pinned_ids:"), (QStringList{"cnv_local_pin", "cnv_server_pin"}));
    EXPECT_EQ(stored("chat_hidden_ids:"), (QStringList{"cnv_h", "cnv_h2"}));
    // What the service lacked was pushed as additions; the local unpin never was pushed back.
    EXPECT_TRUE(pinnedSync->remote.contains("cnv_local_pin"));
    EXPECT_FALSE(pinnedSync->remote.contains("cnv_unpinned_meanwhile"));
    EXPECT_TRUE(hiddenSync->remote.contains("cnv_h"));
    EXPECT_TRUE(mutedSync->remote.contains("cnv_m"));
    // The newly hidden chat's open asks went away with it.
    EXPECT_TRUE(asksCleared.contains("cnv_h2"));
}

TEST_F(ChatListSetsTest, hiding_a_pinned_chat_unpins_it_and_pushes_both_deltas_and_a_live_message_unhides_it) {
    ChatListNotifier& list = listed();
    // cnv_c is the oldest row, so its move to the front can only come from the pin.
    run(list.togglePin("cnv_c"));
    EXPECT_EQ(order(), (QStringList{"cnv_c", "cnv_a", "cnv_b"}));
    settle();
    EXPECT_EQ(pinnedSync->pushes.back(), (Push{{"cnv_c"}, {}}));

    run(list.hideChat("cnv_c"));
    settle();
    EXPECT_FALSE(list.state().pinnedIds.contains("cnv_c"));
    EXPECT_TRUE(list.state().hiddenIds.contains("cnv_c"));
    EXPECT_TRUE(list.state().itemsById.contains("cnv_c"));  // the row stays; the pages leave it out
    EXPECT_EQ(hiddenSync->pushes.back(), (Push{{"cnv_c"}, {}}));
    // Hiding sends two separate deltas: an addition to the hidden set and a removal from the
    // pinned set.
    EXPECT_EQ(pinnedSync->pushes.back(), (Push{{}, {"cnv_c"}}));
    EXPECT_EQ(stored("chat_hidden_ids:"), QStringList{"cnv_c"});
    EXPECT_TRUE(stored("chat_pinned_ids:").isEmpty());
    EXPECT_EQ(chatIds(list.state().deletedChats()), QStringList{"cnv_c"});

    // A replayed message leaves it hidden; a live one brings it back, unpinned.
    run(list.onIncomingMessage("cnv_c", 400, "old news", "usr_c", {}, std::nullopt, true));
    settle();
    EXPECT_TRUE(list.state().hiddenIds.contains("cnv_c"));
    run(list.onIncomingMessage("cnv_c", 500, "news", "usr_c"));
    settle();
    EXPECT_FALSE(list.state().hiddenIds.contains("cnv_c"));
    EXPECT_FALSE(list.state().pinnedIds.contains("cnv_c"));
    EXPECT_EQ(hiddenSync->pushes.back(), (Push{{}, {"cnv_c"}}));
}

TEST_F(ChatListSetsTest, purging_wipes_only_hidden_unpurged_chats_and_keeps_their_place) {
    store({textMessage("b1", "cnv_b", "usr_b", 250, "secret"), textMessage("c1", "cnv_c", "usr_c", 150)});
    ChatListNotifier& list = listed();
    const QStringList before = order();

    // A refused purge returns false and must leave the messages alone, hence the page that still
    // holds one message.
    EXPECT_FALSE(run(list.purgeChat("cnv_b")));  // not hidden
    EXPECT_EQ(run(repo.loadPage("cnv_b")).size(), 1);

    run(list.hideChat("cnv_b"));
    run(list.hideChat("cnv_c"));
    EXPECT_TRUE(run(list.purgeChat("cnv_b")));
    EXPECT_FALSE(run(list.purgeChat("cnv_b")));  // already purged
    EXPECT_TRUE(run(repo.loadPage("cnv_b")).isEmpty());
    const Chat b = rowOf("cnv_b");
    EXPECT_EQ(b.unreadCount, 0);
    EXPECT_TRUE(b.lastMessagePreview.isEmpty());
    // The purge empties the preview and the count but keeps the time of the wiped message, 250.
    // The row therefore still sorts below cnv_a at 300.
    EXPECT_EQ(b.lastMessageEmittedAt, 250);
    EXPECT_EQ(order(), before);
    EXPECT_EQ(chatIds(list.state().deletedChats()), QStringList{"cnv_c"});

    // The count is 1 because cnv_a is not hidden and cnv_b is already purged, which leaves cnv_c.
    EXPECT_EQ(run(list.purgeDeletedChats()), 1);
    EXPECT_TRUE(list.state().deletedChats().isEmpty());
    settle();
    EXPECT_EQ(stored("chat_purged_ids:"), (QStringList{"cnv_b", "cnv_c"}));

    // Unhiding drops the purge mark.
    run(list.unhideChat("cnv_b"));
    EXPECT_FALSE(list.state().purgedIds.contains("cnv_b"));
    EXPECT_EQ(stored("chat_purged_ids:"), QStringList{"cnv_c"});
}

TEST_F(ChatListSetsTest, without_a_user_the_toggles_change_the_state_and_push_deltas_but_store_nothing) {
    // A null user id leaves no per-user key to store under, while the service sets are still
    // reached.
    ChatListNotifier& list = listed(deps(QString()));
    run(list.toggleMute("cnv_a"));
    run(list.togglePin("cnv_b"));
    settle();
    EXPECT_TRUE(list.isChatMuted("cnv_a"));
    EXPECT_TRUE(list.state().pinnedIds.contains("cnv_b"));
    EXPECT_TRUE(prefs->sets.isEmpty());
    EXPECT_EQ(mutedSync->pushes, (QList<Push>{{{"cnv_a"}, {}}}));
    // No user: no start-up merge either.
    EXPECT_TRUE(pinnedSync->pushes.size() == 1);

    run(list.toggleMute("cnv_a"));
    settle();
    EXPECT_FALSE(list.isChatMuted("cnv_a"));
    EXPECT_EQ(mutedSync->pushes.back(), (Push{{}, {"cnv_a"}}));
}

}  // namespace
}  // namespace ostrel
