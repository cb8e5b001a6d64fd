#pragma once

// A provider of an asynchronous result: its build is a coroutine and its value an AsyncValue.
// While it rebuilds it keeps the previous result marked as loading; a build that finishes after a
// newer one started is ignored.
//
//   inline const FutureProvider<Profile> profileProvider{"profileProvider",
//       [](Ref ref) -> QCoro::Task<Profile> { co_return co_await fetchProfile(*ref.watch(userIdProvider)); }};
//
// Prefer captureless coroutine lambdas (state comes in through the Ref and the family argument):
// a capturing lambda's captures live in the lambda object, not in the coroutine frame.
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/async_value.h"
#include "app/framework/state/family.h"
#include "app/framework/state/provider_container.h"

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

namespace detail {

template <typename T>
class FutureElement final : public ProviderElement {
public:
    using BuildFn = std::function<QCoro::Task<T>(Ref)>;

    explicit FutureElement(std::shared_ptr<const BuildFn> build) : m_build(std::move(build)) {}

    const AsyncValue<T>& value() const { return m_value; }

protected:
    void performBuild(const Ref& ref) override {
        m_value = (m_value.hasValue() || m_value.hasError()) ? m_value.reloading() : AsyncValue<T>::loading();
        std::optional<QCoro::Task<T>> task;
        try {
            task.emplace((*m_build)(ref));
        } catch (...) {
            m_value = m_value.failed(std::current_exception());
            return;
        }
        fireAndForget(settle(std::move(*task), ref, this, m_build), name());
    }
    // The last result stays as the "previous" value of the next build.
    void releaseValue(bool teardown) noexcept override {
        if (teardown) m_value = AsyncValue<T>::loading();
    }

private:
    // `self` is only touched while `ref` is mounted: the build that started the task is still the
    // element's current one, so the element is alive and the result not stale. `build` keeps the
    // build function (and whatever it captured) alive as long as its coroutine may run.
    static QCoro::Task<void> settle(QCoro::Task<T> task, Ref ref, FutureElement* self,
                                    std::shared_ptr<const BuildFn> build) {
        std::optional<T> result;
        std::exception_ptr error;
        try {
            result.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
        build.reset();
        if (!ref.mounted()) co_return;
        self->m_value = error ? self->m_value.failed(error) : AsyncValue<T>::data(std::move(*result));
        self->valueChanged();
    }

    std::shared_ptr<const BuildFn> m_build;
    AsyncValue<T> m_value = AsyncValue<T>::loading();
};

template <typename T>
QCoro::Task<T> readyTask(T value) {
    co_return value;
}

/// Suspends until the provider settles (data or error), following it through rebuilds.
template <typename T>
struct FutureSettledAwaiter {
    ProviderContainer& container;
    const FutureProvider<T>& provider;
    ProviderSubscription subscription = {};
    std::optional<AsyncValue<T>> settled = {};
    bool containerGone = false;
    bool suspended = false;

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle) {
        subscription = container.subscribe(
            provider,
            [this, handle](ProviderElement& element) {
                AsyncValue<T> value = provider.valueOf(element);
                if (value.isLoading() || settled || containerGone) return;
                settled = std::move(value);
                // Resuming may finish the frame that holds `this`: nothing may touch it afterwards.
                if (suspended) handle.resume();
            },
            [this, handle] {
                if (settled || containerGone) return;
                containerGone = true;
                if (suspended) handle.resume();
            },
            {});
        // It may have settled while subscribing, when the listener ran before we could suspend.
        suspended = !settled && !containerGone;
        return suspended;
    }
    AsyncValue<T> await_resume() {
        subscription.close();
        if (containerGone) {
            throw ProviderDisposedException(
                QStringLiteral("the provider container was disposed while %1 was awaited").arg(provider.name()));
        }
        return std::move(*settled);
    }
};

template <typename T>
QCoro::Task<T> awaitSettled(ProviderContainer* container, const FutureProvider<T>* provider) {
    AsyncValue<T> value = container->read(*provider);
    if (value.isLoading()) value = co_await FutureSettledAwaiter<T>{*container, *provider};
    if (value.hasError()) std::rethrow_exception(value.error());
    co_return value.value();
}

}  // namespace detail

template <typename T>
class FutureProvider : public ProviderBase {
public:
    using Value = AsyncValue<T>;
    /// Takes the Ref by value: the coroutine keeps its own copy across waits.
    using BuildFn = std::function<QCoro::Task<T>(Ref)>;

    FutureProvider(QString name, BuildFn build, ProviderOptions options = {})
        : FutureProvider(std::move(name), std::move(build), options, nullptr) {}

    Value valueOf(detail::ProviderElement& element) const {
        return static_cast<detail::FutureElement<T>&>(element).value();
    }
    std::unique_ptr<detail::ProviderElement> createElement() const override { return makeElement(m_build); }
    static std::unique_ptr<detail::ProviderElement> makeElement(std::shared_ptr<const BuildFn> build) {
        return std::make_unique<detail::FutureElement<T>>(std::move(build));
    }

    Override overrideWith(BuildFn build) const {
        auto replacement = std::make_shared<const BuildFn>(std::move(build));
        return Override(this, name(), [replacement](const ProviderBase&) { return makeElement(replacement); });
    }
    /// Holds `value` as data from the first read on, with no loading state.
    Override overrideWithValue(T value) const {
        return overrideWith([value = std::move(value)](Ref) { return detail::readyTask<T>(value); });
    }

protected:
    FutureProvider(QString name, BuildFn build, ProviderOptions options, const void* family)
        : ProviderBase(std::move(name), options, family), m_build(std::make_shared<const BuildFn>(std::move(build))) {}

private:
    std::shared_ptr<const BuildFn> m_build;
};

/// Asynchronous providers keyed by an argument; the build takes the argument by value.
template <typename T, typename Arg>
class FutureProviderFamily : public detail::Family<FutureProvider<T>, Arg, std::function<QCoro::Task<T>(Ref, Arg)>> {
public:
    using detail::Family<FutureProvider<T>, Arg, std::function<QCoro::Task<T>(Ref, Arg)>>::Family;
};

template <typename T>
QCoro::Task<T> ProviderContainer::future(const FutureProvider<T>& provider) {
    return detail::awaitSettled(this, &provider);
}

template <typename T>
QCoro::Task<T> Ref::future(const FutureProvider<T>& provider) const {
    ProviderContainer& owner = container();
    {
        ProviderContainer::Batch batch(owner);
        watchElement(provider, detail::DependencyKind::Rebuild);
    }
    return owner.future(provider);
}

}  // namespace ostrel
