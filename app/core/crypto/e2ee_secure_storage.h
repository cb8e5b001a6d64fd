#pragma once

// Where the device's encryption keys are kept. Every name is stored under "vask.e2ee." + name;
// raw bytes as standard Base64 text, objects as JSON text.
#include "app/framework/json/json_fwd.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class SecureStore;

class E2EESecureStorage {
public:
    static inline const QString namePrefix = QStringLiteral("vask.e2ee.");

    virtual ~E2EESecureStorage() = default;

    /// Absent when the entry is missing; throws CryptoException when it is not valid Base64.
    QCoro::Task<std::optional<QByteArray>> getBytes(QString name);
    QCoro::Task<void> putBytes(QString name, QByteArray value);
    /// Absent when the entry is missing; throws CryptoException when it is not a JSON object.
    QCoro::Task<std::optional<Json>> getJson(QString name);
    QCoro::Task<void> putJson(QString name, Json value);
    QCoro::Task<void> remove(QString name);

protected:
    /// The text stored under the full name ("vask.e2ee." + name).
    virtual QCoro::Task<std::optional<QString>> readEntry(QString fullName) = 0;
    virtual QCoro::Task<void> writeEntry(QString fullName, QString text) = 0;
    virtual QCoro::Task<void> removeEntry(QString fullName) = 0;
};

/// The key store on the app's secure store (the desktop keyring, or its owner-only file where no
/// keyring answers). Failures of the store are its SecureStoreException.
class KeychainE2EESecureStorage final : public E2EESecureStorage {
public:
    explicit KeychainE2EESecureStorage(std::shared_ptr<SecureStore> store);

protected:
    QCoro::Task<std::optional<QString>> readEntry(QString fullName) override;
    QCoro::Task<void> writeEntry(QString fullName, QString text) override;
    QCoro::Task<void> removeEntry(QString fullName) override;

private:
    std::shared_ptr<SecureStore> m_store;
};

}  // namespace ostrel
