#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// Lets `task` run on its own. A failure is logged as "fire-and-forget [<tag>] failed" with the
/// error; an exception never escapes and never vanishes silently.
void fireAndForget(QCoro::Task<void> task, const QString& tag);

template <typename T>
void fireAndForget(QCoro::Task<T> task, const QString& tag) {
    fireAndForget([](QCoro::Task<T> inner) -> QCoro::Task<void> { co_await std::move(inner); }(std::move(task)), tag);
}

}  // namespace ostrel
