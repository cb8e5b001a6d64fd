#pragma once

#include "app/framework/errors/app_exception.h"

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// A secret could not be read, written or removed; or the store that should hold it is missing.
class SecureStoreException : public AppException {
public:
    using AppException::AppException;
};

/// Where secrets are kept: the desktop's Secret Service, or the owner-only file when no keyring
/// answers. Stored in the preferences as "keyring" or "file".
enum class SecretBackendKind { keyring, file };

QString toWire(SecretBackendKind kind);
std::optional<SecretBackendKind> secretBackendKindFromWire(const QString& text);

/// One place secrets live. Failures throw SecureStoreException; an absent key is no failure.
class SecretBackend {
public:
    virtual ~SecretBackend() = default;
    virtual SecretBackendKind kind() const = 0;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;
};

}  // namespace ostrel
