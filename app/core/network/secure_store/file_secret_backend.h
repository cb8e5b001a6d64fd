#pragma once

#include "app/core/network/secure_store/secret_backend.h"

#include <QHash>
#include <QStringList>

namespace ostrel {

/// Secrets in one JSON object file, owner-only (0600) from creation and replaced atomically, for
/// machines where no keyring answers. The file is read once; memory is authoritative afterwards.
class FileSecretBackend final : public SecretBackend {
public:
    explicit FileSecretBackend(QString filePath);

    SecretBackendKind kind() const override { return SecretBackendKind::file; }
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    const QString& filePath() const { return m_filePath; }
    bool exists() const;
    /// Every stored key, in stored order (for moving the secrets into a keyring).
    QStringList keys();
    /// Deletes the file and forgets its secrets.
    void erase();

private:
    void load();
    void save();

    QString m_filePath;
    bool m_loaded = false;
    QStringList m_order;
    QHash<QString, QString> m_values;
};

}  // namespace ostrel
