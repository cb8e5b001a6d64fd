/*
 * Exercises the async base: timers on a fake and a real clock, running a coroutine to its end from
 * a test, tasks nobody awaits, tokens that tell whether their owner still lives, and work posted
 * to the next turn. On the fake scheduler time stands still until advance() or runTaskOnFakeTime
 * moves it, so long delays cost nothing and firing order is exact. Posted work and unawaited
 * failures show up once drainEvents has run the loop.
 */
#include "app/framework/async/alive.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/run_task.h"
#include "app/framework/time/scheduler.h"

#include <QElapsedTimer>
#include "tests/support/message_capture.h"
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace ostrel {
namespace {

// Holds the scheduler by reference across the suspension, so the scheduler must outlive the task.
QCoro::Task<int> sleepThenReturn(Scheduler& scheduler, std::chrono::milliseconds d, int value) {
    co_await scheduler.sleep(d);
    co_return value;
}

TEST(FakeScheduler, LongSleepFinishesWithoutRealWaiting) {
    FakeScheduler scheduler;
    const qint64 start = scheduler.nowMs();
    QElapsedTimer real;
    real.start();
    EXPECT_EQ(runTaskOnFakeTime(sleepThenReturn(scheduler, 45s, 7), scheduler), 7);
    EXPECT_EQ(scheduler.nowMs() - start, 45000);
    EXPECT_LT(real.elapsed(), 2000);
}

TEST(FakeScheduler, FiresInDueOrderAndOnlyWhenDue) {
    FakeScheduler scheduler;
    QStringList fired;
    scheduler.singleShot(300ms, [&] { fired << "c"; });
    scheduler.singleShot(100ms, [&] { fired << "a"; });
    scheduler.singleShot(100ms, [&] { fired << "b"; });  // same time: scheduling order
    // Due every 150 ms, at 150, 300, 450 and so on. After 100 + 200 + 1000 = 1300 ms that makes
    // eight rounds, the last at 1200.
    auto periodic = scheduler.periodic(150ms, nullptr, [&] { fired << "p"; });
    scheduler.advance(99ms);
    EXPECT_TRUE(fired.isEmpty());
    scheduler.advance(1ms);
    EXPECT_EQ(fired, (QStringList{"a", "b"}));
    scheduler.advance(200ms);
    EXPECT_EQ(fired, (QStringList{"a", "b", "p", "c", "p"}));  // c was scheduled before p's second round
    scheduler.advance(1s);
    EXPECT_EQ(fired.count("p"), 8);
    periodic.cancel();
    scheduler.advance(1s);
    EXPECT_EQ(fired.count("p"), 8);
}

TEST(FakeScheduler, TimerSeesClockAtItsDueTime) {
    FakeScheduler scheduler;
    const qint64 start = scheduler.nowMs();
    qint64 seen = -1;
    scheduler.singleShot(250ms, [&] { seen = scheduler.nowMs() - start; });
    scheduler.advance(10s);
    // The clock stops at each due time on the way: the callback reads 250, not the 10000 that the
    // advance ends on.
    EXPECT_EQ(seen, 250);
    EXPECT_EQ(scheduler.nowMs() - start, 10000);
}

TEST(FakeScheduler, CancelledTimerAndDeadContextNeverFire) {
    FakeScheduler scheduler;
    int fired = 0;
    auto handle = scheduler.singleShot(1s, [&] { ++fired; });
    EXPECT_TRUE(handle.isActive());
    handle.cancel();
    EXPECT_FALSE(handle.isActive());
    {
        QObject context;
        scheduler.singleShot(1s, &context, [&] { ++fired; });
        // Assigning the handle ties the timer to this scope, so leaving the block cancels it
        // without a call to cancel().
        ScopedTimer scoped;
        scoped = scheduler.singleShot(1s, [&] { ++fired; });
    }  // context and scoped timer gone
    EXPECT_EQ(scheduler.pendingCount(), 0);
    scheduler.advance(5s);
    EXPECT_EQ(fired, 0);
}

TEST(FakeScheduler, TimersScheduledByCallbacksFireInTheSameAdvance) {
    FakeScheduler scheduler;
    QList<qint64> times;
    const qint64 start = scheduler.nowMs();
    // Captures itself by reference so that it can schedule itself again; it must stay in scope for
    // the whole advance. Each new delay counts from the due time just reached, hence 100, 200,
    // 300.
    std::function<void()> chain = [&] {
        times << scheduler.nowMs() - start;
        if (times.size() < 3) scheduler.singleShot(100ms, chain);
    };
    scheduler.singleShot(100ms, chain);
    scheduler.advance(1s);
    EXPECT_EQ(times, (QList<qint64>{100, 200, 300}));
}

TEST(QtScheduler, RealTimerFiresAndCancels) {
    QtScheduler scheduler;
    int fired = 0;
    scheduler.singleShot(5ms, [&] { ++fired; });
    // Adds 100 rather than 1, so a cancel that failed would show as 101 and could not be mistaken
    // for the other timer.
    auto cancelled = scheduler.singleShot(5ms, [&] { fired += 100; });
    cancelled.cancel();
    // The longer sleep on the same scheduler keeps the event loop running well past the 5 ms
    // timers.
    EXPECT_EQ(runTask(sleepThenReturn(scheduler, 30ms, 1)), 1);
    EXPECT_EQ(fired, 1);
}

// Suspends before throwing, so the exception is raised from the event loop, after the call that
// started the task has returned.
QCoro::Task<void> failAfterTurn() {
    co_await nextTurn();
    throw AppException(QStringLiteral("boom"));
}

TEST(RunTask, RethrowsInsteadOfHanging) {
    EXPECT_THROW(runTask(failAfterTurn(), 2s), AppException);
}

TEST(RunTask, TimesOutOnATaskThatNeverFinishes) {
    FakeScheduler scheduler;  // never advanced: the sleep never ends
    EXPECT_THROW(runTask(sleepThenReturn(scheduler, 1s, 0), 50ms), TimeoutException);
}

TEST(FireAndForget, LogsFailureWithTagAndNeverThrows) {
    test::MessageCapture log;
    EXPECT_NO_THROW(fireAndForget(failAfterTurn(), QStringLiteral("sync.test")));
    drainEvents();
    EXPECT_TRUE(log.text().contains("fire-and-forget [sync.test] failed")) << log.text().toStdString();
    EXPECT_TRUE(log.text().contains("  err: boom")) << log.text().toStdString();
}

TEST(FireAndForget, RunsToCompletionAfterHandleIsDropped) {
    FakeScheduler scheduler;
    bool finished = false;
    // State comes in as parameters, not captures: the coroutine frame keeps its own parameters,
    // while captures would live in the lambda object.
    auto job = [](Scheduler& s, bool& done) -> QCoro::Task<void> {
        co_await s.sleep(10s);
        done = true;
    };
    auto task = job(scheduler, finished);
    fireAndForget(std::move(task), QStringLiteral("job"));
    scheduler.advance(10s);
    EXPECT_TRUE(finished);
}

TEST(Alive, TokensDieWithTheirFlag) {
    AliveToken token;
    {
        AliveFlag flag;
        token = flag.token();
        EXPECT_TRUE(token.alive());
    }
    EXPECT_FALSE(token.alive());
    // This flag is still in scope at the check, so it is kill() and not destruction that ends the
    // token.
    AliveFlag killed;
    auto t2 = killed.token();
    killed.kill();
    EXPECT_FALSE(t2);
}

TEST(Microtask, RunsOnNextTurnUnlessContextDies) {
    QObject keep;
    int ran = 0;
    postMicrotask(&keep, [&] { ran += 1; });
    {
        QObject gone;
        // Adds 10 so that a run for the dead context would be visible as 11.
        postMicrotask(&gone, [&] { ran += 10; });
    }
    EXPECT_EQ(ran, 0);  // never inside the caller
    drainEvents();
    EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace ostrel
