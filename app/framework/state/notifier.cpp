/*
 * Gives the container's element its way into a notifier's private Ref and alive flag: attach after
 * a build, retire once, with null ignored, when the build ends.
 */
#include "app/framework/state/notifier.h"

namespace ostrel {

NotifierBase::NotifierBase(Ref ref) : m_ref(std::move(ref)) {}

NotifierBase::~NotifierBase() = default;

namespace detail {

void NotifierHooks::attach(NotifierBase& notifier, const Ref& ref) { notifier.m_ref = ref; }

void NotifierHooks::retire(NotifierBase* notifier, bool teardown) {
    if (!notifier) return;
    notifier->m_alive.kill();
    if (teardown) {
        delete notifier;
    } else {
        notifier->deleteLater();
    }
}

}  // namespace detail
}  // namespace ostrel
