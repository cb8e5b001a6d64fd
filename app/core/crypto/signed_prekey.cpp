#include "app/core/crypto/signed_prekey.h"

#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/e2ee_secure_storage.h"
#include "app/framework/json/json.h"
#include "app/framework/time/clock.h"

namespace ostrel {

namespace {

const QString kPriv = QStringLiteral("spk.1.priv");
const QString kPub = QStringLiteral("spk.1.pub");
const QString kSig = QStringLiteral("spk.1.sig");
const QString kCreatedAt = QStringLiteral("spk.1.created_at");

QCoro::Task<std::optional<SignedPrekeyRecord>> loadRecord(std::shared_ptr<E2EESecureStorage> storage) {
    const std::optional<QByteArray> privateKey = co_await storage->getBytes(kPriv);
    const std::optional<QByteArray> publicKey = co_await storage->getBytes(kPub);
    const std::optional<QByteArray> signature = co_await storage->getBytes(kSig);
    const std::optional<Json> createdAt = co_await storage->getJson(kCreatedAt);
    const std::optional<QByteArray> signerPublic = co_await storage->getBytes(QStringLiteral("ik.ed.pub"));
    if (!privateKey || !publicKey || !signature || !createdAt || !signerPublic) co_return std::nullopt;
    if (!createdAt->contains("created_at") || !(*createdAt)["created_at"].is_number_integer())
        throw CryptoException(QStringLiteral("key store entry spk.1.created_at holds no integer created_at"));
    co_return SignedPrekeyRecord{SignedPrekey::keyId, *publicKey, *privateKey, *signature};
}

QCoro::Task<SignedPrekeyRecord> generateRecord(std::shared_ptr<E2EESecureStorage> storage, IdentityKey identityKey,
                                               std::shared_ptr<const Clock> clock) {
    co_await identityKey.getOrGenerate();
    const Ed25519KeyPair signer = co_await identityKey.getOrGenerateSigner();
    const X25519KeyPair pair = X25519::generateKeyPair();
    const QByteArray signature = Ed25519::sign(pair.publicKey, signer.privateKey);

    co_await storage->putBytes(kPriv, pair.privateKey);
    co_await storage->putBytes(kPub, pair.publicKey);
    co_await storage->putBytes(kSig, signature);
    Json createdAt{{"created_at", clock->nowMs()}};
    co_await storage->putJson(kCreatedAt, std::move(createdAt));
    co_return SignedPrekeyRecord{SignedPrekey::keyId, pair.publicKey, pair.privateKey, signature};
}

}  // namespace

SignedPrekey::SignedPrekey(std::shared_ptr<E2EESecureStorage> storage, IdentityKey identityKey,
                           std::shared_ptr<const Clock> clock)
    : m_storage(std::move(storage)), m_identityKey(std::move(identityKey)), m_clock(std::move(clock)) {}

QCoro::Task<std::optional<SignedPrekeyRecord>> SignedPrekey::load() const { return loadRecord(m_storage); }

QCoro::Task<SignedPrekeyRecord> SignedPrekey::generate() const {
    return generateRecord(m_storage, m_identityKey, m_clock);
}

}  // namespace ostrel
