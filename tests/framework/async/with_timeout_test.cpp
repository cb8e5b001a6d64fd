// Awaiting a task for a bounded time on fake time.
#include "app/framework/async/run_task.h"
#include "app/framework/async/with_timeout.h"
#include "app/framework/time/scheduler.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace ostrel {
namespace {

// The flag is set after the sleep, so it tells whether the work itself reached its end, even when
// nobody waits for its value any more. The scheduler and the flag are held by reference and
// pointer and must outlive the task.
QCoro::Task<int> valueAfter(Scheduler& scheduler, std::chrono::milliseconds delay, int value, bool* finished = nullptr) {
    auto sleeping = scheduler.sleep(delay);
    co_await std::move(sleeping);
    if (finished) *finished = true;
    co_return value;
}

QCoro::Task<void> failAfter(Scheduler& scheduler, std::chrono::milliseconds delay) {
    auto sleeping = scheduler.sleep(delay);
    co_await std::move(sleeping);
    throw AppException(QStringLiteral("inner failure"));
}

// A case without a value expects a time-out.
TEST(WithTimeout, gives_the_value_in_time_or_times_out_exactly_at_the_bound) {
    struct Case {
        const char* name;
        std::chrono::milliseconds work, bound;
        std::optional<int> value;
        std::chrono::milliseconds finishedAt;
    };
    // The end time is the smaller of work and bound: 3s of work under 8s ends at 3s, and 20s of
    // work ends at 8s. A zero bound gives up without moving the clock.
    const Case cases[] = {
        {"done well before the bound", 3s, 8s, 7, 3s},
        {"done on an already finished task", 0ms, 8s, 7, 0ms},
        {"hangs past the bound", 20s, 8s, std::nullopt, 8s},
        {"zero bound and pending work", 1s, 0ms, std::nullopt, 0ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeScheduler scheduler;
        const qint64 start = scheduler.nowMs();
        bool innerFinished = false;
        auto bounded = withTimeout(valueAfter(scheduler, c.work, 7, &innerFinished), scheduler, c.bound);
        if (c.value) {
            EXPECT_EQ(runTaskOnFakeTime(std::move(bounded), scheduler), *c.value);
            EXPECT_EQ(scheduler.pendingCount(), 0) << "the bound's timer is cancelled once the work is done";
        } else {
            EXPECT_THROW(runTaskOnFakeTime(std::move(bounded), scheduler), TimeoutException);
            EXPECT_FALSE(innerFinished);
        }
        EXPECT_EQ(scheduler.nowMs() - start, c.finishedAt.count());
        // Work that finishes after its waiter gave up ends quietly.
        scheduler.advance(30s);
        EXPECT_TRUE(innerFinished);
    }
}

TEST(WithTimeout, rethrows_the_tasks_own_failure_and_bounds_void_tasks) {
    FakeScheduler scheduler;
    // EXPECT_THROW also accepts types derived from AppException, so the inner catch is what rules
    // out a time-out here.
    EXPECT_THROW(
        {
            try {
                runTaskOnFakeTime(withTimeout(failAfter(scheduler, 1s), scheduler, 8s), scheduler);
            } catch (const TimeoutException&) {
                ADD_FAILURE() << "a failure before the bound is not a time-out";
            }
        },
        AppException);
    // The failure is due at 9s, one second after the bound, so the caller sees the time-out. The
    // next advance passes that moment, and the late failure must not surface.
    EXPECT_THROW(runTaskOnFakeTime(withTimeout(failAfter(scheduler, 9s), scheduler, 8s), scheduler), TimeoutException);
    scheduler.advance(5s);
    const qint64 start = scheduler.nowMs();
    // The scheduler is a parameter, not a capture, so the coroutine does not depend on the lambda
    // object.
    auto sleeping = [](Scheduler& s) -> QCoro::Task<void> {
        auto inner = s.sleep(2s);
        co_await std::move(inner);
    };
    EXPECT_NO_THROW(runTaskOnFakeTime(withTimeout(sleeping(scheduler), scheduler, 8s), scheduler));
    // The wait ends with the work at 2s and does not run on to the 8s bound.
    EXPECT_EQ(scheduler.nowMs() - start, 2000);
}

}  // namespace
}  // namespace ostrel
