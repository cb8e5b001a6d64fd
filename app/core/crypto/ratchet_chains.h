#pragma once

// The three key derivations of the Double Ratchet: the root step that turns a Diffie-Hellman
// output into a new root key and chain key, the chain step that gives each message its own key,
// and the nonce each message key is used with.
#include <QByteArray>
#include <QByteArrayView>

namespace ostrel {

struct RootChainStep {
    QByteArray rootKey;
    QByteArray chainKey;
};

struct SendingChainStep {
    QByteArray nextChainKey;
    QByteArray messageKey;
};

using ReceivingChainStep = SendingChainStep;

class RootChain {
public:
    /// HKDF-SHA256(DH output, salt = root key, info "vask.e2ee.dr.root.v1", 64 bytes), split in two.
    static RootChainStep advance(QByteArrayView dhOutput, QByteArrayView rootKey);
};

class SendingChain {
public:
    /// Message key HMAC(chain key, 0x01); next chain key HMAC(chain key, 0x02).
    static SendingChainStep step(QByteArrayView chainKey);
};

class ReceivingChain {
public:
    static ReceivingChainStep step(QByteArrayView chainKey) { return SendingChain::step(chainKey); }
};

/// The 12-byte AES-GCM nonce of a message key. Each message key encrypts exactly one message, so
/// each nonce is used once.
QByteArray messageNonce(QByteArrayView messageKey);

}  // namespace ostrel
