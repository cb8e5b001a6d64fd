#include "app/core/crypto/session_record.h"

#include "app/core/crypto/crypto_errors.h"
#include "app/framework/json/json.h"

namespace ostrel {

namespace {

QByteArray sessionRecordKey(const Json& object, const char* key) {
    const std::optional<QString> text = jsonOptString(object, key);
    const std::optional<QByteArray> bytes = text ? fromBase64(QStringView(*text)) : std::nullopt;
    if (!bytes)
        throw RatchetStateInvalid(QStringLiteral("session record: peer_identity.%1 is not a key").arg(QString::fromLatin1(key)));
    return *bytes;
}

}  // namespace

void SessionRecord::replaceCurrent(RatchetState next) {
    QList<QByteArray> setupKeys = std::exchange(current.setupEphemeralKeys, {});
    setupKeys.append(next.setupEphemeralKeys);
    next.setupEphemeralKeys = std::move(setupKeys);
    archived.prepend(std::exchange(current, std::move(next)));
    while (archived.size() > maxArchivedStates) archived.removeLast();
}

void SessionRecord::promote(qsizetype index) {
    RatchetState promoted = archived.takeAt(index);
    promoted.setupEphemeralKeys = std::exchange(current.setupEphemeralKeys, {});
    archived.prepend(std::exchange(current, std::move(promoted)));
}

QByteArray SessionRecord::peerIdentityKey(QByteArrayView ourIdentityKey) const {
    if (peerIdentity) return peerIdentity->x25519;
    const QByteArray& ad = current.ad;
    if (ad.size() != 2 * X25519::keyLength) return {};
    const QByteArray first = ad.first(X25519::keyLength);
    return first == ourIdentityKey ? ad.sliced(X25519::keyLength) : first;
}

QByteArray SessionRecord::serialize() const {
    Json json = current.toJson();
    if (!archived.isEmpty()) {
        Json states = Json::array();
        for (const RatchetState& state : archived) states.push_back(state.toJson());
        json["archived_states"] = std::move(states);
    }
    if (peerIdentity) {
        Json identity{{"x25519", toBase64(peerIdentity->x25519)}};
        if (!peerIdentity->ed25519.isEmpty()) identity["ed25519"] = toBase64(peerIdentity->ed25519);
        json["peer_identity"] = std::move(identity);
    }
    return dumpJson(json);
}

SessionRecord SessionRecord::deserialize(QByteArrayView bytes) {
    const std::optional<Json> parsed = parseJsonObject(bytes);
    if (!parsed) throw RatchetStateInvalid(QStringLiteral("ratchet state is not a JSON object"));
    SessionRecord record;
    record.current = RatchetState::fromJson(*parsed);
    if (const auto states = parsed->find("archived_states"); states != parsed->end()) {
        if (!states->is_array()) throw RatchetStateInvalid(QStringLiteral("session record: archived_states is not a list"));
        for (const Json& state : *states) record.archived.append(RatchetState::fromJson(state));
    }
    if (const auto identity = parsed->find("peer_identity"); identity != parsed->end()) {
        if (!identity->is_object()) throw RatchetStateInvalid(QStringLiteral("session record: peer_identity is not an object"));
        PeerIdentity pinned;
        pinned.x25519 = sessionRecordKey(*identity, "x25519");
        if (identity->contains("ed25519")) pinned.ed25519 = sessionRecordKey(*identity, "ed25519");
        record.peerIdentity = std::move(pinned);
    }
    return record;
}

}  // namespace ostrel
