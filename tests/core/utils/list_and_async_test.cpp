/*
 * These tests cover swapping two list entries and running an async function over a list with a
 * limit on how many calls are pending. The async cases use a FakeScheduler, so sleeps pass in fake
 * time and the finishing order is fixed. A Tracker shared by the calls records how many overlap
 * and in which order they end.
 */
#include "app/core/utils/list_utils.h"
#include "app/core/utils/map_bounded.h"
#include "app/framework/async/run_task.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/time/scheduler.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace std::chrono_literals;

TEST(SwappedInList, invalid_swaps_return_the_same_list) {
    const QList<int> list{1, 2, 3};
    // isSharedWith() checks for the same underlying data, so an equal copy would fail. The pairs
    // cover equal indexes, a negative one, and 3, which is one past the end.
    for (auto [i, j] : {std::pair{0, 0}, {-1, 1}, {1, 3}, {3, 3}}) EXPECT_TRUE(swappedInList(list, i, j).isSharedWith(list));
    const QList<int> swapped = swappedInList(list, 0, 2);
    EXPECT_EQ(swapped, (QList<int>{3, 2, 1}));
    EXPECT_FALSE(swapped.isSharedWith(list));
    EXPECT_EQ(list, (QList<int>{1, 2, 3}));
}

namespace {

struct Tracker {
    int inFlight = 0;
    int peak = 0;
    QList<int> finishOrder;
};

// The parameters are copied into the coroutine frame and so survive the sleep, but the scheduler
// and tracker behind the pointers must outlive the task.
QCoro::Task<int> slowSquare(FakeScheduler* scheduler, Tracker* tracker, int item, qsizetype index) {
    ++tracker->inFlight;
    tracker->peak = std::max(tracker->peak, tracker->inFlight);
    // Later items finish sooner, so completion order differs from item order.
    co_await scheduler->sleepFor(std::chrono::milliseconds(100 - item * 3));
    // Counting down before the possible throw lets inFlight return to zero for failing items too.
    --tracker->inFlight;
    tracker->finishOrder.push_back(int(index));
    if (item < 0) throw AppException(QStringLiteral("negative %1").arg(item));
    co_return item * item;
}

}  // namespace

TEST(MapBounded, never_more_than_ten_pending_and_results_in_item_order) {
    FakeScheduler scheduler;
    Tracker tracker;
    QList<int> items;
    for (int i = 0; i < 25; ++i) items.push_back(i);
    auto task = mapBounded(items, [&](const int& item, qsizetype index) { return slowSquare(&scheduler, &tracker, item, index); });
    const QList<int> results = runTaskOnFakeTime(std::move(task), scheduler);
    // Equality shows both that the limit holds and that it is fully used.
    EXPECT_EQ(tracker.peak, 10);
    ASSERT_EQ(results.size(), 25);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(results[i], i * i);
    // Item 0 sleeps 100 ms but item 9, started in the same first batch, only 73 ms, so results in
    // item order cannot come from completion order.
    EXPECT_NE(tracker.finishOrder.front(), 0);
}

TEST(MapBounded, empty_input_and_first_error_after_all_workers_end) {
    FakeScheduler scheduler;
    Tracker tracker;
    auto empty = mapBounded(QList<int>{}, [&](const int& item, qsizetype index) { return slowSquare(&scheduler, &tracker, item, index); });
    EXPECT_TRUE(runTaskOnFakeTime(std::move(empty), scheduler).isEmpty());

    auto failing = mapBounded(QList<int>{1, -2, 3, -4, 5}, [&](const int& item, qsizetype index) {
        return slowSquare(&scheduler, &tracker, item, index);
    }, 2);
    try {
        runTaskOnFakeTime(std::move(failing), scheduler);
        // Reached only if no exception came out of the run.
        FAIL() << "expected the first failure";
    } catch (const AppException& e) {
        // -4 fails at 112 ms, after -2 (106 ms); the first failure in time wins.
        EXPECT_EQ(e.message(), "negative -2");
    }
    // The error may surface only once no call is still running, since the calls point at locals of
    // this test.
    EXPECT_EQ(tracker.inFlight, 0);
}
