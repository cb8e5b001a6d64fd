#pragma once

// The X3DH agreement that lets a device start a session with a peer device that is offline: the
// initiator combines its identity key and a fresh ephemeral key with the peer's published keys;
// the responder repeats the computation from the first message's X3DH block. Both sides end with
// the same 32-byte secret and the same 64 bytes of associated data (initiator identity first).
#include "app/core/crypto/crypto_primitives.h"

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace ostrel {

struct PrekeyBundle;

struct X3DHInitiatorResult {
    QByteArray sharedSecret;
    QByteArray associatedData;
    QByteArray ephemeralPublicKey;
};

struct X3DHResponderResult {
    QByteArray sharedSecret;
    QByteArray associatedData;
};

class X3DHInitiator {
public:
    static X3DHInitiatorResult initiate(QByteArrayView ourIdentityPrivateKey, QByteArrayView ourIdentityPublicKey,
                                        QByteArrayView peerIdentityPublicKey,
                                        std::optional<QByteArrayView> peerOnetimePrekeyPublicKey,
                                        QByteArrayView peerSignedPrekeyPublicKey);
    /// The same against a fetched bundle; a bundle whose signed prekey is not vouched for by the
    /// device's signing key throws BundleRefused before any key is touched.
    static X3DHInitiatorResult initiate(const X25519KeyPair& ourIdentity, const PrekeyBundle& bundle);
};

/// Binds the initiator's Ed25519 identity key to an agreement: a MAC over the associated data
/// and the key, under a key derived from the agreement's secret. Only a party that ran the
/// agreement (which takes the initiator's X25519 identity private key) can make it, so the
/// responder may pin a signing key that comes with a proof that holds.
QByteArray x3dhSigningKeyProof(QByteArrayView sharedSecret, QByteArrayView associatedData, QByteArrayView signingKey);
bool x3dhSigningKeyProofHolds(QByteArrayView sharedSecret, QByteArrayView associatedData, QByteArrayView signingKey,
                              QByteArrayView proof);

class X3DHResponder {
public:
    static X3DHResponderResult respond(QByteArrayView ourIdentityPrivateKey, QByteArrayView ourIdentityPublicKey,
                                       std::optional<QByteArrayView> ourOnetimePrekeyPrivateKey,
                                       QByteArrayView peerEphemeralPublicKey, QByteArrayView peerIdentityPublicKey,
                                       QByteArrayView ourSignedPrekeyPrivateKey);
};

}  // namespace ostrel
