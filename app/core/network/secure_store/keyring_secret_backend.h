#pragma once

#include "app/core/network/secure_store/secret_backend.h"

#include <chrono>

namespace ostrel {

class Scheduler;

/// Secrets in the desktop's Secret Service through QtKeychain, one item per key under one service
/// name. QtKeychain's plain-text fallback stays off: without a keyring, operations fail.
class KeyringSecretBackend final : public SecretBackend {
public:
    explicit KeyringSecretBackend(QString serviceName);

    /// Whether a keyring answers a lookup within `timeout`.
    static QCoro::Task<bool> probe(QString serviceName, Scheduler& scheduler, std::chrono::milliseconds timeout);

    SecretBackendKind kind() const override { return SecretBackendKind::keyring; }
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

private:
    QString m_serviceName;
};

}  // namespace ostrel
