// The v1 offline catch-up and the handler registry it dispatches through.
#include "app/core/models/format_exception.h"
#include "app/core/network/ws/handler_registry.h"
#include "app/core/providers/offline_sync_notifier.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/run_task.h"
#include "tests/core/network/ws/ws_test_fakes.h"
#include "tests/support/message_capture.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Feeds offline batches and live frames to the notifier and checks what is stored, recorded and
// acknowledged, then exercises the registry that routes events to handlers. A new item goes from
// the notifier to the rig's dispatch, into the recording store and, once kept, to record, which
// also marks its id as seen. An item whose id was seen earlier skips the store and goes straight
// to record. The batch acknowledgement goes out only after its items are done, and a malformed
// batch throws without sending one. The tests run in one process without a socket, and let held
// work go on by releasing it and draining events.
Json item(const QString& messageId, qint64 seq) {
    return frame(QStringLiteral("message.send"), {{"message_id", messageId}}, {{"seq", seq}, {"chat_id", "c1"}}).toJson();
}

// The id is Json and not an integer, so a test can pass one of the wrong type, such as the string
// "7".
Envelope batch(Json items, Json batchId = 7) {
    return frame(QStringLiteral("offline.batch"), {{"batch_id", batchId}, {"items", std::move(items)}, {"remaining", 0}});
}

/// The batch as the connection reads it from the wire: its items already envelopes.
Envelope readFromText(const Envelope& batch) {
    // Encoding and decoding again fills offlineItems, which gives the notifier its second way of
    // receiving items; tests that use both forms expect the same outcome.
    Envelope read = Envelope::decode(batch.encode());
    EXPECT_TRUE(read.offlineItems);
    return read;
}

/// The notifier over a RecordingStore, wired like the connection owner wires it: a frame is
/// recorded (and its id marked seen) only once the store kept it.
struct SyncRig {
    // The notifier gets four callbacks: handle a new item, send a frame, report completion and
    // record a repeated item. They hold the rig's address, so the rig must not move.
    SyncRig() {
        sync = std::make_unique<OfflineSyncNotifier>(
            [this](Envelope e) { return dispatch(std::move(e)); },
            [this](const Envelope& e) {
                sent.push_back(e);
                // Reports the frame as sent, so the notifier sees no failed acknowledgement.
                return true;
            },
            [this] { ++completions; },
            [this](const Envelope& e) { record(e); }, clock);
    }

    QCoro::Task<void> dispatch(Envelope envelope) {
        // Noted before the store is awaited, so this list shows the order in which items start,
        // while recordedSeqs shows which ones finished.
        dispatched.push_back(jsonString(*envelope.payload, "message_id"));
        auto task = store.store(envelope);
        // An item the store did not keep is neither recorded nor marked seen, so a repeat of it is
        // handled afresh.
        if (co_await std::move(task)) record(envelope);
    }
    void record(const Envelope& envelope) {
        // A frame without a number is noted as -1, so it stays visible in the list.
        recordedSeqs.push_back(envelope.seq.value_or(-1));
        if (const auto id = OfflineSyncNotifier::messageIdOf(envelope)) sync->markSeen(*id);
    }
    void run(QCoro::Task<void> task) { runTask(std::move(task)); }

    FakeClock clock;
    RecordingStore store;
    std::unique_ptr<OfflineSyncNotifier> sync;
    QStringList dispatched;
    QList<qint64> recordedSeqs;
    QList<Envelope> sent;
    int completions = 0;
};

TEST(OfflineSync, batch_items_start_in_order_and_the_batch_is_acknowledged_once_all_are_handled) {
    for (const bool fromText : {false, true}) {
        SCOPED_TRACE(fromText ? "items read from the text" : "items in the payload");
        SyncRig rig;
        // Holding m1 keeps its store pending, which makes the state between start and finish
        // observable.
        rig.store.held = {QStringLiteral("m1")};
        Envelope envelope = batch(Json::array({item("m1", 1), item("m2", 2)}));
        if (fromText) envelope = readFromText(envelope);
        fireAndForget(rig.sync->onBatch(std::move(envelope)), QStringLiteral("t"));
        drainEvents();
        // The second item does not wait for the first (their stores share a transaction), but the
        // batch is not acknowledged while the first is still being stored.
        EXPECT_EQ(rig.dispatched, QStringList({"m1", "m2"}));
        EXPECT_TRUE(rig.sent.isEmpty());
        rig.store.release(QStringLiteral("m1"));
        drainEvents();
        // Releasing m1 completes the last open item, and exactly one acknowledgement with the
        // batch's own id follows.
        ASSERT_EQ(rig.sent.size(), 1);
        EXPECT_EQ(rig.sent[0].event, "offline.ack");
        EXPECT_EQ(rig.sent[0].payload->dump(), R"({"batch_id":7})");

        // Completion is reported by the done frame; an acknowledged batch alone does not end the
        // catch-up.
        rig.sync->onDone(frame(QStringLiteral("offline.done")));
        EXPECT_EQ(rig.completions, 1);
    }
}

TEST(OfflineSync, an_item_repeating_a_stored_message_is_not_stored_again_but_is_recorded) {
    for (const bool fromText : {false, true}) {
        SCOPED_TRACE(fromText ? "items read from the text" : "items in the payload");
        SyncRig rig;
        // The live frame stores m1 under number 4 and marks it seen, so the batch below meets it
        // as a repeat numbered 5.
        rig.run(rig.sync->observeLive(
            frame(QStringLiteral("message.send"), {{"message_id", "m1"}}, {{"seq", 4}, {"chat_id", "c1"}})));
        Envelope envelope = batch(Json::array({item("m1", 5), item("m2", 6)}));
        rig.run(rig.sync->onBatch(fromText ? readFromText(envelope) : envelope));
        // The two writes are m1 from the live frame and m2 from the batch; the repeated m1 adds
        // none and its row count stays at one.
        EXPECT_EQ(rig.store.writes, 2);
        EXPECT_EQ(rig.store.rows.value(QStringLiteral("m1")), 1);
        // The repeat's own number is owed an acknowledgement all the same.
        EXPECT_EQ(rig.recordedSeqs, QList<qint64>({4, 5, 6}));
        EXPECT_EQ(rig.sent.size(), 1);
    }
}

TEST(OfflineSync, a_message_whose_store_failed_is_handled_again_when_repeated) {
    SyncRig rig;
    rig.store.failing = {QStringLiteral("m1")};
    rig.run(rig.sync->observeLive(
        frame(QStringLiteral("message.send"), {{"message_id", "m1"}}, {{"seq", 1}, {"chat_id", "c1"}})));
    EXPECT_FALSE(rig.sync->hasSeen(QStringLiteral("m1")));
    rig.store.failing.clear();
    rig.run(rig.sync->onBatch(batch(Json::array({item("m1", 1)}))));
    EXPECT_EQ(rig.store.rows.value(QStringLiteral("m1")), 1);
    // Number 1 appears once: the failed attempt recorded nothing, and the repeat recorded it after
    // the store succeeded.
    EXPECT_EQ(rig.recordedSeqs, QList<qint64>({1}));
}

TEST(OfflineSync, a_malformed_batch_stops_at_the_bad_item_without_acknowledging) {
    struct Case {
        const char* name;
        Envelope envelope;
        QStringList dispatched;
    };
    // Faults in the batch itself, such as a missing id or items that are no list, stop it before
    // anything is dispatched. A fault in an item stops it there: m1 has already started, while m2
    // behind the bad item never does.
    const Case cases[] = {
        {"no batch id", frame(QStringLiteral("offline.batch"), {{"items", Json::array()}}), {}},
        {"batch id not a number", batch(Json::array(), "7"), {}},
        {"items not a list", frame(QStringLiteral("offline.batch"), {{"batch_id", 1}, {"items", "x"}}), {}},
        {"item not an object", batch(Json::array({item("m1", 1), 5, item("m2", 2)})), {"m1"}},
        {"item not an envelope", batch(Json::array({item("m1", 1), {{"event", "x"}}, item("m2", 2)})), {"m1"}},
        {"message id not a string",
         batch(Json::array({item("m1", 1), frame(QStringLiteral("message.send"), {{"message_id", 9}}).toJson()})),
         {"m1"}},
        {"message id not a string, items read from the text",
         readFromText(batch(Json::array(
             {item("m1", 1), frame(QStringLiteral("message.send"), {{"message_id", 9}}).toJson(), item("m2", 2)}))),
         {"m1"}},
    };
    for (const Case& c : cases) {
        SyncRig rig;
        EXPECT_THROW(rig.run(rig.sync->onBatch(c.envelope)), FormatException) << c.name;
        EXPECT_EQ(rig.dispatched, c.dispatched) << c.name;
        // Without an acknowledgement the batch stays open, even though m1 was handled.
        EXPECT_TRUE(rig.sent.isEmpty()) << c.name;
    }
}

TEST(OfflineSync, the_seen_set_forgets_its_oldest_ids_beyond_5000) {
    SyncRig rig;
    // The loop includes the capacity itself and so adds one id too many: m0 to m5000 are 5001 ids
    // for 5000 places, which pushes out just m0.
    for (int i = 0; i <= OfflineSyncNotifier::seenCapacity; ++i) rig.sync->markSeen(QStringLiteral("m%1").arg(i));
    EXPECT_FALSE(rig.sync->hasSeen(QStringLiteral("m0")));
    EXPECT_TRUE(rig.sync->hasSeen(QStringLiteral("m1")));
    EXPECT_TRUE(rig.sync->hasSeen(QStringLiteral("m5000")));
}

QCoro::Task<void> failingHandler(Envelope) {
    // The co_return below makes this a coroutine, so the exception is kept in the task and appears
    // when that is awaited, not at the call.
    throw AppException(QStringLiteral("boom"));
    co_return;
}

// The counter comes in as a parameter, which a coroutine copies into its own frame, so the task
// does not depend on the lambda that started it.
QCoro::Task<void> countingHandler(int* count, Envelope) {
    ++*count;
    co_return;
}

TEST(HandlerRegistry, dispatches_counts_unhandled_events_and_contains_handler_failures) {
    HandlerRegistry registry;
    int handled = 0;
    registry.on(QStringLiteral("a"), [&handled](Envelope e) { return countingHandler(&handled, std::move(e)); });
    registry.on(QStringLiteral("bad"), &failingHandler);
    QStringList unhandled;
    registry.setUnhandledCallback([&unhandled](const QString& event, const Envelope&) { unhandled.push_back(event); });

    MessageCapture capture;
    runTask(registry.dispatch(frame(QStringLiteral("a"))));
    // The handler throws, yet the dispatch completes normally: the registry logs the failure, and
    // the next events are still served.
    runTask(registry.dispatch(frame(QStringLiteral("bad"))));
    runTask(registry.dispatch(frame(QStringLiteral("x"))));
    // The same unknown event twice shows that the callback runs each time and that the count adds
    // up to 2.
    runTask(registry.dispatch(frame(QStringLiteral("x"))));
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(unhandled, QStringList({"x", "x"}));
    EXPECT_EQ(registry.unhandledCount(QStringLiteral("x")), 2);
    EXPECT_TRUE(capture.text().contains("WS v2: handler error for bad: boom"));
    EXPECT_TRUE(capture.text().contains("WS v2: unhandled event x (count=2)"));

    try {
        // A second handler for one event is refused by an exception instead of silently replacing
        // the first.
        registry.on(QStringLiteral("a"), &failingHandler);
        FAIL() << "registered twice";
    } catch (const HandlerRegistryStateError& error) {
        EXPECT_EQ(error.message(), "HandlerRegistry: handler already registered for \"a\". Call reset() before "
                                   "re-registering, or use off(\"a\") first.");
    }
    registry.reset();
    EXPECT_EQ(registry.unhandledCount(QStringLiteral("x")), 0);
    // Passes only because reset() dropped the handlers along with the counts; otherwise this would
    // throw as above.
    registry.on(QStringLiteral("a"), &failingHandler);
}

}  // namespace
}  // namespace ostrel::test
