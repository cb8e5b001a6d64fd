#pragma once

// One SQLite connection on its own thread. The UI thread never touches the connection: it posts
// jobs (plain functions of a Conn) and awaits their results.
//
//   auto task = worker.run([id](Conn& c) { return c.exec(QStringLiteral("DELETE ..."), {id}); });
//   qint64 n = co_await std::move(task);
//
// (Build the task into a variable first: GCC 12 may destroy a temporary with a non-trivial
// destructor twice when it sits in the same full expression as co_await; a capturing lambda is
// one, an awaiter holding a shared_ptr another.)
//
// Rules:
// - Jobs run one at a time, first in, first out, on the worker thread. A job is synchronous: it
//   never waits for anything but SQLite, so nothing else runs inside an open transaction.
// - transaction() runs a whole transaction as one job; a nested Tx::transaction() is a SAVEPOINT.
// - Results come back as plain values; an exception thrown inside a job is rethrown to the
//   awaiting coroutine. Results are delivered through the event loop of the thread that posted the
//   job, so the awaiting coroutine always resumes on its own thread.
// - The connection opens at the first job (setup.prepare runs then); an open failure fails that job
//   and the next job tries again.
// - After close() (or closeWithin()) every new job fails at once with DatabaseClosedException.
// - Job objects (and their captures) are destroyed on the worker thread.
#include "app/core/db/database_errors.h"
#include "app/core/db/sql_conn.h"

#include <QString>
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <type_traits>
#include <variant>

namespace ostrel {

namespace detail {

class ReplySink;

/// Shared between a posted job and the coroutine awaiting it. `error` and the value are written on
/// the worker thread before delivery; `ready` and `waiter` are touched on the awaiting thread only.
struct JobStateBase {
    JobStateBase();
    virtual ~JobStateBase();
    std::exception_ptr error;
    bool ready = false;
    std::coroutine_handle<> waiter;
    std::shared_ptr<ReplySink> sink;
};

template <typename R>
struct JobState : JobStateBase {
    using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    std::optional<Stored> value;

    R take() {
        if (error) std::rethrow_exception(error);
        if constexpr (!std::is_void_v<R>) return std::move(*value);
    }
};

/// Hands the finished state back to the awaiting thread (any thread may call it).
void deliver(std::shared_ptr<JobStateBase> state);

/// Holds a plain reference: GCC 12 may destroy a temporary awaiter with a non-trivial destructor
/// (such as a shared_ptr member) twice, and the awaiting frame keeps the state alive anyway.
struct JobAwaiter {
    JobStateBase& state;
    bool await_ready() const noexcept { return state.ready; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { state.waiter = handle; }
    void await_resume() const noexcept {}
};

/// A type-erased, move-only job. `failure` set means the job must not run: record it and deliver.
class Job {
public:
    virtual ~Job() = default;
    virtual void run(Conn* conn, std::exception_ptr failure) = 0;
};

template <typename R, typename F>
class TypedJob final : public Job {
public:
    TypedJob(std::shared_ptr<JobState<R>> state, F fn) : m_state(std::move(state)), m_fn(std::move(fn)) {}
    void run(Conn* conn, std::exception_ptr failure) override {
        if (failure) {
            m_state->error = failure;
        } else {
            try {
                if constexpr (std::is_void_v<R>) {
                    m_fn(*conn);
                    m_state->value.emplace();
                } else {
                    m_state->value.emplace(m_fn(*conn));
                }
            } catch (...) {
                m_state->error = std::current_exception();
            }
        }
        deliver(m_state);
    }

private:
    std::shared_ptr<JobState<R>> m_state;
    F m_fn;
};

}  // namespace detail

class DatabaseWorker {
public:
    struct Setup {
        /// Name used in the worker thread's name and in log lines.
        QString name;
        /// The database file. Runs on the worker thread each time the connection opens, so any
        /// folder it creates is created only when the first statement needs it.
        std::function<QString()> resolvePath;
        /// Runs on the worker thread right after the file opened (schema, pragmas). Throwing fails
        /// the open and closes the file again.
        std::function<void(Conn&)> prepare;
    };

    explicit DatabaseWorker(Setup setup);
    /// Requests a close without waiting: jobs already queued still run, later ones are refused.
    ~DatabaseWorker();
    DatabaseWorker(const DatabaseWorker&) = delete;
    DatabaseWorker& operator=(const DatabaseWorker&) = delete;

    /// Runs `fn(Conn&)` on the worker and yields what it returns.
    template <typename F>
    auto run(F fn) -> QCoro::Task<std::invoke_result_t<F&, Conn&>> {
        using R = std::invoke_result_t<F&, Conn&>;
        auto state = newState<R>();
        post(std::make_unique<detail::TypedJob<R, F>>(state, std::move(fn)));
        co_await detail::JobAwaiter{*state};
        co_return state->take();
    }

    /// Runs `fn(Tx&)` as one transaction on the worker: committed when it returns, rolled back when
    /// it throws.
    template <typename F>
    auto transaction(F fn) -> QCoro::Task<std::invoke_result_t<F&, Tx&>> {
        using R = std::invoke_result_t<F&, Tx&>;
        auto state = newState<R>();
        auto job = [fn = std::move(fn)](Conn& conn) mutable -> R { return Tx::run(conn, fn); };
        post(std::make_unique<detail::TypedJob<R, decltype(job)>>(state, std::move(job)));
        co_await detail::JobAwaiter{*state};
        co_return state->take();
    }

    /// Closes the connection once the jobs already queued have run; completes when the file is
    /// closed. Calling it again (or after closeWithin) waits for the same close.
    QCoro::Task<void> close();

    /// The exit path: refuses the queued jobs, interrupts the running statement and waits at most
    /// `bound` for the worker to close the file and stop. Returns false when it is still busy; the
    /// thread is then left running, as the process is about to end anyway.
    bool closeWithin(std::chrono::milliseconds bound);

    /// Interrupts the statement running now, if any; it fails with SQLite's "interrupted" error.
    void interrupt();

    /// True once a close has been requested.
    bool isClosed() const;

private:
    struct Core;
    class Thread;

    template <typename R>
    std::shared_ptr<detail::JobState<R>> newState() {
        auto state = std::make_shared<detail::JobState<R>>();
        attachSink(*state);
        return state;
    }
    static void attachSink(detail::JobStateBase& state);
    /// Queues a job; throws DatabaseClosedException once the worker is closing.
    void post(std::unique_ptr<detail::Job> job);

    std::shared_ptr<Core> m_core;
};

}  // namespace ostrel
