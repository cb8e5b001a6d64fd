// The requesting side's state on fake time: transitions, the stall watchdog and the hide timer.
#include "app/core/services/history_sync/history_sync_controller.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/time/clock.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Runs a HistorySyncController without network or real time: what it sends is recorded in `sent`,
// and its timers fire only when a test advances the fake scheduler. Tests play the source by
// calling onProgress() and onDone(), then read the controller's state. The send function captures
// `this` and the controller takes the scheduler, so `sent` and `scheduler` must stay declared
// ahead of it and the rig must not be copied or moved.
struct ControllerRig {
    struct Sent {
        QString kind;
        QString target;
        QString requester;
    };
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    QList<Sent> sent;
    HistorySyncController controller{[this](Json payload, QString target) -> QCoro::Task<bool> {
                                         sent.push_back({jsonString(payload, "kind"), target,
                                                         jsonString(payload, "requester_device_id")});
                                         co_return true;
                                     },
                                     scheduler};

    // Returns once the request has been handed to the send function, so `sent` and the state can
    // be read straight away. The requesting device is dev-b throughout.
    void begin(const char* source = "dev-a") {
        runTask(controller.beginRequest(QStringLiteral("dev-b"), QString::fromLatin1(source)));
    }
    HistorySyncStatus status() const { return controller.state().status; }
};

TEST(HistorySyncController, follows_the_records_of_the_source) {
    ControllerRig rig;
    EXPECT_EQ(rig.controller.state(), HistorySyncStateData{});
    runTask(rig.controller.cancel());
    EXPECT_TRUE(rig.sent.isEmpty()) << "no source known: nothing to cancel";

    rig.begin();
    EXPECT_EQ(rig.status(), HistorySyncStatus::requested);
    EXPECT_EQ(rig.controller.state().sourceDeviceId, "dev-a");
    ASSERT_EQ(rig.sent.size(), 1);
    EXPECT_EQ(rig.sent[0].kind, "history_sync_request");
    EXPECT_EQ(rig.sent[0].target, "dev-a");
    EXPECT_EQ(rig.sent[0].requester, "dev-b");

    // The values are the messages pushed so far, the total and the current chat.
    rig.controller.onProgress({20, 45, QStringLiteral("c-1")});
    rig.controller.onProgress({40, 45, QStringLiteral("c-2")});
    rig.controller.onProgress({45, 45, QStringLiteral("c-1")});
    // The last record names no chat: it must neither clear the current chat nor add an entry to
    // the list.
    rig.controller.onProgress({45, 45, std::nullopt});
    EXPECT_EQ(rig.status(), HistorySyncStatus::inProgress);
    EXPECT_EQ(rig.controller.state().seenChatIds, (QStringList{"c-1", "c-2"})) << "a repeated chat is listed once";
    EXPECT_EQ(rig.controller.state().currentChatId, "c-1") << "a progress without chat keeps the last one";
    EXPECT_EQ(rig.controller.state().total, 45);

    runTask(rig.controller.cancel());
    EXPECT_EQ(rig.sent.back().kind, "history_sync_cancel");
    EXPECT_EQ(rig.status(), HistorySyncStatus::inProgress) << "the state waits for the source's answer";

    struct Case {
        HistorySyncDone done;
        HistorySyncStatus status;
        std::optional<QString> error;
    };
    // The totals in the first two cases, 45 and 3, differ on purpose from the single message
    // reported by the progress, so it shows when a total is ignored.
    const Case cases[] = {
        {{45, HistorySyncEndReason::cancelled, std::nullopt}, HistorySyncStatus::cancelled, std::nullopt},
        {{3, HistorySyncEndReason::error, QStringLiteral("disk gone")}, HistorySyncStatus::error, QStringLiteral("disk gone")},
        {{45, HistorySyncEndReason::complete, std::nullopt}, HistorySyncStatus::done, std::nullopt},
    };
    for (const Case& c : cases) {
        // Each round starts from the state the previous one ended in, so a new request must also
        // clear the old error and the old chat list.
        rig.begin();
        rig.controller.onProgress({1, 45, QStringLiteral("c-1")});
        rig.controller.onDone(c.done);
        EXPECT_EQ(rig.status(), c.status);
        EXPECT_EQ(rig.controller.state().errorMessage, c.error);
        // Only a complete sync takes over the total of the done record. A cancelled one that
        // reports 45 keeps the 1 from its last progress.
        EXPECT_EQ(rig.controller.state().pushed, c.status == HistorySyncStatus::done ? c.done.totalPushed : 1);
        EXPECT_EQ(rig.controller.state().seenChatIds, QStringList{"c-1"}) << "a new request starts a new list";
    }
}

TEST(HistorySyncController, a_silent_source_fails_the_sync_at_exactly_sixty_seconds) {
    ControllerRig rig;
    rig.begin();
    rig.scheduler->advance(std::chrono::seconds(30));
    rig.controller.onProgress({20, 45, QStringLiteral("c-1")});
    // This is 89.999 s after the request but 59.999 s after the progress. A watchdog counting from
    // the request would have fired at 60 s.
    rig.scheduler->advance(std::chrono::milliseconds(59'999));
    EXPECT_EQ(rig.status(), HistorySyncStatus::inProgress) << "the progress restarted the watchdog";
    rig.scheduler->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(rig.status(), HistorySyncStatus::error);
    // A timeout leaves the message empty, unlike an error the source reports with its own text.
    EXPECT_FALSE(rig.controller.state().errorMessage);

    rig.begin();
    rig.controller.onDone({0, HistorySyncEndReason::cancelled, std::nullopt});
    // Five minutes is far beyond both the watchdog and the hide delay, so a timer left running
    // would show here.
    rig.scheduler->advance(std::chrono::minutes(5));
    EXPECT_EQ(rig.status(), HistorySyncStatus::cancelled) << "a done record stops the watchdog; cancelled stays";
}

TEST(HistorySyncController, a_finished_sync_hides_after_the_delay_unless_a_new_request_came) {
    ControllerRig rig;
    rig.begin();
    rig.controller.onDone({0, HistorySyncEndReason::complete, std::nullopt});
    EXPECT_EQ(rig.status(), HistorySyncStatus::done);
    // The hide delay is 1800 ms: one millisecond earlier the result is still shown, and at the
    // full delay the whole state returns to its default.
    rig.scheduler->advance(std::chrono::milliseconds(1799));
    EXPECT_EQ(rig.status(), HistorySyncStatus::done);
    rig.scheduler->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(rig.controller.state(), HistorySyncStateData{});

    rig.begin();
    rig.controller.onDone({5, HistorySyncEndReason::complete, std::nullopt});
    // The old timer has 800 ms left when the new request comes. The two seconds after it would let
    // that timer fire but stay well under the 60 s watchdog.
    rig.scheduler->advance(std::chrono::milliseconds(1000));
    rig.begin("dev-c");
    rig.scheduler->advance(std::chrono::seconds(2));
    EXPECT_EQ(rig.status(), HistorySyncStatus::requested) << "the hide timer went with the new request";
    EXPECT_EQ(rig.controller.state().sourceDeviceId, "dev-c");

    // Only the requesting device is passed in; the source comes from the controller's state.
    runTask(rig.controller.retryHistorySync(QStringLiteral("dev-b")));
    EXPECT_EQ(rig.sent.back().kind, "history_sync_request");
    EXPECT_EQ(rig.sent.back().target, "dev-c") << "a retry asks the last source again";
}

}  // namespace
}  // namespace ostrel::test
