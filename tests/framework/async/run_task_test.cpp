// Waiting for a task from synchronous code: the thread sleeps until something happens. A loop that
// polled the event loop instead held a whole core for as long as it waited, which on a busy
// two-core machine starved the child processes, the database worker and the loopback service that
// the task was waiting for.
#include "app/framework/async/run_task.h"
#include "app/framework/time/scheduler.h"

#include <gtest/gtest.h>
#include <ctime>

using namespace std::chrono_literals;

namespace ostrel {
namespace {

std::chrono::milliseconds threadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::milliseconds(qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000);
}

QCoro::Task<int> valueAfter(Scheduler& scheduler, std::chrono::milliseconds delay) {
    auto sleeping = scheduler.sleep(delay);
    co_await std::move(sleeping);
    co_return 7;
}

TEST(RunTask, sleeps_while_it_waits) {
    QtScheduler realTime;
    const auto cpuBefore = threadCpuTime();
    EXPECT_EQ(runTask(valueAfter(realTime, 1s)), 7);
    // A second of waiting costs a few milliseconds of the thread's time; polling cost all of the
    // time the machine gave it.
    EXPECT_LT(threadCpuTime() - cpuBefore, 100ms);
}

}  // namespace
}  // namespace ostrel
