// Queued frames: replay after reconnects and restarts in both acknowledgement modes, and deletion
// only when an acknowledgement covers a frame.
#include "service/realtime/realtime_frames.h"
#include "service/realtime/realtime_hub.h"
#include "tests/service/realtime/realtime_test_support.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

QList<Envelope> signalFrames(int from, int to) {
    QList<Envelope> frames;
    for (int n = from; n <= to; ++n) frames.append(numberedSignal(n));
    return frames;
}

Json syncAck(qint64 dseq, const QString& epoch) {
    return clientFrame("message.sync_ack", Json{{"dseq", dseq}, {"epoch", epoch}}, "sync-ack");
}

Json cursorAck(qint64 seq) { return clientFrame("message.cursor_ack", Json{{"seq", seq}}, "cursor-ack"); }

Json offlineAck(qint64 batchId) { return clientFrame("offline.ack", Json{{"batch_id", batchId}}); }

/// Takes frames up to and including "replay.done"; checks their dseq run 1, 2, 3, ...
QList<Json> takeReplay(RawWsClient& client) {
    QList<Json> frames;
    while (true) {
        Json frame = client.take();
        if (jsonString(frame, "event") == "replay.done") {
            EXPECT_FALSE(frame.contains("dseq"));
            return frames;
        }
        EXPECT_EQ(jsonInt(frame, "dseq"), frames.size() + 1);
        frames.append(std::move(frame));
    }
}

QList<qint64> numbersOf(const QList<Json>& frames) {
    QList<qint64> numbers;
    for (const Json& frame : frames) numbers.append(signalNumber(frame));
    return numbers;
}

QList<qint64> range(qint64 from, qint64 to) {
    QList<qint64> numbers;
    for (qint64 n = from; n <= to; ++n) numbers.append(n);
    return numbers;
}

QString epochOf(const Json& hello) { return jsonString(hello["payload"], "ack_epoch"); }

struct OfflineBatch {
    qint64 id;
    QList<qint64> seqs;
    qint64 remaining;
};

/// The next frame is `batch`: its id, what remains after it, and its items in order, each a v1
/// frame numbered by "seq" alone.
void expectOfflineBatch(RawWsClient& client, const OfflineBatch& batch) {
    SCOPED_TRACE(batch.id);
    const Json frame = client.take();
    ASSERT_EQ(jsonString(frame, "event"), "offline.batch");
    const Json& payload = frame["payload"];
    EXPECT_EQ(jsonInt(payload, "batch_id"), batch.id);
    EXPECT_EQ(jsonInt(payload, "remaining"), batch.remaining);
    QList<qint64> seqs;
    for (const Json& item : payload["items"]) {
        seqs.append(jsonIntOr(item, "seq", -1));
        EXPECT_EQ(signalNumber(item), jsonIntOr(item, "seq", -1));
        EXPECT_FALSE(item.contains("dseq"));
    }
    EXPECT_EQ(seqs, batch.seqs);
}

TEST(RealtimeDseqDelivery, only_acknowledged_frames_leave_the_queue) {
    ServiceFixture fixture;
    auto& hub = fixture.service().realtime();
    QSignalSpy acknowledged(&hub, &service::RealtimeHub::framesAcknowledged);
    hub.enqueue("usr_a", "dev-1", signalFrames(1, 3));

    Json hello;
    auto client = connectDevice(fixture, "usr_a", "dev-1", true, &hello);
    const QString epoch = epochOf(hello);
    EXPECT_EQ(numbersOf(takeReplay(*client)), range(1, 3));
    EXPECT_EQ(hub.queuedCount("usr_a", "dev-1"), 3);

    struct Step {
        const char* name;
        Json ack;
        qint64 left;
    };
    const Step steps[] = {
        {"another epoch", syncAck(2, "old-epoch"), 3},
        {"dseq 0", syncAck(0, epoch), 3},
        {"dseq 2", syncAck(2, epoch), 1},
        {"an older dseq again", syncAck(1, epoch), 1},
        {"cursor ack on a dseq connection", cursorAck(3), 1},
        // Beyond what was sent, an acknowledgement covers only what was sent.
        {"dseq 99", syncAck(99, epoch), 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        client->send(step.ack);
        client->expectNothingBeforePong();
        EXPECT_EQ(hub.queuedCount("usr_a", "dev-1"), step.left);
    }
    ASSERT_EQ(acknowledged.size(), 2);
    EXPECT_EQ(acknowledged.last().at(2).toLongLong(), 0);

    // A frame queued after the acknowledgement beyond the end is not covered by it.
    hub.enqueue("usr_a", "dev-1", signalFrames(4, 4));
    const Json live = client->take();
    EXPECT_EQ(signalNumber(live), 4);
    EXPECT_EQ(jsonInt(live, "dseq"), 4);
    EXPECT_EQ(hub.queuedCount("usr_a", "dev-1"), 1);
}

TEST(RealtimeDseqDelivery, unacknowledged_frames_are_replayed_after_reconnect_and_restart) {
    ServiceFixture fixture;
    fixture.service().realtime().enqueue("usr_a", "dev-1", signalFrames(1, 5));

    Json hello;
    auto client = connectDevice(fixture, "usr_a", "dev-1", true, &hello);
    EXPECT_EQ(numbersOf(takeReplay(*client)), range(1, 5));
    client->send(syncAck(2, epochOf(hello)));
    client->expectNothingBeforePong();
    client->abort();

    // A new connection is a new epoch: numbering restarts at 1 with the first unacknowledged frame,
    // and acknowledgements of the old epoch remove nothing.
    Json hello2;
    client = connectDevice(fixture, "usr_a", "dev-1", true, &hello2);
    EXPECT_NE(epochOf(hello2), epochOf(hello));
    EXPECT_EQ(numbersOf(takeReplay(*client)), range(3, 5));
    client->send(syncAck(3, epochOf(hello)));
    client->expectNothingBeforePong();

    fixture.restart();
    client = connectDevice(fixture, "usr_a", "dev-1", true, &hello);
    EXPECT_EQ(numbersOf(takeReplay(*client)), range(3, 5));
    client->send(syncAck(3, epochOf(hello)));
    client->expectNothingBeforePong();

    fixture.restart();
    client = connectDevice(fixture, "usr_a", "dev-1");
    EXPECT_EQ(numbersOf(takeReplay(*client)), QList<qint64>{});

    // The device's numbering goes on across restarts.
    fixture.service().realtime().enqueue("usr_a", "dev-1", signalFrames(6, 6));
    EXPECT_EQ(signalNumber(client->take()), 6);
}

TEST(RealtimeDseqDelivery, frames_queued_during_a_long_replay_follow_it_in_order) {
    ServiceFixture fixture;
    auto& hub = fixture.service().realtime();
    constexpr int kQueued = 700;  // several turns of the service's event loop
    hub.enqueue("usr_a", "dev-1", signalFrames(1, kQueued));

    auto client = connectDevice(fixture, "usr_a", "dev-1");
    hub.enqueue("usr_a", "dev-1", signalFrames(kQueued + 1, kQueued + 1));
    QList<Json> frames = takeReplay(*client);
    // The live frame may come before or after "replay.done", never inside the replay.
    if (frames.size() == kQueued) {
        Json live = client->take();
        EXPECT_EQ(jsonInt(live, "dseq"), kQueued + 1);
        frames.append(live);
    }
    EXPECT_EQ(numbersOf(frames), range(1, kQueued + 1));
}

TEST(RealtimeDseqDelivery, replayed_frames_arrive_whole_at_every_length_and_with_or_without_their_kept_place) {
    ServiceFixture fixture;
    auto& hub = fixture.service().realtime();
    // Payloads around the frame header's three length forms (7 bits, 16 bits, 64 bits).
    const struct {
        const char* name;
        int padding;
    } lengths[] = {{"short", 0}, {"the 16-bit length", 300}, {"the 64-bit length", 70'000}};
    QList<Envelope> frames;
    for (int i = 0; i < 2 * int(std::size(lengths)); ++i) {
        Envelope frame = numberedSignal(i + 1);
        Json payload = frame.payload.get();
        payload["padding"] = std::string(size_t(lengths[i % std::size(lengths)].padding), 'x');
        frame.payload = JsonValue(std::move(payload));
        frames.append(frame);
    }
    hub.enqueue("usr_a", "dev-1", frames);
    // The second half as frames queued before the delivery number's place was kept: read again.
    fixture.service().store().exec(QStringLiteral("UPDATE ws_queue SET number_at = NULL WHERE seq > ?"),
                                   {qint64(std::size(lengths))});

    auto client = connectDevice(fixture, "usr_a", "dev-1");
    const QList<Json> replay = takeReplay(*client);
    ASSERT_EQ(replay.size(), frames.size());
    for (qsizetype i = 0; i < replay.size(); ++i) {
        SCOPED_TRACE(lengths[i % std::size(lengths)].name);
        SCOPED_TRACE(i < qsizetype(std::size(lengths)) ? "place kept" : "place not kept");
        Json expected = service::withDeliveryNumber(frames[i].toJson(), "dseq", i + 1);
        EXPECT_EQ(dumpJson(replay[i]), dumpJson(expected));
    }
}

TEST(RealtimeV1Delivery, offline_frames_come_in_batches_paced_by_offline_ack) {
    ServiceFixture fixture({.configure = [](service::ServiceSettings& s) {
        s.realtimeOfflineBatchSize = 2;
        s.realtimeOfflineBatchesInFlight = 2;
    }});
    auto& hub = fixture.service().realtime();
    hub.enqueue("usr_a", "dev-1", signalFrames(1, 7));
    auto client = connectDevice(fixture, "usr_a", "dev-1", false);

    // Two batches go at once; more only once the oldest of them is acknowledged, whatever came
    // after it. An unknown batch id does not count, and an offline.ack deletes nothing.
    expectOfflineBatch(*client, {1, {1, 2}, 5});
    expectOfflineBatch(*client, {2, {3, 4}, 3});
    client->send(offlineAck(3));
    client->send(offlineAck(2));
    client->expectNothingBeforePong();
    client->send(offlineAck(1));
    expectOfflineBatch(*client, {3, {5, 6}, 1});
    expectOfflineBatch(*client, {4, {7}, 0});
    // The queue is empty, yet the catch-up is done only once every batch is acknowledged.
    client->send(offlineAck(4));
    client->expectNothingBeforePong();
    EXPECT_EQ(hub.queuedCount("usr_a", "dev-1"), 7);
    client->send(offlineAck(3));
    EXPECT_EQ(jsonString(client->take(), "event"), "offline.done");

    // After the catch-up frames come one by one, numbered on.
    hub.enqueue("usr_a", "dev-1", signalFrames(8, 8));
    const Json live = client->take();
    EXPECT_EQ(jsonString(live, "event"), "notify.signal");
    EXPECT_EQ(jsonInt(live, "seq"), 8);

    client->send(cursorAck(4));
    client->expectNothingBeforePong();
    EXPECT_EQ(hub.queuedCount("usr_a", "dev-1"), 4);
}

TEST(RealtimeV1Delivery, frames_queued_while_a_batch_is_out_join_later_batches_and_the_counts) {
    ServiceFixture fixture({.configure = [](service::ServiceSettings& s) {
        s.realtimeOfflineBatchSize = 2;
        s.realtimeOfflineBatchesInFlight = 1;
    }});
    auto& hub = fixture.service().realtime();
    hub.enqueue("usr_a", "dev-1", signalFrames(1, 4));
    auto client = connectDevice(fixture, "usr_a", "dev-1", false);

    // Frame 5 is queued while batch 1 is out (the next batch may be read already), frame 6 while
    // batch 2 is (the queue held one frame when it went).
    const OfflineBatch expected[] = {{1, {1, 2}, 2}, {2, {3, 4}, 1}, {3, {5, 6}, 0}};
    for (const OfflineBatch& batch : expected) {
        expectOfflineBatch(*client, batch);
        if (batch.id == 1) hub.enqueue("usr_a", "dev-1", signalFrames(5, 5));
        if (batch.id == 2) hub.enqueue("usr_a", "dev-1", signalFrames(6, 6));
        client->send(offlineAck(batch.id));
    }
    EXPECT_EQ(jsonString(client->take(), "event"), "offline.done");
}

TEST(RealtimeV1Delivery, cursor_ack_covers_only_what_the_connection_was_sent) {
    ServiceFixture fixture({.configure = [](service::ServiceSettings& s) {
        s.realtimeV1Acks = true;
        s.realtimeOfflineBatchSize = 2;
        s.realtimeOfflineBatchesInFlight = 1;
    }});
    auto& hub = fixture.service().realtime();
    hub.enqueue("usr_a", "dev-1", signalFrames(1, 5));
    auto client = connectDevice(fixture, "usr_a", "dev-1");
    ASSERT_EQ(jsonString(client->take(), "event"), "offline.batch");

    client->send(cursorAck(5));
    client->expectNothingBeforePong();
    EXPECT_EQ(hub.queuedCount("usr_a", "dev-1"), 3);

    // A reconnect (or restart) replays from the first unacknowledged frame, batch ids from 1.
    client->abort();
    fixture.restart();
    client = connectDevice(fixture, "usr_a", "dev-1", false);
    const Json batch = client->take();
    EXPECT_EQ(jsonInt(batch["payload"], "batch_id"), 1);
    EXPECT_EQ(jsonIntOr(batch["payload"]["items"][0], "seq", -1), 3);
}

TEST(RealtimeV1Delivery, an_empty_queue_sends_no_batch_and_no_done) {
    ServiceFixture fixture;
    auto client = connectDevice(fixture, "usr_a", "dev-1", false);
    client->expectNothingBeforePong();
    fixture.service().realtime().enqueue("usr_a", "dev-1", signalFrames(1, 1));
    const Json live = client->take();
    EXPECT_EQ(jsonString(live, "event"), "notify.signal");
    EXPECT_EQ(jsonInt(live, "seq"), 1);
}

}  // namespace
}  // namespace ostrel::test
