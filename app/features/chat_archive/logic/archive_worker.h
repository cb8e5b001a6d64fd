#pragma once

// Archive work that would hold up the UI thread (encoding pages, reading and copying files) runs
// on a pool thread, one job at a time; the coroutine waits for it without blocking the loop.
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace ostrel {

/// Runs `job` on a pool thread and yields its result. Its exception is rethrown to the caller as
/// it was thrown (the pool itself would hand back only a QUnhandledException).
template <typename F>
auto runArchiveJob(F job) -> QCoro::Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto error = std::make_shared<std::exception_ptr>();
    if constexpr (std::is_void_v<R>) {
        QFuture<void> running = QtConcurrent::run([job = std::move(job), error]() mutable {
            try {
                job();
            } catch (...) {
                *error = std::current_exception();
            }
        });
        co_await running;
        if (*error) std::rethrow_exception(*error);
    } else {
        QFuture<std::optional<R>> running = QtConcurrent::run([job = std::move(job), error]() mutable -> std::optional<R> {
            try {
                return job();
            } catch (...) {
                *error = std::current_exception();
                return std::nullopt;
            }
        });
        std::optional<R> result = co_await running;
        if (*error) std::rethrow_exception(*error);
        co_return std::move(*result);
    }
}

}  // namespace ostrel
