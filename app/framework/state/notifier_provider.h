/*
 * Builds a notifier, owns it for the length of one build and turns its changed() signal into a
 * container-wide value change. The element runs the build function, hands the result its Ref and
 * connects the signal; releasing undoes this in reverse and retires the object. The provider is
 * the descriptor that creates such elements and reads the notifier back out of them.
 */
#pragma once

// A provider holding a notifier. read/watch give the notifier itself; watching it rebuilds the
// watcher on every changed(), and listeners get the notifier after each change.
//
//   inline const NotifierProvider<CounterNotifier> counterProvider{"counterProvider",
//       [](Ref& ref) { return std::make_unique<CounterNotifier>(ref); }};
#include "app/framework/state/family.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/provider_container.h"

#include <functional>
#include <memory>
#include <type_traits>

namespace ostrel {

namespace detail {

template <typename N>
class NotifierElement final : public ProviderElement {
public:
    using BuildFn = std::function<std::unique_ptr<N>(Ref&)>;

    explicit NotifierElement(std::shared_ptr<const BuildFn> build) : m_build(std::move(build)) {}
    // Covers an element destroyed while still holding a notifier; after an earlier release the
    // pointer is null and this does nothing.
    ~NotifierElement() override { releaseValue(true); }

    // Valid only between a successful performBuild and the next releaseValue, so the container
    // builds the element before valueOf gets here.
    N& notifier() const { return *m_notifier; }

protected:
    void performBuild(const Ref& ref) override {
        Ref local = ref;
        std::unique_ptr<N> built = (*m_build)(local);
        // Thrown before m_notifier is set, so a failed build leaves nothing to release.
        if (!built) throw ProviderException(QStringLiteral("%1 built no notifier").arg(name()));
        NotifierHooks::attach(*built, ref);
        // Ownership becomes manual here because retire decides between deleting at once and
        // deleteLater, which a unique_ptr would not allow.
        m_notifier = built.release();
        m_connection = QObject::connect(m_notifier, &NotifierBase::changed, m_notifier, [this] { valueChanged(); });
    }
    void releaseValue(bool teardown) noexcept override {
        if (!m_notifier) return;
        // Outside teardown the old notifier outlives this call and may still emit changed().
        // Without the disconnect that would count as a change of the notifier built after it.
        QObject::disconnect(m_connection);
        NotifierHooks::retire(std::exchange(m_notifier, nullptr), teardown);
    }

private:
    std::shared_ptr<const BuildFn> m_build;
    N* m_notifier = nullptr;
    QMetaObject::Connection m_connection;
};

}  // namespace detail

template <typename N>
class NotifierProvider : public ProviderBase {
    static_assert(std::is_base_of_v<NotifierBase, N>, "a notifier derives from Notifier<S>");

public:
    using Value = N&;
    using BuildFn = std::function<std::unique_ptr<N>(Ref&)>;

    NotifierProvider(QString name, BuildFn build, ProviderOptions options = {})
        : NotifierProvider(std::move(name), std::move(build), options, nullptr) {}

    Value valueOf(detail::ProviderElement& element) const {
        // The cast holds because overrides, like the provider itself, create their elements
        // through makeElement.
        return static_cast<detail::NotifierElement<N>&>(element).notifier();
    }
    std::unique_ptr<detail::ProviderElement> createElement() const override { return makeElement(m_build); }
    static std::unique_ptr<detail::ProviderElement> makeElement(std::shared_ptr<const BuildFn> build) {
        return std::make_unique<detail::NotifierElement<N>>(std::move(build));
    }

    /// Builds another notifier instead, e.g. one seeded with a pre-read state or a test double
    /// deriving from N.
    Override overrideWith(BuildFn build) const {
        // Shared, so the factory and the elements it makes use one build function instead of
        // copies.
        auto replacement = std::make_shared<const BuildFn>(std::move(build));
        return Override(this, name(), [replacement](const ProviderBase&) { return makeElement(replacement); });
    }

protected:
    NotifierProvider(QString name, BuildFn build, ProviderOptions options, const void* family)
        : ProviderBase(std::move(name), options, family), m_build(std::make_shared<const BuildFn>(std::move(build))) {}

private:
    std::shared_ptr<const BuildFn> m_build;
};

template <typename N, typename Arg>
class NotifierProviderFamily
    : public detail::Family<NotifierProvider<N>, Arg, std::function<std::unique_ptr<N>(Ref&, const Arg&)>> {
public:
    using detail::Family<NotifierProvider<N>, Arg, std::function<std::unique_ptr<N>(Ref&, const Arg&)>>::Family;
};

}  // namespace ostrel
