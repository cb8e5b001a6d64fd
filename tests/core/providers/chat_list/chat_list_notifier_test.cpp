#include "app/core/services/prefs/shared_preferences_id_set_prefs.h"
#include "app/framework/prefs/preferences.h"
#include "tests/core/providers/chat_list/chat_list_test_support.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace test;

ChatListPage page(QList<Chat> rows, std::optional<QString> next = std::nullopt) { return ChatListPage{std::move(rows), next}; }

TEST_F(ChatListTest, load_seeds_the_page_from_the_database_merges_with_local_rows_and_caches_only_described_rows) {
    const QString me = QStringLiteral("usr_me");
    store({textMessage("m1", "cnv_a", "usr_a", 5000, "newest local"),
           textMessage("m2", "cnv_a", "usr_a", 4000),
           textMessage("m3", "cnv_b", me, 1000, "mine"),
           textMessage("m4", "cnv_c", "usr_c", 2000)});
    Message mention = textMessage("m5", "cnv_c", "usr_c", 2500, "hey");
    mention.mentions = {MentionFragment{me, std::nullopt}};
    store({mention});

    Chat peerless = chatRow("cnv_p", 700);
    peerless.title.clear();
    chats->pages.insert({}, page({chatRow("cnv_a", 10, "usr_a"), chatRow("cnv_b", 3000, "usr_b"), chatRow("cnv_c", 0, "usr_c", "group"),
                                  peerless, chatRow("cnv_a", 1, "usr_dup")},
                                 "cursor-1"));
    ChatListNotifier& list = start();
    // A row only known locally (a placeholder) survives the merge.
    list.ensureChatPresent("cnv_local", false, "Local", QStringLiteral("usr_l"));
    run(list.load());

    EXPECT_FALSE(list.state().loading);
    EXPECT_FALSE(list.state().error);
    EXPECT_TRUE(list.state().hasMore);
    EXPECT_EQ(list.state().nextBefore, QStringLiteral("cursor-1"));
    EXPECT_EQ(chats->requests.front(), (std::pair<QString, int>{QString(), 30}));
    // The local placeholder was stamped "now" (fake time, far in the future of these rows).
    EXPECT_EQ(order(), (QStringList{"cnv_local", "cnv_a", "cnv_c", "cnv_b", "cnv_p"}));

    const Chat a = rowOf("cnv_a");
    EXPECT_EQ(a.unreadCount, 2);
    EXPECT_EQ(a.lastMessageEmittedAt, 5000);
    EXPECT_EQ(a.lastMessagePreview, QStringLiteral("newest local"));
    EXPECT_EQ(a.peer->id, QStringLiteral("usr_a"));  // the first occurrence of a duplicate id wins
    EXPECT_EQ(rowOf("cnv_b").unreadCount, 0);        // own messages are never unread
    EXPECT_EQ(rowOf("cnv_b").lastMessageEmittedAt, 1000);
    EXPECT_TRUE(rowOf("cnv_c").mentionedMe);
    EXPECT_EQ(rowOf("cnv_p").lastMessageEmittedAt, 700);  // no local message: the service's time
    EXPECT_EQ(expired, (QStringList{"usr_a", "usr_b", "usr_c", "usr_dup"}));

    settle();
    // The peerless, untitled row waits for its metadata outside the cache.
    EXPECT_EQ(chatIds(run(cache->loadAll())), (QStringList{"cnv_local", "cnv_a", "cnv_c", "cnv_b"}));
    // The peerless direct row asked the service for its metadata, once.
    EXPECT_TRUE(chats->fetched.contains("cnv_p"));
}

TEST_F(ChatListTest, a_restart_without_the_service_opens_from_the_cache_and_reports_the_failure) {
    store({textMessage("m1", "cnv_a", "usr_a", 5000, "hello")});
    chats->pages.insert({}, page({chatRow("cnv_a", 10, "usr_a"), chatRow("cnv_b", 3000, "usr_b")}));
    run(start().load());
    settle();

    chats->failure = std::make_exception_ptr(AppException(QStringLiteral("offline")));
    ChatListNotifier& again = start();
    EXPECT_EQ(order(), (QStringList{"cnv_a", "cnv_b"}));
    EXPECT_EQ(rowOf("cnv_a").unreadCount, 1);
    EXPECT_EQ(rowOf("cnv_a").lastMessagePreview, QStringLiteral("hello"));

    run(again.load());
    EXPECT_EQ(order(), (QStringList{"cnv_a", "cnv_b"}));
    EXPECT_FALSE(again.state().loading);
    ASSERT_TRUE(again.state().error);
    EXPECT_TRUE(again.state().error->contains("offline"));
}

TEST_F(ChatListTest, a_start_shows_the_newest_and_pinned_cached_rows_first_then_the_rest_with_changes_made_meanwhile) {
    // More cached chats than the first screen holds; the oldest one is pinned.
    const int cachedCount = ChatListNotifier::firstScreenRows + 5;
    const auto idOf = [](int i) { return QStringLiteral("cnv_%1").arg(i, 2, 10, QLatin1Char('0')); };
    QList<Chat> cached;
    for (int i = 0; i < cachedCount; ++i) cached.push_back(chatRow(idOf(i), 100 + i * 10, QStringLiteral("usr_%1").arg(i)));
    run(cache->replaceAll(cached));
    prefs->sets.insert("chat_pinned_ids:usr_me", {idOf(0)});
    store({textMessage("late", idOf(2), "usr_2", 5000, "late hello")});

    notifier = std::make_unique<ChatListNotifier>(Ref(), deps());
    ChatListNotifier& list = *notifier;
    QList<QStringList> published;
    QObject::connect(&list, &NotifierBase::changed, [&] { published.push_back(order()); });
    // Both arrive while the rows after the first screen are still being read.
    auto arriving = list.onIncomingMessage(idOf(2), 5000, "late hello", "usr_2");
    list.removeChat(idOf(3));
    run(std::move(arriving));
    ASSERT_TRUE(spinUntil([&] { return !list.hydrating(); }));

    ASSERT_FALSE(published.isEmpty());
    EXPECT_EQ(published.front().size(), ChatListNotifier::firstScreenRows + 1);
    EXPECT_EQ(published.front().front(), idOf(0));
    QStringList expected{idOf(0), idOf(2)};
    for (int i = cachedCount - 1; i > 3; --i) expected.push_back(idOf(i));
    expected.push_back(idOf(1));
    EXPECT_EQ(order(), expected);
    // The late message found its cached row: no blank placeholder, the database's count.
    const Chat late = rowOf(idOf(2));
    EXPECT_EQ(late.title, QStringLiteral("title cnv_02"));
    EXPECT_EQ(late.unreadCount, 1);
    EXPECT_EQ(late.lastMessagePreview, QStringLiteral("late hello"));
    EXPECT_TRUE(chats->fetched.isEmpty());

    // A restart straight away (the gathered cache writes not yet due) shows the same list.
    const ChatListState before = list.state();
    ChatListNotifier& again = start();
    EXPECT_EQ(order(), expected);
    EXPECT_EQ(again.state().row(idOf(2))->unreadCount, 1);
    EXPECT_EQ(again.state().row(idOf(2))->lastMessagePreview, QStringLiteral("late hello"));
    EXPECT_EQ(again.state().row(idOf(2))->title, before.row(idOf(2))->title);
}

TEST_F(ChatListTest, load_more_appends_older_rows_and_does_nothing_without_a_cursor) {
    chats->pages.insert({}, page({chatRow("cnv_a", 300), chatRow("cnv_b", 200)}, "c1"));
    chats->pages.insert("c1", page({chatRow("cnv_b", 1), chatRow("cnv_c", 100)}, ""));
    ChatListNotifier& list = start();
    run(list.load());
    run(list.loadMore());
    EXPECT_EQ(order(), (QStringList{"cnv_a", "cnv_b", "cnv_c"}));
    EXPECT_EQ(rowOf("cnv_b").lastMessageEmittedAt, 200);  // the current row wins over the older page's
    EXPECT_FALSE(list.state().hasMore);

    run(list.loadMore());
    EXPECT_EQ(chats->requests.size(), 2);
}

// A load reads the database for its page; a message that reaches a row meanwhile (an own send the
// database is still storing, a delete that moved the line back) is newer than those reads.
TEST_F(ChatListTest, a_row_changed_while_a_load_reads_the_database_keeps_the_change) {
    store({textMessage("a1", "cnv_a", "usr_a", 1000, "hello"), textMessage("b1", "cnv_b", "usr_b", 500, "old"),
           textMessage("c1", "cnv_c", "usr_c", 100, "first")});
    chats->pages.insert({}, page({chatRow("cnv_a", 10, "usr_a"), chatRow("cnv_b", 10, "usr_b"), chatRow("cnv_c", 10, "usr_c")}));
    ChatListNotifier& list = start();
    run(list.load());
    ASSERT_EQ(rowOf("cnv_a").lastMessagePreview, QStringLiteral("hello"));

    // The next page renames a chat; a chat nobody touches got a message the list was not told of.
    Chat renamed = chatRow("cnv_a", 10, "usr_a");
    renamed.title = QStringLiteral("renamed");
    chats->pages.insert({}, page({renamed, chatRow("cnv_b", 10, "usr_b"), chatRow("cnv_c", 10, "usr_c")}));
    store({textMessage("c2", "cnv_c", "usr_c", 300, "fresh")});
    chats->hold = true;
    auto loading = list.load();
    // The page is in: the load's database reads are queued, and the rows change before they answer.
    chats->gate.release();
    run(list.onIncomingMessage("cnv_a", 2000, "mine", "usr_me"));
    list.setLastMessage("cnv_b", 400, "earlier");
    ASSERT_EQ(rowOf("cnv_a").lastMessagePreview, QStringLiteral("mine"));
    run(std::move(loading));

    struct Expected {
        const char* chat;
        qint64 at;
        const char* preview;
        qint64 unread;
    };
    for (const Expected& e : {Expected{"cnv_a", 2000, "mine", 1}, Expected{"cnv_b", 400, "earlier", 1},
                              Expected{"cnv_c", 300, "fresh", 2}}) {
        SCOPED_TRACE(e.chat);
        const Chat row = rowOf(QString::fromLatin1(e.chat));
        EXPECT_EQ(row.lastMessageEmittedAt, e.at);
        EXPECT_EQ(row.lastMessagePreview, QString::fromLatin1(e.preview));
        EXPECT_EQ(row.unreadCount, e.unread);
    }
    EXPECT_EQ(rowOf("cnv_a").title, QStringLiteral("renamed"));
    EXPECT_EQ(order(), (QStringList{"cnv_a", "cnv_b", "cnv_c"}));

    // The load's cache write holds the changes too: the next start shows them.
    settle();
    start();
    EXPECT_EQ(rowOf("cnv_a").lastMessagePreview, QStringLiteral("mine"));
    EXPECT_EQ(rowOf("cnv_b").lastMessagePreview, QStringLiteral("earlier"));
}

// A recall recomputes its row from the database; a message that reaches the row while those reads
// run is newer and stays, in the list and in the cache.
TEST_F(ChatListTest, a_row_changed_while_a_recall_reads_the_database_keeps_the_change) {
    store({textMessage("a1", "cnv_a", "usr_a", 1000, "hello")});
    chats->pages.insert({}, page({chatRow("cnv_a", 10, "usr_a")}));
    ChatListNotifier& list = start();
    run(list.load());
    ASSERT_EQ(rowOf("cnv_a").lastMessagePreview, QStringLiteral("hello"));

    auto recomputing = list.recomputeAfterRecall(QStringLiteral("cnv_a"));
    list.setLastMessage(QStringLiteral("cnv_a"), 2000, QStringLiteral("mine"));
    run(std::move(recomputing));
    EXPECT_EQ(rowOf("cnv_a").lastMessagePreview, QStringLiteral("mine"));
    EXPECT_EQ(rowOf("cnv_a").lastMessageEmittedAt, 2000);

    settle();
    start();
    EXPECT_EQ(rowOf("cnv_a").lastMessagePreview, QStringLiteral("mine")) << "the cache was not overwritten either";
}

TEST_F(ChatListTest, incoming_messages_move_rows_and_take_unread_counts_from_the_database) {
    const QString me = QStringLiteral("usr_me");
    chats->pages.insert({}, page({chatRow("cnv_a", 300, "usr_a"), chatRow("cnv_b", 200, "usr_b")}));
    ChatListNotifier& list = start();
    run(list.load());

    // A newer message: the row moves up, the count is the database's (the message is stored first).
    store({textMessage("b1", "cnv_b", "usr_b", 400), textMessage("b2", "cnv_b", "usr_b", 500)});
    run(list.onIncomingMessage("cnv_b", 500, "second", "usr_b"));
    EXPECT_EQ(order(), (QStringList{"cnv_b", "cnv_a"}));
    EXPECT_EQ(rowOf("cnv_b").unreadCount, 2);
    EXPECT_EQ(rowOf("cnv_b").lastMessagePreview, QStringLiteral("second"));

    // An older message refreshes the count but keeps time and preview; an empty preview keeps the old.
    store({textMessage("b0", "cnv_b", "usr_b", 450)});
    run(list.onIncomingMessage("cnv_b", 450, "older", "usr_b"));
    EXPECT_EQ(rowOf("cnv_b").unreadCount, 3);
    EXPECT_EQ(rowOf("cnv_b").lastMessageEmittedAt, 500);
    EXPECT_EQ(rowOf("cnv_b").lastMessagePreview, QStringLiteral("second"));
    run(list.onIncomingMessage("cnv_b", 600, "", "usr_b"));
    EXPECT_EQ(rowOf("cnv_b").lastMessageEmittedAt, 600);
    EXPECT_EQ(rowOf("cnv_b").lastMessagePreview, QStringLiteral("second"));

    // Mentions: "all" counts for everyone but its sender.
    Message all = textMessage("a1", "cnv_a", "usr_a", 700);
    run(list.onIncomingMessage("cnv_a", 0, "", "usr_a", {MentionFragment{QStringLiteral("all"), {}}}));
    EXPECT_FALSE(rowOf("cnv_a").mentionedMe);  // nothing unread in the database: no mention flag
    store({all});
    run(list.onIncomingMessage("cnv_a", 700, "to all", "usr_a", {MentionFragment{QStringLiteral("all"), {}}}));
    EXPECT_TRUE(rowOf("cnv_a").mentionedMe);
    run(list.onIncomingMessage("cnv_b", 800, "mine", me, {MentionFragment{QStringLiteral("all"), {}}}));
    EXPECT_FALSE(rowOf("cnv_b").mentionedMe);

    settle();
    const ChatRows cached = run(cache->loadAll());
    EXPECT_EQ(chatIds(cached), (QStringList{"cnv_b", "cnv_a"}));
    EXPECT_EQ(cached.front().lastMessageEmittedAt, 800);
}

// Times are whole milliseconds: two messages sent or relayed within one tie, and the list shows
// the one that arrived last, as the transcript does; a replay of old messages takes nothing.
TEST_F(ChatListTest, a_live_message_at_the_rows_own_time_takes_the_line_and_a_replayed_one_does_not) {
    chats->pages.insert({}, page({chatRow("cnv_a", 300, "usr_a")}));
    ChatListNotifier& list = start();
    run(list.load());

    run(list.onIncomingMessage("cnv_a", 1000, "first", "usr_a"));
    run(list.onIncomingMessage("cnv_a", 1000, "mine in the same tick", "usr_me"));
    EXPECT_EQ(rowOf("cnv_a").lastMessagePreview, QStringLiteral("mine in the same tick"));
    run(list.onIncomingMessage("cnv_a", 1000, "replayed", "usr_a", {}, std::nullopt, true));
    EXPECT_EQ(rowOf("cnv_a").lastMessagePreview, QStringLiteral("mine in the same tick"));

    QList<IncomingChatMessage> batch;
    for (const char* text : {"third", "fourth"}) {
        IncomingChatMessage m;
        m.chatId = QStringLiteral("cnv_a");
        m.emittedAtMs = 1000;
        m.preview = QString::fromLatin1(text);
        m.senderId = QStringLiteral("usr_a");
        batch.push_back(m);
    }
    run(list.onIncomingMessages(batch));
    EXPECT_EQ(rowOf("cnv_a").lastMessagePreview, QStringLiteral("fourth"));
    EXPECT_EQ(rowOf("cnv_a").lastMessageEmittedAt, 1000);
}

// A new device's first load can come before its catch-up is stored: the page's rows then stand at
// the conversations' own times (which the service moves with each message, and may set a tick
// after it) with nothing to show. The replayed messages arriving next are the rows' lines.
TEST_F(ChatListTest, rows_loaded_before_the_catch_up_was_stored_take_its_replayed_messages_as_their_lines) {
    chats->pages.insert({}, page({chatRow("cnv_a", 1000, "usr_a"), chatRow("cnv_b", 900, "usr_b"), chatRow("cnv_c", 800, "usr_c")}));
    ChatListNotifier& list = start();
    run(list.load());
    ASSERT_TRUE(rowOf("cnv_a").lastMessagePreview.isEmpty()) << "nothing stored here yet";

    const auto replayed = [](const char* chat, qint64 at, const char* preview) {
        IncomingChatMessage m;
        m.chatId = QString::fromLatin1(chat);
        m.emittedAtMs = at;
        m.preview = QString::fromLatin1(preview);
        m.senderId = QStringLiteral("usr_x");
        m.isReplay = true;
        return m;
    };
    // One batch: a message at the conversation's time, one a tick before it, and two older ones
    // of which the newer is the line.
    run(list.onIncomingMessages({replayed("cnv_a", 1000, "at its time"), replayed("cnv_b", 899, "a tick before"),
                                 replayed("cnv_c", 700, "older"), replayed("cnv_c", 750, "newer")}));
    EXPECT_EQ(rowOf("cnv_a").lastMessagePreview, QStringLiteral("at its time"));
    EXPECT_EQ(rowOf("cnv_b").lastMessagePreview, QStringLiteral("a tick before"));
    EXPECT_EQ(rowOf("cnv_c").lastMessagePreview, QStringLiteral("newer"));
    EXPECT_EQ(rowOf("cnv_b").lastMessageEmittedAt, 900) << "the row keeps its place";

    // One by one as well; and once a row has its line, a replay at its time leaves it.
    chats->pages.insert({}, page({chatRow("cnv_a", 1000, "usr_a"), chatRow("cnv_d", 600, "usr_d")}));
    run(list.load());
    run(list.onIncomingMessage("cnv_d", 600, "single", "usr_d", {}, std::nullopt, true));
    EXPECT_EQ(rowOf("cnv_d").lastMessagePreview, QStringLiteral("single"));
    run(list.onIncomingMessage("cnv_d", 600, "again", "usr_d", {}, std::nullopt, true));
    EXPECT_EQ(rowOf("cnv_d").lastMessagePreview, QStringLiteral("single"));
}

// The other order: the catch-up is stored and shown while the first page is on its way.
TEST_F(ChatListTest, a_replayed_message_shown_while_the_first_page_loads_keeps_its_line) {
    chats->pages.insert({}, page({chatRow("cnv_a", 1000, "usr_a")}));
    ChatListNotifier& list = start();
    chats->hold = true;
    auto loading = list.load();
    store({textMessage("a1", "cnv_a", "usr_a", 999)});
    run(list.onIncomingMessage("cnv_a", 999, "hi", "usr_a", {}, std::nullopt, true));
    chats->gate.release();
    run(std::move(loading));
    EXPECT_EQ(rowOf("cnv_a").lastMessagePreview, QStringLiteral("hi"));
    settle();
    EXPECT_EQ(run(cache->loadAll()).front().lastMessagePreview, QStringLiteral("hi"));
}

// A row is looked up through its time and then among the rows that share it: whichever of them
// gets the message, pinned or not, it leads its section and no row is lost or doubled.
TEST_F(ChatListTest, a_message_finds_its_row_among_rows_of_the_same_time_pinned_or_not) {
    const auto idOf = [](int i) { return QStringLiteral("cnv_%1").arg(i, 2, 10, QLatin1Char('0')); };
    QList<Chat> cached;
    for (int i = 0; i < 60; ++i) cached.push_back(chatRow(idOf(i), 1000 + (i / 6) * 10, QStringLiteral("usr_%1").arg(i)));
    run(cache->replaceAll(cached));
    prefs->sets.insert("chat_pinned_ids:usr_me", {idOf(7), idOf(33)});
    ChatListNotifier& list = start();
    ASSERT_EQ(list.state().items.size(), 60);

    qint64 at = 2000;
    const QList<int> targets{59, 33, 30, 35, 0, 7, 31, 33, 5, 34, 30};
    for (qsizetype k = 0; k < targets.size(); ++k) {
        const QString id = idOf(targets[k]);
        SCOPED_TRACE(id.toStdString());
        // The user's own messages and others' (which wait for the database's count) alternate.
        const QString sender = k % 2 == 0 ? QStringLiteral("usr_me") : QStringLiteral("usr_%1").arg(targets[k]);
        run(list.onIncomingMessage(id, ++at, QStringLiteral("hi ") + id, sender));
        const ChatListState& state = list.state();
        EXPECT_EQ(state.items[state.pinnedIds.contains(id) ? 0 : 2].id, id);
        EXPECT_EQ(state.row(id)->lastMessagePreview, QStringLiteral("hi ") + id);
        QSet<QString> listed;
        for (qsizetype i = 0; i < state.items.size(); ++i) {
            listed.insert(state.items[i].id);
            if (i == 0) continue;
            const Chat& above = state.items[i - 1];
            const Chat& below = state.items[i];
            const bool abovePinned = state.pinnedIds.contains(above.id);
            const bool belowPinned = state.pinnedIds.contains(below.id);
            EXPECT_TRUE(abovePinned != belowPinned ? abovePinned : above.lastMessageEmittedAt >= below.lastMessageEmittedAt)
                << "rows " << i - 1 << " and " << i;
        }
        EXPECT_EQ(listed.size(), 60);
        EXPECT_EQ(state.items.size(), 60);
    }
}

TEST_F(ChatListTest, a_batch_of_incoming_messages_changes_the_list_once_as_one_by_one_would) {
    chats->pages.insert({}, page({chatRow("cnv_a", 500, "usr_a"), chatRow("cnv_b", 400, "usr_b"), chatRow("cnv_c", 300, "usr_c"),
                                  chatRow("cnv_d", 200, "usr_d"), chatRow("cnv_e", 100, "usr_e")}));
    ChatListNotifier& list = start();
    run(list.load());
    run(list.togglePin("cnv_e"));
    ASSERT_EQ(order(), (QStringList{"cnv_e", "cnv_a", "cnv_b", "cnv_c", "cnv_d"}));

    Message mention = textMessage("d1", "cnv_d", "usr_d", 700);
    mention.mentions = {MentionFragment{QStringLiteral("usr_me"), {}}};
    store({textMessage("b1", "cnv_b", "usr_b", 450), textMessage("b2", "cnv_b", "usr_b", 600), mention});
    const auto incoming = [](const char* chat, qint64 at, const char* preview, const char* sender,
                             QList<MentionFragment> mentions = {}) {
        IncomingChatMessage m;
        m.chatId = QString::fromLatin1(chat);
        m.emittedAtMs = at;
        m.preview = QString::fromLatin1(preview);
        m.senderId = QString::fromLatin1(sender);
        m.mentions = std::move(mentions);
        return m;
    };
    int changes = 0;
    QObject::connect(&list, &NotifierBase::changed, [&changes] { ++changes; });
    run(list.onIncomingMessages({incoming("cnv_b", 600, "b newest", "usr_b"), incoming("cnv_b", 450, "b older", "usr_b"),
                                 incoming("cnv_d", 700, "for me", "usr_d", mention.mentions),
                                 incoming("cnv_a", 50, "stale", "usr_a"), incoming("cnv_e", 800, "pinned news", "usr_e")}));

    EXPECT_EQ(changes, 1);
    // Pinned first, then the newest; a stale message moves nothing.
    EXPECT_EQ(order(), (QStringList{"cnv_e", "cnv_d", "cnv_b", "cnv_a", "cnv_c"}));
    struct Expected {
        const char* chat;
        qint64 at;
        const char* preview;
        qint64 unread;
        bool mentioned;
    };
    for (const Expected& e : {Expected{"cnv_b", 600, "b newest", 2, false}, Expected{"cnv_d", 700, "for me", 1, true},
                              Expected{"cnv_a", 500, "", 0, false}, Expected{"cnv_e", 800, "pinned news", 0, false}}) {
        SCOPED_TRACE(e.chat);
        const Chat row = rowOf(QString::fromLatin1(e.chat));
        EXPECT_EQ(row.lastMessageEmittedAt, e.at);
        EXPECT_EQ(row.lastMessagePreview, QString::fromLatin1(e.preview));
        EXPECT_EQ(row.unreadCount, e.unread);
        EXPECT_EQ(row.mentionedMe, e.mentioned);
    }

    // The cache follows once the turn is over.
    settle();
    const ChatRows cached = run(cache->loadAll());
    EXPECT_EQ(chatIds(cached).mid(0, 3), (QStringList{"cnv_e", "cnv_d", "cnv_b"}));
    EXPECT_EQ(cached.front().lastMessagePreview, QStringLiteral("pinned news"));
}

TEST_F(ChatListTest, an_unknown_chat_gets_a_placeholder_at_the_top_then_its_metadata) {
    knownUsers.insert("usr_x", SessionPeer{"usr_x", "Xavier", "http://a/x.png", "agent"});
    chats->conversations.insert("cnv_new", chatRow("cnv_new", 50, "usr_x"));
    chats->pages.insert({}, page({chatRow("cnv_a", 900, "usr_a")}));
    ChatListNotifier& list = start();
    run(list.load());

    store({textMessage("n1", "cnv_new", "usr_x", 100)});
    run(list.onIncomingMessage("cnv_new", 100, "first", "usr_x", {}, QStringLiteral("direct")));
    EXPECT_EQ(order(), (QStringList{"cnv_new", "cnv_a"}));  // at index 0 without a sort
    const Chat row = rowOf("cnv_new");
    EXPECT_EQ(row.unreadCount, 1);
    EXPECT_EQ(row.title, QStringLiteral("title cnv_new"));  // refreshed from the service
    EXPECT_EQ(row.lastMessageEmittedAt, 100);
    EXPECT_EQ(row.lastMessagePreview, QStringLiteral("first"));

    // From the user's own other device: no unread, no mention, no peer from the sender.
    run(list.onIncomingMessage("cnv_own", 100, "from my laptop", "usr_me", {MentionFragment{QStringLiteral("all"), {}}}));
    EXPECT_EQ(rowOf("cnv_own").unreadCount, 0);
    EXPECT_FALSE(rowOf("cnv_own").mentionedMe);
    EXPECT_FALSE(rowOf("cnv_own").peer);
}

TEST_F(ChatListTest, a_conversation_gone_on_the_service_is_removed_remembered_and_its_messages_deleted) {
    store({textMessage("g1", "cnv_gone", "usr_g", 10)});
    chats->pages.insert({}, page({chatRow("cnv_gone", 10, "usr_g"), chatRow("cnv_a", 5, "usr_a")}));
    chats->gone.insert("cnv_gone");
    ChatListNotifier& list = start();
    run(list.load());

    run(list.refreshChatMetadata("cnv_gone"));
    settle();
    EXPECT_EQ(order(), QStringList{"cnv_a"});
    EXPECT_TRUE(list.isChatDeleted("cnv_gone"));
    EXPECT_EQ(prefs->sets.value("chat_deleted_ids:usr_me"), QStringList{"cnv_gone"});
    EXPECT_TRUE(run(repo.loadPage("cnv_gone")).isEmpty());
    EXPECT_EQ(chatIds(run(cache->loadAll())), QStringList{"cnv_a"});
    EXPECT_EQ(asksCleared, QStringList{"cnv_gone"});

    // A conversation that shows up again leaves the deleted set.
    chats->gone.clear();
    chats->conversations.insert("cnv_gone", chatRow("cnv_gone", 10, "usr_g"));
    list.ensureChatPresent("cnv_gone");
    run(list.refreshChatMetadata("cnv_gone"));
    EXPECT_FALSE(list.isChatDeleted("cnv_gone"));
}

TEST_F(ChatListTest, the_deleted_set_keeps_at_most_a_thousand_ids_dropping_the_oldest_across_a_restart) {
    // The real preference file, reopened for the second start: the order has to survive the disk.
    const QString file = dir.filePath(QStringLiteral("preferences.json"));
    const auto startOn = [&](const std::shared_ptr<Preferences>& preferences) -> ChatListNotifier& {
        ChatListNotifier::Deps d = deps();
        d.localPrefs = std::make_shared<SharedPreferencesChatLocalPrefs>(preferences);
        return start(std::move(d));
    };
    const QString deletedKey = SharedPreferencesChatLocalPrefs::deletedPrefix + QStringLiteral("usr_me");
    {
        auto preferences = std::make_shared<Preferences>(file, *scheduler);
        ChatListNotifier& list = startOn(preferences);
        for (int i = 0; i <= ChatListNotifier::deletedChatsCap; ++i) run(list.markChatDeleted(QStringLiteral("cnv_%1").arg(i)));
        EXPECT_EQ(list.state().deletedChatIds.size(), ChatListNotifier::deletedChatsCap);
        EXPECT_FALSE(list.isChatDeleted("cnv_0"));
        EXPECT_TRUE(list.isChatDeleted("cnv_1"));
        EXPECT_TRUE(list.isChatDeleted("cnv_1000"));
        settle();
        notifier.reset();
        ASSERT_TRUE(preferences->flush());
    }

    auto reopened = std::make_shared<Preferences>(file, *scheduler);
    ASSERT_EQ(reopened->getStringList(deletedKey)->size(), ChatListNotifier::deletedChatsCap);
    ChatListNotifier& list = startOn(reopened);
    EXPECT_EQ(list.state().deletedChatIds.ids().first(), QStringLiteral("cnv_1")) << "the oldest stays first";
    run(list.markChatDeleted(QStringLiteral("cnv_new")));
    run(list.markChatDeleted(QStringLiteral("cnv_newer")));
    EXPECT_EQ(list.state().deletedChatIds.size(), ChatListNotifier::deletedChatsCap);
    EXPECT_FALSE(list.isChatDeleted("cnv_1"));
    EXPECT_FALSE(list.isChatDeleted("cnv_2"));
    EXPECT_TRUE(list.isChatDeleted("cnv_3"));
    EXPECT_TRUE(list.isChatDeleted("cnv_1000"));
    EXPECT_EQ(list.state().deletedChatIds.ids().last(), QStringLiteral("cnv_newer"));
}

TEST_F(ChatListTest, after_an_offline_replay_touched_rows_take_one_batch_of_database_counts) {
    chats->pages.insert({}, page({chatRow("cnv_a", 10, "usr_a"), chatRow("cnv_b", 20, "usr_b")}));
    ChatListNotifier& list = start();
    run(list.load());

    store({textMessage("a1", "cnv_a", "usr_a", 30), textMessage("a2", "cnv_a", "usr_a", 40)});
    run(list.onIncomingMessage("cnv_a", 30, "one", "usr_a", {}, std::nullopt, true));
    run(list.onIncomingMessage("cnv_a", 40, "two", "usr_a", {}, std::nullopt, true));
    // During the replay counts are not asked for one by one.
    EXPECT_EQ(rowOf("cnv_a").unreadCount, 0);
    EXPECT_EQ(order(), (QStringList{"cnv_a", "cnv_b"}));

    run(list.replayDone());
    EXPECT_EQ(rowOf("cnv_a").unreadCount, 2);
    EXPECT_EQ(rowOf("cnv_b").unreadCount, 0);
}

}  // namespace
}  // namespace ostrel
