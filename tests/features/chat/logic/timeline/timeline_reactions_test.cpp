/*
 * Checks how reactions to a message are merged, shown, sent and stored. Incoming frames go through
 * onReaction and the user's own taps through sendReaction; both end in the same per-message
 * summaries and own-reaction map. The sent frames are read back from the recording uplink and the
 * saved rows from the test database. Message m1 has to be stored before the timeline opens, since
 * each reaction here targets it.
 */
#include "app/core/db/reaction_repository.h"
#include "tests/features/chat/logic/timeline/timeline_test_support.h"

namespace ostrel {
namespace {

using namespace test;

// The target is fixed to m1, so tests vary only the reactor, the emoji and the emitted time; that
// time, not arrival order, decides which event of a reactor counts.
Envelope reaction(const QString& from, const QString& emoji, qint64 at, bool removed = false) {
    return chatFrame("message.reaction", {{"target_message_id", "m1"}, {"emoji", emoji}, {"removed", removed}}, from, at);
}

TEST_F(TimelineTest, reactions_keep_each_reactors_newest_event_and_survive_a_restart) {
    store({storedText("m1", 100)});
    MessageNotifier& timeline = open();
    run(timeline.onReaction(reaction("usr_b", "👍", 10)));
    run(timeline.onReaction(reaction("usr_c", "👍", 11)));
    run(timeline.onReaction(reaction(kMe, "🎉", 12)));
    run(timeline.onReaction(reaction("usr_b", "😀", 5)));  // older than usr_b's: ignored
    // The removal at 13 beats usr_c's 👍 at 11, so the 👍 count falls from two to one and only usr_b
    // is left in it.
    run(timeline.onReaction(reaction("usr_c", "", 13, true)));

    auto check = [](const MessageState& state, const char* when) {
        const QList<ReactionSummary> summaries = state.reactionsByMsg.value("m1");
        ASSERT_EQ(summaries.size(), 2) << when;
        EXPECT_EQ(summaries[0], (ReactionSummary{"👍", 1, false, {"usr_b"}})) << when;
        EXPECT_EQ(summaries[1], (ReactionSummary{"🎉", 1, true, {kMe}})) << when;
        EXPECT_EQ(state.myReactionByMsg.value("m1"), "🎉") << when;
    };
    check(timeline.state(), "live");
    // Pending writes have to finish before start() discards the container, because the reopened
    // timeline knows only what reached the database.
    settle();

    start();
    check(open().state(), "after a restart");
}

TEST_F(TimelineTest, tapping_the_same_emoji_again_takes_the_reaction_back) {
    store({storedText("m1", 100)});
    MessageNotifier& timeline = open();
    run(timeline.sendReaction("m1", "👍"));
    // The tap matches the current own reaction, so it goes out as a removal with an empty emoji.
    run(timeline.sendReaction("m1", "👍"));

    ASSERT_EQ(uplink->sent.size(), 2);
    EXPECT_EQ(uplink->sent[0].event, "message.reaction");
    EXPECT_EQ(uplink->sent[0].chatId, kChat);
    EXPECT_FALSE(uplink->sent[0].traceId);
    EXPECT_EQ(*uplink->sent[0].payload, (Json{{"target_message_id", "m1"}, {"emoji", "👍"}, {"removed", false}}));
    EXPECT_EQ(*uplink->sent[1].payload, (Json{{"target_message_id", "m1"}, {"emoji", ""}, {"removed", true}}));
    // With its last reaction gone, the message loses its map entry altogether; no empty list stays
    // behind.
    EXPECT_FALSE(timeline.state().reactionsByMsg.contains("m1"));
    EXPECT_FALSE(timeline.state().myReactionByMsg.contains("m1"));
}

TEST_F(TimelineTest, a_reaction_that_cannot_leave_is_rolled_back_with_an_error) {
    store({storedText("m1", 100)});
    MessageNotifier& timeline = open();
    run(timeline.sendReaction("m1", "👍"));
    settle();

    // From here the uplink answers failed and records nothing.
    uplink->connected = false;
    EXPECT_THROW(run(timeline.sendReaction("m1", "🎉")), ReactionNotSentException);
    EXPECT_EQ(timeline.state().myReactionByMsg.value("m1"), "👍") << "the earlier reaction is back";
    EXPECT_EQ(timeline.state().reactionsByMsg.value("m1").first().emoji, "👍");
    settle();
    // A separate repository reads the rows themselves, so the check does not lean on the
    // timeline's memory.
    ReactionRepository stored(db);
    const QList<MessageReaction> rows = run(stored.forChat(kChat));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].emoji, "👍") << "nothing unsent was persisted";
}

}  // namespace
}  // namespace ostrel
