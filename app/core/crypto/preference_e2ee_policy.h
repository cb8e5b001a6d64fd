#pragma once

// The encryption switch of this device, kept in the preferences under "e2ee_beta_enabled" and
// mirrored to the service, whose value wins at every connect.

#include "app/core/crypto/e2ee_policy.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class E2EERemoteStore;
class Preferences;

class PreferenceE2EEPolicy final : public E2EEPolicy, public std::enable_shared_from_this<PreferenceE2EEPolicy> {
public:
    static inline const QString preferenceKey = QStringLiteral("e2ee_beta_enabled");
    /// Work that runs in the background after every connect's reconcile, told whether the switch
    /// is on: while it is, this device's keys must be on the service (they may never have been
    /// published here when encryption was turned on elsewhere) and the one-time prekeys topped up.
    /// Its failure is only logged.
    using ConnectDuty = std::function<QCoro::Task<void>(bool enabled)>;

    /// `remote` null: nothing to reconcile with (no signed-in client).
    PreferenceE2EEPolicy(std::shared_ptr<Preferences> preferences, std::shared_ptr<E2EERemoteStore> remote = nullptr,
                         ConnectDuty afterConnect = nullptr);

    QCoro::Task<void> reconcileFromServer() override;
    QCoro::Task<void> prewarm() override;
    QCoro::Task<bool> isEnabled() override;
    bool isEnabledSync() const override;
    QCoro::Task<void> setEnabled(bool enabled);
    /// True exactly for a direct chat while the switch is on.
    QCoro::Task<bool> shouldEncryptFor(QString chatType);

private:
    bool readPreference();

    std::shared_ptr<Preferences> m_preferences;
    std::shared_ptr<E2EERemoteStore> m_remote;
    ConnectDuty m_connectDuty;
    std::optional<bool> m_cache;
};

}  // namespace ostrel
