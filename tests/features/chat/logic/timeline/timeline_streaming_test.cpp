/*
 * Checks how a reply that arrives in pieces grows into one bubble and how it ends. A created frame
 * opens the bubble, add frames extend it by sequence number, and a done or failed frame closes it;
 * a final reply may then take its place. The small builders make these frames, and the tests feed
 * them to the notifier one at a time, reading the bubble and the map of tracked streams in
 * between. Frame order matters throughout: gaps, repeats and late frames are all played on
 * purpose.
 */
#include "tests/features/chat/logic/timeline/timeline_test_support.h"

namespace ostrel {
namespace {

using namespace test;

// The default sender of the stream frames; tests name another agent where the sender decides the
// outcome.
const QString kAgent = QStringLiteral("agt_1");

// A stream opens with no fragments at sequence 0, so the first delta to apply is number 1.
Envelope created(const QString& id, const QString& sender = kAgent, qint64 at = 1000) {
    return chatFrame("message.created",
                     {{"message_id", id},
                      {"streaming", {{"status", "streaming"}, {"sequence", 0}}},
                      {"message", {{"body", {{"fragments", Json::array()}}}}}},
                     sender, at);
}

Envelope delta(const QString& id, std::optional<qint64> sequence, Json fragments) {
    Json payload = {{"message_id", id}, {"fragments", std::move(fragments)}};
    // Without a number the whole streaming object is left out, and the delta then counts as
    // following the last one applied.
    if (sequence) payload["streaming"] = {{"sequence", *sequence}, {"status", "streaming"}};
    return chatFrame("message.add", std::move(payload), kAgent);
}

// An added piece carries its words under "delta", while a complete fragment, as in textBody, has
// them under "text".
Json textDelta(const QString& text) { return Json::array({{{"kind", "text"}, {"delta", text}}}); }

Envelope done(const QString& id) { return chatFrame("message.done", {{"message_id", id}}, kAgent); }

// Joins the text fragments in order and skips other kinds, so the result does not show how many
// fragments there are; tests check that separately.
QString streamedText(const Message& m) {
    QString text;
    for (const Fragment& f : m.fragments) {
        if (const TextFragment* t = f.as<TextFragment>()) text += t->text;
    }
    return text;
}

TEST_F(TimelineTest, deltas_join_into_one_text_in_sequence_order_and_replays_add_nothing) {
    MessageNotifier& timeline = open();
    run(timeline.onStreamStart(created("r1")));
    run(timeline.onStreamDelta(delta("r1", 1, textDelta("Hel"))));
    run(timeline.onStreamDelta(delta("r1", 3, textDelta(" there"))));  // ahead of 2: waits
    EXPECT_EQ(streamedText(*timeline.state().itemById("r1")), "Hel");
    // Fills the gap: 2 is applied and the waiting 3 follows at once, so "Hel", "lo" and " there"
    // join up without 3 being sent again.
    run(timeline.onStreamDelta(delta("r1", 2, textDelta("lo"))));
    run(timeline.onStreamDelta(delta("r1", 2, textDelta("lo"))));  // replayed
    run(timeline.onStreamDelta(delta("r1", 1, textDelta("Hel"))));  // replayed

    const Message& bubble = *timeline.state().itemById("r1");
    ASSERT_EQ(bubble.fragments.size(), 1);
    EXPECT_EQ(streamedText(bubble), "Hello there");
    EXPECT_EQ(bubble.localStatus, LocalStatus::streaming);
    EXPECT_EQ(bubble.streaming.sequence, 3);

    // Without a sequence a delta follows the last one; another kind becomes its own fragment.
    run(timeline.onStreamDelta(delta("r1", std::nullopt, Json::array({{{"kind", "image"}, {"url", "https://x/p.png"}}}))));
    run(timeline.onStreamDelta(delta("r1", std::nullopt, textDelta("!"))));
    // The three are "Hello there", the image and "!". The last text cannot join the first, because
    // the image stands between them.
    EXPECT_EQ(timeline.state().itemById("r1")->fragments.size(), 3);

    run(timeline.onStreamDone(done("r1")));
    const Message& finished = *timeline.state().itemById("r1");
    EXPECT_EQ(finished.localStatus, LocalStatus::sent);
    EXPECT_EQ(finished.streaming.status, StreamingStatus::done);
    EXPECT_EQ(timeline.sealedMessageById("r1"), finished);
}

TEST_F(TimelineTest, a_delta_for_an_unknown_stream_starts_its_bubble) {
    MessageNotifier& timeline = open();
    // Numbers 1 to 3 never arrived, but with no stream known there is nothing to wait for: the
    // first delta seen sets the starting point, here 4.
    run(timeline.onStreamDelta(delta("r7", 4, textDelta("mid-stream"))));
    const Message& bubble = *timeline.state().itemById("r7");
    EXPECT_EQ(streamedText(bubble), "mid-stream");
    EXPECT_EQ(bubble.streaming.status, StreamingStatus::streaming);
    EXPECT_EQ(bubble.streaming.sequence, 4);
    EXPECT_EQ(bubble.senderId, kAgent);
}

TEST_F(TimelineTest, a_final_reply_replaces_its_senders_finished_stream_and_no_one_elses) {
    MessageNotifier& timeline = open();
    run(timeline.onStreamStart(created("r-other", "agt_2", 1000)));
    run(timeline.onStreamDone(chatFrame("message.done", {{"message_id", "r-other"}}, "agt_2")));
    // Both streams are finished by the time the reply comes, and this one is the older at 900
    // against 1000. Choosing the newest finished stream would therefore hit the wrong agent.
    run(timeline.onStreamStart(created("r-mine", kAgent, 900)));
    run(timeline.onStreamDelta(delta("r-mine", 1, textDelta("draft"))));
    run(timeline.onStreamDone(done("r-mine")));

    // The id final-1 is new, so the sender links the reply to r-mine. The bubble also takes the
    // reply's id and its time 950, which still sorts before r-other at 1000.
    run(timeline.onReply(chatFrame("message.reply", textBody("final-1", "final text"), kAgent, 950)));
    EXPECT_EQ(idsOf(timeline.state().items), (QStringList{"final-1", "r-other"}));
    EXPECT_FALSE(timeline.state().streamingById.contains("r-mine"));
    EXPECT_TRUE(timeline.state().streamingById.contains("r-other")) << "another agent's bubble stays";

    // A reply under the stream's own id replaces it in place.
    run(timeline.onReply(chatFrame("message.reply", textBody("r-other", "sealed"), "agt_2", 1000)));
    EXPECT_EQ(streamedText(*timeline.state().itemById("r-other")), "sealed");
    EXPECT_TRUE(timeline.state().streamingById.isEmpty());

    // Stream frames replayed after the reply never reopen the finished bubble.
    run(timeline.onStreamStart(created("r-other", "agt_2", 1000)));
    // This delta has no sequence number, so it cannot be turned away as an old number; the
    // finished message itself has to block it.
    run(timeline.onStreamDelta(chatFrame("message.add", {{"message_id", "r-other"}, {"fragments", textDelta("x")}}, "agt_2")));
    EXPECT_EQ(streamedText(*timeline.state().itemById("r-other")), "sealed");
    EXPECT_TRUE(timeline.state().streamingById.isEmpty());

    // Nothing finished to consolidate: the reply is appended.
    run(timeline.onReply(chatFrame("message.reply", textBody("final-2", "alone"), "agt_3", 2000)));
    EXPECT_EQ(timeline.state().items.size(), 3);
}

TEST_F(TimelineTest, a_failed_stream_is_untracked_and_the_33rd_stream_evicts_the_oldest) {
    MessageNotifier& timeline = open();
    run(timeline.onStreamStart(created("bad")));
    run(timeline.onStreamFailed(chatFrame("message.failed", {{"message_id", "bad"}}, kAgent)));
    // Failure marks the bubble and keeps it in the list; only the tracking ends, which also frees
    // its slot for the streams below.
    EXPECT_EQ(timeline.state().itemById("bad")->localStatus, LocalStatus::failed);
    EXPECT_FALSE(timeline.state().streamingById.contains("bad"));

    // s0 to s32 are 33 streams, one more than can be tracked. None of them is finished, so the
    // limit alone pushes out s0, the first one started.
    for (int i = 0; i < 33; ++i) run(timeline.onStreamStart(created(QStringLiteral("s%1").arg(i), kAgent, 2000 + i)));
    EXPECT_EQ(timeline.state().streamingById.size(), StreamingMap::capacity);
    EXPECT_FALSE(timeline.state().streamingById.contains("s0"));
    EXPECT_TRUE(timeline.state().streamingById.contains("s32"));
    // The 33 streams plus the failed one from above.
    EXPECT_EQ(timeline.state().items.size(), 34) << "eviction only stops tracking; the bubble stays";
}

}  // namespace
}  // namespace ostrel
