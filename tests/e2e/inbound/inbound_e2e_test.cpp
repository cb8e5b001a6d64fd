// Inbound handling end to end: two (or more) real clients with their own databases against the
// stand-in service and this feature's relays.
#include "app/core/models/ask_marker.h"
#include "app/core/providers/presence_registry.h"
#include "app/core/providers/typing_notifier.h"
#include "service/realtime/realtime_hub.h"
#include "tests/e2e/inbound/inbound_device.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Picks how the service expects acknowledgements: true for the v1 way, false for what the tests
// label dseq. The flag is captured by value because the fixture calls the function after this one
// has returned.
ServiceFixture::Options mode(bool v1) {
    ServiceFixture::Options options;
    options.configure = [v1](service::ServiceSettings& settings) { settings.realtimeV1Acks = v1; };
    return options;
}

bool connected(InboundDevice& device) { return device.ws().state().status == WsConnStatus::connected; }

/// Starts `a`, then `b`, and waits until both are connected.
bool startBoth(ServiceFixture& fixture, InboundDevice& a, InboundDevice& b) {
    // Returns false when the connections do not come up, so callers must assert on the result.
    // Databases and flags should be prepared before this call, as frames may arrive from then on.
    a.start();
    b.start();
    return waitUntil(fixture, [&] { return connected(a) && connected(b); });
}

// Builds a direct-chat frame for events other than a plain message. The default for `extra` is a
// JSON null and not an empty object, which is why the loop tests is_object() before using keys.
Envelope uplinkOf(const QString& event, const QString& chatId, const QString& trace, Json payload, Json extra = {}) {
    Json fields{{"trace_id", trace}, {"chat_id", chatId}, {"chat_type", "direct"}, {"to", {{"id", chatId}, {"type", "direct"}}}};
    // An extra field joins the defaults or replaces one of the same name; the history frames use
    // this to add target_device_id.
    for (auto it = extra.begin(); extra.is_object() && it != extra.end(); ++it) fields[it.key()] = it.value();
    return frame(event, std::move(payload), std::move(fields));
}

TEST(InboundE2e, a_message_is_stored_then_acknowledged_and_its_receipt_reaches_the_sender) {
    // Both acknowledgement modes run the same steps, each with a new service and new devices, so
    // nothing carries over from the first pass.
    for (const bool v1 : {false, true}) {
        SCOPED_TRACE(v1 ? "v1" : "dseq");
        ServiceFixture fixture(mode(v1));
        InboundDevice a(fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a"));
        InboundDevice b(fixture, QStringLiteral("usr_b"), QStringLiteral("dev-b"));
        // The chat is created in the service before anyone connects, so the message has a known
        // chat and recipient.
        const QString chat = hub(fixture).ensureDirectChat(a.userId, b.userId);
        ASSERT_TRUE(startBoth(fixture, a, b));
        // A chat wrongly believed deleted comes back with its message instead of swallowing it.
        b.chatList->deleted.insert(chat);

        a.ws().sendUplink(textUplink(chat, QStringLiteral("t-1"), QStringLiteral("m-1"), QStringLiteral("hello")));
        ASSERT_TRUE(waitUntil(fixture, [&] { return !a.received(QStringLiteral("message.delivered")).isEmpty(); }));
        // Read without a further wait: the receipt has just reached the sender, so the row must
        // already be there. Waiting here would hide a receipt sent before the message was stored.
        EXPECT_EQ(b.column(QStringLiteral("SELECT id FROM messages")), QStringList{QStringLiteral("m-1")});
        // The queue empties once the service has the acknowledgement, which may come a little
        // after the receipt.
        ASSERT_TRUE(waitUntil(fixture, [&] { return hub(fixture).queuedCount(b.userId, b.deviceId) == 0; }));

        const Envelope receipt = a.received(QStringLiteral("message.delivered")).first();
        EXPECT_EQ(jsonString(receipt.payload.get(), "message_id"), QStringLiteral("m-1"));
        EXPECT_EQ(receipt.sender->id, b.userId);
        ASSERT_NE(b.timeline(chat), nullptr);
        // Exactly one event, so the message was not handed to the timeline a second time.
        EXPECT_EQ(b.timeline(chat)->events, QStringList{QStringLiteral("receive")});
        EXPECT_EQ(b.chatList->incoming, QStringList{chat + QStringLiteral(": hello")});
        // The id was placed in `deleted` before the send, so one entry here means the arriving
        // message brought the chat back once.
        EXPECT_EQ(b.chatList->restored, QStringList{chat});
        // The sender's own device learns nothing it must store or receipt.
        EXPECT_TRUE(b.received(QStringLiteral("message.delivered")).isEmpty());
    }
}

TEST(InboundE2e, a_frame_that_cannot_be_stored_is_quarantined_and_acknowledged_only_in_dseq_mode) {
    for (const bool v1 : {false, true}) {
        SCOPED_TRACE(v1 ? "v1" : "dseq");
        ServiceFixture fixture(mode(v1));
        InboundDevice a(fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a"));
        InboundDevice b(fixture, QStringLiteral("usr_b"), QStringLiteral("dev-b"));
        const QString chat = hub(fixture).ensureDirectChat(a.userId, b.userId);
        // Every write of a message fails on this device.
        runTask(b.db->run([](Conn& conn) { conn.exec(QStringLiteral("DROP TABLE messages")); }));
        ASSERT_TRUE(startBoth(fixture, a, b));

        a.ws().sendUplink(textUplink(chat, QStringLiteral("t-1"), QStringLiteral("m-poison"), QStringLiteral("x")));
        // The messages table cannot serve as a signal here, so the timeline event shows that the
        // frame has arrived. The null check comes first because the timeline does not exist until
        // then.
        ASSERT_TRUE(waitUntil(fixture, [&] { return b.timeline(chat) && !b.timeline(chat)->events.isEmpty(); }));
        // Gives work timed by the scheduler a chance to run, so the checks below look at a settled
        // state and not at the instant of arrival.
        fixture.fakeScheduler().advance(2s);

        // Joins id and error because column gives one value per row. A NULL error would make the
        // whole value empty and fail the prefix check.
        const QStringList quarantined = b.column(QStringLiteral("SELECT message_id || '|' || error FROM quarantined_frames"));
        // The modes differ in who keeps the failed frame. With v1 it stays queued in the service,
        // so the count is 1 and nothing is quarantined; in dseq mode the device stores it in
        // quarantine and the queue drains.
        if (v1) {
            EXPECT_TRUE(quarantined.isEmpty());
            EXPECT_EQ(hub(fixture).queuedCount(b.userId, b.deviceId), 1) << "delivered again later";
        } else {
            ASSERT_EQ(quarantined.size(), 1);
            EXPECT_TRUE(quarantined.first().startsWith(QStringLiteral("m-poison|")));
            // The prefix is 9 characters long, so anything longer means that some error text
            // follows it.
            EXPECT_GT(quarantined.first().size(), QStringLiteral("m-poison|").size()) << "the error is recorded";
            EXPECT_TRUE(waitUntil(fixture, [&] { return hub(fixture).queuedCount(b.userId, b.deviceId) == 0; }));
        }
    }
}

TEST(InboundE2e, a_recall_is_purged_and_committed_before_the_frame_is_acknowledged) {
    ServiceFixture fixture;
    InboundDevice a(fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a"));
    InboundDevice b(fixture, QStringLiteral("usr_b"), QStringLiteral("dev-b"));
    const QString chat = hub(fixture).ensureDirectChat(a.userId, b.userId);
    ASSERT_TRUE(startBoth(fixture, a, b));
    a.ws().sendUplink(textUplink(chat, QStringLiteral("t-1"), QStringLiteral("m-1"), QStringLiteral("oops")));
    a.ws().sendUplink(textUplink(chat, QStringLiteral("t-2"), QStringLiteral("m-2"), QStringLiteral("keep")));
    // Both messages must be stored and then acknowledged before the recall. With the queue at 0, a
    // later count of 1 can be put down to the recall frame.
    ASSERT_TRUE(waitUntil(fixture, [&] { return b.column(QStringLiteral("SELECT id FROM messages")).size() == 2; }));
    ASSERT_TRUE(waitUntil(fixture, [&] { return hub(fixture).queuedCount(b.userId, b.deviceId) == 0; }));

    // Someone who did not write a message cannot take it back.
    b.ws().sendUplink(uplinkOf(QStringLiteral("message.recall"), chat, QStringLiteral("rc-b"),
                               {{"target_message_id", "m-2"}}));
    // The refusal is awaited before the author's own recall is sent, so the two cannot be mixed
    // up.
    ASSERT_TRUE(waitUntil(fixture, [&] { return !b.received(QStringLiteral("message.error")).isEmpty(); }));
    EXPECT_EQ(jsonString(b.received(QStringLiteral("message.error")).first().payload.get(), "code"),
              QStringLiteral("not_allowed"));

    // Stays at -1 if the drop hook never runs, which the later comparison with 1 would expose.
    qint64 queuedWhenDropped = -1;
    // The hook runs inside the drop, so it reads the service's queue at that very moment. The
    // timeline exists by now because two messages have already passed through it.
    b.timeline(chat)->onDrop = [&](const QSet<QString>&) { queuedWhenDropped = hub(fixture).queuedCount(b.userId, b.deviceId); };
    a.ws().sendUplink(uplinkOf(QStringLiteral("message.recall"), chat, QStringLiteral("rc-a"), {{"target_message_id", "m-1"}}));
    // Waits for the drop and for the acknowledgement, as the second follows the first.
    ASSERT_TRUE(waitUntil(fixture, [&] {
        return b.timeline(chat)->dropped.contains(QStringLiteral("m-1")) &&
               hub(fixture).queuedCount(b.userId, b.deviceId) == 0;
    }));
    EXPECT_EQ(queuedWhenDropped, 1) << "the recall frame was still unacknowledged when the purge had committed";
    // The recalled message is gone, and the one that device b tried to recall is still there.
    EXPECT_EQ(b.column(QStringLiteral("SELECT id FROM messages")), QStringList{QStringLiteral("m-2")});
    EXPECT_EQ(b.column(QStringLiteral("SELECT message_id FROM recall_tombstones")), QStringList{QStringLiteral("m-1")});
    // A single entry: the author's recall had the chat recomputed once and the refused one did
    // not.
    EXPECT_EQ(b.chatList->recomputed, QStringList{chat});
    EXPECT_FALSE(a.received(QStringLiteral("message.ack")).isEmpty());

    // The recalled message replayed later (here: queued again) is dropped, yet acknowledged.
    hub(fixture).enqueue(b.userId, b.deviceId, {chatMessage(chat, a.userId, QStringLiteral("m-1"))});
    // The queue reaching 0 shows that the frame was handled and acknowledged, so the check below
    // is not made too early. The tombstone is what tells this message from a new one.
    ASSERT_TRUE(waitUntil(fixture, [&] { return hub(fixture).queuedCount(b.userId, b.deviceId) == 0; }));
    EXPECT_EQ(b.column(QStringLiteral("SELECT id FROM messages")), QStringList{QStringLiteral("m-2")});
}

TEST(InboundE2e, history_transit_and_ask_markers_are_honoured_only_from_the_right_senders) {
    ServiceFixture fixture;
    // The cast is one user with two devices, a stranger, and an agent that belongs to that user.
    // The same frames are sent by different ones of them, so the sender makes the difference.
    InboundDevice b(fixture, QStringLiteral("usr_b"), QStringLiteral("dev-b"));
    InboundDevice b2(fixture, QStringLiteral("usr_b"), QStringLiteral("dev-b2"));
    InboundDevice stranger(fixture, QStringLiteral("usr_m"), QStringLiteral("dev-m"));
    InboundDevice agent(fixture, QStringLiteral("usr_g"), QStringLiteral("dev-g"));
    // The profiles go into device b's cache before it starts, so the owner is known when the first
    // marker arrives.
    UserProfile agentProfile;
    agentProfile.id = agent.userId;
    agentProfile.type = QStringLiteral("agent");
    agentProfile.ownerId = b.userId;
    b.users->putProfile(agent.userId, agentProfile);
    UserProfile strangerProfile;
    strangerProfile.id = stranger.userId;
    // The stranger has the agent type as well but owns itself, so it differs from the real agent
    // in its owner and not in its type.
    strangerProfile.type = QStringLiteral("agent");
    strangerProfile.ownerId = stranger.userId;
    b.users->putProfile(stranger.userId, strangerProfile);
    const QString withStranger = hub(fixture).ensureDirectChat(stranger.userId, b.userId);
    const QString withAgent = hub(fixture).ensureDirectChat(agent.userId, b.userId);
    for (InboundDevice* d : {&b, &b2, &stranger, &agent}) d->start();
    ASSERT_TRUE(waitUntil(fixture, [&] { return connected(b) && connected(b2) && connected(stranger) && connected(agent); }));
    auto pusher = std::make_shared<RecordingPusher>();
    // Replaces the connection's pusher with the counting one. The other two roles are null because
    // this test sends nothing but a cancel.
    b.ws().updateHistorySync(pusher, nullptr, nullptr);

    const Json cancel{{"kind", "history_sync_cancel"}};
    // The service refuses to carry it to another account...
    stranger.ws().sendUplink(uplinkOf(QStringLiteral("history.transit"), QString(), QStringLiteral("h-1"), cancel,
                                      {{"target_device_id", "dev-b"}}));
    ASSERT_TRUE(waitUntil(fixture, [&] { return !stranger.received(QStringLiteral("message.error")).isEmpty(); }));
    // ...and a forged copy that reaches the client anyway is acknowledged but has no effect.
    Envelope forged = frame(QStringLiteral("history.transit"), cancel,
                            {{"origin_device_id", "dev-m"}, {"sender", {{"id", "usr_m"}, {"type", "user"}}}});
    // Placed directly in the queue, which goes around the service's own refusal and leaves the
    // client's sender check to decide.
    hub(fixture).enqueue(b.userId, b.deviceId, {forged});
    // An empty queue means the client has dealt with the frame, so the count of 0 below is a
    // decision and not a delay.
    ASSERT_TRUE(waitUntil(fixture, [&] { return hub(fixture).queuedCount(b.userId, b.deviceId) == 0; }));
    EXPECT_EQ(pusher->cancels, 0);
    // The same payload as before, now from the user's other device. A count of exactly 1 also
    // confirms that the forged one added nothing in the meantime.
    b2.ws().sendUplink(uplinkOf(QStringLiteral("history.transit"), QString(), QStringLiteral("h-2"), cancel,
                                {{"target_device_id", "dev-b"}}));
    ASSERT_TRUE(waitUntil(fixture, [&] { return pusher->cancels == 1; }));

    // The ask and its answer both carry the id ask-1, which is how an answer finds its ask. A
    // badly formed marker would be ignored and make the negative checks pass for the wrong reason,
    // hence the parse checks.
    const QString ask = QStringLiteral("Proceed?\n[ostrel:ask]: # (v1 id=ask-1 ttl=60 kind=choice)");
    ASSERT_TRUE(parseAskMarker(ask)) << "the fixture's marker must be well formed";
    const QString answer = QStringLiteral("yes\n[ostrel:ask-reply]: # (v1 id=ask-1 outcome=yes)");
    ASSERT_TRUE(parseAskReplyMarker(answer));
    stranger.ws().sendUplink(textUplink(withStranger, QStringLiteral("t-s"), QStringLiteral("m-s"), ask));
    agent.ws().sendUplink(textUplink(withAgent, QStringLiteral("t-g"), QStringLiteral("m-g"), ask));
    // Both messages are stored, whoever sent them; the marker decides just whether an ask is
    // opened.
    ASSERT_TRUE(waitUntil(fixture, [&] { return b.column(QStringLiteral("SELECT id FROM messages")).size() == 2; }));
    fixture.fakeScheduler().advance(200ms);
    EXPECT_EQ(b.asks->open, QSet<QString>{QStringLiteral("ask-1")}) << "only the user's own agent raises an ask";

    // A stranger cannot close it; the user's own answer (from another device) can.
    stranger.ws().sendUplink(textUplink(withStranger, QStringLiteral("t-s2"), QStringLiteral("m-s2"), answer));
    // The third row shows that the stranger's answer has arrived and been stored, so the ask still
    // being open afterwards is not a matter of timing.
    ASSERT_TRUE(waitUntil(fixture, [&] { return b.column(QStringLiteral("SELECT id FROM messages")).size() == 3; }));
    fixture.fakeScheduler().advance(200ms);
    EXPECT_TRUE(b.asks->isPending(QStringLiteral("ask-1")));
    // Comes from the same user as device b, in the chat with the agent that raised the ask.
    b2.ws().sendUplink(textUplink(withAgent, QStringLiteral("t-b"), QStringLiteral("m-b"), answer));
    ASSERT_TRUE(waitUntil(fixture, [&] { return !b.asks->isPending(QStringLiteral("ask-1")); }));
}

TEST(InboundE2e, typing_expires_on_time_and_presence_follows_the_peer) {
    ServiceFixture fixture;
    InboundDevice a(fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a"));
    InboundDevice b(fixture, QStringLiteral("usr_b"), QStringLiteral("dev-b"));
    const QString chat = hub(fixture).ensureDirectChat(a.userId, b.userId);
    ASSERT_TRUE(startBoth(fixture, a, b));

    // Reads the state anew at each call, so the same check serves before and after the time is
    // moved.
    const auto typing = [&] { return b.container->read(typingStatusProvider).state().isTyping(chat, a.userId); };
    a.ws().sendUplink(uplinkOf(QStringLiteral("typing.update"), chat, QStringLiteral("ty-1"), {{"is_typing", true}}));
    ASSERT_TRUE(waitUntil(fixture, typing));
    // Brackets the six-second limit: 5.9 s after the update was seen it still shows, and 0.2 s
    // later, at 6.1 s, it is gone. The fake clock makes such a narrow margin workable.
    fixture.fakeScheduler().advance(5900ms);
    EXPECT_TRUE(typing());
    fixture.fakeScheduler().advance(200ms);
    EXPECT_FALSE(typing()) << "gone 6 s after the update, without another event";

    // The callback does nothing; the subscription is held in a variable so that the presence stays
    // watched until the end of the test.
    auto watch = b.container->listen(presenceProvider(a.userId), [](PresenceNotifier&) {});
    const auto presence = [&] { return b.container->read(presenceProvider(a.userId)).state(); };
    // `known` is part of the condition because it tells a real report from the state before one
    // has arrived.
    ASSERT_TRUE(waitUntil(fixture, [&] { return presence().known && presence().online; }));
    // Drops the peer's container and its connection with it, without any message that says
    // goodbye.
    a.stop();
    // Going offline must also leave a time at which the peer was last seen, which the next line
    // checks.
    ASSERT_TRUE(waitUntil(fixture, [&] { return !presence().online; }));
    EXPECT_TRUE(presence().lastSeenAt.has_value());
}

}  // namespace
}  // namespace ostrel::test
