/*
 * Runs a task with nobody awaiting it by wrapping it in a coroutine that catches whatever it
 * throws, logs it and then passes it to one process-wide hook.
 */
#include "app/framework/async/fire_and_forget.h"

#include "app/framework/logging/logger.h"
#include "app/framework/async/uncaught_failure_hook.h"

namespace ostrel {

namespace {

UncaughtFailureHook& uncaughtFailureHook() {
    static UncaughtFailureHook hook;
    return hook;
}

QCoro::Task<void> guarded(QCoro::Task<void> task, QString tag) {
    try {
        // Task and tag are by-value parameters, so both live in this coroutine's frame after
        // fireAndForget has returned.
        co_await std::move(task);
    } catch (...) {
        static const Logger logger(QStringLiteral("async"));
        const std::exception_ptr error = std::current_exception();
        logger.e(QStringLiteral("fire-and-forget [") + tag + QStringLiteral("] failed"), error);
        // An unset hook is an empty std::function, so the failure then ends with the log line.
        if (const UncaughtFailureHook& hook = uncaughtFailureHook()) hook(tag, error);
    }
}

}  // namespace

void setUncaughtFailureHook(UncaughtFailureHook hook) { uncaughtFailureHook() = std::move(hook); }

void fireAndForget(QCoro::Task<void> task, const QString& tag) {
    // The returned task is dropped: QCoro lets a started coroutine finish on its own.
    guarded(std::move(task), tag);
}

}  // namespace ostrel
