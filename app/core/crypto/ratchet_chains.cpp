#include "app/core/crypto/ratchet_chains.h"

#include "app/core/crypto/crypto_primitives.h"

namespace ostrel {

namespace {
const QByteArray kRootInfo = QByteArrayLiteral("vask.e2ee.dr.root.v1");
const QByteArray kNonceInfo = QByteArrayLiteral("vask.e2ee.dr.nonce.v1");
const QByteArray kMessageKeyInput(1, char(0x01));
const QByteArray kChainKeyInput(1, char(0x02));
}  // namespace

RootChainStep RootChain::advance(QByteArrayView dhOutput, QByteArrayView rootKey) {
    QByteArray okm = Hkdf::deriveKey(dhOutput, rootKey, kRootInfo, 64);
    RootChainStep step{okm.first(32), okm.sliced(32)};
    wipe(okm);
    return step;
}

SendingChainStep SendingChain::step(QByteArrayView chainKey) {
    return SendingChainStep{Hmac::computeSha256(chainKey, kChainKeyInput), Hmac::computeSha256(chainKey, kMessageKeyInput)};
}

QByteArray messageNonce(QByteArrayView messageKey) {
    return Hkdf::deriveKey(messageKey, QByteArray(12, '\0'), kNonceInfo, Aead::nonceLength);
}

}  // namespace ostrel
