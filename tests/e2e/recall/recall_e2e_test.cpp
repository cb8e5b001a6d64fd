// Recalling one's own message against the stand-in service over loopback: every outcome the
// service or the watchdog can give, and what each leaves behind in the timeline and the database.
#include "app/core/db/message_repository.h"
#include "app/core/db/pending_send_store.h"
#include "app/core/db/recall_notice_repository.h"
#include "app/core/db/recall_tombstone_repository.h"
#include "app/features/chat/logic/recall_notice_row.h"
#include "service/realtime/realtime_hub.h"
#include "tests/e2e/timeline/timeline_device.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Lets a test start a recall and keep moving the clock while it waits for an answer. `out` stays
// empty until the recall ends; it is shared so that the coroutine and the test can both hold it.
// The timeline is a bare pointer and has to outlive the task.
QCoro::Task<void> recallInto(MessageNotifier* timeline, QString messageId, std::shared_ptr<std::optional<RecallOutcome>> out) {
    auto recall = timeline->sendRecall(messageId);
    *out = co_await std::move(recall);
}

// Two users in one direct chat, A as the one who recalls and B as the peer. Nothing exists until a
// test calls boot, which may change the service settings first. The helpers then read A's state
// from the timeline, the database and the recorded frames, so a test can check that all three
// agree.
class RecallE2e : public ::testing::Test {
protected:
    // Returns void because the ASSERT macros require it; a failed one leaves boot but does not
    // stop the calling test. `configure` is handed over before the service is built, so its
    // settings apply from the start.
    void boot(std::function<void(service::ServiceSettings&)> configure = {}) {
        ServiceFixture::Options options;
        options.configure = std::move(configure);
        fixture = std::make_unique<ServiceFixture>(options);
        a = std::make_unique<TimelineDevice>(*fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a"));
        b = std::make_unique<TimelineDevice>(*fixture, QStringLiteral("usr_b"), QStringLiteral("dev-b"));
        chat = fixture->service().realtime().ensureDirectChat(a->userId, b->userId);
        a->start();
        b->start();
        ASSERT_TRUE(waitUntil(*fixture, [&] { return a->connected() && b->connected(); }));
        // Waits for the initial load of both timelines, so that later changes come from the test
        // and not from seeding.
        ASSERT_TRUE(waitUntil(*fixture, [&] { return mine().state().seeded && theirs().state().seeded; }));
    }
    void TearDown() override {
        // The devices refer to the fixture, so they go first; the fixture itself is destroyed
        // later with the test object.
        b.reset();
        a.reset();
    }

    // Looked up on each call rather than kept, so that after a restart of the device a test reads
    // the reopened timeline.
    MessageNotifier& mine() { return a->timeline(chat); }
    MessageNotifier& theirs() { return b->timeline(chat); }

    /// A text message of `from`, acknowledged by the service and stored on its device.
    Message send(TimelineDevice& from, const QString& id, const QString& text) {
        const qint64 now = fixture->scheduler().nowMs();
        // The id `m-1` gives the client id `cm-m-1` and the trace `t-m-1`, so the three kinds of
        // id can never be mistaken for one another in a check.
        const QString client = QStringLiteral("cm-") + id;
        const QString trace = QStringLiteral("t-") + id;
        PendingSendStore pending(from.db, std::make_shared<SystemClock>());
        // The pending record, the outbound draft and the timeline entry are all in place before
        // the frame leaves, because the acknowledgement is matched against them when it comes
        // back.
        runTask(pending.insert(chat, client, trace));
        const Message draft = Message::draft(chat, from.userId, client, now, {TextFragment{text}});
        from.ws().trackOutbound(draft);
        from.timeline(chat).trackPendingSend(draft, trace, nullptr);
        Envelope frame = textUplink(chat, trace, id, text);
        frame.emittedAt = now;
        EXPECT_EQ(from.ws().sendUplink(frame), UplinkOutcome::sent);
        // The draft knows only its client id, so finding it under `id` already shows that the
        // acknowledgement was applied. The database is checked as well, since a recall has to
        // remove the message from both places.
        EXPECT_TRUE(waitUntil(*fixture, [&] {
            const Message* m = from.timeline(chat).state().itemById(id);
            return m && isAtLeast(m->localStatus, LocalStatus::sent) && runTask(ChatMessageRepository(from.db).existsById(id));
        }));
        // Returned as a copy, which stays usable after a recall has removed the item from the
        // timeline.
        return *from.timeline(chat).state().itemById(id);
    }

    /// Lets fake time pass in small steps, so heartbeats and their answers keep the connections up.
    void pass(std::chrono::milliseconds span) {
        // The last step is cut to what is left: 5900 ms runs as 29 steps of 200 ms and one of 100
        // ms, so the clock never overshoots the span.
        for (std::chrono::milliseconds left = span; left > 0ms; left -= 200ms)
            fixture->fakeScheduler().advance(std::min(left, 200ms));
    }
    // Called after a long pass, so that a recall is not answered with offline in place of the
    // outcome under test.
    void expectConnected() { EXPECT_TRUE(waitUntil(*fixture, [&] { return a->connected(); })); }

    RecallOutcome recall(const QString& id) { return runTask(mine().sendRecall(id)); }

    int recallFramesSent() const {
        int count = 0;
        // Adds up the logs of all connections, so a frame sent before a reconnect still counts.
        for (const auto& log : a->logs) count += log->sent(QStringLiteral("message.recall")).size();
        return count;
    }
    bool stored(const QString& id) { return runTask(ChatMessageRepository(a->db).existsById(id)); }
    QList<RecallNoticeRow> notices() {
        // On the service's fake time: the store clears texts older than 120 s when read.
        const std::shared_ptr<const Clock> clock(&fixture->scheduler().clock(), [](const Clock*) {});
        // The pointer to the clock has an empty deleter because the scheduler owns the clock; it
        // must not be used once the fixture is gone.
        return runTask(RecallNoticeRepository(a->db, clock).forChat(chat));
    }
    bool tombstoned(const QString& id) {
        return runTask(RecallTombstoneRepository(a->db, std::make_shared<SystemClock>()).contains(id));
    }

    /// The message is untouched on both sides and nothing of a recall was recorded.
    void expectKept(const QString& id) {
        EXPECT_TRUE(mine().state().itemById(id));
        EXPECT_FALSE(mine().state().itemById(recallNoticeRowId(id)));
        EXPECT_TRUE(stored(id));
        EXPECT_FALSE(tombstoned(id));
        // This looks at the whole chat, so a notice for another message fails it too. The helper
        // therefore suits tests in which no recall from this device has succeeded.
        EXPECT_TRUE(notices().isEmpty());
    }

    // Declared before the devices, so it is destroyed after them even if TearDown did not run.
    std::unique_ptr<ServiceFixture> fixture;
    std::unique_ptr<TimelineDevice> a;
    std::unique_ptr<TimelineDevice> b;
    QString chat;
};

TEST_F(RecallE2e, a_recall_replaces_the_message_with_a_notice_everywhere) {
    boot();
    // The double space and the trailing one are deliberate: the notice must later give back the
    // text unchanged.
    const Message sent = send(*a, QStringLiteral("m-1"), QStringLiteral("hello  Bob "));
    // B must hold the message first, or the check below that the copy is purged would pass without
    // a purge.
    ASSERT_TRUE(waitUntil(*fixture, [&] { return theirs().state().itemById("m-1"); }));
    // Puts 5 s between sending and recalling, so a notice that mixed up the two times would fail
    // the checks below.
    pass(5s);
    const qint64 recalledAt = fixture->scheduler().nowMs();

    EXPECT_EQ(recall(QStringLiteral("m-1")), RecallOutcome::ok);

    EXPECT_FALSE(mine().state().itemById("m-1"));
    const Message* notice = mine().state().itemById("rn:m-1");
    ASSERT_TRUE(notice);
    EXPECT_TRUE(isRecallNoticeRow(*notice));
    EXPECT_EQ(notice->emittedAt, sent.emittedAt) << "the notice takes the message's place";
    EXPECT_EQ(notice->localStatus, LocalStatus::sent);
    EXPECT_EQ(notice->senderId, a->userId);
    EXPECT_EQ(recallNoticeText(*notice), QStringLiteral("hello  Bob "));
    EXPECT_EQ(recallNoticeRecalledAt(*notice), recalledAt);
    EXPECT_EQ(recallFramesSent(), 1);

    EXPECT_FALSE(stored(QStringLiteral("m-1")));
    EXPECT_TRUE(tombstoned(QStringLiteral("m-1")));
    EXPECT_EQ(notices(), (QList<RecallNoticeRow>{{"m-1", chat, sent.emittedAt, recalledAt, QStringLiteral("hello  Bob ")}}));
    ASSERT_TRUE(waitUntil(*fixture, [&] { return !theirs().state().itemById("m-1"); })) << "Bob's copy is purged";

    // A reopened timeline shows the stored notice, never the message.
    a->start();
    ASSERT_TRUE(waitUntil(*fixture, [&] { return mine().state().itemById("rn:m-1"); }));
    EXPECT_FALSE(mine().state().itemById("m-1"));
}

TEST_F(RecallE2e, a_second_recall_while_the_first_waits_sends_no_frame) {
    boot();
    send(*a, QStringLiteral("m-1"), QStringLiteral("twice"));

    // The task starts running at once and is not awaited here, so the next call finds it in
    // flight.
    auto first = mine().sendRecall(QStringLiteral("m-1"));
    EXPECT_EQ(recall(QStringLiteral("m-1")), RecallOutcome::alreadyInFlight);
    EXPECT_EQ(runTask(std::move(first)), RecallOutcome::ok);
    EXPECT_EQ(recallFramesSent(), 1);
}

TEST_F(RecallE2e, offline_recalls_send_nothing_and_can_be_retried) {
    boot();
    send(*a, QStringLiteral("m-1"), QStringLiteral("stay"));
    a->ws().disconnect();
    // Waits for the timeline device and the socket client to agree that they are offline, so the
    // recalls below cannot slip out on a closing connection.
    ASSERT_TRUE(waitUntil(*fixture, [&] { return !a->connected() && !a->ws().isConnected(); }));

    EXPECT_EQ(recall(QStringLiteral("m-1")), RecallOutcome::offline);
    // The same outcome twice, not alreadyInFlight, shows that the first attempt cleaned up after
    // itself.
    EXPECT_EQ(recall(QStringLiteral("m-1")), RecallOutcome::offline) << "not left in flight";
    EXPECT_EQ(recallFramesSent(), 0);
    expectKept(QStringLiteral("m-1"));
}

TEST_F(RecallE2e, the_service_refuses_a_recall_after_its_window) {
    boot();
    send(*a, QStringLiteral("m-1"), QStringLiteral("old news"));
    // 119 s is accepted here and 121 s is refused below, so the two halves enclose the limit
    // closely from both sides.
    pass(119s);
    expectConnected();
    EXPECT_EQ(recall(QStringLiteral("m-1")), RecallOutcome::ok) << "still inside the window";

    send(*a, QStringLiteral("m-2"), QStringLiteral("older news"));
    pass(121s);
    expectConnected();
    EXPECT_EQ(recall(QStringLiteral("m-2")), RecallOutcome::windowExpired);
    // Checked one by one instead of through expectKept, which would also trip over the notice left
    // by the recall of m-1.
    EXPECT_TRUE(mine().state().itemById("m-2"));
    EXPECT_TRUE(stored(QStringLiteral("m-2")));
    EXPECT_FALSE(tombstoned(QStringLiteral("m-2")));
    EXPECT_TRUE(theirs().state().itemById("m-2"));
}

TEST_F(RecallE2e, the_service_limits_recalls_per_minute) {
    boot([](service::ServiceSettings& settings) { settings.recallsPerMinute = 2; });
    for (const char* id : {"m-1", "m-2", "m-3"}) send(*a, QString::fromLatin1(id), QStringLiteral("x"));

    // With two per minute, m-1 at 0 s and m-2 at 30 s use up the allowance, so m-3 at 30 s is
    // refused. At 60 s the recall of m-1 no longer counts and m-3 goes through, which a limit
    // restarted by each recall would not allow.
    EXPECT_EQ(recall(QStringLiteral("m-1")), RecallOutcome::ok);
    pass(30s);
    expectConnected();
    EXPECT_EQ(recall(QStringLiteral("m-2")), RecallOutcome::ok);
    EXPECT_EQ(recall(QStringLiteral("m-3")), RecallOutcome::rateLimited);
    EXPECT_TRUE(mine().state().itemById("m-3"));
    EXPECT_TRUE(stored(QStringLiteral("m-3")));

    // A minute after the first recall, one more is allowed.
    pass(30s);
    expectConnected();
    EXPECT_EQ(recall(QStringLiteral("m-3")), RecallOutcome::ok);
}

TEST_F(RecallE2e, only_the_author_may_recall) {
    boot();
    send(*b, QStringLiteral("m-b"), QStringLiteral("Bob's"));
    // Waits until A has the message on screen and on disk, so the refusal is about the author and
    // not about an unknown id.
    ASSERT_TRUE(waitUntil(*fixture, [&] { return mine().state().itemById("m-b") && stored(QStringLiteral("m-b")); }));

    EXPECT_EQ(recall(QStringLiteral("m-b")), RecallOutcome::notAllowed);
    expectKept(QStringLiteral("m-b"));
    EXPECT_TRUE(theirs().state().itemById("m-b"));
    // The recall of B's message went out and was refused by the service, while an empty id is
    // turned down on the device; the count of one below tells the two apart.
    EXPECT_EQ(recall(QString()), RecallOutcome::notAllowed);
    EXPECT_EQ(recallFramesSent(), 1) << "an empty id sends nothing";
}

TEST_F(RecallE2e, silence_for_six_seconds_is_no_answer_and_a_late_answer_changes_nothing) {
    boot();
    send(*a, QStringLiteral("m-1"), QStringLiteral("lost"));
    QList<Envelope> swallowed;
    // Replaces the service's own handling of recalls with one that records the frame and gives no
    // answer. It is installed after the send, which still needed its normal acknowledgement.
    fixture->service().realtime().setEventHandler(
        QStringLiteral("message.recall"), [&swallowed](service::RealtimeSession&, const Envelope& frame) { swallowed.push_back(frame); });

    auto outcome = std::make_shared<std::optional<RecallOutcome>>();
    // The recall helper would block until the outcome is known, so the recall runs as a separate
    // task while the clock is moved by hand.
    auto task = recallInto(&mine(), QStringLiteral("m-1"), outcome);
    pass(5900ms);
    EXPECT_FALSE(outcome->has_value()) << "still waiting before 6 s";
    // The clock stands at 5.9 s, so the extra second covers the limit at 6 s and leaves 0.9 s to
    // spare.
    ASSERT_TRUE(waitUntil(*fixture, [&] { return outcome->has_value(); }, 1s));
    EXPECT_EQ(**outcome, RecallOutcome::noAnswer);
    ASSERT_EQ(swallowed.size(), 1);
    expectKept(QStringLiteral("m-1"));

    // The service's acknowledgement arriving now is ignored.
    Envelope ack;
    ack.event = QStringLiteral("message.ack");
    // Takes the trace of the swallowed frame, so this acknowledgement fits the recall in
    // everything but its time.
    ack.traceId = swallowed[0].traceId;
    ack.emittedAt = fixture->scheduler().nowMs();
    ack.chatId = chat;
    ack.chatType = QStringLiteral("direct");
    ack.payload = JsonValue(Json{{"message_id", "m-1"}});
    expectConnected();
    fixture->service().realtime().deliverLive(a->userId, a->deviceId, ack);
    // The first acknowledgement belonged to sending m-1, so the second is the late one.
    ASSERT_TRUE(waitUntil(*fixture, [&] { return a->received(QStringLiteral("message.ack")).size() >= 2; }));
    fixture->fakeScheduler().advance(100ms);
    expectKept(QStringLiteral("m-1"));
}

TEST_F(RecallE2e, a_refused_recall_of_a_message_already_recalled_elsewhere_counts_as_done) {
    boot();
    send(*a, QStringLiteral("m-1"), QStringLiteral("gone"));
    // Alice's other device recalls it first; this device purges it when the recall arrives.
    TimelineDevice other(*fixture, a->userId, QStringLiteral("dev-a2"));
    other.start();
    ASSERT_TRUE(waitUntil(*fixture, [&] { return other.connected(); }));
    EXPECT_EQ(runTask(other.timeline(chat).sendRecall(QStringLiteral("m-1"))), RecallOutcome::ok);
    // Waits for the tombstone as well as the purge, because the tombstone is what remains on this
    // device to show that the message was recalled.
    ASSERT_TRUE(waitUntil(*fixture, [&] { return !mine().state().itemById("m-1") && tombstoned(QStringLiteral("m-1")); }));

    // Past the window the service refuses the recall. In the window test the same delay gives
    // windowExpired; here the message is already recalled, so the refusal is reported as ok.
    pass(121s);
    expectConnected();
    EXPECT_EQ(recall(QStringLiteral("m-1")), RecallOutcome::ok);
    EXPECT_FALSE(mine().state().itemById("rn:m-1")) << "the other device's recall left no notice here";
    EXPECT_TRUE(notices().isEmpty());
}

}  // namespace
}  // namespace ostrel::test
