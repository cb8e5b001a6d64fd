#include "app/framework/async/fire_and_forget.h"

#include "app/core/utils/logger.h"

namespace ostrel {

namespace {
QCoro::Task<void> guarded(QCoro::Task<void> task, QString tag) {
    try {
        co_await std::move(task);
    } catch (...) {
        static const Logger logger(QStringLiteral("async"));
        logger.e(QStringLiteral("fire-and-forget [") + tag + QStringLiteral("] failed"), std::current_exception());
    }
}
}  // namespace

void fireAndForget(QCoro::Task<void> task, const QString& tag) {
    // The returned task is dropped: QCoro lets a started coroutine finish on its own.
    guarded(std::move(task), tag);
}

}  // namespace ostrel
