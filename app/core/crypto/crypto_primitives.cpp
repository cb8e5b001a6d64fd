#include "app/core/crypto/crypto_primitives.h"

#include "app/core/crypto/crypto_errors.h"

#include <array>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>

namespace ostrel {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;

/// The library's own reason for the last failure, without any input bytes in it.
[[noreturn]] void fail(const char* operation) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    QString text = QString::fromLatin1(operation);
    if (code != 0) {
        char reason[256] = {};
        ERR_error_string_n(code, reason, sizeof reason);
        text += QStringLiteral(": ") + QString::fromLatin1(reason);
    }
    throw CryptoException(text);
}

void requireLength(QByteArrayView value, qsizetype length, const char* what) {
    if (value.size() != length) {
        throw CryptoException(QStringLiteral("%1 must be %2 bytes, got %3")
                                  .arg(QString::fromLatin1(what))
                                  .arg(length)
                                  .arg(value.size()));
    }
}

const unsigned char* bytes(QByteArrayView view) {
    // OpenSSL wants a valid pointer even for empty input.
    static const unsigned char empty = 0;
    return view.isEmpty() ? &empty : reinterpret_cast<const unsigned char*>(view.data());
}

unsigned char* bytes(QByteArray& buffer) { return reinterpret_cast<unsigned char*>(buffer.data()); }

Pkey rawPrivateKey(int type, QByteArrayView key) {
    Pkey pkey(EVP_PKEY_new_raw_private_key(type, nullptr, bytes(key), size_t(key.size())));
    if (!pkey) fail("loading a private key");
    return pkey;
}

QByteArray rawPublicOf(const EVP_PKEY* pkey) {
    QByteArray out(32, Qt::Uninitialized);
    size_t length = size_t(out.size());
    if (EVP_PKEY_get_raw_public_key(pkey, bytes(out), &length) != 1 || length != 32) fail("reading a public key");
    return out;
}

// Fetched once: fetching resolves the algorithm by name on every call otherwise, which costs
// more than a chain step. Fetched objects are safe to share between threads.
EVP_MAC* hmacAlgorithm() {
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!mac) fail("fetching HMAC");
    return mac;
}

EVP_CIPHER* gcmAlgorithm() {
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (!cipher) fail("fetching AES-256-GCM");
    return cipher;
}

// Contexts below are made once per thread and reused: making one, and resolving its algorithm by
// name, costs more than the work a ratchet step asks of it. Each use starts by initialising it
// afresh, so nothing of one call reaches the next.

/// For loading X25519 keys from raw bytes.
EVP_PKEY_CTX* x25519LoadingContext() {
    thread_local const PkeyCtx ctx = [] {
        PkeyCtx made(EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr));
        if (!made) fail("loading an X25519 key");
        return made;
    }();
    return ctx.get();
}

Pkey x25519FromData(OSSL_PARAM* params, int selection) {
    EVP_PKEY_CTX* ctx = x25519LoadingContext();
    EVP_PKEY* loaded = nullptr;
    if (EVP_PKEY_fromdata_init(ctx) != 1 || EVP_PKEY_fromdata(ctx, &loaded, selection, params) != 1)
        fail("loading an X25519 key");
    return Pkey(loaded);
}

Pkey x25519PublicKey(QByteArrayView publicKey) {
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<unsigned char*>(bytes(publicKey)),
                                          size_t(publicKey.size())),
        OSSL_PARAM_construct_end()};
    return x25519FromData(params, EVP_PKEY_PUBLIC_KEY);
}

/// The curve's base point, u = 9.
const QByteArray& x25519BasePointBytes() {
    static const QByteArray point = [] {
        QByteArray u(32, '\0');
        u[0] = 9;
        return u;
    }();
    return point;
}

const Pkey& x25519BasePoint() {
    thread_local const Pkey point = x25519PublicKey(x25519BasePointBytes());
    return point;
}

/// The peer's half of an agreement. A new key object costs more than the rest of preparing an
/// agreement (OpenSSL looks its type up by name for each one), so each thread keeps one and sets
/// each peer's public key into it, which OpenSSL provides for key exchange. An agreement sets its
/// peer right before it derives, so none reads a key set for another.
EVP_PKEY* x25519PeerKey(QByteArrayView publicKey) {
    thread_local const Pkey peer = x25519PublicKey(x25519BasePointBytes());
    if (EVP_PKEY_set1_encoded_public_key(peer.get(), bytes(publicKey), size_t(publicKey.size())) != 1)
        fail("loading an X25519 public key");
    return peer.get();
}

/// A private key to agree with. Loaded alone, OpenSSL would compute its public half first (a
/// scalar multiplication as costly as the agreement); an agreement only reads the private scalar,
/// so the base point stands in for the public half.
Pkey x25519AgreementKey(QByteArrayView privateKey) {
    const QByteArray& placeholder = x25519BasePointBytes();
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PRIV_KEY, const_cast<unsigned char*>(bytes(privateKey)),
                                          size_t(privateKey.size())),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(placeholder.constData()),
                                          size_t(placeholder.size())),
        OSSL_PARAM_construct_end()};
    return x25519FromData(params, EVP_PKEY_KEYPAIR);
}

MacCtx newHmacSha256Context() {
    MacCtx made(EVP_MAC_CTX_new(hmacAlgorithm()));
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (!made || EVP_MAC_CTX_set_params(made.get(), params) != 1) fail("starting HMAC");
    return made;
}

EVP_MAC_CTX* hmacSha256Context() {
    thread_local const MacCtx ctx = newHmacSha256Context();
    return ctx.get();
}

/// HKDF's extract step under an absent salt or one of zero bytes, such as the ratchet's nonce
/// salt: HMAC pads a key shorter than its 64-byte block with zeros, so all of these are one key,
/// prepared once per thread.
EVP_MAC_CTX* hmacZeroKeyContext() {
    thread_local const MacCtx ctx = [] {
        MacCtx made = newHmacSha256Context();
        static const unsigned char zeros[32] = {};
        if (EVP_MAC_init(made.get(), zeros, sizeof zeros, nullptr) != 1) fail("starting HMAC");
        return made;
    }();
    return ctx.get();
}

EVP_CIPHER_CTX* gcmContext() {
    thread_local const CipherCtx ctx = [] {
        CipherCtx made(EVP_CIPHER_CTX_new());
        if (!made) fail("starting AES-256-GCM");
        return made;
    }();
    return ctx.get();
}

/// Whether HMAC under `salt` is HMAC under the zero key: up to one block of zero bytes (a longer
/// key is hashed first). Every byte is looked at, whatever the first ones hold: a salt can be a
/// root key.
bool isZeroHmacKey(QByteArrayView salt) {
    if (salt.size() > 64) return false;
    unsigned char any = 0;
    for (const char c : salt) any |= static_cast<unsigned char>(c);
    return any == 0;
}

/// HMAC-SHA256 of the concatenated parts, written to `out` (32 bytes). Without a key the context
/// runs under the key it was last started with, keeping that key's hashed inner and outer blocks:
/// for a short message that is half the hashing.
void hmacSha256Into(EVP_MAC_CTX* ctx, std::optional<QByteArrayView> key, std::initializer_list<QByteArrayView> parts,
                    unsigned char* out) {
    const int started = key ? EVP_MAC_init(ctx, bytes(*key), size_t(key->size()), nullptr)
                            : EVP_MAC_init(ctx, nullptr, 0, nullptr);
    if (started != 1) fail("HMAC key");
    for (const QByteArrayView part : parts) {
        if (!part.isEmpty() && EVP_MAC_update(ctx, bytes(part), size_t(part.size())) != 1) fail("HMAC");
    }
    size_t length = 0;
    if (EVP_MAC_final(ctx, out, &length, 32) != 1 || length != 32) fail("HMAC");
}

QByteArray deriveX25519(EVP_PKEY_CTX* ctx, EVP_PKEY* theirs) {
    // The library's check of an X25519 peer key only asks whether it has a public half, which a
    // key loaded from 32 bytes always has, at the price of one more context per agreement. What
    // protects the agreement is in the derivation: OpenSSL refuses an all-zero result, so a
    // low-order peer key cannot force a known secret.
    if (EVP_PKEY_derive_set_peer_ex(ctx, theirs, 0) != 1) fail("X25519 peer key");
    QByteArray secret(32, Qt::Uninitialized);
    size_t length = size_t(secret.size());
    if (EVP_PKEY_derive(ctx, bytes(secret), &length) != 1 || length != size_t(32)) fail("X25519");
    return secret;
}

/// A key pair made from `length` fresh random private bytes, which are wiped once the pair holds
/// its own copy.
template <typename KeyPair>
KeyPair fromFreshPrivate(int length, KeyPair (*fromPrivate)(QByteArrayView)) {
    QByteArray secret = randomBytes(length);
    KeyPair pair = fromPrivate(secret);
    wipe(secret);
    return pair;
}

/// A raw private key of the given type (an X25519 scalar or an Ed25519 seed) paired with its
/// public half.
template <typename KeyPair>
KeyPair keyPairOfRaw(int type, QByteArrayView privateKey, qsizetype length, const char* what) {
    requireLength(privateKey, length, what);
    const Pkey pkey = rawPrivateKey(type, privateKey);
    return KeyPair{privateKey.toByteArray(), rawPublicOf(pkey.get())};
}

}  // namespace

X25519KeyPair X25519::generateKeyPair() { return fromFreshPrivate(keyLength, &X25519::keyPairFromPrivate); }

QList<X25519KeyPair> X25519::generateKeyPairs(int count) {
    QList<X25519KeyPair> pairs;
    pairs.reserve(count);
    for (int i = 0; i < count; ++i) pairs.append(generateKeyPair());
    return pairs;
}

X25519KeyPair X25519::keyPairFromPrivate(QByteArrayView privateKey) {
    const X25519PrivateKey key(privateKey);
    return X25519KeyPair{privateKey.toByteArray(), key.publicKey()};
}

QByteArray X25519::sharedSecret(QByteArrayView privateKey, QByteArrayView peerPublicKey) {
    return X25519PrivateKey(privateKey).sharedSecret(peerPublicKey);
}

QByteArray X25519::sharedSecret(const X25519KeyPair& ours, QByteArrayView peerPublicKey) {
    return sharedSecret(ours.privateKey, peerPublicKey);
}

struct X25519PrivateKey::Agreement {
    EVP_PKEY_CTX* ctx = nullptr;
    ~Agreement() { EVP_PKEY_CTX_free(ctx); }
};

X25519PrivateKey::X25519PrivateKey(QByteArrayView privateKey) : m_agreement(std::make_unique<Agreement>()) {
    requireLength(privateKey, X25519::keyLength, "X25519 private key");
    // The context keeps its own reference to the key.
    const Pkey key = x25519AgreementKey(privateKey);
    m_agreement->ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    if (!m_agreement->ctx || EVP_PKEY_derive_init(m_agreement->ctx) != 1) fail("starting X25519");
}

X25519PrivateKey::~X25519PrivateKey() = default;

QByteArray X25519PrivateKey::publicKey() const {
    // X25519(private key, 9) (RFC 7748): OpenSSL's optimised ladder computes it sooner than the
    // generic fixed-base code it uses when it derives a public half itself.
    return deriveX25519(m_agreement->ctx, x25519BasePoint().get());
}

QByteArray X25519PrivateKey::sharedSecret(QByteArrayView peerPublicKey) const {
    requireLength(peerPublicKey, X25519::keyLength, "X25519 public key");
    return deriveX25519(m_agreement->ctx, x25519PeerKey(peerPublicKey));
}

Ed25519KeyPair Ed25519::generateKeyPair() { return fromFreshPrivate(keyLength, &Ed25519::keyPairFromSeed); }

Ed25519KeyPair Ed25519::keyPairFromSeed(QByteArrayView seed) {
    return keyPairOfRaw<Ed25519KeyPair>(EVP_PKEY_ED25519, seed, keyLength, "Ed25519 seed");
}

QByteArray Ed25519::sign(QByteArrayView message, QByteArrayView privateSeed) {
    requireLength(privateSeed, keyLength, "Ed25519 seed");
    const Pkey pkey = rawPrivateKey(EVP_PKEY_ED25519, privateSeed);
    const MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, pkey.get(), nullptr) != 1)
        fail("starting Ed25519 signing");
    QByteArray signature(signatureLength, Qt::Uninitialized);
    size_t length = size_t(signature.size());
    if (EVP_DigestSign(ctx.get(), bytes(signature), &length, bytes(message), size_t(message.size())) != 1 ||
        length != size_t(signatureLength))
        fail("Ed25519 signing");
    return signature;
}

bool Ed25519::verify(QByteArrayView message, QByteArrayView signature, QByteArrayView publicKey) {
    if (signature.size() != signatureLength || publicKey.size() != keyLength) return false;
    const Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey), size_t(publicKey.size())));
    if (!pkey) {
        ERR_clear_error();
        return false;
    }
    const MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, pkey.get(), nullptr) != 1)
        fail("starting Ed25519 verification");
    const int result = EVP_DigestVerify(ctx.get(), bytes(signature), size_t(signature.size()), bytes(message),
                                        size_t(message.size()));
    ERR_clear_error();
    return result == 1;
}

QByteArray Aead::encrypt(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext, QByteArrayView aad) {
    requireLength(key, keyLength, "AES-256-GCM key");
    requireLength(nonce, nonceLength, "AES-256-GCM nonce");
    EVP_CIPHER_CTX* ctx = gcmContext();
    if (EVP_EncryptInit_ex2(ctx, gcmAlgorithm(), bytes(key), bytes(nonce), nullptr) != 1) fail("starting AES-256-GCM");
    int length = 0;
    if (!aad.isEmpty() && EVP_EncryptUpdate(ctx, nullptr, &length, bytes(aad), int(aad.size())) != 1)
        fail("AES-256-GCM associated data");
    QByteArray out(plaintext.size() + tagLength, Qt::Uninitialized);
    int written = 0;
    if (!plaintext.isEmpty()) {
        if (EVP_EncryptUpdate(ctx, bytes(out), &length, bytes(plaintext), int(plaintext.size())) != 1)
            fail("AES-256-GCM encryption");
        written = length;
    }
    if (EVP_EncryptFinal_ex(ctx, bytes(out) + written, &length) != 1) fail("AES-256-GCM encryption");
    written += length;
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, tagLength, bytes(out) + written) != 1) fail("AES-256-GCM tag");
    out.truncate(written + tagLength);
    return out;
}

QByteArray Aead::decrypt(QByteArrayView key, QByteArrayView nonce, QByteArrayView ciphertextWithTag,
                         QByteArrayView aad) {
    if (ciphertextWithTag.size() < tagLength) throw AeadTagMismatch(QStringLiteral("ciphertext shorter than 16-byte GCM tag"));
    requireLength(key, keyLength, "AES-256-GCM key");
    requireLength(nonce, nonceLength, "AES-256-GCM nonce");
    const QByteArrayView ciphertext = ciphertextWithTag.first(ciphertextWithTag.size() - tagLength);
    unsigned char tag[tagLength];
    std::memcpy(tag, ciphertextWithTag.data() + ciphertext.size(), tagLength);

    EVP_CIPHER_CTX* ctx = gcmContext();
    if (EVP_DecryptInit_ex2(ctx, gcmAlgorithm(), bytes(key), bytes(nonce), nullptr) != 1) fail("starting AES-256-GCM");
    int length = 0;
    if (!aad.isEmpty() && EVP_DecryptUpdate(ctx, nullptr, &length, bytes(aad), int(aad.size())) != 1)
        fail("AES-256-GCM associated data");
    QByteArray out(ciphertext.size(), Qt::Uninitialized);
    int written = 0;
    if (!ciphertext.isEmpty()) {
        if (EVP_DecryptUpdate(ctx, bytes(out), &length, bytes(ciphertext), int(ciphertext.size())) != 1)
            fail("AES-256-GCM decryption");
        written = length;
    }
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, tagLength, tag) != 1) fail("AES-256-GCM tag");
    unsigned char rest[16];
    if (EVP_DecryptFinal_ex(ctx, rest, &length) != 1) {
        ERR_clear_error();
        // Nothing of an unauthenticated plaintext leaves this function.
        wipe(out);
        throw AeadTagMismatch(QStringLiteral("authentication failed"));
    }
    out.truncate(written);
    return out;
}

QByteArray Hkdf::deriveKey(QByteArrayView inputKeyMaterial, QByteArrayView salt, QByteArrayView info, int length) {
    if (length <= 0 || length > 255 * 32) throw CryptoException(QStringLiteral("HKDF output length out of range"));
    // RFC 5869 on the shared HMAC contexts; an absent salt is HashLen zero bytes.
    unsigned char prk[32];
    if (isZeroHmacKey(salt)) hmacSha256Into(hmacZeroKeyContext(), std::nullopt, {inputKeyMaterial}, prk);
    else hmacSha256Into(hmacSha256Context(), salt, {inputKeyMaterial}, prk);
    QByteArray out(length, Qt::Uninitialized);
    unsigned char block[32];
    QByteArrayView previous;
    for (int done = 0, counter = 1; done < length; ++counter) {
        const char index = char(counter);
        // Every block after the first runs under the key the first one prepared.
        const std::optional<QByteArrayView> key =
            counter == 1 ? std::optional<QByteArrayView>(QByteArrayView(prk, 32)) : std::nullopt;
        hmacSha256Into(hmacSha256Context(), key, {previous, info, QByteArrayView(&index, 1)}, block);
        const int take = std::min(32, length - done);
        std::memcpy(out.data() + done, block, size_t(take));
        done += take;
        previous = QByteArrayView(block, 32);
    }
    OPENSSL_cleanse(prk, sizeof prk);
    OPENSSL_cleanse(block, sizeof block);
    return out;
}

QByteArray Hmac::computeSha256(QByteArrayView key, QByteArrayView data) {
    QByteArray out(32, Qt::Uninitialized);
    hmacSha256Into(hmacSha256Context(), key, {data}, bytes(out));
    return out;
}

QList<QByteArray> Hmac::computeSha256Each(QByteArrayView key, std::initializer_list<QByteArrayView> messages) {
    EVP_MAC_CTX* ctx = hmacSha256Context();
    QList<QByteArray> macs;
    macs.reserve(qsizetype(messages.size()));
    for (const QByteArrayView message : messages) {
        QByteArray mac(32, Qt::Uninitialized);
        hmacSha256Into(ctx, macs.isEmpty() ? std::optional<QByteArrayView>(key) : std::nullopt, {message}, bytes(mac));
        macs.append(std::move(mac));
    }
    return macs;
}

QByteArray randomBytes(int count) {
    QByteArray out(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(bytes(out), count) != 1) fail("the random source");
    return out;
}

bool constantTimeEquals(QByteArrayView a, QByteArrayView b) {
    if (a.size() != b.size()) return false;
    return a.isEmpty() || CRYPTO_memcmp(a.data(), b.data(), size_t(a.size())) == 0;
}

void wipe(QByteArray& secret) {
    if (!secret.isEmpty() && secret.isDetached()) OPENSSL_cleanse(secret.data(), size_t(secret.size()));
    secret.clear();
}

QString toBase64(QByteArrayView bytes) {
    return QString::fromLatin1(QByteArray::fromRawData(bytes.data(), bytes.size()).toBase64());
}

namespace {

/// The value of each Base64 character; 64 for anything else (a byte, or a UTF-16 unit below 128).
constexpr std::array<quint8, 128> kBase64Values = [] {
    std::array<quint8, 128> values{};
    values.fill(64);
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (quint8 i = 0; i < 64; ++i) values[quint8(alphabet[i])] = i;
    return values;
}();

/// Decodes straight from the text's units, four at a time into three bytes, with no copy of the
/// text: a sealed frame's ciphertext is over a kilobyte.
template <typename Unit>
std::optional<QByteArray> decodeBase64(const Unit* text, qsizetype size) {
    if (size % 4 != 0) return std::nullopt;
    if (size == 0) return QByteArray();
    qsizetype padding = 0;
    if (text[size - 1] == Unit('=')) padding = text[size - 2] == Unit('=') ? 2 : 1;
    QByteArray out(size / 4 * 3 - padding, Qt::Uninitialized);
    char* to = out.data();
    const auto value = [](Unit unit) -> quint32 {
        const auto code = quint32(std::make_unsigned_t<Unit>(unit));
        return code < 128 ? kBase64Values[code] : 64;
    };
    const qsizetype whole = padding ? size - 4 : size;
    for (qsizetype i = 0; i < whole; i += 4) {
        const quint32 a = value(text[i]), b = value(text[i + 1]), c = value(text[i + 2]), d = value(text[i + 3]);
        if ((a | b | c | d) & 64) return std::nullopt;
        const quint32 bits = a << 18 | b << 12 | c << 6 | d;
        *to++ = char(bits >> 16);
        *to++ = char(bits >> 8);
        *to++ = char(bits);
    }
    if (padding) {
        const Unit* last = text + whole;
        const quint32 a = value(last[0]), b = value(last[1]), c = padding == 1 ? value(last[2]) : 0;
        if ((a | b | c) & 64) return std::nullopt;
        const quint32 bits = a << 18 | b << 12 | c << 6;
        *to++ = char(bits >> 16);
        if (padding == 1) *to++ = char(bits >> 8);
    }
    return out;
}

}  // namespace

std::optional<QByteArray> fromBase64(QByteArrayView text) { return decodeBase64(text.data(), text.size()); }

std::optional<QByteArray> fromBase64(QStringView text) { return decodeBase64(text.utf16(), text.size()); }

}  // namespace ostrel
