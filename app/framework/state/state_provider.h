#pragma once

// A provider whose value is also set from outside: `container.set(p, v)`, `container.update(p, fn)`.
// Its build gives the initial value.
#include "app/framework/state/provider.h"

namespace ostrel {

template <typename T>
class StateProvider : public Provider<T> {
public:
    using Provider<T>::Provider;
};

template <typename T, typename Arg>
class StateProviderFamily : public detail::Family<StateProvider<T>, Arg, std::function<T(Ref&, const Arg&)>> {
public:
    using detail::Family<StateProvider<T>, Arg, std::function<T(Ref&, const Arg&)>>::Family;
};

template <typename T>
void ProviderContainer::set(const StateProvider<T>& provider, T value) {
    Batch batch(*this);
    static_cast<detail::ValueElement<T>&>(readElement(provider)).replace(std::move(value));
}

template <typename T, typename F>
void ProviderContainer::update(const StateProvider<T>& provider, F&& fn) {
    Batch batch(*this);
    auto& element = static_cast<detail::ValueElement<T>&>(readElement(provider));
    const std::shared_ptr<const T> current = element.value();
    element.replace(std::forward<F>(fn)(*current));
}

}  // namespace ostrel
