#pragma once

#include <memory>

namespace ostrel {

namespace detail {
struct ListenerEntry;
struct BuildScope;
}  // namespace detail

/// An open listen() on a provider. Closing it (or destroying it) removes the listener; an
/// auto-dispose provider left without users then goes away. Safe to close inside the listener
/// itself and after the container is gone.
class ProviderSubscription {
public:
    ProviderSubscription() = default;
    explicit ProviderSubscription(std::shared_ptr<detail::ListenerEntry> entry) : m_entry(std::move(entry)) {}
    ProviderSubscription(ProviderSubscription&& other) noexcept = default;
    ProviderSubscription& operator=(ProviderSubscription&& other) noexcept;
    ProviderSubscription(const ProviderSubscription&) = delete;
    ProviderSubscription& operator=(const ProviderSubscription&) = delete;
    ~ProviderSubscription() { close(); }

    void close();
    /// False once closed, or once its provider or container is gone.
    bool isActive() const;

private:
    std::shared_ptr<detail::ListenerEntry> m_entry;
};

/// Keeps an auto-dispose provider's current build alive while held. Released by close() or
/// destruction; meaningless (and harmless) once that build was disposed.
class [[nodiscard]] KeepAliveLink {
public:
    KeepAliveLink() = default;
    explicit KeepAliveLink(std::weak_ptr<detail::BuildScope> scope) : m_scope(std::move(scope)) {}
    KeepAliveLink(KeepAliveLink&& other) noexcept = default;
    KeepAliveLink& operator=(KeepAliveLink&& other) noexcept;
    KeepAliveLink(const KeepAliveLink&) = delete;
    KeepAliveLink& operator=(const KeepAliveLink&) = delete;
    ~KeepAliveLink() { close(); }

    void close();

private:
    std::weak_ptr<detail::BuildScope> m_scope;
};

}  // namespace ostrel
