/*
 * Answers whether encryption is on from a stored preference and remembers the last value read or
 * set in m_cache for the synchronous query. The asynchronous queries read the preference afresh
 * and refresh that cache, while reconcileFromServer waits for the remote store's reconcile and
 * then starts the connect duty. Some call that reads or sets the preference must come before
 * isEnabledSync, which otherwise throws.
 */
#include "app/core/crypto/preference_e2ee_policy.h"

#include "app/core/crypto/e2ee_remote_store.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/prefs/preferences.h"

namespace ostrel {

PreferenceE2EEPolicy::PreferenceE2EEPolicy(std::shared_ptr<Preferences> preferences, std::shared_ptr<E2EERemoteStore> remote,
                                           ConnectDuty afterConnect)
    : m_preferences(std::move(preferences)), m_remote(std::move(remote)), m_connectDuty(std::move(afterConnect)) {}

bool PreferenceE2EEPolicy::readPreference() {
    m_cache = m_preferences->getBool(preferenceKey).value_or(false);
    return *m_cache;
}

QCoro::Task<void> PreferenceE2EEPolicy::reconcileFromServer() {
    // Keeps the policy alive across the suspension, even if the caller drops its last reference
    // meanwhile.
    const auto self = shared_from_this();
    if (self->m_remote) {
        auto reconcile = reconcileE2EEFromServer(self, self->m_remote);
        co_await std::move(reconcile);
    }
    // Reading after the reconcile tells the duty the value it left behind. A remote that is
    // present but unavailable skips the duty; having no remote at all does not.
    if (self->m_connectDuty && (!self->m_remote || self->m_remote->isAvailable()))
        fireAndForget(self->m_connectDuty(self->readPreference()), QStringLiteral("crypto.connect_duty"));
}

QCoro::Task<void> PreferenceE2EEPolicy::prewarm() {
    readPreference();
    co_return;
}

QCoro::Task<bool> PreferenceE2EEPolicy::isEnabled() { co_return readPreference(); }

bool PreferenceE2EEPolicy::isEnabledSync() const {
    if (!m_cache)
        throw E2EEPolicyCacheEmpty(
            QStringLiteral("E2EEPolicy.isEnabledSync called before prewarm — wire prewarm into app boot / WS connect"));
    return *m_cache;
}

QCoro::Task<void> PreferenceE2EEPolicy::setEnabled(bool enabled) {
    m_preferences->setBool(preferenceKey, enabled);
    m_cache = enabled;
    co_return;
}

QCoro::Task<bool> PreferenceE2EEPolicy::shouldEncryptFor(QString chatType) {
    co_return readPreference() && chatType == QStringLiteral("direct");
}

}  // namespace ostrel
