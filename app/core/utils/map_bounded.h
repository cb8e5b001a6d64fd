#pragma once

#include <QList>
#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <type_traits>
#include <vector>

namespace ostrel {

namespace detail {

template <typename T, typename R, typename Fn>
struct MapBoundedState {
    QList<T> items;
    Fn fn;
    std::vector<std::optional<R>> results;
    qsizetype next = 0;
    std::exception_ptr firstError;
};

template <typename T, typename R, typename Fn>
QCoro::Task<void> mapBoundedWorker(std::shared_ptr<MapBoundedState<T, R, Fn>> state) {
    try {
        for (;;) {
            const qsizetype index = state->next++;
            if (index >= state->items.size()) co_return;
            auto call = state->fn(state->items.at(index), index);
            R value = co_await std::move(call);
            state->results[size_t(index)] = std::move(value);
        }
    } catch (...) {
        // This worker stops; the others carry on, and the caller sees the first failure at the end.
        if (!state->firstError) state->firstError = std::current_exception();
    }
}

}  // namespace detail

/// Maps `items` through the asynchronous `fn(item, index)` with at most `bound` calls pending at
/// once, and yields the results in the order of `items`, whatever order the calls finish in. A
/// failing call ends its worker only; once every worker has ended, the first failure is rethrown.
template <typename T, typename Fn>
auto mapBounded(QList<T> items, Fn fn, qsizetype bound = 10)
    -> QCoro::Task<QList<typename std::invoke_result_t<Fn&, const T&, qsizetype>::value_type>> {
    using R = typename std::invoke_result_t<Fn&, const T&, qsizetype>::value_type;
    using State = detail::MapBoundedState<T, R, Fn>;
    auto state = std::make_shared<State>(State{std::move(items), std::move(fn), {}, 0, nullptr});
    state->results.resize(size_t(state->items.size()));

    std::vector<QCoro::Task<void>> workers;
    const qsizetype count = std::min(state->items.size(), std::max<qsizetype>(bound, 1));
    workers.reserve(size_t(count));
    for (qsizetype i = 0; i < count; ++i) workers.push_back(detail::mapBoundedWorker<T, R, Fn>(state));
    for (auto& worker : workers) co_await std::move(worker);

    if (state->firstError) std::rethrow_exception(state->firstError);
    QList<R> out;
    out.reserve(state->items.size());
    for (auto& result : state->results) out.push_back(std::move(*result));
    co_return out;
}

}  // namespace ostrel
