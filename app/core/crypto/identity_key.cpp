#include "app/core/crypto/identity_key.h"

#include "app/core/crypto/e2ee_secure_storage.h"

namespace ostrel {

namespace {

// Free coroutines holding their own reference to the storage: a key object may be a temporary
// while its operation is still waiting on the keyring.
QCoro::Task<X25519KeyPair> loadOrCreateIdentity(std::shared_ptr<E2EESecureStorage> storage) {
    const std::optional<QByteArray> privateKey = co_await storage->getBytes(QStringLiteral("ik.priv"));
    const std::optional<QByteArray> publicKey = co_await storage->getBytes(QStringLiteral("ik.pub"));
    if (privateKey && publicKey) co_return X25519KeyPair{*privateKey, *publicKey};

    X25519KeyPair pair = X25519::generateKeyPair();
    co_await storage->putBytes(QStringLiteral("ik.priv"), pair.privateKey);
    co_await storage->putBytes(QStringLiteral("ik.pub"), pair.publicKey);
    co_return pair;
}

QCoro::Task<Ed25519KeyPair> loadOrCreateSigner(std::shared_ptr<E2EESecureStorage> storage) {
    const std::optional<QByteArray> privateKey = co_await storage->getBytes(QStringLiteral("ik.ed.priv"));
    const std::optional<QByteArray> publicKey = co_await storage->getBytes(QStringLiteral("ik.ed.pub"));
    if (privateKey && publicKey) co_return Ed25519KeyPair{*privateKey, *publicKey};

    Ed25519KeyPair pair = Ed25519::generateKeyPair();
    co_await storage->putBytes(QStringLiteral("ik.ed.priv"), pair.privateKey);
    co_await storage->putBytes(QStringLiteral("ik.ed.pub"), pair.publicKey);
    co_return pair;
}

}  // namespace

IdentityKey::IdentityKey(std::shared_ptr<E2EESecureStorage> storage) : m_storage(std::move(storage)) {}

QCoro::Task<X25519KeyPair> IdentityKey::getOrGenerate() const { return loadOrCreateIdentity(m_storage); }

QCoro::Task<Ed25519KeyPair> IdentityKey::getOrGenerateSigner() const { return loadOrCreateSigner(m_storage); }

}  // namespace ostrel
