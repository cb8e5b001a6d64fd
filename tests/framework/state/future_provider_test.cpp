/*
 * Runs async providers against a FakeScheduler that replaces schedulerProvider in the fixture's
 * container, so a build settles when a test moves fake time and not by real waiting. A test sets
 * inputProvider, which starts a new build of squareProvider, advances the scheduler, and reads the
 * result as an AsyncValue or awaits it through container.future(). squarePlusOneProvider sits on
 * top to show what a dependent does while its source reloads. g_builds is shared by the providers
 * here and is cleared before each test.
 */
#include "app/framework/async/event_loop.h"
#include "app/framework/async/run_task.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"

#include <QHash>
#include <gtest/gtest.h>

namespace ostrel {
namespace future_provider_test {
namespace {

using namespace std::chrono_literals;

// Counts builds started, not finished: the counters go up before the first co_await, so a build
// that is overtaken or fails still counts.
QHash<QString, int> g_builds;

// Squares its input after input x 100 ms of (fake) time; a negative input fails.
const StateProvider<int> inputProvider{"inputProvider", [](Ref&) { return 1; }};
const FutureProvider<int> squareProvider{"squareProvider", [](Ref ref) -> QCoro::Task<int> {
    ++g_builds["square"];
    // Copied before the sleep, so a build works with the input it started with: input 3 sleeps 300
    // ms and gives 9, whatever the input becomes meanwhile.
    const int input = *ref.watch(inputProvider);
    // Read and not watched, so the scheduler is no reason to rebuild. The shared_ptr in the
    // coroutine frame keeps it alive across the sleep.
    const std::shared_ptr<Scheduler> scheduler = *ref.read(schedulerProvider);
    co_await scheduler->sleep(std::chrono::milliseconds(100 * std::abs(input)));
    // Thrown after the sleep, so input -1 is first seen loading and fails at 100 ms.
    if (input < 0) throw AppException(QStringLiteral("negative input"));
    co_return input * input;
}};

// Waits for the square without being rebuilt when it arrives, only when a new square starts.
const FutureProvider<int> squarePlusOneProvider{"squarePlusOneProvider", [](Ref ref) -> QCoro::Task<int> {
    ++g_builds["plusOne"];
    // co_await binds tighter than +, so 1 is added to the awaited square.
    co_return co_await ref.future(squareProvider) + 1;
}};

// Has no co_await, so the coroutine runs to its end without suspending and the text is there as
// soon as the build returns.
const FutureProviderFamily<QString, qint64> profileProvider{"profileProvider", [](Ref, qint64 id) -> QCoro::Task<QString> {
    co_return QStringLiteral("profile-%1").arg(id);
}};

class FutureProviderTest : public ::testing::Test {
protected:
    void SetUp() override { g_builds.clear(); }

    AsyncValue<int> square() { return container.read(squareProvider); }

    // Declared before the container, which takes it as an override while being constructed;
    // members are destroyed in reverse, so the container goes first.
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    ProviderContainer container{{schedulerProvider.overrideWithValue(scheduler)}};
};

TEST_F(FutureProviderTest, goes_from_loading_to_data_and_tells_its_listeners) {
    QList<int> heard;
    auto subscription = container.listen(squareProvider, [&](const AsyncValue<int>& value) {
        if (value.hasValue()) heard << value.value();
    });
    EXPECT_TRUE(square().isLoading());
    EXPECT_FALSE(square().hasValue());
    EXPECT_THROW(square().value(), ProviderException);

    // Replaces the sleeping build for input 1. The 300 ms pass both its end at 100 ms and the new
    // one's at 300 ms, so hearing just 9 also shows that the outdated 1 was dropped.
    container.set(inputProvider, 3);
    scheduler->advance(300ms);
    EXPECT_FALSE(square().isLoading());
    EXPECT_EQ(square().value(), 9);
    EXPECT_EQ(heard, QList<int>{9});
}

TEST_F(FutureProviderTest, a_failure_becomes_an_error_value_and_future_rethrows_it) {
    container.set(inputProvider, -1);
    EXPECT_THROW(runTaskOnFakeTime(container.future(squareProvider), *scheduler), AppException);
    const AsyncValue<int> value = square();
    EXPECT_TRUE(value.hasError());
    EXPECT_FALSE(value.isLoading());
    // The handlers are for data, error and loading, in that order. No earlier data exists here, so
    // the error handler is chosen.
    EXPECT_EQ(value.when([](int) { return "data"; }, [](std::exception_ptr) { return "error"; }, [] { return "loading"; }),
              std::string("error"));
}

TEST_F(FutureProviderTest, a_reload_keeps_the_previous_data_until_the_new_result) {
    auto subscription = container.listen(squareProvider, [](const auto&) {});
    scheduler->advance(100ms);
    ASSERT_EQ(square().value(), 1);

    struct Case {
        const char* what;
        std::function<void()> reload;
        int settlesAfterMs;
    };
    // The order matters: the first case leaves the input at 2, so the second reloads with it too,
    // and both take 200 ms and end at 4. The data kept meanwhile is 1 in the first case and 4 in
    // the second.
    const std::vector<Case> cases = {
        {"a watched provider changed", [&] { container.set(inputProvider, 2); }, 200},
        {"invalidated", [&] { container.invalidate(squareProvider); }, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = square().value();
        c.reload();
        EXPECT_TRUE(square().isLoading());
        EXPECT_EQ(square().value(), before);
        EXPECT_EQ(square().when([](int) { return 1; }, [](std::exception_ptr) { return 2; }, [] { return 3; }), 1)
            << "a reload shows the kept data, not a spinner";
        scheduler->advance(std::chrono::milliseconds(c.settlesAfterMs));
        EXPECT_FALSE(square().isLoading());
        EXPECT_EQ(square().value(), 4);
    }

    container.set(inputProvider, -3);
    scheduler->advance(300ms);
    EXPECT_TRUE(square().hasError());
    EXPECT_EQ(square().value(), 4) << "a failed reload keeps the last data beside the error";
}

TEST_F(FutureProviderTest, a_build_finishing_after_a_newer_one_started_is_ignored) {
    QList<int> heard;
    auto subscription = container.listen(squareProvider, [&](const AsyncValue<int>& value) {
        if (!value.isLoading()) heard << value.value();
    });
    // On the fake clock this build would end at 500 ms with 25. The next one starts at 50 ms and
    // ends at 250 ms with 4, exactly where the second advance stops.
    container.set(inputProvider, 5);  // settles after 500 ms
    scheduler->advance(50ms);
    container.set(inputProvider, 2);  // settles after 200 ms
    scheduler->advance(200ms);
    EXPECT_EQ(square().value(), 4);
    scheduler->advance(1s);  // the input-5 build finishes now, too late
    EXPECT_EQ(square().value(), 4);
    EXPECT_EQ(heard, QList<int>{4});
}

TEST_F(FutureProviderTest, awaiting_follows_a_rebuild_to_its_result) {
    container.set(inputProvider, 5);
    // Taken while the input is 5, which would give 25 at 500 ms. The change at 100 ms starts a
    // build for 3, and the same task delivers its 9.
    auto waiting = container.future(squareProvider);
    scheduler->advance(100ms);
    container.set(inputProvider, 3);
    EXPECT_EQ(runTaskOnFakeTime(std::move(waiting), *scheduler), 9);
}

TEST_F(FutureProviderTest, a_dependent_awaiting_a_future_is_rebuilt_by_a_new_build_not_by_the_result) {
    auto subscription = container.listen(squarePlusOneProvider, [](const auto&) {});
    scheduler->advance(100ms);
    EXPECT_EQ(container.read(squarePlusOneProvider).value(), 2);
    EXPECT_EQ(g_builds["plusOne"], 1);

    // The new square starts at once and takes its dependent along, so the count is 2 before any
    // time passes. After 200 ms the result is 4 + 1 = 5, with no third build.
    container.set(inputProvider, 2);
    EXPECT_EQ(g_builds["plusOne"], 2);
    EXPECT_EQ(container.read(squarePlusOneProvider).value(), 2) << "previous data while the square reloads";
    scheduler->advance(200ms);
    EXPECT_EQ(container.read(squarePlusOneProvider).value(), 5);
    EXPECT_EQ(g_builds["plusOne"], 2);
}

TEST_F(FutureProviderTest, disposing_the_container_ends_a_wait_with_an_exception) {
    // The build is asleep and no fake time is advanced, so disposal is what ends the wait, not a
    // result.
    auto waiting = container.future(squareProvider);
    container.dispose();
    EXPECT_THROW(runTask(std::move(waiting), 1s), ProviderDisposedException);
}

TEST_F(FutureProviderTest, a_value_override_and_an_immediate_family_build_have_data_at_once) {
    // Needs no fake scheduler: the override stands in for the build, so nothing sleeps.
    ProviderContainer overridden({squareProvider.overrideWithValue(49)});
    EXPECT_FALSE(overridden.read(squareProvider).isLoading());
    EXPECT_EQ(overridden.read(squareProvider).value(), 49);
    EXPECT_EQ(container.read(profileProvider(7)).value(), "profile-7");
    EXPECT_EQ(runTask(container.future(profileProvider(8))), "profile-8");
}

}  // namespace
}  // namespace future_provider_test
}  // namespace ostrel
