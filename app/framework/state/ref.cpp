/*
 * Routes what a build asks of other providers to their container, through the BuildScope that
 * copies of a Ref share. Operations that return a reference go through mountedScope(), which
 * throws once the scope is unmounted; the others test mounted() first and do without the container
 * when it is false. A watch leaves a dependency edge, while a listen leaves a subscription stored
 * in the scope.
 */
#include "app/framework/state/ref.h"

#include "app/framework/state/provider_container.h"

namespace ostrel {

// A default-constructed Ref has no scope and fails here just as a disposed one does.
detail::BuildScope& Ref::mountedScope(const char* operation) const {
    if (!m_scope || !m_scope->mounted) {
        throw DisposedRefException(
            QStringLiteral("%1 through a Ref whose provider was disposed").arg(QLatin1String(operation)));
    }
    return *m_scope;
}

bool Ref::mounted() const { return m_scope && m_scope->mounted; }

ProviderContainer& Ref::container() const { return *mountedScope("container()").container; }

detail::ProviderElement& Ref::watchElement(const ProviderBase& provider, detail::DependencyKind kind) const {
    detail::BuildScope& scope = mountedScope("watch");
    ProviderContainer& container = *scope.container;
    detail::ProviderElement& target = container.elementFor(provider);
    // The edge comes first: should the build fail, a later change of the target retries this one.
    container.addDependency(*scope.element, target, kind);
    container.ensureBuilt(target);
    return target;
}

detail::ProviderElement& Ref::readElement(const ProviderBase& provider) const {
    return mountedScope("read").container->readElement(provider);
}

void Ref::listenElement(const ProviderBase& provider, std::function<void(detail::ProviderElement&)> notify,
                        ListenOptions options) const {
    if (!mounted()) return;
    detail::BuildScope& scope = *m_scope;
    auto subscription = scope.container->subscribe(provider, std::move(notify), {}, options);
    // The listener may have disposed this very build when it fired at once.
    if (scope.mounted) scope.subscriptions.push_back(std::move(subscription));
}

void Ref::onDispose(std::function<void()> fn) const {
    // An empty function is dropped, since calling it would throw std::bad_function_call.
    if (!fn) return;
    if (mounted()) {
        m_scope->disposers.push_back(std::move(fn));
    } else {
        fn();
    }
}

KeepAliveLink Ref::keepAlive() const {
    if (!mounted()) return {};
    // The link is counted before the scheduled dispose is cancelled, and it shares the scope, so
    // it may outlive this Ref.
    ++m_scope->keepAliveLinks;
    m_scope->container->cancelScheduledDispose(*m_scope->element);
    return KeepAliveLink(m_scope);
}

void Ref::invalidateSelf() const {
    if (!mounted()) return;
    ProviderContainer& container = *m_scope->container;
    // Opened before the reset and closed on return, so the batch spans all of it.
    ProviderContainer::Batch batch(container);
    container.reset(*m_scope->element);
}

void Ref::invalidate(const ProviderBase& provider) const {
    if (mounted()) m_scope->container->invalidate(provider);
}

}  // namespace ostrel
