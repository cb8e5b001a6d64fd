#pragma once

// The device's one signed prekey (id 1), signed by the identity's Ed25519 key. Generating again
// replaces it.
#include "app/core/crypto/identity_key.h"

#include <QByteArray>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class Clock;
class E2EESecureStorage;

struct SignedPrekeyRecord {
    qint64 id = 1;
    QByteArray publicKey;
    QByteArray privateKey;
    /// Ed25519 signature of publicKey, 64 bytes.
    QByteArray signature;
    friend bool operator==(const SignedPrekeyRecord&, const SignedPrekeyRecord&) = default;
};

class SignedPrekey {
public:
    static constexpr qint64 keyId = 1;

    SignedPrekey(std::shared_ptr<E2EESecureStorage> storage, IdentityKey identityKey, std::shared_ptr<const Clock> clock);

    /// The stored record; absent when any of its entries or the identity's Ed25519 public key is
    /// missing (the caller then generates).
    QCoro::Task<std::optional<SignedPrekeyRecord>> load() const;
    /// A new pair signed by the identity's signing key, stored over the old one.
    QCoro::Task<SignedPrekeyRecord> generate() const;

private:
    std::shared_ptr<E2EESecureStorage> m_storage;
    IdentityKey m_identityKey;
    std::shared_ptr<const Clock> m_clock;
};

}  // namespace ostrel
