#pragma once

#include "app/framework/state/provider_exceptions.h"

#include <exception>
#include <memory>
#include <utility>

namespace ostrel {

/// The state of an asynchronous provider: loading, data or error. A reload keeps what the previous
/// build produced (isLoading() is then true alongside hasValue() or hasError()), and a failed
/// reload keeps the previous data next to the error, so a screen does not blank while it refreshes.
template <typename T>
class AsyncValue {
public:
    static AsyncValue loading() { return AsyncValue(nullptr, nullptr, true); }
    static AsyncValue data(T value) { return AsyncValue(std::make_shared<const T>(std::move(value)), nullptr, false); }
    static AsyncValue error(std::exception_ptr error) { return AsyncValue(nullptr, std::move(error), false); }

    bool isLoading() const { return m_loading; }
    bool hasValue() const { return m_data != nullptr; }
    bool hasError() const { return m_error != nullptr; }

    /// The data (possibly kept from an earlier build). Without data, rethrows the error, or throws
    /// ProviderException while the first build is still loading.
    const T& value() const {
        if (m_data) return *m_data;
        if (m_error) std::rethrow_exception(m_error);
        throw ProviderException(QStringLiteral("asynchronous value read while still loading"));
    }
    std::shared_ptr<const T> valueOrNull() const { return m_data; }
    std::exception_ptr error() const { return m_error; }

    /// Chooses by state. An error wins over kept data, and kept data wins over loading, so a reload
    /// shows the previous result rather than a spinner.
    template <typename OnData, typename OnError, typename OnLoading>
    auto when(OnData&& onData, OnError&& onError, OnLoading&& onLoading) const {
        if (m_error) return std::forward<OnError>(onError)(m_error);
        if (m_data) return std::forward<OnData>(onData)(*m_data);
        return std::forward<OnLoading>(onLoading)();
    }

    /// The same result, marked as reloading.
    AsyncValue reloading() const { return AsyncValue(m_data, m_error, true); }
    /// A failure that keeps this value's data.
    AsyncValue failed(std::exception_ptr error) const { return AsyncValue(m_data, std::move(error), false); }

private:
    AsyncValue(std::shared_ptr<const T> data, std::exception_ptr error, bool loading)
        : m_data(std::move(data)), m_error(std::move(error)), m_loading(loading) {}

    std::shared_ptr<const T> m_data;
    std::exception_ptr m_error;
    bool m_loading;
};

}  // namespace ostrel
