#pragma once

// The untyped heart of one provider's state inside one container: its place in the dependency
// graph, its listeners and its disposal. The container drives it (provider_container.cpp); the typed
// elements of each provider kind only build and hold the value.
#include "app/framework/state/provider_base.h"
#include "app/framework/state/provider_subscription.h"
#include "app/framework/time/scheduler.h"

#include <QString>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace ostrel {

class ProviderContainer;
class ProviderSubscription;
class Ref;

namespace detail {

class ProviderElement;

/// One build of one element: what its Ref points at. It outlives the build (Refs are copied into
/// coroutines) and is marked unmounted when the build is disposed, which makes every Ref to it inert.
struct BuildScope {
    BuildScope(ProviderContainer* owner, ProviderElement* built) : container(owner), element(built) {}
    ~BuildScope();

    ProviderContainer* container;
    ProviderElement* element;
    bool mounted = true;
    int keepAliveLinks = 0;
    std::vector<std::function<void()>> disposers;
    std::vector<ProviderSubscription> subscriptions;
};

/// A listener of one element. Shared so that a notification in progress survives the listener
/// closing itself (or being closed by another listener) in the middle of it.
struct ListenerEntry {
    std::function<void(ProviderElement&)> notify;
    /// Called instead of notify when the container goes away while the listener is open.
    std::function<void()> gone;
    std::weak_ptr<ProviderElement> element;
    bool active = true;
};

/// How a dependent reacts to its dependency: to every change, or only to a new build (a provider
/// waiting for an asynchronous result must not be rebuilt when that very result arrives).
enum class DependencyKind { Watch, Rebuild };

class ProviderElement : public std::enable_shared_from_this<ProviderElement> {
public:
    ProviderElement(const ProviderElement&) = delete;
    ProviderElement& operator=(const ProviderElement&) = delete;
    virtual ~ProviderElement();

    const ProviderBase& provider() const { return *m_provider; }
    const QString& name() const { return m_provider->name(); }

protected:
    ProviderElement() = default;

    /// Builds the value; may throw, which leaves the element unbuilt.
    virtual void performBuild(const Ref& ref) = 0;
    /// Drops the value. `teardown` is true when the whole container goes away.
    virtual void releaseValue(bool teardown) noexcept = 0;

    /// Lets a rebuild that yields an equal value stop there: before the rebuild the element keeps
    /// its value aside (false when it cannot compare values); after it, finishComparison() tells
    /// whether the new value equals the kept one and, if so, goes back to the kept one.
    virtual bool keepValueForComparison() { return false; }
    virtual bool finishComparison() { return false; }

    /// Tells the container that the value was replaced after the build: dependents are rebuilt and
    /// listeners called.
    void valueChanged();

private:
    friend class ostrel::ProviderContainer;
    friend class ostrel::Ref;
    friend class ostrel::ProviderSubscription;

    enum class Phase { Dirty, Building, Built };

    const ProviderBase* m_provider = nullptr;
    ProviderContainer* m_container = nullptr;
    Phase m_phase = Phase::Dirty;
    bool m_everBuilt = false;
    std::shared_ptr<BuildScope> m_scope;
    /// What the current (or last failed) build watched, and who watches this element.
    std::unordered_map<ProviderElement*, DependencyKind> m_dependencies;
    std::unordered_map<ProviderElement*, DependencyKind> m_dependents;
    std::vector<std::shared_ptr<ListenerEntry>> m_listeners;
    bool m_notifyQueued = false;
    /// Set when the element was changed under a build in progress; the build then fails.
    QString m_changedWhileBuilding;
    quint64 m_disposeGeneration = 0;
    bool m_disposeScheduled = false;
    TimerHandle m_disposeTimer;
};

}  // namespace detail
}  // namespace ostrel
