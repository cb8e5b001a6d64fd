/*
 * Creates the starting state of a ratchet session for either side and converts it to and from JSON
 * text. The two factories fill only what their side knows after the key agreement and leave the
 * other members at their defaults. serialize and deserialize wrap toJson and fromJson, which must
 * agree on field names and on stateVersion. Reading is strict: a state with a bad field throws
 * RatchetStateInvalid and no partial state is returned.
 */
#include "app/core/crypto/ratchet_state.h"

#include "app/core/crypto/crypto_errors.h"
#include "app/framework/json/json.h"

namespace ostrel {

namespace {

// Checks presence, type and encoding but not length, so the caller gets whatever number of bytes
// the text holds.
QByteArray bytesField(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string())
        throw RatchetStateInvalid(QStringLiteral("ratchet state: %1 missing or not a string").arg(QString::fromLatin1(key)));
    const std::optional<QByteArray> bytes = fromBase64(QStringView(it->get<QString>()));
    if (!bytes) throw RatchetStateInvalid(QStringLiteral("ratchet state: %1 is not valid Base64").arg(QString::fromLatin1(key)));
    return *bytes;
}

// Accepts integers only, so 3 is read and 3.0 is refused. The sign is not checked here.
qint64 counterField(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number_integer())
        throw RatchetStateInvalid(QStringLiteral("ratchet state: %1 missing or not an integer").arg(QString::fromLatin1(key)));
    return it->get<qint64>();
}

}  // namespace

// The peer's signed prekey stands in as its first ratchet key and the shared secret as the first
// root key. No key pair of our own is set here, unlike for the responder.
RatchetState RatchetState::forInitiator(QByteArray sharedSecret, QByteArray associatedData, QByteArray peerSignedPrekey,
                                        std::optional<QString> cachedX3dh) {
    RatchetState state;
    state.peerDh = std::move(peerSignedPrekey);
    state.rootKey = std::move(sharedSecret);
    state.ad = std::move(associatedData);
    state.cachedX3dh = std::move(cachedX3dh);
    return state;
}

// The mirror image of forInitiator: our signed prekey pair serves as the first ratchet pair,
// matching the key the initiator put in peerDh, while peerDh itself is left unset because the
// peer's ratchet key is not among the arguments.
RatchetState RatchetState::forResponder(QByteArray sharedSecret, QByteArray associatedData,
                                        const X25519KeyPair& ourSignedPrekey, QByteArray peerEphemeralKey,
                                        QList<QByteArray> earlierSetupKeys) {
    RatchetState state;
    state.dhSendPriv = ourSignedPrekey.privateKey;
    state.dhSendPub = ourSignedPrekey.publicKey;
    state.rootKey = std::move(sharedSecret);
    state.ad = std::move(associatedData);
    state.setupEphemeralKeys = std::move(earlierSetupKeys);
    // Added after the earlier keys, so the list runs from the oldest setup to the current one and
    // wasSetUpFrom recognises them all.
    state.setupEphemeralKeys.append(std::move(peerEphemeralKey));
    return state;
}

// Tells whether a setup with this ephemeral key already led to this state, be it the current one
// or one carried over. Each comparison takes constant time, though the search stops at the first
// match. An empty list, as forInitiator leaves it, gives false.
bool RatchetState::wasSetUpFrom(QByteArrayView ephemeralKey) const {
    for (const QByteArray& key : setupEphemeralKeys) {
        if (constantTimeEquals(key, ephemeralKey)) return true;
    }
    return false;
}

QByteArray RatchetState::serialize() const { return dumpJson(toJson()); }

Json RatchetState::toJson() const {
    // The private key, root key and chain keys are written as plain Base64, so the result is as
    // secret as the session itself.
    Json json{
        {"state_version", stateVersion},
        {"dh_send_priv", toBase64(dhSendPriv)},
        {"dh_send_pub", toBase64(dhSendPub)},
        {"peer_dh", toBase64(peerDh)},
        {"root_key", toBase64(rootKey)},
        {"sending_chain", toBase64(sendingChain)},
        {"sending_n", sendingN},
        {"receiving_chain", toBase64(receivingChain)},
        {"receiving_n", receivingN},
        {"previous_sending_n", previousSendingN},
        {"ad", toBase64(ad)},
        {"num_sent_since_prekey", numSentSincePrekey},
        {"cached_x3dh", cachedX3dh ? Json(*cachedX3dh) : Json(nullptr)},
    };
    // Left out when empty; fromJson takes the missing field as an empty list, so the round trip
    // gives the same state.
    if (!setupEphemeralKeys.isEmpty()) {
        Json keys = Json::array();
        for (const QByteArray& key : setupEphemeralKeys) keys.push_back(toBase64(key));
        json["setup_ephemeral_keys"] = std::move(keys);
    }
    return json;
}

RatchetState RatchetState::deserialize(QByteArrayView bytes) {
    const std::optional<Json> parsed = parseJsonObject(bytes);
    if (!parsed) throw RatchetStateInvalid(QStringLiteral("ratchet state is not a JSON object"));
    return fromJson(*parsed);
}

RatchetState RatchetState::fromJson(const Json& json) {
    if (!json.is_object()) throw RatchetStateInvalid(QStringLiteral("ratchet state is not a JSON object"));
    const auto version = json.find("state_version");
    // Checked before any other field, so a state in another layout is reported as an unsupported
    // version and not as some missing field.
    if (version == json.end() || !version->is_number_integer() || version->get<qint64>() != stateVersion) {
        const QString found = version == json.end() ? QStringLiteral("(missing)") : dumpJsonString(*version);
        throw RatchetStateInvalid(QStringLiteral("unsupported ratchet state_version ") + found);
    }

    RatchetState state;
    state.dhSendPriv = bytesField(json, "dh_send_priv");
    state.dhSendPub = bytesField(json, "dh_send_pub");
    state.peerDh = bytesField(json, "peer_dh");
    state.rootKey = bytesField(json, "root_key");
    state.sendingChain = bytesField(json, "sending_chain");
    state.sendingN = counterField(json, "sending_n");
    state.receivingChain = bytesField(json, "receiving_chain");
    state.receivingN = counterField(json, "receiving_n");
    state.previousSendingN = counterField(json, "previous_sending_n");
    state.ad = bytesField(json, "ad");

    // Optional, unlike the counters above: when missing or null the member keeps its default,
    // while a value of another type still throws.
    const auto sent = json.find("num_sent_since_prekey");
    if (sent != json.end() && !sent->is_null()) {
        if (!sent->is_number_integer())
            throw RatchetStateInvalid(QStringLiteral("ratchet state: num_sent_since_prekey is not an integer"));
        state.numSentSincePrekey = sent->get<qint64>();
    }
    // toJson writes null for an absent value, so null must be accepted here and leaves cachedX3dh
    // unset; an empty string stays a present value.
    const auto cached = json.find("cached_x3dh");
    if (cached != json.end() && !cached->is_null()) {
        if (!cached->is_string()) throw RatchetStateInvalid(QStringLiteral("ratchet state: cached_x3dh is not a string"));
        state.cachedX3dh = cached->get<QString>();
    }
    const auto setupKeys = json.find("setup_ephemeral_keys");
    // May be missing, but an explicit null is not a list and throws, which differs from the two
    // fields before it.
    if (setupKeys != json.end()) {
        if (!setupKeys->is_array())
            throw RatchetStateInvalid(QStringLiteral("ratchet state: setup_ephemeral_keys is not a list"));
        for (const Json& item : *setupKeys) {
            const std::optional<QByteArray> key = item.is_string() ? fromBase64(QStringView(item.get<QString>())) : std::nullopt;
            // One bad entry refuses the whole state; skipping it would make wasSetUpFrom forget a
            // setup that had taken place.
            if (!key) throw RatchetStateInvalid(QStringLiteral("ratchet state: setup_ephemeral_keys holds a value that is not a key"));
            state.setupEphemeralKeys.append(*key);
        }
    }
    return state;
}

}  // namespace ostrel
