/*
 * Turns a device's JSON key bundle into a PrekeyBundle and back. Parsing checks that the required
 * fields are there, then decodes them, and last tests the signature over the signed prekey. A
 * malformed bundle throws, while missing or failing trust material only fills refusal. A refused
 * bundle still comes back with its keys, so callers have to ask isTrusted before using them.
 */
#include "app/core/crypto/prekey_bundle.h"

#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/crypto_primitives.h"
#include "app/framework/json/json.h"

namespace ostrel {

namespace {

// The length is checked after decoding: 44 Base64 characters that give 32 bytes pass, while text
// that decodes to 31 bytes throws. path serves only the error message.
QByteArray publicKeyAt(const Json& object, const char* key, const char* path) {
    const std::optional<QByteArray> bytes = fromBase64(QStringView(jsonString(object, key)));
    if (!bytes || bytes->size() != X25519::keyLength)
        throw BundleSchemaInvalid(QStringLiteral("%1 is not a 32-byte key").arg(QString::fromLatin1(path)));
    return *bytes;
}

bool hasString(const Json& object, const char* key) { return jsonOptString(object, key).has_value(); }

// A value written as 7 passes, while 7.0 or a quoted 7 does not, so the later get<qint64> never
// meets a fraction or a string.
bool hasInteger(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer();
}

/// Why the signed prekey cannot be trusted, or nothing when its signature verifies.
std::optional<QString> refusalOf(const PrekeyBundle& bundle) {
    // The first two tests give a missing key or signature its own reason, and only a bundle with
    // both reaches the verification. That covers the decoded prekey bytes, not the key_id beside
    // them.
    if (bundle.signingKey.isEmpty()) return QStringLiteral("identity_key carries no Ed25519 signing key");
    if (bundle.signedPrekeySignature.isEmpty()) return QStringLiteral("signed_prekey carries no signature");
    if (!Ed25519::verify(bundle.signedPrekey, bundle.signedPrekeySignature, bundle.signingKey))
        return QStringLiteral("signed_prekey signature does not verify");
    return std::nullopt;
}

}  // namespace

PrekeyBundle PrekeyBundle::parse(const Json& json) {
    const Json* identity = jsonObject(json, "identity_key");
    const Json* signedPrekey = jsonObject(json, "signed_prekey");
    if (!hasString(json, "device_id") || !identity || !signedPrekey)
        throw BundleSchemaInvalid(QStringLiteral("missing required field"));
    if (!hasString(*identity, "public_key")) throw BundleSchemaInvalid(QStringLiteral("identity_key.public_key missing"));
    if (!hasInteger(*signedPrekey, "key_id") || !hasString(*signedPrekey, "public_key"))
        throw BundleSchemaInvalid(QStringLiteral("signed_prekey: missing required field"));
    const Json* onetime = jsonObject(json, "onetime_prekey");
    // The one-time prekey may be absent, but a present one must be complete: an object without
    // key_id fails the whole bundle instead of being dropped.
    if (onetime && (!hasInteger(*onetime, "key_id") || !hasString(*onetime, "public_key")))
        throw BundleSchemaInvalid(QStringLiteral("onetime_prekey: missing required field"));

    PrekeyBundle bundle;
    bundle.deviceId = jsonString(json, "device_id");
    bundle.identityKey = publicKeyAt(*identity, "public_key", "identity_key.public_key");
    bundle.signedPrekeyId = (*signedPrekey)["key_id"].get<qint64>();
    bundle.signedPrekey = publicKeyAt(*signedPrekey, "public_key", "signed_prekey.public_key");
    if (onetime) {
        bundle.onetimePrekey = OneTimePrekeyView{(*onetime)["key_id"].get<qint64>(),
                                                 publicKeyAt(*onetime, "public_key", "onetime_prekey.public_key")};
    }
    // Undecodable trust material counts as absent: the device is refused, the fetch goes on.
    bundle.signingKey = fromBase64(QStringView(jsonString(*identity, signingKeyField))).value_or(QByteArray());
    bundle.signedPrekeySignature = fromBase64(QStringView(jsonString(*signedPrekey, "signature"))).value_or(QByteArray());
    // Has to come last, since it reads the signed prekey, the signature and the signing key filled
    // in above.
    bundle.refusal = refusalOf(bundle);
    return bundle;
}

// refusal is not written, because parse works it out again from the keys. Empty trust fields are
// left out, so a signature that could not be decoded on reading is simply absent here.
Json PrekeyBundle::toJson() const {
    Json identity{{"public_key", toBase64(identityKey)}};
    if (!signingKey.isEmpty()) identity[signingKeyField] = toBase64(signingKey);
    Json spk{{"key_id", signedPrekeyId}, {"public_key", toBase64(signedPrekey)}};
    if (!signedPrekeySignature.isEmpty()) spk["signature"] = toBase64(signedPrekeySignature);
    Json json{{"device_id", deviceId}, {"identity_key", std::move(identity)}, {"signed_prekey", std::move(spk)}};
    if (onetimePrekey)
        json["onetime_prekey"] = Json{{"key_id", onetimePrekey->id}, {"public_key", toBase64(onetimePrekey->publicKey)}};
    return json;
}

}  // namespace ostrel
