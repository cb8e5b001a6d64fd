#include "app/core/crypto/double_ratchet.h"

#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/crypto_primitives.h"
#include "app/core/crypto/ratchet_chains.h"

namespace ostrel {

namespace {

QByteArray associatedDataFor(const RatchetState& state, const RatchetHeaderBytes& header) {
    const QByteArray headerBytes = header.asBytes();
    QByteArray aad;
    aad.reserve(state.ad.size() + headerBytes.size());
    aad.append(state.ad).append(headerBytes);
    return aad;
}

QByteArray openWith(QByteArray messageKey, QByteArrayView ciphertext, const RatchetState& state,
                    const RatchetHeaderBytes& header) {
    const QByteArray nonce = messageNonce(messageKey);
    QByteArray plaintext = Aead::decrypt(messageKey, nonce, ciphertext, associatedDataFor(state, header));
    wipe(messageKey);
    return plaintext;
}

void refuseUnreadable(const RatchetHeaderBytes& header, const RatchetState& state) {
    if (header.dh.size() != X25519::keyLength)
        throw RatchetMessageRefused(QStringLiteral("ratchet header key is not 32 bytes"));
    if (header.n < 0 || header.pn < 0) throw RatchetMessageRefused(QStringLiteral("ratchet header counter is negative"));

    const bool newChain = !constantTimeEquals(header.dh, state.peerDh);
    if (newChain) {
        // Keys of the closing chain are only derived when there is one to derive them from.
        if (!state.receivingChain.isEmpty() && header.pn - state.receivingN > RatchetDecryptor::maxSkip)
            throw RatchetMessageRefused(QStringLiteral("message skips more than %1 keys of the previous chain")
                                            .arg(RatchetDecryptor::maxSkip));
        if (header.n > RatchetDecryptor::maxSkip)
            throw RatchetMessageRefused(
                QStringLiteral("message skips more than %1 keys of its chain").arg(RatchetDecryptor::maxSkip));
        return;
    }
    if (state.receivingChain.isEmpty())
        throw RatchetMessageRefused(QStringLiteral("no receiving chain for this ratchet key"));
    if (header.n < state.receivingN)
        throw RatchetMessageRefused(QStringLiteral("message key of this chain was already used or skipped"));
    if (header.n - state.receivingN > RatchetDecryptor::maxSkip)
        throw RatchetMessageRefused(QStringLiteral("message skips more than %1 keys of its chain").arg(RatchetDecryptor::maxSkip));
}

/// Advances the receiving chain up to `until`, recording each skipped message key.
void skipTo(RatchetState& state, qint64 until, QList<SkippedKeyEntry>& skipped) {
    while (state.receivingN < until) {
        ReceivingChainStep step = ReceivingChain::step(state.receivingChain);
        skipped.append(SkippedKeyEntry{state.peerDh, state.receivingN, std::move(step.messageKey)});
        state.receivingChain = std::move(step.nextChainKey);
        ++state.receivingN;
    }
}

}  // namespace

RatchetEncryptResult RatchetEncryptor::encrypt(QByteArrayView plaintext, const RatchetState& current) {
    RatchetState state = current;
    if (state.dhSendPriv.isEmpty() || state.sendingChain.isEmpty()) {
        // A fresh ratchet key, loaded once for both its public half and the agreement.
        QByteArray privateKey = randomBytes(X25519::keyLength);
        const X25519PrivateKey ratchetKey(privateKey);
        QByteArray dh = ratchetKey.sharedSecret(state.peerDh);
        RootChainStep root = RootChain::advance(dh, state.rootKey);
        wipe(dh);
        state.dhSendPriv = std::move(privateKey);
        state.dhSendPub = ratchetKey.publicKey();
        state.rootKey = std::move(root.rootKey);
        state.previousSendingN = state.sendingN;
        state.sendingChain = std::move(root.chainKey);
        state.sendingN = 0;
    }
    SendingChainStep step = SendingChain::step(state.sendingChain);
    state.sendingChain = std::move(step.nextChainKey);

    RatchetHeaderBytes header{state.dhSendPub, state.previousSendingN, state.sendingN};
    const QByteArray nonce = messageNonce(step.messageKey);
    QByteArray ciphertext = Aead::encrypt(step.messageKey, nonce, plaintext, associatedDataFor(state, header));
    wipe(step.messageKey);
    ++state.sendingN;
    return RatchetEncryptResult{std::move(header), std::move(ciphertext), std::move(state)};
}

RatchetDecryptResult RatchetDecryptor::decrypt(QByteArrayView ciphertext, const RatchetHeaderBytes& header,
                                               const RatchetState& current) {
    refuseUnreadable(header, current);
    RatchetState state = current;
    QList<SkippedKeyEntry> skipped;

    if (!constantTimeEquals(header.dh, state.peerDh)) {
        if (!state.receivingChain.isEmpty()) skipTo(state, header.pn, skipped);
        QByteArray dh = X25519::sharedSecret(state.dhSendPriv, header.dh);
        RootChainStep root = RootChain::advance(dh, state.rootKey);
        wipe(dh);
        state.rootKey = std::move(root.rootKey);
        state.receivingChain = std::move(root.chainKey);
        state.peerDh = header.dh;
        state.receivingN = 0;
        state.sendingChain.clear();
    }
    skipTo(state, header.n, skipped);

    ReceivingChainStep step = ReceivingChain::step(state.receivingChain);
    state.receivingChain = std::move(step.nextChainKey);
    ++state.receivingN;

    QByteArray plaintext = openWith(std::move(step.messageKey), ciphertext, state, header);
    return RatchetDecryptResult{std::move(plaintext), std::move(state), std::move(skipped)};
}

RatchetDecryptResult RatchetDecryptor::decryptUsingSkippedKey(QByteArrayView ciphertext, const RatchetHeaderBytes& header,
                                                              QByteArrayView messageKey, const RatchetState& state) {
    QByteArray plaintext = openWith(messageKey.toByteArray(), ciphertext, state, header);
    return RatchetDecryptResult{std::move(plaintext), state, {}};
}

}  // namespace ostrel
