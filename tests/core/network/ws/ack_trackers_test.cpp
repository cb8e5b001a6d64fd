// Acknowledgement bookkeeping of both modes and the v1 high-water mark.
#include "app/core/network/ws/cursor_ack_tracker.h"
#include "app/core/network/ws/dseq_ack_tracker.h"
#include "app/core/network/ws/v1_ack_high_water_store.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/prefs/preferences.h"
#include "tests/support/message_capture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Feeds sequence numbers to the two acknowledgement trackers and to the stored v1 mark, and checks
// which value each would acknowledge. The dseq tracker pushes its values out through a callback,
// at the end of a scheduler turn, after enough progress or on a repeating timer. The cursor
// tracker is asked instead: frames are observed on arrival, recorded once handled, and flush hands
// out a value only when one is owed. The high-water store keeps the largest mark per user and
// device in the preferences, so it outlives a restart. Time moves only when a test flushes or
// advances the fake scheduler.
struct DseqRig {
    FakeScheduler scheduler;
    QList<qint64> emitted;
    // The tracker comes last because its callback writes to the list and it uses the scheduler, so
    // both must exist before it and outlive it. The callback holds the rig's address, so the rig
    // must stay where it was built.
    DseqAckTracker tracker{QStringLiteral("e1"), [this](qint64 v, const QString&) { emitted.push_back(v); }, scheduler};
};

TEST(DseqAckTracker, contiguous_advances_only_through_filled_gaps) {
    DseqRig rig;
    // With 3 missing, 4 is held but cannot count: the run is 1, 2. Recording 3 then joins both
    // sides and the value jumps from 2 to 4.
    for (qint64 n : {1, 2, 4}) rig.tracker.record(n, QStringLiteral("e1"));
    EXPECT_EQ(rig.tracker.contiguous(), 2);
    rig.tracker.record(3, QStringLiteral("e1"));
    EXPECT_EQ(rig.tracker.contiguous(), 4);
    // Another epoch's numbers belong to a closed connection.
    rig.tracker.record(5, QStringLiteral("e0"));
    EXPECT_EQ(rig.tracker.contiguous(), 4);
    rig.scheduler.flush();
    // Four accepted records produce one emission, because acknowledging 4 covers everything below
    // it.
    EXPECT_EQ(rig.emitted, QList<qint64>({4}));
}

TEST(DseqAckTracker, a_burst_emits_once_per_turn_or_every_16) {
    struct Case {
        int count;
        QList<qint64> inTurn;
        QList<qint64> afterTurn;
    };
    // With 40 records, 16 and 32 go out during the turn and the remaining 8 wait for the flush,
    // which emits 40. With exactly 16 nothing is left over, so the flush adds no duplicate.
    for (const Case& c : {Case{15, {}, {15}}, Case{16, {16}, {16}}, Case{40, {16, 32}, {16, 32, 40}}}) {
        DseqRig rig;
        for (qint64 n = 1; n <= c.count; ++n) rig.tracker.record(n, QStringLiteral("e1"));
        EXPECT_EQ(rig.emitted, c.inTurn) << c.count;
        rig.scheduler.flush();
        EXPECT_EQ(rig.emitted, c.afterTurn) << c.count;
    }
}

TEST(DseqAckTracker, a_stored_batch_is_acknowledged_once_however_large) {
    struct Case {
        const char* name;
        QList<qint64> numbers;
        QList<qint64> inTurn;
        QList<qint64> afterTurn;
    };
    QList<qint64> forty;
    for (qint64 n = 40; n >= 1; --n) forty << n;
    // A batch is judged after all of its numbers are in. Forty descending numbers therefore move
    // the value from 0 to 40 in one step and emit only 40, where single records would also have
    // emitted 16 and 32. In the gap case 3 is missing, so 2 is the most that may be acknowledged.
    const Case cases[] = {
        {"40 numbers, out of order", forty, {40}, {40}},
        {"fewer than 16 wait for the end of the turn", {2, 1, 3}, {}, {3}},
        {"a gap holds the batch back", {1, 2, 4, 5}, {}, {2}},
    };
    for (const Case& c : cases) {
        DseqRig rig;
        QList<std::pair<qint64, QString>> frames;
        for (qint64 n : c.numbers) frames.push_back({n, QStringLiteral("e1")});
        frames.push_back({99, QStringLiteral("e0")});  // another connection's frame changes nothing
        rig.tracker.recordAll(frames);
        EXPECT_EQ(rig.emitted, c.inTurn) << c.name;
        rig.scheduler.flush();
        EXPECT_EQ(rig.emitted, c.afterTurn) << c.name;
    }
}

TEST(DseqAckTracker, resends_every_30s_until_disposed) {
    DseqRig rig;
    rig.scheduler.advance(30s);
    EXPECT_TRUE(rig.emitted.isEmpty());  // nothing processed yet
    rig.tracker.record(1, QStringLiteral("e1"));
    rig.scheduler.flush();
    // The flush emitted 1 once, and 60 seconds hold two resend intervals, which makes three equal
    // entries.
    rig.scheduler.advance(60s);
    EXPECT_EQ(rig.emitted, QList<qint64>({1, 1, 1}));
    rig.tracker.dispose();
    // After disposal neither a new number nor the timer may emit, so the count stays at three.
    rig.tracker.record(2, QStringLiteral("e1"));
    rig.scheduler.advance(60s);
    EXPECT_EQ(rig.emitted.size(), 3);
}

TEST(CursorAckTracker, acknowledges_nothing_that_a_handler_has_not_finished) {
    // Frames 500, 501 and 502 went to their handlers; 502 finished first and 501 never will.
    CursorAckTracker tracker;
    for (qint64 seq : {500, 501, 502}) tracker.observe(seq);
    tracker.record(502);
    // 502 is finished, but acknowledging it would also cover 500 and 501, so nothing is owed yet.
    EXPECT_EQ(tracker.flush(), std::nullopt);
    tracker.record(500);
    EXPECT_EQ(tracker.flush(), 500);
    // A flush hands its value out once; without new progress the next one is empty.
    EXPECT_EQ(tracker.flush(), std::nullopt);
    // Numbers above the gap do not help: 501 is still open, so the value stays at 500.
    tracker.record(503);
    EXPECT_EQ(tracker.contiguous(), 500);
}

TEST(CursorAckTracker, starts_at_the_first_frame_of_a_fresh_install_and_at_a_seeded_mark) {
    CursorAckTracker fresh;
    fresh.observe(500);
    fresh.record(500);
    EXPECT_EQ(fresh.flush(), 500);

    CursorAckTracker seeded;
    seeded.seed(120);
    EXPECT_EQ(seeded.flush(), std::nullopt);  // the stored mark was acknowledged before
    seeded.observe(121);
    seeded.record(121);
    EXPECT_EQ(seeded.flush(), 121);
    // Neither a late record nor a lower seed may pull the value back from 121.
    seeded.record(100);
    seeded.seed(50);
    EXPECT_EQ(seeded.contiguous(), 121);
}

TEST(CursorAckTracker, a_mark_that_trails_the_services_queue_starts_from_the_first_frame_received) {
    // The app was killed after acknowledging 150 but before its mark said so: the service replays
    // from 151 while the stored mark says 100. Handlers may finish out of order.
    struct Case {
        const char* name;
        qint64 mark;
        QList<qint64> observed;
        QList<qint64> recorded;
        qint64 contiguous;
        std::optional<qint64> acknowledged;
    };
    // A first frame above the mark moves the start to just below that frame: mark 100 and first
    // frame 151 give 150. That start is no acknowledgement in itself, so when 151 never finishes,
    // flush returns nothing. A first frame at or below the mark leaves the mark alone: after 99,
    // 100 and 101 arrive, recording 101 extends 100 to 101.
    const QList<Case> cases = {
        {"in order", 100, {151, 152}, {151, 152}, 152, 152},
        {"the second finishes first", 100, {151, 152}, {152, 151}, 152, 152},
        {"the first never finishes", 100, {151, 152}, {152}, 150, std::nullopt},
        {"frames the mark covers are still replayed", 100, {99, 100, 101}, {99, 101}, 101, 101},
        {"the mark is exact", 150, {151}, {151}, 151, 151},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CursorAckTracker tracker;
        tracker.seed(c.mark);
        // Every frame is observed before any is recorded, so the start follows the order of
        // arrival and not the order in which handlers finish. Otherwise 152 finishing first could
        // be taken as the start and skip 151.
        for (qint64 seq : c.observed) tracker.observe(seq);
        for (qint64 seq : c.recorded) tracker.record(seq);
        EXPECT_EQ(tracker.contiguous(), c.contiguous);
        EXPECT_EQ(tracker.flush(), c.acknowledged);
    }
    // Once started, a gap on the connection holds the acknowledgement as before.
    CursorAckTracker live;
    live.seed(100);
    live.observe(151);
    live.record(151);
    // Only the first frame may move the start. 160 arrives later, so 152 to 159 count as missing
    // and the value stays at 151.
    live.observe(160);
    live.record(160);
    EXPECT_EQ(live.contiguous(), 151);
}

TEST(CursorAckTracker, a_frame_sent_again_below_the_acknowledged_value_has_that_value_acknowledged_again) {
    // The mark says 150, but the service never took that acknowledgement (the process that sent it
    // was killed): it sends 101 to 150 again, which the device holds already.
    CursorAckTracker tracker;
    tracker.seed(150);
    for (qint64 seq = 101; seq <= 150; ++seq) tracker.observe(seq);
    for (qint64 seq = 101; seq <= 150; ++seq) tracker.record(seq);
    EXPECT_EQ(tracker.contiguous(), 150);
    // Fifty repeats below the mark leave one debt, paid with the mark itself and not with the
    // repeated numbers.
    EXPECT_EQ(tracker.flush(), 150);
    EXPECT_EQ(tracker.flush(), std::nullopt) << "owed once, not at every flush";
    tracker.record(151);
    EXPECT_EQ(tracker.flush(), 151);
    // A repeat of an acknowledged frame on the same connection is answered again too.
    tracker.record(140);
    // The answer is the current value 151, not 140, since acknowledgements are cumulative.
    EXPECT_EQ(tracker.flush(), 151);
}

TEST(V1AckHighWaterStore, keeps_the_highest_mark_per_user_and_device_across_restarts) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("preferences.json"));
    FakeScheduler scheduler;
    {
        auto preferences = std::make_shared<Preferences>(file, scheduler);
        // The store is given a function that returns the preferences, so getting them can fail at
        // the time of a call.
        V1AckHighWaterStore store([preferences] { return preferences; });
        store.recordIfHigher(QStringLiteral("u1"), QStringLiteral("d1"), 120);
        store.recordIfHigher(QStringLiteral("u1"), QStringLiteral("d1"), 90);
        store.recordIfHigher(QStringLiteral("u1"), QStringLiteral("d2"), 7);
        // An empty user id and a mark of zero leave no key behind, and the lower 90 does not
        // replace 120. The key list below proves the first two, the value read from disk the
        // third.
        store.recordIfHigher(QString(), QStringLiteral("d1"), 500);
        store.recordIfHigher(QStringLiteral("u1"), QStringLiteral("d3"), 0);
        EXPECT_EQ(preferences->keys(), QStringList({"v1_ack_hw:u1:d1", "v1_ack_hw:u1:d2"}));
        // On disk with the store's delayed write, without waiting for the store to close.
        scheduler.advance(Preferences::writeDelay);
        // A second instance on the same file sees only what was written out, while the first is
        // still alive and holds its values in memory.
        const Preferences onDisk(file, scheduler);
        EXPECT_EQ(onDisk.getInt(QStringLiteral("v1_ack_hw:u1:d1")), 120);
    }
    auto reopened = std::make_shared<Preferences>(file, scheduler);
    const V1AckHighWaterStore store([reopened] { return reopened; });
    EXPECT_EQ(store.read(QStringLiteral("u1"), QStringLiteral("d1")), 120);
    EXPECT_EQ(store.read(QStringLiteral("u1"), QStringLiteral("d2")), 7);
    // An unknown user and an empty device id both read as no mark, which differs from a mark of
    // zero.
    EXPECT_EQ(store.read(QStringLiteral("u2"), QStringLiteral("d1")), std::nullopt);
    EXPECT_EQ(store.read(QStringLiteral("u1"), QString()), std::nullopt);
}

TEST(V1AckHighWaterStore, an_unavailable_store_is_logged_and_skipped) {
    // The exception comes from fetching the preferences. Both the write and the read must contain
    // it, so the caller goes on as if no mark were stored.
    V1AckHighWaterStore store([]() -> std::shared_ptr<Preferences> { throw AppException(QStringLiteral("locked")); });
    MessageCapture capture;
    store.recordIfHigher(QStringLiteral("u1"), QStringLiteral("d1"), 5);
    EXPECT_EQ(store.read(QStringLiteral("u1"), QStringLiteral("d1")), std::nullopt);
    EXPECT_TRUE(capture.text().contains("v1 high-water store unavailable: locked")) << capture.text().toStdString();
}

}  // namespace
}  // namespace ostrel::test
