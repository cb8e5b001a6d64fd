#include "app/core/crypto/x3dh.h"

#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/prekey_bundle.h"

namespace ostrel {

namespace {

const QByteArray kInfo = QByteArrayLiteral("vask.e2ee.x3dh.v1");
const QByteArray kSignerInfo = QByteArrayLiteral("vask.e2ee.x3dh.signer.v1");

/// 32 bytes of 0xFF, then DH1..DH3 and DH4 when a one-time prekey took part.
QByteArray deriveSharedSecret(QByteArray dh1, QByteArray dh2, QByteArray dh3, std::optional<QByteArray> dh4) {
    QByteArray material(32, char(0xff));
    material.reserve(32 + 4 * X25519::keyLength);
    material.append(dh1).append(dh2).append(dh3);
    if (dh4) material.append(*dh4);
    QByteArray secret = Hkdf::deriveKey(material, QByteArray(32, '\0'), kInfo, 32);
    wipe(material);
    wipe(dh1);
    wipe(dh2);
    wipe(dh3);
    if (dh4) wipe(*dh4);
    return secret;
}

QByteArray associatedData(QByteArrayView initiatorIdentity, QByteArrayView responderIdentity) {
    QByteArray ad;
    ad.reserve(initiatorIdentity.size() + responderIdentity.size());
    ad.append(initiatorIdentity).append(responderIdentity);
    return ad;
}

}  // namespace

X3DHInitiatorResult X3DHInitiator::initiate(QByteArrayView ourIdentityPrivateKey, QByteArrayView ourIdentityPublicKey,
                                            QByteArrayView peerIdentityPublicKey,
                                            std::optional<QByteArrayView> peerOnetimePrekeyPublicKey,
                                            QByteArrayView peerSignedPrekeyPublicKey) {
    // The ephemeral key is loaded once for its public half and its three agreements.
    QByteArray ephemeralPrivateKey = randomBytes(X25519::keyLength);
    const X25519PrivateKey ephemeral(ephemeralPrivateKey);
    wipe(ephemeralPrivateKey);
    QByteArray dh1 = X25519::sharedSecret(ourIdentityPrivateKey, peerSignedPrekeyPublicKey);
    QByteArray dh2 = ephemeral.sharedSecret(peerIdentityPublicKey);
    QByteArray dh3 = ephemeral.sharedSecret(peerSignedPrekeyPublicKey);
    std::optional<QByteArray> dh4;
    if (peerOnetimePrekeyPublicKey) dh4 = ephemeral.sharedSecret(*peerOnetimePrekeyPublicKey);
    return X3DHInitiatorResult{deriveSharedSecret(std::move(dh1), std::move(dh2), std::move(dh3), std::move(dh4)),
                               associatedData(ourIdentityPublicKey, peerIdentityPublicKey),
                               ephemeral.publicKey()};
}

X3DHInitiatorResult X3DHInitiator::initiate(const X25519KeyPair& ourIdentity, const PrekeyBundle& bundle) {
    if (bundle.refusal)
        throw BundleRefused(QStringLiteral("keys of device %1 refused: %2").arg(bundle.deviceId, *bundle.refusal));
    std::optional<QByteArrayView> onetime;
    if (bundle.onetimePrekey) onetime = QByteArrayView(bundle.onetimePrekey->publicKey);
    return initiate(ourIdentity.privateKey, ourIdentity.publicKey, bundle.identityKey, onetime, bundle.signedPrekey);
}

X3DHResponderResult X3DHResponder::respond(QByteArrayView ourIdentityPrivateKey, QByteArrayView ourIdentityPublicKey,
                                           std::optional<QByteArrayView> ourOnetimePrekeyPrivateKey,
                                           QByteArrayView peerEphemeralPublicKey, QByteArrayView peerIdentityPublicKey,
                                           QByteArrayView ourSignedPrekeyPrivateKey) {
    const X25519PrivateKey ourSignedPrekey(ourSignedPrekeyPrivateKey);
    QByteArray dh1 = ourSignedPrekey.sharedSecret(peerIdentityPublicKey);
    QByteArray dh2 = X25519::sharedSecret(ourIdentityPrivateKey, peerEphemeralPublicKey);
    QByteArray dh3 = ourSignedPrekey.sharedSecret(peerEphemeralPublicKey);
    std::optional<QByteArray> dh4;
    if (ourOnetimePrekeyPrivateKey) dh4 = X25519::sharedSecret(*ourOnetimePrekeyPrivateKey, peerEphemeralPublicKey);
    return X3DHResponderResult{deriveSharedSecret(std::move(dh1), std::move(dh2), std::move(dh3), std::move(dh4)),
                               associatedData(peerIdentityPublicKey, ourIdentityPublicKey)};
}

QByteArray x3dhSigningKeyProof(QByteArrayView sharedSecret, QByteArrayView associatedData, QByteArrayView signingKey) {
    QByteArray macKey = Hkdf::deriveKey(sharedSecret, QByteArray(32, '\0'), kSignerInfo, 32);
    QByteArray message;
    message.reserve(associatedData.size() + signingKey.size());
    message.append(associatedData).append(signingKey);
    QByteArray proof = Hmac::computeSha256(macKey, message);
    wipe(macKey);
    return proof;
}

bool x3dhSigningKeyProofHolds(QByteArrayView sharedSecret, QByteArrayView associatedData, QByteArrayView signingKey,
                              QByteArrayView proof) {
    if (signingKey.size() != Ed25519::keyLength || proof.isEmpty()) return false;
    return constantTimeEquals(x3dhSigningKeyProof(sharedSecret, associatedData, signingKey), proof);
}

}  // namespace ostrel
