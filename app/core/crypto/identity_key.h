#pragma once

// The device's long-lived identity: the X25519 key that enters every X3DH agreement, and the
// Ed25519 key that signs the signed prekey and is published with the identity so peers can check
// that signature.
#include "app/core/crypto/crypto_primitives.h"

#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class E2EESecureStorage;

class IdentityKey {
public:
    explicit IdentityKey(std::shared_ptr<E2EESecureStorage> storage);

    /// The stored pair ("ik.priv", "ik.pub"); when either is missing, a new pair replaces both.
    QCoro::Task<X25519KeyPair> getOrGenerate() const;
    /// The stored signing pair ("ik.ed.priv", "ik.ed.pub"); when either is missing, a new pair
    /// replaces both.
    QCoro::Task<Ed25519KeyPair> getOrGenerateSigner() const;

    const std::shared_ptr<E2EESecureStorage>& storage() const { return m_storage; }

private:
    std::shared_ptr<E2EESecureStorage> m_storage;
};

/// The fingerprint the service lists for a device's published identity: lower-case hex of the
/// SHA-256 of the X25519 and then the Ed25519 identity public key, in groups of four. The device
/// computes it from its own keys to tell whether the service holds its current identity.
QString identityFingerprint(QByteArrayView x25519PublicKey, QByteArrayView ed25519PublicKey);

}  // namespace ostrel
