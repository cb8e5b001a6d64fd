#pragma once

#include "app/framework/state/provider_base.h"
#include "app/framework/state/provider_element.h"
#include "app/framework/state/provider_subscription.h"

#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ProviderContainer;
template <typename T>
class FutureProvider;

/// What a build (and the notifier it makes) uses to reach other providers. A cheap copyable handle
/// to one build of one provider: it stays valid across `co_await`, and once that build is disposed
/// (the provider was invalidated, rebuilt or auto-disposed, or the container went away) it is inert:
/// mounted() is false, watch/read/container() throw DisposedRefException so code resuming after
/// a wait stops there, listen/keepAlive/invalidate do nothing, and onDispose runs its function at
/// once (so a resource acquired after a wait is still released).
class Ref {
public:
    Ref() = default;
    explicit Ref(std::shared_ptr<detail::BuildScope> scope) : m_scope(std::move(scope)) {}

    /// Reads `provider` and rebuilds this provider whenever it changes.
    template <ProviderLike P>
    typename P::Value watch(const P& provider) const;  // defined in provider_container.h

    /// Reads `provider` once, without depending on it.
    template <ProviderLike P>
    typename P::Value read(const P& provider) const;  // defined in provider_container.h

    /// Calls `listener` with the new value after each change of `provider`, for as long as this
    /// build lives.
    template <ProviderLike P, typename F>
    void listen(const P& provider, F&& listener, ListenOptions options = {}) const {
        std::function<void(typename P::Value)> callback(std::forward<F>(listener));
        listenElement(
            provider, [&provider, callback = std::move(callback)](detail::ProviderElement& element) {
                callback(provider.valueOf(element));
            },
            options);
    }

    /// Awaits the current build of an asynchronous provider (rethrowing its error) and rebuilds
    /// this provider when that one starts a new build, but not when its result arrives.
    /// Defined in future_provider.h.
    template <typename T>
    QCoro::Task<T> future(const FutureProvider<T>& provider) const;

    /// Runs `fn` when this build is disposed; runs it at once when it already was.
    void onDispose(std::function<void()> fn) const;
    /// Keeps an auto-dispose provider's build alive while the link is held.
    KeepAliveLink keepAlive() const;
    /// Disposes this build; it is rebuilt on next use (at once when someone listens).
    void invalidateSelf() const;
    void invalidate(const ProviderBase& provider) const;
    bool mounted() const;
    ProviderContainer& container() const;

private:
    detail::ProviderElement& watchElement(const ProviderBase& provider, detail::DependencyKind kind) const;
    detail::ProviderElement& readElement(const ProviderBase& provider) const;
    void listenElement(const ProviderBase& provider, std::function<void(detail::ProviderElement&)> notify,
                       ListenOptions options) const;
    detail::BuildScope& mountedScope(const char* operation) const;

    std::shared_ptr<detail::BuildScope> m_scope;
};

}  // namespace ostrel
