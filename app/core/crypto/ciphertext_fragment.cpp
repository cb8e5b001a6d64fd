/*
 * Converts X3DH blocks and ciphertext fragments between raw bytes and their wire form, where byte
 * fields are Base64 text. A fragment converts its optional X3DH block through X3DHBootstrap, and
 * incoming byte fields pass through decodeField. The same wire form, written as JSON, also serves
 * for the block kept in a session's state.
 */
#include "app/core/crypto/ciphertext_fragment.h"

#include "app/core/crypto/crypto_primitives.h"
#include "app/framework/json/json.h"

namespace ostrel {

namespace {

// Only the encoding is checked, not the decoded length: "QUI=" gives two bytes, "QUI" is refused
// because its length is no multiple of 4, and empty text gives empty bytes. The error names the
// field and leaves out its content.
QByteArray decodeField(const QString& text, const char* field) {
    auto bytes = fromBase64(QStringView(text));
    if (!bytes) throw DecryptFailed(QStringLiteral("fragment field %1 is not Base64").arg(QLatin1String(field)));
    return *bytes;
}

}  // namespace

X3DHBlock X3DHBootstrap::toWire() const {
    X3DHBlock wire;
    wire.senderIdentityKey = toBase64(senderIdentityKey);
    wire.senderEphemeralKey = toBase64(senderEphemeralKey);
    wire.usedSpkId = usedSpkId;
    wire.usedOpkId = usedOpkId;
    // The key alone decides for the pair; without it both wire fields stay unset instead of
    // becoming empty strings.
    if (!senderSigningKey.isEmpty()) {
        wire.senderSigningKey = toBase64(senderSigningKey);
        wire.senderSigningProof = toBase64(senderSigningProof);
    }
    return wire;
}

X3DHBootstrap X3DHBootstrap::fromWire(const X3DHBlock& wire) {
    X3DHBootstrap block;
    block.senderIdentityKey = decodeField(wire.senderIdentityKey, "sender_identity_key");
    block.senderEphemeralKey = decodeField(wire.senderEphemeralKey, "sender_ephemeral_key");
    block.usedSpkId = wire.usedSpkId;
    block.usedOpkId = wire.usedOpkId;
    // A key without its proof, or a proof without its key, is dropped and reads as if neither was
    // sent.
    if (wire.senderSigningKey && wire.senderSigningProof) {
        block.senderSigningKey = decodeField(*wire.senderSigningKey, "sender_signing_key");
        block.senderSigningProof = decodeField(*wire.senderSigningProof, "sender_signing_proof");
    }
    return block;
}

QString X3DHBootstrap::toJsonText() const { return dumpJsonString(toWire().toJson()); }

X3DHBootstrap X3DHBootstrap::fromJsonText(const QString& text) {
    try {
        const auto json = parseJsonObject(text.toUtf8());
        if (!json) throw RatchetStateInvalid(QStringLiteral("ratchet state: cached_x3dh is not a JSON object"));
        return fromWire(X3DHBlock::fromJson(*json));
    } catch (const RatchetStateInvalid&) {
        // This handler has to come before the general one, which would replace the more precise
        // text.
        throw;
    } catch (const std::exception&) {
        // The text comes from stored state, so a field that fails to decode is reported as a bad
        // state and not as a bad message.
        throw RatchetStateInvalid(QStringLiteral("ratchet state: cached_x3dh is not an X3DH block"));
    }
}

CiphertextFragmentWire CiphertextFragment::toWire() const {
    CiphertextFragmentWire wire;
    wire.deviceId = deviceId;
    wire.type = type;
    if (x3dh) wire.x3dh = x3dh->toWire();
    wire.ratchet.dh = toBase64(ratchet.dh);
    wire.ratchet.pn = ratchet.pn;
    wire.ratchet.n = ratchet.n;
    wire.ciphertext = toBase64(ciphertext);
    return wire;
}

CiphertextFragment CiphertextFragment::fromWire(const CiphertextFragmentWire& wire) {
    CiphertextFragment fragment;
    fragment.deviceId = wire.deviceId;
    fragment.type = wire.type;
    // The type is copied as it stands and not compared with whether a block is present.
    if (wire.x3dh) fragment.x3dh = X3DHBootstrap::fromWire(*wire.x3dh);
    fragment.ratchet.dh = decodeField(wire.ratchet.dh, "ratchet.dh");
    fragment.ratchet.pn = wire.ratchet.pn;
    fragment.ratchet.n = wire.ratchet.n;
    fragment.ciphertext = decodeField(wire.ciphertext, "ciphertext");
    return fragment;
}

}  // namespace ostrel
