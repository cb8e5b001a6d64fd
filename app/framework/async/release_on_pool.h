#pragma once

#include <QThreadPool>

#include <memory>
#include <type_traits>
#include <utility>

namespace ostrel {

/// Lets go of `value` on a pool thread instead of this one. For a large container of plain values
/// that this thread is done with (strings, lists, shared immutable JSON): freeing its thousands of
/// small blocks one by one holds the thread for milliseconds, which a pool thread spends instead.
/// Whatever `value` holds must be safe to destroy on any thread. Implicitly shared Qt values and
/// shared pointers to immutable data are; a QObject, a widget, a coroutine frame or the last
/// reference to anything that lives on this thread is not: let go of those here first.
template <typename T>
void releaseOnPool(T&& value) {
    using Held = std::remove_cvref_t<T>;
    auto held = std::make_unique<Held>(std::forward<T>(value));
    // At exit the pool may be gone: the value goes here, with `held`.
    QThreadPool* pool = QThreadPool::globalInstance();
    if (!pool) return;
    pool->start([doomed = held.release()] { delete doomed; });
}

}  // namespace ostrel
