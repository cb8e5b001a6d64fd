/*
 * Reads and writes the encryption switch over the key service and copies the service's value into
 * the local policy. The member functions pass the shared client by value to static coroutines, so
 * a request in flight does not depend on the store object that began it. Reconciling checks
 * availability, awaits the read and then the local write; a throw from either is logged, not
 * passed on.
 */
#include "app/core/crypto/e2ee_remote_store.h"

#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/key_service_client.h"
#include "app/core/crypto/preference_e2ee_policy.h"
#include "app/framework/logging/logger.h"
#include "app/framework/json/json.h"

namespace ostrel {

namespace {

const Logger e2eeRemoteStoreLog(QStringLiteral("crypto.e2ee_policy"));
const QString kPath = QStringLiteral("/users/me/e2ee");

}  // namespace

E2EERemoteStore::E2EERemoteStore(std::shared_ptr<KeyServiceClient> client, std::function<bool()> available)
    : m_client(std::move(client)), m_available(std::move(available)) {}

QCoro::Task<bool> E2EERemoteStore::getEnabled() { return getWith(m_client); }

QCoro::Task<void> E2EERemoteStore::setEnabled(bool enabled) { return setWith(m_client, enabled); }

QCoro::Task<bool> E2EERemoteStore::getWith(std::shared_ptr<KeyServiceClient> client) {
    auto request = client->get(kPath);
    const JsonValue reply = co_await std::move(request);
    const Json data = keyServiceData(reply, QStringLiteral("e2ee switch read"));
    const auto enabled = data.find("enabled");
    // A JSON true is required: a missing field, null, 1 or the text "true" reads as off.
    co_return enabled != data.end() && enabled->is_boolean() && enabled->get<bool>();
}

QCoro::Task<void> E2EERemoteStore::setWith(std::shared_ptr<KeyServiceClient> client, bool enabled) {
    auto request = client->put(kPath, Json{{"enabled", enabled}});
    const JsonValue reply = co_await std::move(request);
    // Called for its throw alone, so that a refused write does not pass for a stored one.
    keyServiceData(reply, QStringLiteral("e2ee switch write"));
}

QCoro::Task<void> reconcileE2EEFromServer(std::shared_ptr<PreferenceE2EEPolicy> policy,
                                          std::shared_ptr<E2EERemoteStore> remote) {
    if (!remote->isAvailable()) co_return;
    try {
        auto read = remote->getEnabled();
        const bool enabled = co_await std::move(read);
        // Reached after a successful read, so a failed request cannot turn the local switch off.
        auto write = policy->setEnabled(enabled);
        co_await std::move(write);
    } catch (...) {
        e2eeRemoteStoreLog.w(QStringLiteral("e2ee reconcile failed; keeping the local switch"), std::current_exception());
    }
}

}  // namespace ostrel
