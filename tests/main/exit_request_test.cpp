/*
 * Runs the exit sequence on a fake clock to show that steps go one after another, that a stuck or
 * failing step cannot stop the quit, and that the quit comes last. Two tests pass their own steps
 * to runExitSequence; the third sends real quit events through ExitRequestFilter. Fake time moves
 * by advance and queued work runs in drainEvents, so the order of these calls decides what each
 * expectation sees.
 */
#include "app/core/shell/exit_request.h"
#include "app/core/services/shell/shell_services.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"

#include <QCoreApplication>
#include <QEvent>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

/// A step that never finishes (it waits on the scheduler far beyond any bound).
QCoro::Task<void> hang(Scheduler& scheduler, QStringList& log, QString name) {
    // The name is taken by value, so the coroutine keeps its own copy while suspended; scheduler
    // and log are references and must outlive the task.
    log << name + QStringLiteral(" started");
    auto sleeping = scheduler.sleep(std::chrono::hours(1));
    co_await sleeping;
    log << name + QStringLiteral(" finished");
}

QCoro::Task<void> fail(QStringList& log) {
    log << QStringLiteral("failing started");
    throw AppException(QStringLiteral("close failed"));
    // Never reached, but it makes this function a coroutine, so the exception ends up in the task
    // instead of leaving the call itself.
    co_return;
}

class HangingHarness final : public HarnessAttachments {
public:
    explicit HangingHarness(Scheduler& scheduler) : m_scheduler(scheduler) {}
    QCoro::Task<void> shutdown() override {
        // Counted before the wait, so this is the number of shutdowns begun, not finished.
        ++calls;
        auto sleeping = m_scheduler.sleep(std::chrono::hours(1));
        co_await sleeping;
    }
    int calls = 0;

private:
    Scheduler& m_scheduler;
};

TEST(ExitRequest, each_step_is_bounded_to_two_seconds_even_when_it_hangs) {
    FakeScheduler scheduler;
    QStringList log;
    bool quit = false;
    const QList<ExitStep> steps{
        {"database", [&] { return hang(scheduler, log, "database"); }, [&] { log << "database interrupted"; }},
        {"harness", [&] { return hang(scheduler, log, "harness"); }}};
    auto sequence = runExitSequence(steps, scheduler, kExitStepBound, [&] { quit = true; });
    drainEvents();
    EXPECT_EQ(log, (QStringList{"database started"}));

    // One millisecond short of the bound nothing may change; the next one interrupts the database
    // step and starts the harness step. The second bound counts from that start, so the quit comes
    // at 4000 ms in total.
    scheduler.advance(1999ms);
    EXPECT_EQ(log, (QStringList{"database started"}));
    scheduler.advance(1ms);
    EXPECT_EQ(log, (QStringList{"database started", "database interrupted", "harness started"}));
    EXPECT_FALSE(quit);

    scheduler.advance(1999ms);
    EXPECT_FALSE(quit);
    scheduler.advance(1ms);
    drainEvents();
    EXPECT_TRUE(quit);
}

TEST(ExitRequest, a_failing_step_is_passed_over_at_once) {
    FakeScheduler scheduler;
    QStringList log;
    bool quit = false;
    const QList<ExitStep> steps{{"database", [&] { return fail(log); }},
                                {"harness", [&]() -> QCoro::Task<void> {
                                     log << QStringLiteral("harness");
                                     co_return;
                                 }}};
    auto sequence = runExitSequence(steps, scheduler, kExitStepBound, [&] { quit = true; });
    drainEvents();
    // No advance here: the failed step must give way without its two seconds running out.
    scheduler.flush();
    drainEvents();
    EXPECT_EQ(log, (QStringList{"failing started", "harness"}));
    EXPECT_TRUE(quit);
}

TEST(ExitRequest, a_quit_request_is_held_until_the_bounded_steps_are_done) {
    auto scheduler = std::make_shared<FakeScheduler>();
    auto harness = std::make_shared<HangingHarness>(*scheduler);
    ProviderContainer container({
        schedulerProvider.overrideWithValue(std::static_pointer_cast<Scheduler>(scheduler)),
        harnessAttachmentsProvider.overrideWithValue(std::static_pointer_cast<HarnessAttachments>(harness)),
    });
    int quits = 0;
    ExitRequestFilter filter(container, [&] { ++quits; });

    QEvent request(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &request);
    QEvent again(QEvent::Quit);
    // A second request during the exit must not start another sequence, hence one shutdown call
    // and one quit below.
    QCoreApplication::sendEvent(QCoreApplication::instance(), &again);
    drainEvents();
    EXPECT_TRUE(filter.exiting());
    EXPECT_EQ(harness->calls, 1);
    EXPECT_EQ(quits, 0);

    // No database is open, so only the harness's bound is waited for.
    scheduler->advance(kExitStepBound);
    drainEvents();
    EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace ostrel
