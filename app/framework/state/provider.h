#pragma once

// The plain provider: a value computed from other providers, rebuilt when they change. When a
// rebuild gives a value equal to the old one (for types with ==), nothing downstream changes: this
// is how per-user state watches the signed-in user id without being rebuilt on every change of
// the sign-in state.
//
//   inline const Provider<QString> greetingProvider{"greetingProvider", [](Ref& ref) {
//       return QStringLiteral("Hello, %1").arg(ref.watch(userNameProvider)->toUpper());
//   }};
#include "app/framework/state/family.h"
#include "app/framework/state/provider_container.h"

#include <concepts>
#include <functional>
#include <memory>
#include <utility>

namespace ostrel {

namespace detail {

/// Holds a synchronously built value (plain and state providers).
template <typename T>
class ValueElement final : public ProviderElement {
public:
    using BuildFn = std::function<T(Ref&)>;

    explicit ValueElement(std::shared_ptr<const BuildFn> build) : m_build(std::move(build)) {}

    const std::shared_ptr<const T>& value() const { return m_value; }
    /// Replaces the value; an equal value changes nothing and tells nobody.
    void replace(T value) {
        if constexpr (std::equality_comparable<T>) {
            if (m_value && *m_value == value) return;
        }
        m_value = std::make_shared<const T>(std::move(value));
        valueChanged();
    }

protected:
    void performBuild(const Ref& ref) override {
        Ref local = ref;
        m_value = std::make_shared<const T>((*m_build)(local));
    }
    void releaseValue(bool) noexcept override { m_value.reset(); }

    bool keepValueForComparison() override {
        if constexpr (std::equality_comparable<T>) {
            m_previous = m_value;
            return m_previous != nullptr;
        } else {
            return false;
        }
    }
    bool finishComparison() override {
        auto previous = std::exchange(m_previous, nullptr);
        if constexpr (std::equality_comparable<T>) {
            if (previous && m_value && *previous == *m_value) {
                m_value = std::move(previous);
                return true;
            }
        }
        return false;
    }

private:
    std::shared_ptr<const BuildFn> m_build;
    std::shared_ptr<const T> m_value;
    std::shared_ptr<const T> m_previous;
};

}  // namespace detail

template <typename T>
class Provider : public ProviderBase {
public:
    /// What read/watch give: the value, shared and immutable (never null).
    using Value = std::shared_ptr<const T>;
    using BuildFn = std::function<T(Ref&)>;

    Provider(QString name, BuildFn build, ProviderOptions options = {})
        : Provider(std::move(name), std::move(build), options, nullptr) {}

    Value valueOf(detail::ProviderElement& element) const {
        return static_cast<detail::ValueElement<T>&>(element).value();
    }
    std::unique_ptr<detail::ProviderElement> createElement() const override { return makeElement(m_build); }
    static std::unique_ptr<detail::ProviderElement> makeElement(std::shared_ptr<const BuildFn> build) {
        return std::make_unique<detail::ValueElement<T>>(std::move(build));
    }

    /// Builds with `build` instead (it may watch other providers like the original).
    Override overrideWith(BuildFn build) const {
        auto replacement = std::make_shared<const BuildFn>(std::move(build));
        return Override(this, name(), [replacement](const ProviderBase&) { return makeElement(replacement); });
    }
    Override overrideWithValue(T value) const {
        return overrideWith([value = std::move(value)](Ref&) { return value; });
    }

protected:
    Provider(QString name, BuildFn build, ProviderOptions options, const void* family)
        : ProviderBase(std::move(name), options, family), m_build(std::make_shared<const BuildFn>(std::move(build))) {}

private:
    std::shared_ptr<const BuildFn> m_build;
};

/// Providers keyed by an argument: `userNameProvider(userId)`.
template <typename T, typename Arg>
class ProviderFamily : public detail::Family<Provider<T>, Arg, std::function<T(Ref&, const Arg&)>> {
public:
    using detail::Family<Provider<T>, Arg, std::function<T(Ref&, const Arg&)>>::Family;
};

}  // namespace ostrel
