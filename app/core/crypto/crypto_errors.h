#pragma once

// Failures of the end-to-end encryption layer. None of them ever carries key material: texts name
// the operation and the field, never a value.
#include "app/framework/errors/app_exception.h"

namespace ostrel {

/// A cryptographic operation could not run: a key of the wrong length, a refused point, the
/// library failing. Base of the layer's other failures.
class CryptoException : public AppException {
public:
    using AppException::AppException;
};

/// AES-GCM refused the input: wrong key, tampered ciphertext, tag or associated data, or input too
/// short to hold a tag. Text form "AeadTagMismatch: " + reason.
class AeadTagMismatch : public CryptoException {
public:
    explicit AeadTagMismatch(const QString& reason)
        : CryptoException(QStringLiteral("AeadTagMismatch: ") + reason), m_reason(reason) {}
    const QString& reason() const { return m_reason; }

private:
    QString m_reason;
};

/// A peer's prekey bundle lacks a required field. Text form "BundleSchemaInvalid: " + reason.
class BundleSchemaInvalid : public CryptoException {
public:
    explicit BundleSchemaInvalid(const QString& reason)
        : CryptoException(QStringLiteral("BundleSchemaInvalid: ") + reason), m_reason(reason) {}
    const QString& reason() const { return m_reason; }

private:
    QString m_reason;
};

/// A session was to be started from a bundle whose keys are not vouched for by the device's
/// signing key. The device is refused; nothing falls back to plaintext because of it.
class BundleRefused : public CryptoException {
public:
    using CryptoException::CryptoException;
};

/// A known peer device came with identity keys other than those first seen for it. Refused like
/// an unverified bundle: nothing is sent to that device until the keys are the pinned ones again.
class IdentityChanged : public BundleRefused {
public:
    using BundleRefused::BundleRefused;
};

/// A stored ratchet state that cannot be read: another version, a missing or mistyped field.
class RatchetStateInvalid : public CryptoException {
public:
    using CryptoException::CryptoException;
};

/// A message the ratchet will not try to decrypt: its key was used already (a replay) or lies
/// further ahead than the skip bound, or its header is malformed. The state is left as it was.
class RatchetMessageRefused : public CryptoException {
public:
    using CryptoException::CryptoException;
};

/// The service refused the device's keys, or could not hand out a peer's bundles. Text form
/// "<what> failed: code=C msg=M".
class KeyServiceException : public AppException {
public:
    KeyServiceException(const QString& what, qint64 code, const QString& msg)
        : AppException(QStringLiteral("%1 failed: code=%2 msg=%3").arg(what).arg(code).arg(msg)), m_code(code) {}
    qint64 code() const { return m_code; }

private:
    qint64 m_code;
};

}  // namespace ostrel
