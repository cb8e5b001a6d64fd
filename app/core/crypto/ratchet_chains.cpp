/*
 * Derives root, chain and message keys and the nonce from the arguments alone, keeping no state
 * between calls.
 */
#include "app/core/crypto/ratchet_chains.h"

#include "app/core/crypto/crypto_primitives.h"

namespace ostrel {

namespace {
const QByteArray kRootInfo = QByteArrayLiteral("vask.e2ee.dr.root.v1");
const QByteArray kNonceInfo = QByteArrayLiteral("vask.e2ee.dr.nonce.v1");
const QByteArray kMessageKeyInput(1, char(0x01));
const QByteArray kChainKeyInput(1, char(0x02));
const QByteArray kNonceSalt(12, '\0');
}  // namespace

RootChainStep RootChain::advance(QByteArrayView dhOutput, QByteArrayView rootKey) {
    QByteArray okm = Hkdf::deriveKey(dhOutput, rootKey, kRootInfo, 64);
    // Bytes 0 to 31 become the root key and 32 to 63 the chain key. Both are copies, so wiping okm
    // leaves them intact.
    RootChainStep step{okm.first(32), okm.sliced(32)};
    wipe(okm);
    return step;
}

SendingChainStep SendingChain::step(QByteArrayView chainKey) {
    // Results come in the order of the inputs: keys[0] is the next chain key, keys[1] the message
    // key.
    QList<QByteArray> keys = Hmac::computeSha256Each(chainKey, {kChainKeyInput, kMessageKeyInput});
    return SendingChainStep{std::move(keys[0]), std::move(keys[1])};
}

QByteArray messageNonce(QByteArrayView messageKey) {
    return Hkdf::deriveKey(messageKey, kNonceSalt, kNonceInfo, Aead::nonceLength);
}

}  // namespace ostrel
