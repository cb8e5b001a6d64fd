/*
 * Checks how a timeline's list is built and kept in order: normalising and merging in memory,
 * seeding from the newest database page, paging back, and removing or replacing messages. The
 * first two tests work on MessageState alone, and the rest store rows through the fixture, open a
 * notifier and compare the ids it shows. Pages hold 50 messages, so the row counts are picked to
 * put certain messages on, before or across a page boundary. Rows go in before open(), because
 * opening waits until the first page has been read.
 */
#include "app/core/db/reaction_repository.h"
#include "app/core/db/recall_notice_repository.h"
#include "app/core/db/recall_tombstone_repository.h"
#include "app/core/services/history_sync/history_sync_receiver.h"
#include "app/framework/time/clock.h"
#include "app/features/chat/logic/recall_notice_row.h"
#include "tests/features/chat/logic/timeline/timeline_test_support.h"

#include <random>

namespace ostrel {
namespace {

using namespace test;

TEST(MessageStateTest, normalising_keeps_the_later_copy_of_an_id_and_orders_by_time_then_id) {
    struct Case {
        const char* name;
        QList<Message> input;
        QStringList ids;
        QStringList texts;
    };
    // An unacknowledged bubble has no id yet. The same one is listed twice below to show that an
    // empty id is not treated as a duplicate.
    Message optimistic = storedText("", 5, kMe, "draft");
    // In the first case both copies of b have time 2, so list position alone decides and "new"
    // wins. In the second, m2 at time 6 comes before m1 and m3, which tie at 7 and are ordered by
    // id.
    const QList<Case> cases = {
        {"later copy wins wherever it sits",
         {storedText("b", 2, "u", "old"), storedText("a", 1), storedText("b", 2, "u", "new")},
         {"a", "b"},
         {"hi", "new"}},
        {"equal times fall back to the id",
         {storedText("m3", 7), storedText("m1", 7), storedText("m2", 6)},
         {"m2", "m1", "m3"},
         {"hi", "hi", "hi"}},
        {"empty ids never collide",
         {optimistic, storedText("x", 1), optimistic},
         {"x", "", ""},
         {"hi", "draft", "draft"}},
    };
    for (const Case& c : cases) {
        const MessageState state = MessageState{}.copyWith({.items = c.input});
        QStringList texts;
        // Texts are compared besides ids, because ids alone would not show which copy of a
        // duplicate survived.
        for (const Message& m : state.items) texts << m.fragments.first().as<TextFragment>()->text;
        EXPECT_EQ(idsOf(state.items), c.ids) << c.name;
        EXPECT_EQ(texts, c.texts) << c.name;
        // Arrivals one at a time end where the whole list does.
        QList<Message> stepwise;
        for (const Message& m : c.input) stepwise = appendToTimeline(stepwise, {m});
        EXPECT_EQ(stepwise, state.items) << c.name;
    }
}

TEST(MessageStateTest, merging_arrivals_in_place_ends_where_normalising_everything_does) {
    // Ids repeat with another emitted time (an edited or replayed copy), times tie, empty ids
    // (unacknowledged bubbles) come and stay: the index must find every older copy by its own time.
    std::mt19937 random(11);
    QList<Message> arrivals;
    for (int i = 0; i < 400; ++i) {
        // Values 0, 40 and 80 become empty ids and the rest become m001 to m119. With 400 arrivals
        // over so few ids and only 60 different times, repeated ids and tied times are certain.
        const int id = int(random() % 120);
        const QString text = QStringLiteral("copy %1").arg(i);
        arrivals << storedText(id % 40 == 0 ? QString() : QStringLiteral("m%1").arg(id, 3, 10, QLatin1Char('0')),
                               1000 + qint64(random() % 60), "u", text);
    }
    const QList<Message> expected = normaliseTimeline(arrivals);
    // One at a time, in small groups and all at once must give the same list. Since 400 is 57
    // times 7 plus 1, the middle size also ends on a short batch of one.
    for (const qsizetype batchSize : {qsizetype(1), qsizetype(7), qsizetype(400)}) {
        SCOPED_TRACE(batchSize);
        MessageState state;
        for (qsizetype at = 0; at < arrivals.size(); at += batchSize) state.apply({.appended = arrivals.mid(at, batchSize)});
        EXPECT_EQ(state.items, expected);
        for (const Message& m : expected) {
            // Several items may share the empty id, so for those the lookup only has to find
            // something; a real id must give back exactly its surviving copy.
            const Message* found = state.itemById(m.id);
            ASSERT_NE(found, nullptr);
            if (!m.id.isEmpty()) EXPECT_EQ(*found, m);
        }
        // Generated ids stop at m119, so this one is sure to be absent.
        EXPECT_EQ(state.itemById(QStringLiteral("m999")), nullptr);
        // A whole replacement re-indexes: arrivals after it still find their older copies.
        state.apply({.items = expected.mid(0, 50), .appended = arrivals.mid(0, 30)});
        // The arrivals come second in the joined list, so where an id is in both parts the
        // arrival's copy wins, whatever its time.
        EXPECT_EQ(state.items, normaliseTimeline(expected.mid(0, 50) + arrivals.mid(0, 30)));
    }
}

TEST_F(TimelineTest, seeds_the_newest_page_then_pages_back_without_gaps_or_repeats) {
    // Runs of equal times straddle the page boundaries; ids are not in time order.
    QList<Message> all;
    // 37 shares no factor with 120, so the ids are all different but out of time order. Dividing
    // by 7 gives runs of equal times: positions 14 to 20 all get 1002, so the page boundary at 20
    // cuts through a run, and paging by time alone would skip or repeat rows there.
    for (int i = 0; i < 120; ++i)
        all << storedText(QStringLiteral("msg-%1").arg((i * 37) % 120, 3, 10, QLatin1Char('0')), 1000 + i / 7);
    store(all);
    // Rows were stored in creation order; the sort turns the list into the expected display order,
    // with ties settled by id.
    std::sort(all.begin(), all.end(), timelineLess);

    MessageNotifier& timeline = open();
    EXPECT_TRUE(timeline.state().seeded);
    // 120 rows less a page of 50 leaves position 70 as the first one shown.
    EXPECT_EQ(idsOf(timeline.state().items), idsOf(all.mid(70)));

    using OlderPage = MessageNotifier::OlderPage;
    EXPECT_EQ(run(timeline.loadOlder()), OlderPage::loaded);
    // After two pages of 50 only 20 rows remain. The short page itself reports the start of the
    // history, with no further empty read needed.
    EXPECT_EQ(run(timeline.loadOlder()), OlderPage::historyStart) << "the last 20 are the beginning";
    EXPECT_EQ(idsOf(timeline.state().items), idsOf(all));
    EXPECT_EQ(run(timeline.loadOlder()), OlderPage::historyStart);
    EXPECT_EQ(timeline.state().items.size(), 120) << "history exhausted: nothing changes";
}

TEST_F(TimelineTest, a_page_of_messages_all_deleted_here_is_read_past_and_only_the_database_ends_the_history) {
    // 0..29 older, 30..79 deleted on this device (one whole page), 80..129 the newest page.
    QList<Message> all;
    for (int i = 0; i < 130; ++i) all << storedText(QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0')), 1000 + i);
    store(all);
    MessageNotifier& timeline = open();
    ASSERT_EQ(idsOf(timeline.state().items), idsOf(all.mid(80)));
    QSet<QString> deleted;
    // These are m030 to m079, exactly the next page to be read, and none of them is in view when
    // they are dropped.
    for (const Message& m : all.mid(30, 50)) deleted.insert(m.id);
    timeline.dropMessagesLocally(deleted);

    // One call has to pass over the page with nothing to show and go on to m000 to m029. Taking an
    // empty result for the end would leave those 30 messages out of reach.
    EXPECT_EQ(run(timeline.loadOlder()), MessageNotifier::OlderPage::historyStart);
    EXPECT_EQ(idsOf(timeline.state().items), idsOf(all.mid(0, 30) + all.mid(80)));
}

TEST_F(TimelineTest, an_older_page_that_could_not_be_read_does_not_end_the_history) {
    QList<Message> all;
    for (int i = 0; i < 80; ++i) all << storedText(QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0')), 1000 + i);
    store(all);
    MessageNotifier& timeline = open();
    // The read now fails instead of returning no rows. The two must stay distinct: notLoaded
    // leaves paging open for another try, while historyStart ends it.
    setMessagesReadable(false);
    EXPECT_EQ(run(timeline.loadOlder()), MessageNotifier::OlderPage::notLoaded);
    setMessagesReadable(true);
    EXPECT_EQ(timeline.state().items.size(), 50);
    // The retry continues from the same place and finds the remaining 30 rows, fewer than a page,
    // so this time the start is reached.
    EXPECT_EQ(run(timeline.loadOlder()), MessageNotifier::OlderPage::historyStart);
    EXPECT_EQ(idsOf(timeline.state().items), idsOf(all));
}

TEST_F(TimelineTest, a_live_message_before_seeding_merges_with_the_database_page_by_id) {
    store({storedText("m1", 100), storedText("m2", 200, "usr_b", "stored")});
    // The provider is read directly because open() would wait for the seed, and the frames below
    // have to arrive before that wait.
    MessageNotifier& timeline = container->read(messageProvider(kChat));
    run(timeline.onReceive(chatFrame("message.send", textBody("m2", "live"), "usr_b", 200)));
    run(timeline.onReceive(chatFrame("message.send", textBody("m3", "newer"), "usr_b", 300)));
    run(timeline.whenSeeded());

    EXPECT_EQ(idsOf(timeline.state().items), (QStringList{"m1", "m2", "m3"}));
    // Both copies of m2 carry time 200, and the live one is kept: the database page fills in what
    // is missing and does not overwrite what has already arrived.
    EXPECT_EQ(timeline.state().items[1].fragments.first().as<TextFragment>()->text, "live");
}

TEST_F(TimelineTest, a_frame_reusing_another_senders_id_does_not_take_over_the_bubble) {
    store({storedText("m1", 100, "usr_b", "original")});
    MessageNotifier& timeline = open();
    // Id and time equal those of the stored message and only the sender differs, so a match on the
    // id is not enough to replace a bubble.
    run(timeline.onReceive(chatFrame("message.send", textBody("m1", "forged"), "usr_c", 100)));
    ASSERT_EQ(timeline.state().items.size(), 1);
    EXPECT_EQ(timeline.state().items[0].fragments.first().as<TextFragment>()->text, "original");
}

TEST_F(TimelineTest, without_a_database_the_timeline_is_seeded_empty_and_runs_on_live_events) {
    // Rebuilds the container with an empty database handle. The fixture's own database stays open,
    // and TearDown still closes it.
    start(false);
    MessageNotifier& timeline = open();
    EXPECT_TRUE(timeline.state().seeded);
    run(timeline.onReceive(chatFrame("message.send", textBody("m1", "x"))));
    // Paging without a database must leave the live message alone; the outcome it returns is not
    // checked.
    run(timeline.loadOlder());
    EXPECT_EQ(idsOf(timeline.state().items), QStringList{"m1"});
}

TEST_F(TimelineTest, recalled_messages_leave_the_view_and_never_come_back_from_the_database) {
    store({storedText("m1", 100), storedText("m2", 200)});
    MessageNotifier& timeline = open();
    run(timeline.onReaction(chatFrame("message.reaction", {{"target_message_id", "m2"}, {"emoji", "👍"}})));
    ASSERT_TRUE(timeline.state().reactionsByMsg.contains("m2"));

    timeline.dropMessagesLocally({"m2"});
    EXPECT_EQ(idsOf(timeline.state().items), QStringList{"m1"});
    // Reactions are keyed by message id, so they have to go together with the message or the entry
    // would outlive it.
    EXPECT_FALSE(timeline.state().reactionsByMsg.contains("m2"));
    // A refresh reads the database again, so the removal has to hold beyond the list in memory.
    run(timeline.refreshFromDb());
    EXPECT_EQ(idsOf(timeline.state().items), QStringList{"m1"});
}

TEST_F(TimelineTest, a_synced_message_replaces_its_placeholder_anywhere_in_the_loaded_window_with_its_reactions) {
    // Two messages arrived here undecryptable: one on the newest page, one on the page before.
    const auto placeholder = [](const QString& id, qint64 at) {
        // The placeholder is an ordinary text message; its metadata kind is what marks it, and
        // metaKind() is checked for that further down.
        Message m = storedText(id, at, "usr_b", QStringLiteral("⏳ Syncing"));
        m.metadata = JsonValue(Json{{"kind", "encrypted_undelivered"}});
        return m;
    };
    QList<Message> all;
    for (int i = 0; i < 80; ++i) {
        const QString id = QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0'));
        all << (i == 5 || i == 75 ? placeholder(id, 1000 + i) : storedText(id, 1000 + i));
    }
    store(all);
    MessageNotifier& timeline = open();
    // The newest page covers m030 to m079 and so holds only m075. The older page is loaded as
    // well, so that the refresh has to reach m005 too.
    ASSERT_EQ(run(timeline.loadOlder()), MessageNotifier::OlderPage::historyStart);
    ASSERT_EQ(timeline.state().items.size(), 80);

    // History sync from another device stores their text, one with a reaction, then asks the
    // open timeline to refresh, as "done" does.
    const auto reactions = std::make_shared<ReactionRepository>(db);
    HistorySyncReceiver receiver(std::make_shared<ChatMessageRepository>(db),
                                 std::make_shared<RecallTombstoneRepository>(db, std::make_shared<SystemClock>()), reactions);
    for (const int i : {5, 75}) {
        // Id, sender and time repeat those of the placeholder, so the synced copy takes over the
        // same row and keeps its place in the order.
        Json record = {{"kind", "history_sync_message"},
                       {"chat_id", kChat},
                       {"message_id", QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0'))},
                       {"sender_id", "usr_b"},
                       {"emitted_at", 1000 + i},
                       {"body", Json::array({{{"kind", "text"}, {"text", QStringLiteral("the words of %1").arg(i)}}})},
                       {"metadata", {{"e2ee_encrypted", true}}}};
        // The reaction comes from the current user, so it must turn up both in the summaries and
        // as the user's own reaction.
        if (i == 75) record["reactions"] = Json::array({{{"reactor_user_id", kMe}, {"emoji", "👍"}, {"emitted_at", 2000}}});
        run(receiver.onMessage(HistorySyncMessage::fromJson(record)));
    }
    // The receiver only writes to the database and notes which chats it changed; an open timeline
    // shows the new text after refreshFromDb.
    ASSERT_EQ(receiver.takeTouchedChatIds(), QSet<QString>{kChat});
    run(timeline.refreshFromDb());

    for (const int i : {5, 75}) {
        const Message* shown = timeline.state().itemById(QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0')));
        ASSERT_TRUE(shown) << i;
        EXPECT_EQ(shown->fragments.first().as<TextFragment>()->text, QStringLiteral("the words of %1").arg(i));
        EXPECT_FALSE(shown->metaKind()) << "no longer a placeholder: " << i;
    }
    EXPECT_EQ(timeline.state().items.size(), 80) << "replaced in place, nothing added twice";
    ASSERT_TRUE(timeline.state().reactionsByMsg.contains("m075"));
    EXPECT_EQ(timeline.state().reactionsByMsg.value("m075").first().emoji, "👍");
    EXPECT_EQ(timeline.state().myReactionByMsg.value("m075"), "👍");
}

TEST_F(TimelineTest, recall_notices_show_only_inside_the_loaded_window) {
    QList<Message> all;
    // Of 60 rows the newest page takes m10 to m59, so the window begins at time 1010. A notice at
    // 1002 falls outside it and one at 1055 inside.
    for (int i = 0; i < 60; ++i) all << storedText(QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0')), 1000 + i);
    store(all);
    auto clock = std::make_shared<FakeClock>();
    RecallNoticeRepository notices(db, clock);
    run(notices.record("old", kChat, 1002, clock->nowMs(), std::nullopt));  // below the newest page
    run(notices.record("new", kChat, 1055, clock->nowMs(), QStringLiteral("oops")));

    MessageNotifier& timeline = open();
    // A notice sits among the messages under the recalled message's id with "rn:" in front.
    EXPECT_TRUE(timeline.state().itemById("rn:new"));
    EXPECT_FALSE(timeline.state().itemById("rn:old"));
    EXPECT_EQ(recallNoticeText(*timeline.state().itemById("rn:new")), "oops");

    // Brings in m00 to m09, which moves the start of the window to 1000, before the old notice at
    // 1002.
    run(timeline.loadOlder());
    EXPECT_TRUE(timeline.state().itemById("rn:old")) << "the older page reaches its time";
}

TEST_F(TimelineTest, paging_stops_when_only_recall_notices_are_loaded) {
    RecallNoticeRepository notices(db, std::make_shared<FakeClock>());
    run(notices.record("gone", kChat, 1000, 5000, std::nullopt));
    store({storedText("m0", 500)});  // older than the notice, but not on any page yet

    MessageNotifier& timeline = open();
    // The newest page holds m0, so delete it from view to leave the notice alone.
    timeline.dropMessagesLocally({"m0"});
    ASSERT_EQ(idsOf(timeline.state().items), QStringList{"rn:gone"});
    // The notice is the only item left, so there is no message in view to page back from, and the
    // list must stay as it is.
    run(timeline.loadOlder());
    EXPECT_EQ(idsOf(timeline.state().items), QStringList{"rn:gone"});
}

TEST_F(TimelineTest, deleting_the_newest_message_moves_the_chat_rows_last_message_back) {
    QList<std::tuple<QString, qint64, QString>> calls;
    // The container is built by hand here instead of through start(), so that the last-message
    // setter can be overridden too. It has to happen before open(), as a notifier belongs to the
    // container it was read from.
    container.reset();
    std::vector<Override> overrides;
    overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)));
    overrides.push_back(appDatabaseProvider.overrideWithValue(db));
    overrides.push_back(timelineUplinkProvider.overrideWithValue(uplink));
    // Each call is recorded in place of updating a chat row, so the test can tell no update from
    // an update to empty values.
    overrides.push_back(chatLastMessageSetterProvider.overrideWithValue(
        [&calls](const QString& chat, qint64 at, const QString& preview) { calls.push_back({chat, at, preview}); }));
    container = std::make_unique<ProviderContainer>(std::move(overrides));
    // The current user is set per container, so the new one needs it again.
    setCurrentUserId(*container, kMe);

    store({storedText("m1", 100, "usr_b", "first"), storedText("m2", 200, "usr_b", "second")});
    MessageNotifier& timeline = open();
    run(timeline.deleteMessages({"m1"}));
    EXPECT_TRUE(calls.isEmpty()) << "an older message leaves the preview alone";
    // m1 is already gone, so deleting m2 leaves no message to fall back to; the setter gets time 0
    // and an empty preview.
    run(timeline.deleteMessages({"m2"}));
    EXPECT_EQ(timeline.state().items.size(), 0);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0], std::make_tuple(kChat, qint64(0), QString())) << "the chat is now empty";
    // deleteMessages must remove the stored row as well as the bubble.
    EXPECT_FALSE(run(repo.existsById("m2")));
}

}  // namespace
}  // namespace ostrel
