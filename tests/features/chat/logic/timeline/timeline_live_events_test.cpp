/*
 * Drives an open timeline through what can happen to a sent message: acknowledgement, echo, error,
 * time-out and delivery receipts. A send starts as a bubble with a client id and a trace; the
 * acknowledgement is matched by trace and gives it the server id, which receipts then use. The
 * tests feed frames straight into the notifier and read its state, with fake time for the
 * time-outs. Order matters: a bubble has to be tracked, or a message stored, before a frame can
 * change it.
 */
#include "app/core/db/pending_send_store.h"
#include "app/features/chat/data/conversation_details_cache.h"
#include "app/features/chat/data/conversation_providers.h"
#include "tests/features/chat/logic/timeline/timeline_test_support.h"

namespace ostrel {
namespace {

using namespace test;

// A draft has a client id but no server id yet, so its id stays empty until an acknowledgement
// arrives.
Message bubble(const QString& clientId, qint64 at, QList<Fragment> fragments = {TextFragment{"mine"}}) {
    Message m = Message::draft(kChat, kMe, clientId, at, std::move(fragments));
    return m;
}

// The trace is what ties an acknowledgement to its send; the payload only carries the id to
// assign.
Envelope ack(const QString& trace, const Json& messageId) {
    Envelope e = chatFrame("message.ack", {{"message_id", messageId}});
    e.traceId = trace;
    return e;
}

Envelope receipt(const QString& messageId, const QString& from, const QString& chatType) {
    return chatFrame("message.delivered", {{"message_id", messageId}}, from, 2000, chatType);
}

// Reads the item without a check, so the id must already be in the timeline.
LocalStatus statusOf(const MessageNotifier& timeline, const QString& id) { return timeline.state().itemById(id)->localStatus; }

TEST_F(TimelineTest, an_acknowledgement_gives_the_bubble_its_id_and_the_echo_collapses_into_it) {
    MessageNotifier& timeline = open();
    timeline.trackPendingSend(bubble("cm-1", 1000), "tr-1", uplink);
    EXPECT_EQ(timeline.pendingClientIdForTrace("tr-1"), "cm-1");

    // The service's echo of the own send can arrive first: it stands beside the bubble.
    run(timeline.onReceive(chatFrame("message.send", textBody("msg-1", "mine"), kMe, 1000)));
    // The echo knows msg-1 and the bubble only cm-1, so nothing links the two until the
    // acknowledgement names both.
    EXPECT_EQ(timeline.state().items.size(), 2);

    // It has the same trace as the send, so it must not use up the trace: the real acknowledgement
    // that follows still has to find the bubble.
    run(timeline.onAck(ack("tr-1", "rcl:msg-1")));
    EXPECT_EQ(timeline.state().items.size(), 2) << "a recall acknowledgement changes nothing";

    run(timeline.onAck(ack("tr-1", "msg-1")));
    ASSERT_EQ(timeline.state().items.size(), 1);
    EXPECT_EQ(timeline.state().items[0].id, "msg-1");
    EXPECT_EQ(timeline.state().items[0].localStatus, LocalStatus::sent);
    EXPECT_FALSE(timeline.pendingClientIdForTrace("tr-1"));

    // Moves past the full wait. A timer left running would turn the sent message into a failed
    // one.
    scheduler->advance(MessageNotifier::ackTimeout);
    EXPECT_EQ(statusOf(timeline, "msg-1"), LocalStatus::sent) << "the timer went with the acknowledgement";
}

TEST_F(TimelineTest, an_acknowledgement_after_a_restart_finds_the_bubble_through_the_stored_send) {
    PendingSendStore pending(db, std::make_shared<FakeClock>());
    // The store links tr-old to cm-9, while the timeline below tracks the same bubble under
    // tr-other. The acknowledgement can therefore only reach it through the stored row.
    run(pending.insert(kChat, "cm-9", "tr-old"));
    MessageNotifier& timeline = open();
    // The bubbles came back from elsewhere (the connection's tracked copy), without the trace map.
    timeline.trackPendingSend(bubble("cm-9", 1000), "tr-other", uplink);
    timeline.trackPendingSend(bubble("cm-8", 1001), "tr-other-2", uplink);

    run(timeline.onAck(ack("tr-old", "msg-9")));
    EXPECT_EQ(statusOf(timeline, "msg-9"), LocalStatus::sent);
    settle();
    EXPECT_TRUE(run(pending.lookupByTrace("tr-old")))
        << "the transaction that stores the acknowledged message retires the send, not the timeline";

    // That transaction ran first, so the trace finds nothing stored: the acknowledgement names the send.
    run(timeline.onAckOfStoredSend(ack("tr-retired", "msg-8"), "cm-8"));
    EXPECT_EQ(statusOf(timeline, "msg-8"), LocalStatus::sent);
}

TEST_F(TimelineTest, an_acknowledged_bubble_takes_its_place_by_time_then_id_under_the_server_id) {
    store({storedText("msg-5", 1000)});
    MessageNotifier& timeline = open();
    timeline.trackPendingSend(bubble("cm-a", 1000), "tr-a", uplink);
    timeline.trackPendingSend(bubble("cm-b", 1000), "tr-b", uplink);
    timeline.trackPendingSend(bubble("cm-c", 2000), "tr-c", uplink);

    // All three entries at time 1000 are ordered by server id: msg-7 goes after the stored msg-5,
    // and msg-1 goes before it. The bubble cm-c is later and unacknowledged, so it stays last with
    // an empty id.
    run(timeline.onAck(ack("tr-a", "msg-7")));
    run(timeline.onAck(ack("tr-b", "msg-1")));
    QStringList ids;
    for (const Message& m : timeline.state().items) ids.push_back(m.id);
    EXPECT_EQ(ids, (QStringList{"msg-1", "msg-5", "msg-7", ""}));
    EXPECT_EQ(statusOf(timeline, "msg-7"), LocalStatus::sent);
    EXPECT_EQ(statusOf(timeline, "msg-1"), LocalStatus::sent);

    // A later copy of an acknowledged id replaces it instead of standing beside it.
    run(timeline.onReceive(chatFrame("message.send", textBody("msg-7", "mine"), kMe, 1000)));
    EXPECT_EQ(timeline.state().items.size(), 4);
}

TEST_F(TimelineTest, errors_and_timeouts_fail_the_bubble_with_the_reason_and_forget_the_frame) {
    MessageNotifier& timeline = open();
    timeline.trackPendingSend(bubble("cm-text", 1000), "tr-text", uplink);
    // An image with an empty address stands for an upload that has not finished, which is what
    // gives this bubble a different reason from the same error.
    timeline.trackPendingSend(bubble("cm-img", 1001, {MediaFragment{"image", ""}}), "tr-img", uplink);
    timeline.trackPendingSend(bubble("cm-slow", 1002), "tr-slow", uplink);

    // The reason is a number rather than text, and the bubble must still fail. The envelope is
    // reused with another trace for the second error.
    Envelope error = chatFrame("message.error", {{"code", "forbidden"}, {"reason", 7}});
    error.traceId = "tr-text";
    run(timeline.onMessageError(error));
    error.traceId = "tr-img";
    run(timeline.onMessageError(error));
    // Only cm-slow is still waiting here, so its trace comes last in the dropped list.
    scheduler->advance(MessageNotifier::ackTimeout);

    for (const Message& m : timeline.state().items) EXPECT_EQ(m.localStatus, LocalStatus::failed) << m.clientMsgId->toStdString();
    EXPECT_EQ(timeline.failedReasonFor("cm-text"), FailedSendReason::notDelivered);
    EXPECT_EQ(timeline.failedReasonFor("cm-img"), FailedSendReason::uploadFailed) << "its upload never finished";
    EXPECT_EQ(timeline.failedReasonFor("cm-slow"), FailedSendReason::notDelivered);
    EXPECT_EQ(uplink->dropped, (QStringList{"tr-text", "tr-img", "tr-slow"}));
    // A trace left in the map would let a late acknowledgement find a send that has already
    // failed.
    EXPECT_TRUE(timeline.state().pendingTraceToClient.isEmpty());
}

TEST_F(TimelineTest, receipts_turn_a_bubble_delivered_once_every_other_member_confirmed) {
    ConversationDetails group;
    group.id = kChat;
    group.type = "group";
    // The sender is a member too but does not confirm an own message, so usr_b and usr_c are the
    // two that count.
    group.participants = {{kMe, "owner", ""}, {"usr_b", "member", ""}, {"usr_c", "member", ""}};
    (*container->read(conversationDetailsCacheProvider))->put(group);

    store({storedText("m1", 100, kMe)});
    MessageNotifier& timeline = open();
    run(timeline.onDelivered(receipt("m1", "usr_b", "group")));
    run(timeline.onDelivered(receipt("m1", "usr_b", "group")));
    EXPECT_EQ(statusOf(timeline, "m1"), LocalStatus::sent) << "one member, even twice, is not all";
    run(timeline.onDelivered(receipt("m1", "usr_c", "group")));
    EXPECT_EQ(statusOf(timeline, "m1"), LocalStatus::delivered);
}

TEST_F(TimelineTest, a_group_receipt_without_known_members_never_turns_the_bubble_delivered) {
    store({storedText("m1", 100, kMe)});
    MessageNotifier& timeline = open();
    // No cached details and no way to fetch them here.
    run(timeline.onDelivered(receipt("m1", "usr_b", "group")));
    // Without the member list nobody can tell who is still missing. Treating the receipt like one
    // in a direct chat would report delivery after a single confirmation.
    EXPECT_EQ(statusOf(timeline, "m1"), LocalStatus::sent);
}

TEST_F(TimelineTest, direct_receipts_deliver_at_once_and_never_downgrade) {
    MessageNotifier& timeline = open();
    timeline.trackPendingSend(bubble("cm-1", 1000), "tr-1", uplink);
    run(timeline.onAck(ack("tr-1", "msg-1")));
    // The second message is acknowledged but gets no valid receipt, so it stays sent and shows
    // whether a malformed one changes anything.
    timeline.trackPendingSend(bubble("cm-2", 1001), "tr-2", uplink);
    run(timeline.onAck(ack("tr-2", "msg-2")));
    run(timeline.onDelivered(receipt("msg-1", "usr_b", "direct")));
    EXPECT_EQ(statusOf(timeline, "msg-1"), LocalStatus::delivered);
    // A repeated receipt must leave the status as it is, neither raising an error nor setting it
    // back to sent.
    run(timeline.onDelivered(receipt("msg-1", "usr_b", "direct")));
    EXPECT_EQ(statusOf(timeline, "msg-1"), LocalStatus::delivered);

    struct Case {
        Json payload;
        const char* why;
    };
    // The three payloads cover an id of the wrong type, a missing id and an empty one. Each has to
    // be ignored without disturbing msg-2.
    for (const Case& c : {Case{{{"message_id", 5}}, "a number is no id"}, Case{Json::object(), "no id"},
                          Case{{{"message_id", ""}}, "an empty id"}}) {
        run(timeline.onDelivered(chatFrame("message.delivered", c.payload)));
        EXPECT_EQ(statusOf(timeline, "msg-2"), LocalStatus::sent) << c.why;
    }
}

}  // namespace
}  // namespace ostrel
