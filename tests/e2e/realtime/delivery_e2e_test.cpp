// Reliable delivery end to end: offline catch-up in both acknowledgement modes (also across a
// killed socket and a restarted service), uplink replay, and the acknowledgements themselves.
#include "app/framework/async/fire_and_forget.h"
#include "service/realtime/realtime_hub.h"
#include "tests/e2e/realtime/realtime_device.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Builds options for a service that uses v1 acknowledgements (message.cursor_ack with a seq) or,
// when `v1` is false, dseq ones (message.sync_ack). The callback runs after this function has
// returned, so it captures both arguments by value.
ServiceFixture::Options acknowledgementMode(bool v1, int batchSize = 100) {
    ServiceFixture::Options options;
    options.configure = [v1, batchSize](service::ServiceSettings& settings) {
        settings.realtimeV1Acks = v1;
        settings.realtimeOfflineBatchSize = batchSize;
        // The messages a test holds back are chosen by how far a connection gets ahead of them.
        settings.realtimeOfflineBatchesInFlight = 2;
    };
    return options;
}

// Ids are padded to three digits, from msg-000 to msg-119 for a count of 120, so sorting them as
// text keeps the queue order up to 1000 ids. A count of zero gives an empty list.
QStringList messageIds(int count) {
    QStringList ids;
    for (int i = 0; i < count; ++i) ids.push_back(QStringLiteral("msg-%1").arg(i, 3, 10, QLatin1Char('0')));
    return ids;
}

// Keeps the order of `ids`, which the tests later compare with the order of arrival. The sender is
// fixed to usr_a, so these frames suit a receiving device of usr_b.
QList<Envelope> messagesFor(const QString& chatId, const QStringList& ids) {
    QList<Envelope> frames;
    for (const QString& id : ids) frames.push_back(chatMessage(chatId, QStringLiteral("usr_a"), id));
    return frames;
}

/// Starts `a`, then `b`, and waits until both are connected.
bool startBoth(ServiceFixture& fixture, RealtimeDevice& a, RealtimeDevice& b) {
    a.start();
    b.start();
    // Both states are read in one condition, so the two devices must be connected at the same
    // moment. A timeout comes back as false, which the caller has to assert.
    return waitUntil(fixture, [&] {
        return a.status() == WsConnStatus::connected && b.status() == WsConnStatus::connected;
    });
}

// A message as a client sends it. Unlike chatMessage it names no sender, which the service adds
// when relaying. The trace id is what the client tracks as in flight and what the acknowledgement
// answers.
Envelope uplink(const QString& chatId, const QString& trace, const QString& messageId) {
    return frame(QStringLiteral("message.send"),
                 {{"message_id", messageId}, {"message", {{"body", {{"fragments", Json::array()}}}}}},
                 {{"trace_id", trace}, {"chat_id", chatId}, {"chat_type", "direct"}, {"to", {{"id", chatId}, {"type", "direct"}}}});
}

TEST(RealtimeDelivery, an_offline_device_catches_up_in_order_through_a_killed_socket_and_a_service_restart) {
    // The same story must hold in both acknowledgement modes; the trace line names the mode in a
    // failure message.
    for (const bool v1 : {false, true}) {
        SCOPED_TRACE(v1 ? "v1" : "dseq");
        ServiceFixture fixture(acknowledgementMode(v1, 20));
        RealtimeDevice b(fixture, QStringLiteral("usr_b"), QStringLiteral("dev-b"));
        const QString chat = hub(fixture).ensureDirectChat(QStringLiteral("usr_a"), QStringLiteral("usr_b"));
        const QStringList ids = messageIds(120);
        // Queued before the device has ever started, so all 120 messages have to come through the
        // offline catch-up.
        hub(fixture).enqueue(b.userId, b.deviceId, messagesFor(chat, ids));

        // The catch-up stalls on one message; the socket dies meanwhile.
        b.store->held = {ids[30]};
        b.start();
        // With batches of 20, ids[30] lies in the second one (20 to 39). Two batches may be in
        // flight, so the device reaches it even while the first is not yet settled.
        ASSERT_TRUE(waitUntil(fixture, [&] { return b.store->isWaiting(ids[30]); }));
        ASSERT_TRUE(hub(fixture).dropDevice(b.userId, b.deviceId));
        // Long enough for the drop to be noticed but shorter than the 1 s before the first retry,
        // so message 30 is still held when its connection is gone.
        fixture.fakeScheduler().advance(100ms);

        // Then the service restarts while the device catches up again.
        b.store->held = {ids[70]};
        // The hold on ids[70] is already in place when ids[30] is let go. In the opposite order
        // the catch-up could run past ids[70] before it was held.
        b.store->release(ids[30]);
        ASSERT_TRUE(waitUntil(fixture, [&] { return b.store->isWaiting(ids[70]); }));
        // The restart comes while message 70 is still being stored, so that its handler finishes
        // after the connection that delivered it has ended.
        fixture.restart();
        b.store->release(ids[70]);

        // Both halves are needed: the last row can be stored before the service has received its
        // acknowledgement, and an empty queue alone says nothing about the rows. The longer limit
        // leaves room for the reconnect delays.
        ASSERT_TRUE(waitUntil(
            fixture, [&] { return b.store->rows.size() == ids.size() && hub(fixture).queuedCount(b.userId, b.deviceId) == 0; },
            60s))
            << b.store->rows.size() << " stored, " << hub(fixture).queuedCount(b.userId, b.deviceId) << " queued";
        // Every message reached its handler in the order it was queued, and is one row.
        EXPECT_EQ(b.store->arrivals, ids);
        EXPECT_EQ(b.store->rows.size(), ids.size());
        // One connection at the start, one after the killed socket and one after the restart.
        // Further attempts are allowed, since a retry may fail while the service is coming back.
        EXPECT_GE(b.logs.size(), 3);
    }
}

TEST(RealtimeDelivery, an_uplink_replayed_after_a_lost_ack_is_acknowledged_again_and_reaches_the_peer_once) {
    ServiceFixture fixture;
    RealtimeDevice a(fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a"));
    RealtimeDevice b(fixture, QStringLiteral("usr_b"), QStringLiteral("dev-b"));
    const QString chat = hub(fixture).ensureDirectChat(a.userId, b.userId);
    ASSERT_TRUE(startBoth(fixture, a, b));

    // Set before sending, so that the service accepts the message while the client never learns of
    // it.
    a.hidden->insert(QStringLiteral("message.ack"));
    EXPECT_EQ(a.ws().sendUplink(uplink(chat, QStringLiteral("trace-1"), QStringLiteral("msg-up-1"))), UplinkOutcome::sent);
    ASSERT_TRUE(waitUntil(fixture, [&] { return b.store->rows.contains(QStringLiteral("msg-up-1")); }));
    fixture.fakeScheduler().advance(1s);
    // The peer has the message, yet the sender still counts it as in flight, because only an
    // answer from the service clears the trace.
    EXPECT_EQ(a.ws().inflightTraces(), QList<QString>({"trace-1"}));

    // The filter is lifted before the drop; otherwise the acknowledgement of the replay would be
    // hidden as well and the trace would stay in flight.
    a.hidden->clear();
    ASSERT_TRUE(hub(fixture).dropDevice(a.userId, a.deviceId));
    ASSERT_TRUE(waitUntil(fixture, [&] { return a.ws().inflightTraces().isEmpty(); }));
    EXPECT_EQ(a.sent(QStringLiteral("message.send")).size(), 2);
    const QList<Envelope> acks = a.received(QStringLiteral("message.ack"));
    // The hidden acknowledgement is not counted as received, so this single one answers the
    // replay.
    ASSERT_EQ(acks.size(), 1);
    EXPECT_EQ(acks.front().traceId, "trace-1");
    EXPECT_EQ(jsonString(*acks.front().payload, "message_id"), "msg-up-1");
    EXPECT_TRUE(a.received(QStringLiteral("message.error")).isEmpty());

    // Gives a second relayed copy time to arrive before the counts below are taken.
    fixture.fakeScheduler().advance(5s);
    EXPECT_EQ(b.store->writes, 1);
    const QList<Envelope> relayed = b.received(QStringLiteral("message.send"));
    ASSERT_EQ(relayed.size(), 1);
    // The uplink carried neither of these values, so both were filled in by the service.
    EXPECT_EQ(relayed.front().sender->id, a.userId);
    EXPECT_EQ(relayed.front().originDeviceId, a.deviceId);
}

TEST(RealtimeDelivery, dseq_acknowledgements_coalesce_and_repeat_every_30s) {
    ServiceFixture fixture;
    RealtimeDevice b(fixture, QStringLiteral("usr_b"), QStringLiteral("dev-b"));
    const QString chat = hub(fixture).ensureDirectChat(QStringLiteral("usr_a"), QStringLiteral("usr_b"));
    b.start();
    ASSERT_TRUE(waitUntil(fixture, [&] { return b.status() == WsConnStatus::connected; }));
    hub(fixture).enqueue(b.userId, b.deviceId, messagesFor(chat, messageIds(40)));
    // The service empties the queue on acknowledgement, so a count of zero means that it has
    // processed the one covering the last frame.
    ASSERT_TRUE(waitUntil(fixture, [&] { return hub(fixture).queuedCount(b.userId, b.deviceId) == 0; }));

    const QString epoch = *b.ws().client().ackEpoch();
    QList<qint64> values;
    for (const Envelope& ack : b.sent(QStringLiteral("message.sync_ack"))) {
        EXPECT_EQ(ack.traceId, "sync-ack");
        EXPECT_EQ(jsonString(*ack.payload, "epoch"), epoch);
        values.push_back(jsonIntOr(*ack.payload, "dseq", -1));
    }
    ASSERT_FALSE(values.isEmpty());
    EXPECT_EQ(values.back(), 40);
    EXPECT_LE(values.size(), 10);  // coalesced, never one per frame
    // Each value acknowledges everything up to it, so a repeated or smaller one would tell the
    // service nothing new. With a single value the loop has nothing to compare.
    for (qsizetype i = 1; i < values.size(); ++i) EXPECT_GT(values[i], values[i - 1]);

    fixture.fakeScheduler().advance(30s);
    const QList<Envelope> after = b.sent(QStringLiteral("message.sync_ack"));
    // Exactly one more acknowledgement after 30 s, repeating 40 although no new message has come
    // in.
    ASSERT_EQ(after.size(), values.size() + 1);
    EXPECT_EQ(jsonIntOr(*after.back().payload, "dseq", -1), 40);
}

TEST(RealtimeDelivery, the_v1_high_water_mark_carries_across_an_app_restart) {
    ServiceFixture fixture(acknowledgementMode(true));
    RealtimeDevice b(fixture, QStringLiteral("usr_b"), QStringLiteral("dev-b"));
    const QString chat = hub(fixture).ensureDirectChat(QStringLiteral("usr_a"), QStringLiteral("usr_b"));
    const QStringList ids = messageIds(15);
    b.start();
    ASSERT_TRUE(waitUntil(fixture, [&] { return b.status() == WsConnStatus::connected; }));
    hub(fixture).enqueue(b.userId, b.deviceId, messagesFor(chat, ids.mid(0, 10)));
    ASSERT_TRUE(waitUntil(fixture, [&] { return hub(fixture).queuedCount(b.userId, b.deviceId) == 0; }));
    // Ten messages numbered from 1 leave the mark at 10. A missing seq would read as -1 and fail.
    EXPECT_EQ(jsonIntOr(*b.sent(QStringLiteral("message.cursor_ack")).back().payload, "seq", -1), 10);

    // The app quits; five more messages arrive while it is away; a new process starts.
    b.stop();
    // Reading the file again drops what the first run held in memory, so the mark used by the
    // second run must have been written to disk.
    b.reopenPreferences();
    // The record of sent frames outlives the app restart, so this count is needed to tell the
    // acknowledgements of the second run from those of the first.
    const int firstRunAcks = int(b.sent(QStringLiteral("message.cursor_ack")).size());
    hub(fixture).enqueue(b.userId, b.deviceId, messagesFor(chat, ids.mid(10)));
    b.start();
    ASSERT_TRUE(waitUntil(fixture, [&] { return hub(fixture).queuedCount(b.userId, b.deviceId) == 0; }));
    QList<qint64> secondRun;
    for (const Envelope& ack : b.sent(QStringLiteral("message.cursor_ack")).mid(firstRunAcks))
        secondRun.push_back(jsonIntOr(*ack.payload, "seq", -1));
    ASSERT_FALSE(secondRun.isEmpty());
    EXPECT_GT(secondRun.front(), 10);  // the stored mark is not acknowledged again
    EXPECT_EQ(secondRun.back(), 15);
    EXPECT_EQ(b.preferences->getInt(V1AckHighWaterStore::key(b.userId, b.deviceId)), 15);
    // The store also outlives the restart. Equality with all 15 ids shows that the first ten were
    // not handled a second time.
    EXPECT_EQ(b.store->arrivals, ids);
    EXPECT_FALSE(b.received(QStringLiteral("offline.batch")).isEmpty());
}

TEST(RealtimeDelivery, inflight_uplinks_are_replayed_three_times_and_never_cross_to_another_user) {
    ServiceFixture fixture;
    RealtimeDevice a(fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a"));
    RealtimeDevice b(fixture, QStringLiteral("usr_b"), QStringLiteral("dev-b"));
    const QString chat = hub(fixture).ensureDirectChat(a.userId, b.userId);
    ASSERT_TRUE(startBoth(fixture, a, b));
    // No answer ever reaches A's client.
    a.hidden->unite({QStringLiteral("message.ack"), QStringLiteral("message.error")});
    a.ws().sendUplink(uplink(chat, QStringLiteral("trace-lost"), QStringLiteral("msg-lost")));

    // Four drops for three replays: the count of sends goes 2, 3, 4 and then stays at 4, since the
    // last reconnect must give the message up.
    for (int drop = 1; drop <= 4; ++drop) {
        const qsizetype before = a.logs.size();
        ASSERT_TRUE(hub(fixture).dropDevice(a.userId, a.deviceId)) << drop;
        // The status alone is not enough, because right after the drop it may still read connected
        // for the old socket. A higher log count proves that a new connection was made.
        ASSERT_TRUE(waitUntil(fixture, [&] {
            return a.logs.size() > before && a.status() == WsConnStatus::connected;
        })) << drop;
        fixture.fakeScheduler().advance(100ms);
    }
    EXPECT_EQ(a.sent(QStringLiteral("message.send")).size(), 4);  // the send and three replays
    EXPECT_TRUE(a.ws().inflightTraces().isEmpty());
    // The service received the same message four times, but the peer stored it once.
    EXPECT_EQ(b.store->writes, 1);

    // A frame still in flight stays with its user when another one signs in on this machine.
    a.ws().sendUplink(uplink(chat, QStringLiteral("trace-pending"), QStringLiteral("msg-pending")));
    fixture.fakeScheduler().advance(100ms);
    const qsizetype sendsBefore = a.sent(QStringLiteral("message.send")).size();
    const qsizetype logsBefore = a.logs.size();
    // The token is exchanged before the user, so the connection opened for usr_c already finds a
    // token issued to that user and this device.
    a.account->token = fixture.accessToken(QStringLiteral("usr_c"), a.deviceId);
    setCurrentUserId(*a.container, QStringLiteral("usr_c"));
    ASSERT_TRUE(waitUntil(fixture, [&] { return a.status() == WsConnStatus::connected; }));
    EXPECT_EQ(a.ws().userId(), "usr_c");
    EXPECT_TRUE(a.ws().inflightTraces().isEmpty());
    // A minute is ample time for a replay. The number of sends must not change, while the higher
    // log count shows that usr_c really did get a connection of its own.
    fixture.fakeScheduler().advance(1min);
    EXPECT_EQ(a.sent(QStringLiteral("message.send")).size(), sendsBefore);
    EXPECT_GT(a.logs.size(), logsBefore);
    EXPECT_TRUE(hub(fixture).isOnline(QStringLiteral("usr_c"), a.deviceId));
    EXPECT_FALSE(hub(fixture).isOnline(QStringLiteral("usr_a"), a.deviceId));
}

}  // namespace
}  // namespace ostrel::test
