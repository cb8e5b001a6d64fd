#pragma once

#include <QString>
#include <chrono>
#include <concepts>
#include <functional>
#include <memory>

namespace ostrel {

namespace detail {
class ProviderElement;
}

/// How long a provider's state lives once nothing uses it.
struct ProviderOptions {
    /// Dispose the state when no listener, no watching provider and no keep-alive link is left.
    bool autoDispose = false;
    /// With autoDispose: how long the unused state waits before it goes (on the container's
    /// Scheduler). Zero means on the next event-loop turn.
    std::chrono::milliseconds keepAliveFor{0};
};

/// The untyped part of every provider descriptor. Descriptors are long-lived globals (or members
/// of a family) and are identified by address, so they cannot be copied.
class ProviderBase {
public:
    ProviderBase(const ProviderBase&) = delete;
    ProviderBase& operator=(const ProviderBase&) = delete;
    virtual ~ProviderBase() = default;

    const QString& name() const { return m_name; }
    const ProviderOptions& options() const { return m_options; }
    bool isAutoDispose() const { return m_options.autoDispose; }
    /// The family this provider is a member of, or null.
    const void* family() const { return m_family; }

    /// A fresh element running this descriptor's own build.
    virtual std::unique_ptr<detail::ProviderElement> createElement() const = 0;

protected:
    ProviderBase(QString name, ProviderOptions options, const void* family = nullptr)
        : m_name(std::move(name)), m_options(options), m_family(family) {}

private:
    QString m_name;
    ProviderOptions m_options;
    const void* m_family;
};

/// Replaces what a provider (or every member of a family) builds, inside one container.
class Override {
public:
    using Factory = std::function<std::unique_ptr<detail::ProviderElement>(const ProviderBase& provider)>;

    Override(const void* target, QString targetName, Factory factory)
        : m_target(target), m_targetName(std::move(targetName)), m_factory(std::move(factory)) {}

    const void* target() const { return m_target; }
    const QString& targetName() const { return m_targetName; }
    std::unique_ptr<detail::ProviderElement> createElement(const ProviderBase& provider) const {
        return m_factory(provider);
    }

private:
    const void* m_target;
    QString m_targetName;
    Factory m_factory;
};

/// A typed descriptor: names the type its readers get and extracts it from a built element.
template <typename P>
concept ProviderLike = std::derived_from<P, ProviderBase> && requires(const P& provider, detail::ProviderElement& element) {
    typename P::Value;
    { provider.valueOf(element) } -> std::convertible_to<typename P::Value>;
};

/// Options of a listen() call.
struct ListenOptions {
    /// Call the listener at once with the current value, as well as on every later change.
    bool fireImmediately = false;
};

}  // namespace ostrel
