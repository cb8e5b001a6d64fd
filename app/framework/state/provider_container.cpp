/*
 * Keeps one element per provider, builds it on first use and carries changes through the graph of
 * what watches what. An element moves from Dirty through Building to Built, and falls back to
 * Dirty when its build fails or is disposed. A change first runs as a wave through the dependents;
 * listeners are only queued meanwhile and are called when the outermost Batch ends. Auto-dispose
 * elements that nothing uses are removed by a delayed check, and dispose() takes the whole graph
 * down with dependents first.
 */
#include "app/framework/state/provider_container.h"

#include "app/framework/logging/logger.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/time/time_providers.h"

#include <QScopeGuard>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <queue>
#include <unordered_set>

namespace ostrel {

namespace {
// For places an exception must not leave: dispose callbacks, the noexcept flush and the teardown
// loop.
void logFailure(const QString& what, std::exception_ptr error) {
    static const Logger logger(QStringLiteral("state"));
    logger.w(what, std::move(error));
}
}  // namespace

// ---- elements and scopes ----------------------------------------------------------------------

namespace detail {

BuildScope::~BuildScope() = default;
ProviderElement::~ProviderElement() = default;

void ProviderElement::valueChanged() {
    // An element has no container until elementFor has registered it; a change before that is
    // dropped.
    if (m_container) m_container->valueChanged(*this);
}

}  // namespace detail

// ---- container ----------------------------------------------------------------------------------

ProviderContainer::ProviderContainer(std::vector<Override> overrides) : m_context(std::make_unique<QObject>()) {
    for (Override& entry : overrides) {
        const void* target = entry.target();
        // The target is the address of a provider or of a family, so a family and one of its
        // members can both be overridden; only the same address twice is refused.
        if (m_overrides.contains(target))
            throw ProviderException(QStringLiteral("%1 is overridden twice").arg(entry.targetName()));
        m_overrides.emplace(target, std::move(entry));
    }
}

ProviderContainer::~ProviderContainer() { dispose(); }

ProviderContainer::Batch::~Batch() {
    // With two nested batches the inner one leaves the depth at 1 and flushes nothing; the outer
    // one brings it to 0 and calls the listeners once for both.
    if (--m_container.m_batchDepth == 0) m_container.flush();
}

void ProviderContainer::checkUsable() const {
    if (m_disposed) throw ProviderDisposedException(QStringLiteral("the provider container was disposed"));
}

ProviderContainer::Element* ProviderContainer::find(const ProviderBase& provider) const {
    const auto it = m_elements.find(&provider);
    return it == m_elements.end() ? nullptr : it->second.get();
}

// Finds or creates the element without building it, so callers follow up with ensureBuilt. An
// override of the provider itself wins over one of its family, and the provider's own build comes
// last.
ProviderContainer::Element& ProviderContainer::elementFor(const ProviderBase& provider) {
    checkUsable();
    if (Element* existing = find(provider)) return *existing;
    std::unique_ptr<Element> created;
    if (const auto it = m_overrides.find(&provider); it != m_overrides.end()) {
        created = it->second.createElement(provider);
    } else if (provider.family()) {
        if (const auto family = m_overrides.find(provider.family()); family != m_overrides.end())
            created = family->second.createElement(provider);
    }
    if (!created) created = provider.createElement();
    created->m_provider = &provider;
    created->m_container = this;
    // Shared ownership is required: listeners, the notify queue and the dispose checks hold weak
    // references, and build() takes a strong one.
    std::shared_ptr<Element> shared(std::move(created));
    Element& element = *shared;
    m_elements.emplace(&provider, std::move(shared));
    return element;
}

ProviderContainer::Element& ProviderContainer::readElement(const ProviderBase& provider) {
    Element& element = elementFor(provider);
    ensureBuilt(element);
    // Reading alone does not keep an auto-dispose provider: unless someone listens or watches, it
    // goes on the next turn.
    checkUnused(element);
    // The reference is still good for reading the value, as checkUnused only schedules the
    // removal.
    return element;
}

ProviderSubscription ProviderContainer::subscribe(const ProviderBase& provider, std::function<void(Element&)> notify,
                                                  std::function<void()> gone, ListenOptions options) {
    Batch batch(*this);
    Element& element = elementFor(provider);
    // Built before the listener is added, so a build that throws leaves no listener behind.
    ensureBuilt(element);
    auto entry = std::make_shared<detail::ListenerEntry>();
    entry->notify = std::move(notify);
    entry->gone = std::move(gone);
    entry->element = element.weak_from_this();
    element.m_listeners.push_back(entry);
    cancelScheduledDispose(element);
    ProviderSubscription subscription(entry);
    // Runs before the caller has received the subscription, so a listener must not rely on holding
    // it during this first call.
    if (options.fireImmediately) entry->notify(element);
    return subscription;
}

void ProviderContainer::unsubscribe(Element& element, const std::shared_ptr<detail::ListenerEntry>& entry) {
    // May happen from inside a listener: flush walks its own copy of the list.
    std::erase(element.m_listeners, entry);
    checkUnused(element);
}

void ProviderContainer::releaseKeepAlive(detail::BuildScope& scope) {
    if (scope.keepAliveLinks > 0) --scope.keepAliveLinks;
    // A link can outlive its build. closeScope has then cleared the element pointer and only the
    // count changes.
    if (scope.element) checkUnused(*scope.element);
}

bool ProviderContainer::exists(const ProviderBase& provider) const {
    const Element* element = find(provider);
    // An element whose last build failed or was disposed does not count, while one still building
    // does.
    return element && element->m_phase != Phase::Dirty;
}

void ProviderContainer::invalidate(const ProviderBase& provider) {
    if (m_disposed) return;
    Batch batch(*this);
    // A provider that was never read has no element and needs nothing; its first read builds it
    // anyway.
    if (Element* element = find(provider)) reset(*element);
}

// ---- building -----------------------------------------------------------------------------------

void ProviderContainer::ensureBuilt(Element& element) {
    switch (element.m_phase) {
    case Phase::Built:
        return;
    case Phase::Building:
        // Asking for an element that is still building means its own build led back to it. The
        // call always throws, so control does not run on into the next case.
        throwBuildCycle(element);
    case Phase::Dirty:
        build(element);
        return;
    }
}

void ProviderContainer::build(Element& element, bool announce) {
    // What a failed build watched was kept so that a change there retries it; this build watches
    // afresh.
    dropDependencies(element);
    // Keeps the element from being destroyed under its own build if the container is disposed
    // meanwhile.
    const auto keep = element.shared_from_this();
    // Each build gets a new scope, so a Ref left over from an earlier build stays unmounted and
    // cannot act for this one.
    auto scope = std::make_shared<detail::BuildScope>(this, &element);
    element.m_scope = scope;
    // Set before the build runs: it is how ensureBuilt detects a cycle and why valueChanged
    // ignores values settled inside the build.
    element.m_phase = Phase::Building;
    element.m_changedWhileBuilding.clear();
    m_buildStack.push_back(&element);
    try {
        element.performBuild(Ref(scope));
    } catch (...) {
        m_buildStack.pop_back();
        // Dirty makes the next read try again. It must also come before checkUnused, since inUse
        // counts a building element as used.
        element.m_phase = Phase::Dirty;
        element.m_scope.reset();
        closeScope(*scope);
        checkUnused(element);
        throw;
    }
    m_buildStack.pop_back();
    element.m_phase = Phase::Built;
    if (!element.m_changedWhileBuilding.isEmpty()) {
        // Accepting the value would hide a loop: the build changed something it depends on.
        const QString cause = std::exchange(element.m_changedWhileBuilding, {});
        // Unlike a build that threw, this one loses its dependencies as well, so a later change in
        // them does not retry it.
        disposeBuild(element, false);
        checkUnused(element);
        throw ProviderException(cause);
    }
    // A first build replaces nothing, so it is not announced. Renewing passes announce as false
    // because it must compare the values before anyone is told.
    if (element.m_everBuilt && announce) enqueueNotify(element);
    element.m_everBuilt = true;
    checkUnused(element);
}

void ProviderContainer::throwBuildCycle(const Element& element) const {
    QStringList chain;
    bool inCycle = false;
    // Leaves out builds that merely led to the cycle. With A, B and C on the stack and C asking
    // for B, A is skipped and the message reads B -> C -> B.
    for (const Element* building : m_buildStack) {
        inCycle = inCycle || building == &element;
        if (inCycle) chain << building->name();
    }
    chain << element.name();
    throw CircularDependencyException(QStringLiteral("provider depends on itself: %1").arg(chain.join(QStringLiteral(" -> "))));
}

void ProviderContainer::addDependency(Element& dependent, Element& dependency, detail::DependencyKind kind) {
    if (const auto existing = dependent.m_dependencies.find(&dependency); existing != dependent.m_dependencies.end()) {
        // Watched again in the same build: already checked, at most the kind grows.
        if (kind == detail::DependencyKind::Watch) existing->second = dependency.m_dependents[&dependent] = kind;
        return;
    }
    // Checked before either map is touched, so a refused link leaves no trace and the graph stays
    // free of cycles, which the depth calculation in propagate relies on.
    if (&dependent == &dependency || dependsOn(dependency, dependent)) {
        throw CircularDependencyException(
            QStringLiteral("provider depends on itself: %1 watches %2").arg(dependent.name(), dependency.name()));
    }
    // Each link is stored on both sides, and the two maps must change together: one is walked to
    // find what to invalidate, the other to drop links and measure depth.
    dependent.m_dependencies.emplace(&dependency, kind);
    dependency.m_dependents[&dependent] = kind;
    // Being watched counts as use, so a removal already scheduled is called off.
    cancelScheduledDispose(dependency);
}

bool ProviderContainer::dependsOn(const Element& from, const Element& target) const {
    // Walks down everything `from` watches, directly or not. The caller compares the two ends
    // themselves, and `seen` stops shared dependencies from being walked again.
    std::vector<const Element*> pending{&from};
    std::unordered_set<const Element*> seen{&from};
    while (!pending.empty()) {
        const Element* current = pending.back();
        pending.pop_back();
        for (const auto& [dependency, kind] : current->m_dependencies) {
            if (dependency == &target) return true;
            if (seen.insert(dependency).second) pending.push_back(dependency);
        }
    }
    return false;
}

// ---- disposal and change propagation ------------------------------------------------------------

void ProviderContainer::disposeBuild(Element& element, bool teardown) {
    // Only a finished build has something to release, so a repeated call or one on a failed build
    // does nothing.
    if (element.m_phase != Phase::Built) return;
    // Set before any callback runs, so a change reported from an onDispose callback is ignored
    // instead of starting another wave.
    element.m_phase = Phase::Dirty;
    const auto scope = std::move(element.m_scope);
    // The callbacks run before the value is released and the links are dropped, so they can still
    // use both.
    closeScope(*scope);
    element.releaseValue(teardown);
    dropDependencies(element);
}

void ProviderContainer::closeScope(detail::BuildScope& scope) {
    // Comes first, so a callback or a waiting coroutine that asks its Ref already finds the build
    // over.
    scope.mounted = false;
    scope.element = nullptr;
    // Taken out of the scope before the loop, so a callback that reaches the scope cannot alter
    // the list being walked.
    const auto disposers = std::move(scope.disposers);
    scope.disposers.clear();
    for (const auto& disposer : disposers) {
        try {
            disposer();
        } catch (...) {
            logFailure(QStringLiteral("an onDispose callback failed"), std::current_exception());
        }
    }
    // Listens made by the build end with it.
    auto subscriptions = std::move(scope.subscriptions);
    scope.subscriptions.clear();
    subscriptions.clear();
}

void ProviderContainer::dropDependencies(Element& element) {
    // The raw pointers stay valid because removeIfUnused never removes an element that still has
    // dependents.
    const auto dependencies = std::exchange(element.m_dependencies, {});
    for (const auto& [dependency, kind] : dependencies) {
        dependency->m_dependents.erase(&element);
        // Losing this dependent may have been the last use of an auto-dispose provider.
        checkUnused(*dependency);
    }
}

void ProviderContainer::reset(Element& element) {
    switch (element.m_phase) {
    case Phase::Building:
        // The running build cannot be stopped from here; build() finds this text once it returns
        // and throws it.
        element.m_changedWhileBuilding = QStringLiteral("%1 was invalidated while it was building").arg(element.name());
        return;
    case Phase::Built:
        renew(element);
        return;
    case Phase::Dirty:
        // A failed build with listeners: they get another attempt.
        enqueueNotify(element);
        return;
    }
}

void ProviderContainer::valueChanged(Element& element) {
    // A value settled inside its own build is picked up by that build.
    if (m_disposed || element.m_phase != Phase::Built) return;
    // Holds the listeners back until the wave is through, so they do not run between the rebuilds
    // of two dependents.
    Batch batch(*this);
    // The value was replaced in place without a rebuild, so only dependents of kind Watch are
    // reached.
    propagate(element, false);
    enqueueNotify(element);
}

namespace {

/// The change under way in a container: the dependents it still has to reach.
struct PropagationWave {
    struct Entry {
        int depth;
        quint64 order;
        std::shared_ptr<detail::ProviderElement> element;
        // Held for the whole wait, because the element that caused the entry may be removed before
        // its turn; its name goes into the message about a change during a build.
        std::shared_ptr<detail::ProviderElement> cause;
        /// The queue's top is the shallowest, the earliest among equals.
        bool operator<(const Entry& other) const {
            // std::priority_queue hands out the greatest entry, so the comparison is reversed:
            // depth 3 ranks below depth 1, and depth 1 is taken first.
            return depth != other.depth ? depth > other.depth : order > other.order;
        }
    };
    std::priority_queue<Entry> queue;
    // Elements waiting in the queue, so that one reached along several paths is queued once.
    std::unordered_set<detail::ProviderElement*> queued;
    quint64 next = 0;
};

/// Containers live on the UI thread; tests may run several side by side.
thread_local std::unordered_map<const ProviderContainer*, PropagationWave*> g_propagationWaves;

}  // namespace

// A change reaches its dependents in one wave, the shallowest first: a provider that watches a
// changed value and also something derived from it is rebuilt only once that derived value has
// followed, never in between with one new and one stale (a build over a signed-out user's database
// that closes a moment later, a service holding the parts of the user who signed out).
void ProviderContainer::propagate(Element& source, bool sourceRebuilt) {
    PropagationWave* current = nullptr;
    // Invalidating a dependent often calls propagate again. Such a nested call adds its dependents
    // to the wave already running and returns, leaving the loop to the outermost call.
    if (const auto it = g_propagationWaves.find(this); it != g_propagationWaves.end()) current = it->second;
    PropagationWave outermost;
    PropagationWave& wave = current ? *current : outermost;

    // The longest chain of dependencies below an element: whatever it watches is shallower.
    std::unordered_map<Element*, int> depths;
    // If A watches the source and B watches both, the source has depth 0, A 1 and B 2, so A
    // follows the change before B rebuilds. Results are remembered, as shared dependencies would
    // otherwise be walked once per path.
    std::function<int(Element&)> depthOf = [&](Element& element) {
        if (const auto it = depths.find(&element); it != depths.end()) return it->second;
        depths.emplace(&element, 0);  // a guard; the graph has no cycles
        int depth = 0;
        for (const auto& [dependency, kind] : element.m_dependencies) depth = std::max(depth, depthOf(*dependency) + 1);
        depths[&element] = depth;
        return depth;
    };
    const std::shared_ptr<Element> cause = source.shared_from_this();
    for (const auto& [dependent, kind] : source.m_dependents) {
        // A link of kind Rebuild follows only a new build. Ref::future uses it, so a build
        // awaiting a result is not restarted when that same result settles.
        if (!sourceRebuilt && kind != detail::DependencyKind::Watch) continue;
        if (!wave.queued.insert(dependent).second) continue;
        wave.queue.push({depthOf(*dependent), wave.next++, dependent->shared_from_this(), cause});
    }
    if (current) return;

    g_propagationWaves[this] = &wave;
    // The map points at a local of this call, so the entry has to go even if the loop is left by
    // an exception.
    const auto done = qScopeGuard([this] { g_propagationWaves.erase(this); });
    while (!wave.queue.empty() && !m_disposed) {
        const PropagationWave::Entry entry = wave.queue.top();
        wave.queue.pop();
        // Taken out before it is handled, so a change later in the same wave can queue the element
        // again.
        wave.queued.erase(entry.element.get());
        invalidateDependent(*entry.element, *entry.cause);
    }
}

void ProviderContainer::invalidateDependent(Element& dependent, const Element& cause) {
    switch (dependent.m_phase) {
    case Phase::Building:
        // As in reset(), the build goes on and is refused by build() when it returns.
        dependent.m_changedWhileBuilding =
            QStringLiteral("%1 changed while %2, which watches it, was building").arg(cause.name(), dependent.name());
        return;
    case Phase::Dirty:
        // A failed build that watched `cause`: it and the failed builds above it get another
        // attempt for their listeners.
        propagate(dependent, true);
        // The failed build's links have done their work; the next attempt collects its own.
        dropDependencies(dependent);
        enqueueNotify(dependent);
        return;
    case Phase::Built:
        renew(dependent);
        return;
    }
}

void ProviderContainer::renew(Element& element) {
    // When someone still uses the value, rebuild it now and, if it comes out equal, stop here:
    // what depends on it keeps its state and its listeners hear nothing.
    const bool needed = !element.m_dependents.empty() || !element.m_listeners.empty();
    // Must come before disposeBuild, which releases the value. An unused element skips the
    // comparison and stays Dirty until someone reads it.
    const bool compare = needed && element.keepValueForComparison();
    disposeBuild(element, false);
    if (compare) {
        bool same = false;
        try {
            build(element, false);
            // On equality the element takes its previous value object back, so holders of the old
            // pointer and new readers share one object.
            same = element.finishComparison();
        } catch (...) {
            // Readers meet the failure; what depends on this value can no longer keep its state.
            element.finishComparison();
        }
        if (same) {
            checkUnused(element);
            return;
        }
    }
    // Reached when there was no comparison, the values differ or the rebuild failed. The element
    // then counts as rebuilt, so both kinds of dependents are invalidated.
    propagate(element, true);
    enqueueNotify(element);
    checkUnused(element);
}

void ProviderContainer::enqueueNotify(Element& element) {
    // One entry stands for any number of changes: three changes in one batch give the listeners
    // one call, with the latest value.
    if (element.m_listeners.empty() || element.m_notifyQueued) return;
    element.m_notifyQueued = true;
    m_notifyQueue.push_back(element.weak_from_this());
}

void ProviderContainer::flush() noexcept {
    // A batch ended by a listener lands here again and returns; the loop already running picks up
    // what it queued.
    if (m_flushing || m_disposed) return;
    m_flushing = true;
    while (!m_notifyQueue.empty() && !m_disposed) {
        const auto element = m_notifyQueue.front().lock();
        m_notifyQueue.pop_front();
        if (!element) continue;
        // The listeners may have left since the element was queued; nobody needs the rebuild then.
        if (element->m_listeners.empty()) {
            element->m_notifyQueued = false;
            continue;
        }
        try {
            // Still marked as queued, so the rebuild does not queue it a second time.
            ensureBuilt(*element);
        } catch (...) {
            element->m_notifyQueued = false;
            logFailure(QStringLiteral("rebuilding %1 for its listeners failed").arg(element->name()),
                       std::current_exception());
            // The listeners are not called for a failed build. Where it kept its links, a change
            // in what it watched queues it again.
            continue;
        }
        // Cleared before the calls, so a change made by a listener gets a new place in the queue.
        element->m_notifyQueued = false;
        // A copy, because listeners may add or remove entries while it is walked; one added now is
        // first called in a later round.
        const auto listeners = element->m_listeners;
        for (const auto& listener : listeners) {
            // A listener may invalidate the element for the ones after it; they hear of the next
            // build instead (the invalidation queued it again).
            if (m_disposed || element->m_phase != Phase::Built) break;
            // The copy can still hold a listener that ended during this round.
            if (!listener->active) continue;
            try {
                listener->notify(*element);
            } catch (...) {
                logFailure(QStringLiteral("a listener of %1 failed").arg(element->name()), std::current_exception());
            }
        }
    }
    m_flushing = false;
}

// ---- auto-dispose -------------------------------------------------------------------------------

bool ProviderContainer::inUse(const Element& element) const {
    // Keep-alive links belong to the scope of the current build, so they stop counting once that
    // build is disposed.
    return !element.m_listeners.empty() || !element.m_dependents.empty() ||
           (element.m_scope && element.m_scope->keepAliveLinks > 0) || element.m_phase == Phase::Building;
}

void ProviderContainer::checkUnused(Element& element) {
    if (m_disposed || !element.provider().isAutoDispose() || element.m_disposeScheduled || inUse(element)) return;
    element.m_disposeScheduled = true;
    // Numbers this check. If it gets 5, a cancel moves the count to 6 and the next schedule to 7,
    // so the first check, still carrying 5, does nothing when it runs.
    const quint64 generation = ++element.m_disposeGeneration;
    // The weak reference lets an element go while its check is still pending.
    auto check = [this, weak = element.weak_from_this(), generation] { removeIfUnused(weak, generation); };
    const auto delay = element.provider().options().keepAliveFor;
    if (delay.count() > 0) {
        element.m_disposeTimer = scheduler().singleShot(delay, m_context.get(), std::move(check));
    } else {
        postMicrotask(m_context.get(), std::move(check));
    }
}

void ProviderContainer::cancelScheduledDispose(Element& element) {
    if (!element.m_disposeScheduled) return;
    element.m_disposeScheduled = false;
    // A posted microtask is not withdrawn by cancelling the timer; the changed number is what
    // disarms it.
    ++element.m_disposeGeneration;
    element.m_disposeTimer.cancel();
}

void ProviderContainer::removeIfUnused(const std::weak_ptr<Element>& weak, quint64 generation) {
    const auto element = weak.lock();
    if (!element || m_disposed || element->m_disposeGeneration != generation) return;
    // Cleared even if the element turns out to be in use, since checkUnused would otherwise never
    // schedule it again.
    element->m_disposeScheduled = false;
    if (inUse(*element)) return;
    Batch batch(*this);
    disposeBuild(*element, false);
    // disposeBuild skips an element whose build failed, yet that one may still hold links to what
    // it watched; left in place, they would point at a removed element.
    dropDependencies(*element);
    m_elements.erase(&element->provider());
}

Scheduler& ProviderContainer::scheduler() {
    // Looked up like any other provider, so an override of the scheduler also governs these
    // timers.
    Element& element = elementFor(schedulerProvider);
    ensureBuilt(element);
    return **schedulerProvider.valueOf(element);
}

// ---- teardown -----------------------------------------------------------------------------------

void ProviderContainer::dispose() {
    if (m_disposed) return;
    // Set before any callback runs: from here on reads throw, while invalidations, value changes
    // and dispose checks are ignored.
    m_disposed = true;
    m_notifyQueue.clear();

    // Dependents before their dependencies: a dispose hook may still use what it depended on.
    std::unordered_map<const Element*, std::size_t> dependentsLeft;
    std::vector<Element*> ready;
    for (const auto& [provider, element] : m_elements) {
        // Counts the dependents still to be placed. If B watches A, B starts at 0 and goes first,
        // which brings A from 1 to 0 and makes it next.
        dependentsLeft[element.get()] = element->m_dependents.size();
        if (element->m_dependents.empty()) ready.push_back(element.get());
    }
    std::vector<Element*> order;
    std::unordered_set<const Element*> ordered;
    while (!ready.empty()) {
        Element* element = ready.back();
        ready.pop_back();
        order.push_back(element);
        ordered.insert(element);
        for (const auto& [dependency, kind] : element->m_dependencies) {
            if (--dependentsLeft[dependency] == 0) ready.push_back(dependency);
        }
    }
    // Adds whatever the counting did not reach, so no element is left without its disposal.
    for (const auto& [provider, element] : m_elements) {
        if (!ordered.contains(element.get())) order.push_back(element.get());
    }

    // Keeps every element alive until the function ends, as `order` and the links hold raw
    // pointers, while the container itself already looks empty.
    const auto elements = std::move(m_elements);
    m_elements.clear();
    for (Element* element : order) disposeBuild(*element, true);
    // A second pass, so waiters are told only after all builds have ended and none of them sees a
    // half-closed graph.
    for (Element* element : order) {
        element->m_dependencies.clear();
        element->m_dependents.clear();
        const auto listeners = std::move(element->m_listeners);
        element->m_listeners.clear();
        for (const auto& listener : listeners) {
            if (!listener->active) continue;
            // Marked before the call, because `gone` can resume a coroutine that closes this same
            // subscription.
            listener->active = false;
            if (!listener->gone) continue;
            try {
                listener->gone();
            } catch (...) {
                logFailure(QStringLiteral("a waiter on %1 failed at teardown").arg(element->name()), std::current_exception());
            }
        }
    }
    // The context that the scheduled dispose checks were tied to goes last.
    m_context.reset();
}

}  // namespace ostrel
