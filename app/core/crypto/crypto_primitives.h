#pragma once

// The five primitives everything else in end-to-end encryption is built from, on OpenSSL 3, plus
// the random source and the byte helpers secrets need. All values are raw byte strings; wrong key
// or nonce lengths throw CryptoException before the library sees them.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <initializer_list>
#include <memory>
#include <optional>

namespace ostrel {

struct X25519KeyPair {
    /// The 32-byte X25519 secret (seed form).
    QByteArray privateKey;
    QByteArray publicKey;
    friend bool operator==(const X25519KeyPair&, const X25519KeyPair&) = default;
};

struct Ed25519KeyPair {
    /// The 32-byte seed.
    QByteArray privateKey;
    QByteArray publicKey;
    friend bool operator==(const Ed25519KeyPair&, const Ed25519KeyPair&) = default;
};

/// Diffie-Hellman over Curve25519 (RFC 7748).
class X25519 {
public:
    static constexpr int keyLength = 32;

    static X25519KeyPair generateKeyPair();
    /// `count` fresh pairs, in order.
    static QList<X25519KeyPair> generateKeyPairs(int count);
    /// The pair of a given 32-byte secret.
    static X25519KeyPair keyPairFromPrivate(QByteArrayView privateKey);
    /// The 32-byte shared secret. A peer key of low order (an all-zero result) is refused.
    static QByteArray sharedSecret(QByteArrayView privateKey, QByteArrayView peerPublicKey);
    /// The same from a whole pair (only its private half takes part).
    static QByteArray sharedSecret(const X25519KeyPair& ours, QByteArrayView peerPublicKey);
};

/// An X25519 private key loaded once for its public half and any number of agreements. Loading a
/// key and preparing an agreement with it cost about a tenth of the agreement itself, so a key
/// that takes part more than once is loaded once.
class X25519PrivateKey {
public:
    /// Throws CryptoException unless the key is 32 bytes.
    explicit X25519PrivateKey(QByteArrayView privateKey);
    ~X25519PrivateKey();
    X25519PrivateKey(const X25519PrivateKey&) = delete;
    X25519PrivateKey& operator=(const X25519PrivateKey&) = delete;

    /// X25519(private key, 9).
    QByteArray publicKey() const;
    /// Like X25519::sharedSecret: a low-order peer key (an all-zero result) is refused.
    QByteArray sharedSecret(QByteArrayView peerPublicKey) const;

private:
    struct Agreement;
    std::unique_ptr<Agreement> m_agreement;
};

/// Signatures over Edwards25519 (RFC 8032, pure Ed25519).
class Ed25519 {
public:
    static constexpr int keyLength = 32;
    static constexpr int signatureLength = 64;

    static Ed25519KeyPair generateKeyPair();
    static Ed25519KeyPair keyPairFromSeed(QByteArrayView seed);
    /// The 64-byte signature of `message` under the 32-byte seed.
    static QByteArray sign(QByteArrayView message, QByteArrayView privateSeed);
    /// False for a wrong signature, and for a key or signature of the wrong length.
    static bool verify(QByteArrayView message, QByteArrayView signature, QByteArrayView publicKey);
};

/// AES-256-GCM with a 12-byte nonce and a 16-byte tag appended to the ciphertext.
class Aead {
public:
    static constexpr int keyLength = 32;
    static constexpr int nonceLength = 12;
    static constexpr int tagLength = 16;

    static QByteArray encrypt(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext, QByteArrayView aad);
    /// Throws AeadTagMismatch when the input is shorter than a tag or fails authentication.
    static QByteArray decrypt(QByteArrayView key, QByteArrayView nonce, QByteArrayView ciphertextWithTag,
                              QByteArrayView aad);
};

/// HKDF with HMAC-SHA256 (RFC 5869): extract with the salt, expand with info.
class Hkdf {
public:
    static QByteArray deriveKey(QByteArrayView inputKeyMaterial, QByteArrayView salt, QByteArrayView info, int length);
};

/// HMAC-SHA256 (RFC 2104).
class Hmac {
public:
    static QByteArray computeSha256(QByteArrayView key, QByteArrayView data);
    /// One HMAC per message, in order, under one key that is prepared once for all of them.
    static QList<QByteArray> computeSha256Each(QByteArrayView key, std::initializer_list<QByteArrayView> messages);
};

/// `count` bytes from the operating system's CSPRNG (through OpenSSL).
QByteArray randomBytes(int count);

/// Equality in time that depends only on the lengths, for keys and tags.
bool constantTimeEquals(QByteArrayView a, QByteArrayView b);

/// Overwrites the bytes of a secret this code holds alone; a buffer shared with other copies is
/// left to its last owner.
void wipe(QByteArray& secret);

/// Standard Base64 with padding, the form of every binary value in JSON and in the key store.
QString toBase64(QByteArrayView bytes);
/// Strict standard Base64 (padding required); nullopt for anything else.
std::optional<QByteArray> fromBase64(QStringView text);
std::optional<QByteArray> fromBase64(QByteArrayView text);

}  // namespace ostrel
