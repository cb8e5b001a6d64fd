/*
 * Loads the device's two identity key pairs from secure storage, creating a pair when it is
 * incomplete, and renders the public keys as a fingerprint. Both getters run the same template
 * coroutine and differ in entry names and generator. An entry that cannot be decoded makes the
 * read throw before anything is generated, so it is not replaced.
 */
#include "app/core/crypto/identity_key.h"

#include "app/core/crypto/e2ee_secure_storage.h"

#include <QCryptographicHash>

namespace ostrel {

namespace {

// A free coroutine holding its own reference to the storage: a key object may be a temporary
// while its operation is still waiting on the keyring.
template <typename KeyPair>
QCoro::Task<KeyPair> loadOrCreate(std::shared_ptr<E2EESecureStorage> storage, QString privateName, QString publicName,
                                  KeyPair (*generate)()) {
    auto readPrivate = storage->getBytes(privateName);
    const std::optional<QByteArray> privateKey = co_await std::move(readPrivate);
    auto readPublic = storage->getBytes(publicName);
    const std::optional<QByteArray> publicKey = co_await std::move(readPublic);
    // One half alone is no use: a first run that saved the private key but failed on the public
    // one ends in a fresh pair next time.
    if (privateKey && publicKey) co_return KeyPair{*privateKey, *publicKey};

    KeyPair pair = generate();
    // Both writes finish before the pair is returned, so callers never get a key that storage
    // refused.
    auto writePrivate = storage->putBytes(privateName, pair.privateKey);
    co_await std::move(writePrivate);
    auto writePublic = storage->putBytes(publicName, pair.publicKey);
    co_await std::move(writePublic);
    co_return pair;
}

}  // namespace

IdentityKey::IdentityKey(std::shared_ptr<E2EESecureStorage> storage) : m_storage(std::move(storage)) {}

QCoro::Task<X25519KeyPair> IdentityKey::getOrGenerate() const {
    return loadOrCreate(m_storage, QStringLiteral("ik.priv"), QStringLiteral("ik.pub"), &X25519::generateKeyPair);
}

QCoro::Task<Ed25519KeyPair> IdentityKey::getOrGenerateSigner() const {
    return loadOrCreate(m_storage, QStringLiteral("ik.ed.priv"), QStringLiteral("ik.ed.pub"), &Ed25519::generateKeyPair);
}

QString identityFingerprint(QByteArrayView x25519PublicKey, QByteArrayView ed25519PublicKey) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(x25519PublicKey);
    hash.addData(ed25519PublicKey);
    const QString hex = QString::fromLatin1(hash.result().toHex());
    QStringList groups;
    // SHA-256 yields 64 hex digits, hence 16 groups and, with 15 spaces, 79 characters.
    for (qsizetype i = 0; i < hex.size(); i += 4) groups.append(hex.mid(i, 4));
    return groups.join(QLatin1Char(' '));
}

}  // namespace ostrel
