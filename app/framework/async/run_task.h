#pragma once

// Drives a task to completion from synchronous code (tests, benchmarks, the exit path), with a
// time bound. Unlike QCoro's waitFor it rethrows the task's exception instead of hanging.
#include "app/framework/async/event_loop.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/time/scheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

namespace detail {
template <typename T>
struct TaskOutcome {
    bool done = false;
    std::exception_ptr error;
    std::optional<T> value;
};
template <>
struct TaskOutcome<void> {
    bool done = false;
    std::exception_ptr error;
};

template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            outcome->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

template <typename T>
T finish(TaskOutcome<T>& outcome) {
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome.value);
}
}  // namespace detail

/// Runs the event loop until `task` finishes or `bound` of real time passes (then throws
/// TimeoutException). Returns the task's value or rethrows its exception.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    detail::capture(std::move(task), outcome);
    QElapsedTimer elapsed;
    elapsed.start();
    while (!outcome->done) {
        const qint64 left = bound.count() - elapsed.elapsed();
        if (left <= 0) throw TimeoutException(QStringLiteral("task did not finish within %1 ms").arg(bound.count()));
        waitForEvents(std::chrono::milliseconds(std::min<qint64>(left, 50)));
    }
    return detail::finish(*outcome);
}

/// Like runTask, but time is fake: the scheduler jumps from timer to timer until the task is done,
/// so a task that sleeps for minutes finishes at once. Throws TimeoutException when no timer is
/// left or `fakeBound` of fake time has passed and the task still waits.
template <typename T>
T runTaskOnFakeTime(QCoro::Task<T> task, FakeScheduler& scheduler,
                    std::chrono::milliseconds fakeBound = std::chrono::hours(24)) {
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    detail::capture(std::move(task), outcome);
    const qint64 deadline = scheduler.nowMs() + fakeBound.count();
    scheduler.flush();
    while (!outcome->done) {
        if (scheduler.nowMs() >= deadline || !scheduler.advanceToNext())
            throw TimeoutException(QStringLiteral("task still waiting with no timer left to fire"));
    }
    return detail::finish(*outcome);
}

}  // namespace ostrel
