#pragma once

// A container of provider state. Providers are global descriptors; each container holds its own
// state for them, built lazily on first use, tracked in a dependency graph, and disposed when
// invalidated, when a watched provider changes, or (for auto-dispose providers) when unused.
// Everything runs on the UI thread; listeners are called synchronously after a change, once the
// operation that caused it has finished (never in the middle of a build).
#include "app/framework/state/provider_base.h"
#include "app/framework/state/provider_element.h"
#include "app/framework/state/provider_exceptions.h"
#include "app/framework/state/provider_subscription.h"
#include "app/framework/state/ref.h"

#include <QObject>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

namespace ostrel {

class Scheduler;
namespace detail {
template <typename T>
struct FutureSettledAwaiter;
}
template <typename T>
class StateProvider;
template <typename T>
class FutureProvider;

class ProviderContainer {
public:
    /// `overrides` replace what the named providers (or whole families) build in this container.
    /// Two overrides of the same target are a mistake and throw ProviderException.
    explicit ProviderContainer(std::vector<Override> overrides = {});
    ProviderContainer(const ProviderContainer&) = delete;
    ProviderContainer& operator=(const ProviderContainer&) = delete;
    ~ProviderContainer();

    /// The provider's value, building it when needed. A build's exception propagates to the
    /// reader and nothing is cached, so the next read tries again.
    template <ProviderLike P>
    typename P::Value read(const P& provider) {
        Batch batch(*this);
        return provider.valueOf(readElement(provider));
    }

    /// Builds the provider and calls `listener` with the new value after each change, until the
    /// subscription is closed. Throws, subscribing nothing, when the build throws.
    template <ProviderLike P, typename F>
    [[nodiscard]] ProviderSubscription listen(const P& provider, F&& listener, ListenOptions options = {}) {
        std::function<void(typename P::Value)> callback(std::forward<F>(listener));
        return subscribe(
            provider,
            [&provider, callback = std::move(callback)](detail::ProviderElement& element) {
                callback(provider.valueOf(element));
            },
            {}, options);
    }

    /// Disposes the provider's state now; it is rebuilt at once when someone listens to it or to
    /// a provider watching it, otherwise on next use. What watches it is disposed too, unless the
    /// rebuild gives an equal value.
    void invalidate(const ProviderBase& provider);

    /// Invalidates and reads again.
    template <ProviderLike P>
    typename P::Value refresh(const P& provider) {
        invalidate(provider);
        return read(provider);
    }

    /// Replaces a state provider's value (building it first when needed). Defined in state_provider.h.
    template <typename T>
    void set(const StateProvider<T>& provider, T value);
    /// Replaces a state provider's value with `fn(current)`. Defined in state_provider.h.
    template <typename T, typename F>
    void update(const StateProvider<T>& provider, F&& fn);

    /// Awaits the current build of an asynchronous provider and returns its data or rethrows its
    /// error; a rebuild while waiting is waited for too. Defined in future_provider.h.
    template <typename T>
    QCoro::Task<T> future(const FutureProvider<T>& provider);

    /// True while the container holds a built (or building) state for the provider.
    bool exists(const ProviderBase& provider) const;

    /// Disposes every state, dependents before their dependencies; afterwards the container
    /// answers nothing. Also done by the destructor.
    void dispose();
    bool isDisposed() const { return m_disposed; }

private:
    friend class Ref;
    friend class ProviderSubscription;
    friend class KeepAliveLink;
    friend class detail::ProviderElement;
    template <typename T>
    friend struct detail::FutureSettledAwaiter;

    using Element = detail::ProviderElement;
    using Phase = Element::Phase;

    /// Operations nest; listeners run when the outermost one ends.
    class Batch {
    public:
        explicit Batch(ProviderContainer& container) : m_container(container) { ++m_container.m_batchDepth; }
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        ProviderContainer& m_container;
    };

    void checkUsable() const;
    Element& elementFor(const ProviderBase& provider);
    Element* find(const ProviderBase& provider) const;
    Element& readElement(const ProviderBase& provider);
    ProviderSubscription subscribe(const ProviderBase& provider, std::function<void(Element&)> notify,
                                   std::function<void()> gone, ListenOptions options);

    void ensureBuilt(Element& element);
    void build(Element& element, bool announce = true);
    void addDependency(Element& dependent, Element& dependency, detail::DependencyKind kind);
    bool dependsOn(const Element& from, const Element& target) const;
    [[noreturn]] void throwBuildCycle(const Element& element) const;

    void disposeBuild(Element& element, bool teardown);
    void closeScope(detail::BuildScope& scope);
    void unsubscribe(Element& element, const std::shared_ptr<detail::ListenerEntry>& entry);
    void releaseKeepAlive(detail::BuildScope& scope);
    void dropDependencies(Element& element);
    void reset(Element& element);
    void valueChanged(Element& element);
    void propagate(Element& source, bool sourceRebuilt);
    void invalidateDependent(Element& dependent, const Element& cause);
    void renew(Element& element);
    void enqueueNotify(Element& element);
    void flush() noexcept;

    bool inUse(const Element& element) const;
    void checkUnused(Element& element);
    void cancelScheduledDispose(Element& element);
    void removeIfUnused(const std::weak_ptr<Element>& weak, quint64 generation);
    Scheduler& scheduler();

    std::unordered_map<const void*, Override> m_overrides;
    std::unordered_map<const ProviderBase*, std::shared_ptr<Element>> m_elements;
    std::vector<Element*> m_buildStack;
    std::deque<std::weak_ptr<Element>> m_notifyQueue;
    int m_batchDepth = 0;
    bool m_flushing = false;
    bool m_disposed = false;
    /// Context of posted disposal checks and timers: none of them fires after the container died.
    std::unique_ptr<QObject> m_context;
};

}  // namespace ostrel

namespace ostrel {

// Ref's templates need the whole container: the value is taken while the operation is still open,
// before listeners (which may dispose the element) run.

template <ProviderLike P>
typename P::Value Ref::watch(const P& provider) const {
    ProviderContainer::Batch batch(container());
    return provider.valueOf(watchElement(provider, detail::DependencyKind::Watch));
}

template <ProviderLike P>
typename P::Value Ref::read(const P& provider) const {
    ProviderContainer::Batch batch(container());
    return provider.valueOf(readElement(provider));
}

}  // namespace ostrel
