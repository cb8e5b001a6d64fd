#pragma once

// The user's encryption switch as the service keeps it; the service's value wins at every connect.

#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class KeyServiceClient;
class PreferenceE2EEPolicy;

class E2EERemoteStore {
public:
    /// `available`: whether the service can be asked now (a signed-in session); null means always.
    explicit E2EERemoteStore(std::shared_ptr<KeyServiceClient> client, std::function<bool()> available = nullptr);
    bool isAvailable() const { return !m_available || m_available(); }
    /// GET "/users/me/e2ee": "data"."enabled", absent counting as off. Throws KeyServiceException
    /// for a non-zero code; transport failures propagate.
    QCoro::Task<bool> getEnabled();
    QCoro::Task<void> setEnabled(bool enabled);

private:
    static QCoro::Task<bool> getWith(std::shared_ptr<KeyServiceClient> client);
    static QCoro::Task<void> setWith(std::shared_ptr<KeyServiceClient> client, bool enabled);
    std::shared_ptr<KeyServiceClient> m_client;
    std::function<bool()> m_available;
};

/// Sets the local switch to the service's value; any failure, or a service that cannot be asked,
/// leaves the switch as it was.
QCoro::Task<void> reconcileE2EEFromServer(std::shared_ptr<PreferenceE2EEPolicy> policy,
                                          std::shared_ptr<E2EERemoteStore> remote);

}  // namespace ostrel
