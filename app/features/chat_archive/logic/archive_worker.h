#pragma once

// Archive work that would hold up the UI thread (encoding pages, reading and copying files) runs
// on a pool thread, one job at a time; the coroutine waits for it without blocking the loop.
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <type_traits>

namespace ostrel {

/// Runs `job` on a pool thread and yields its result; its exception is rethrown to the caller.
template <typename F>
auto runArchiveJob(F job) -> QCoro::Task<std::invoke_result_t<F&>> {
    QFuture<std::invoke_result_t<F&>> running = QtConcurrent::run(std::move(job));
    co_return co_await running;
}

}  // namespace ostrel
