/*
 * Keeps the public keys that devices publish for encrypted chats and hands them out to those who
 * want to write to them. A device first publishes its identity and signed prekey, may add one-time
 * prekeys later, and can ask how many are left. Fetching a user's bundles uses up one one-time key
 * per device, so that read changes the store. Field checks throw HttpError before any write
 * begins, and keys are stored as the Base64 text that was sent. A separate per-user switch is
 * stored and read back here; the key routes do not consult it.
 */
#include "service/routes/key_routes.h"

#include "app/framework/json/json.h"
#include "service/http/router.h"
#include "service/service.h"
#include "service/realtime/realtime_hub.h"
#include "service/store/service_store.h"

#include <QUuid>

namespace ostrel::service {

namespace {

// Lengths in bytes after decoding, as X25519 and Ed25519 public keys and Ed25519 signatures have
// them. In padded Base64 they are 44 and 88 characters long.
constexpr int kKeyLength = 32;
constexpr int kSignatureLength = 64;

// Only builds the error; the callers throw it. The text names the field, as in
// "signed_prekey.signature is invalid".
HttpError invalidKeyField(const QString& what) { return HttpError(badRequest(what + QStringLiteral(" is invalid"))); }

/// The Base64 text of `key` in `object` when it decodes to exactly `length` bytes.
QString base64Field(const Json& object, const char* key, int length, const QString& where) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) throw invalidKeyField(where + QLatin1Char('.') + QLatin1String(key));
    const QString text = it->get<QString>();
    // Strict decoding refuses stray characters instead of skipping them. A character outside
    // Latin-1 becomes a question mark here, which is not in the Base64 alphabet, so it is refused
    // as well.
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Decoding only serves the check; the original text is returned and stored.
    if (!decoded || decoded.decoded.size() != length) throw invalidKeyField(where + QLatin1Char('.') + QLatin1String(key));
    return text;
}

qint64 integerField(const Json& object, const char* key, const QString& where) {
    const auto it = object.find(key);
    // A number written as 3.0 or as the text "3" is refused; only a JSON integer passes.
    if (it == object.end() || !it->is_number_integer()) throw invalidKeyField(where + QLatin1Char('.') + QLatin1String(key));
    return it->get<qint64>();
}

// Returns a reference into the given object, so the result is valid only as long as the request
// body is.
const Json& objectField(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_object()) throw invalidKeyField(QLatin1String(key));
    return *it;
}

// A parsed one-time prekey: the id comes from the device, and the key is still Base64 text.
struct OnetimeKey {
    qint64 id;
    QString publicKey;
};

// One bad entry refuses the whole list. Both callers parse before they open their transaction, so
// no part of such a list is stored.
QList<OnetimeKey> onetimeKeys(const Json& body) {
    QList<OnetimeKey> keys;
    const auto it = body.find("onetime_prekeys");
    // The list is optional: missing or null means no new one-time keys, which is not an error.
    if (it == body.end() || it->is_null()) return keys;
    if (!it->is_array()) throw invalidKeyField(QStringLiteral("onetime_prekeys"));
    for (const Json& entry : *it) {
        if (!entry.is_object()) throw invalidKeyField(QStringLiteral("onetime_prekeys"));
        keys.append({integerField(entry, "key_id", QStringLiteral("onetime_prekeys")),
                     base64Field(entry, "public_key", kKeyLength, QStringLiteral("onetime_prekeys"))});
    }
    return keys;
}

/// The device the request speaks for; keys are always published for one device.
QString requestDevice(const ServiceRequest& request) {
    if (request.auth->deviceId.isEmpty()) throw HttpError(badRequest(QStringLiteral("X-Device-Id is required")));
    return request.auth->deviceId;
}

// Both callers run this inside a transaction, so a batch is stored as one unit. A key that
// conflicts with a stored row replaces it, so a device can repeat an upload.
void insertOnetimeKeys(Service& service, const QString& userId, const QString& deviceId, const QList<OnetimeKey>& keys) {
    for (const OnetimeKey& key : keys) {
        service.store().exec(QStringLiteral("INSERT OR REPLACE INTO onetime_prekeys (user_id, device_id, key_id, public_key)"
                                            " VALUES (?, ?, ?, ?)"),
                             {userId, deviceId, key.id, key.publicKey});
    }
}

qint64 onetimeCount(Service& service, const QString& userId, const QString& deviceId) {
    const auto rows = service.store().query(
        QStringLiteral("SELECT COUNT(*) AS c FROM onetime_prekeys WHERE user_id = ? AND device_id = ?"), {userId, deviceId});
    return rows.isEmpty() ? 0 : rows.first().value(QStringLiteral("c")).toLongLong();
}

/// Tells the people who write to `userId` encrypted (its direct-chat peers, and the user's own
/// devices, which encrypt for their siblings) that its devices' keys changed, so that they fetch
/// its bundles again before the next send instead of leaving a newly published device out.
void announceKeys(Service& service, const QString& userId) {
    // Goes from the user's own memberships to the direct conversations and from there to all their
    // members. The user is a member too and so appears in the result.
    const auto rows = service.store().query(
        QStringLiteral("SELECT DISTINCT other.user_id FROM conversation_members mine"
                       " JOIN conversations c ON c.id = mine.conversation_id AND c.type = 'direct'"
                       " JOIN conversation_members other ON other.conversation_id = mine.conversation_id"
                       " WHERE mine.user_id = ? ORDER BY other.user_id"),
        {userId});
    // Starts with the user, so that their own devices are told even when there is no direct chat.
    // If A chats with B and C, the query gives A, B and C, and the test below keeps A from being
    // listed twice.
    QStringList readers{userId};
    for (const auto& row : rows) {
        const QString id = row.value(QStringLiteral("user_id")).toString();
        if (!readers.contains(id)) readers.append(id);
    }
    const Json signal{{"type", "user.keys_updated"},
                      {"entity_id", userId},
                      {"event_id", QUuid::createUuid().toString(QUuid::WithoutBraces)}};
    service.realtime().enqueueForAccounts(readers, QStringLiteral("notify.signal"), signal);
}

// Reads and checks every field before the transaction, so a bad signature or one-time key leaves
// the device's former keys untouched.
HttpReply publishKeys(Service& service, const ServiceRequest& request) {
    if (!request.json.is_object()) return badRequest(QStringLiteral("a JSON object is required"));
    const QString deviceId = requestDevice(request);
    const QString userId = request.auth->userId;
    const Json& identity = objectField(request.json, "identity_key");
    const Json& signedPrekey = objectField(request.json, "signed_prekey");
    const QString identityKey = base64Field(identity, "public_key", kKeyLength, QStringLiteral("identity_key"));
    const QString signingKey = base64Field(identity, "ed25519_public_key", kKeyLength, QStringLiteral("identity_key"));
    const qint64 spkId = integerField(signedPrekey, "key_id", QStringLiteral("signed_prekey"));
    const QString spk = base64Field(signedPrekey, "public_key", kKeyLength, QStringLiteral("signed_prekey"));
    const QString signature = base64Field(signedPrekey, "signature", kSignatureLength, QStringLiteral("signed_prekey"));
    const QList<OnetimeKey> onetime = onetimeKeys(request.json);
    const qint64 now = service.clock().nowMs();
    // The identity, the signed prekey and the one-time keys change together, so a bundle is not
    // built from a mix of old and new.
    service.store().transaction([&] {
        // Prekeys made under a replaced identity cannot open sessions with the new one.
        const auto previous = service.store().query(
            QStringLiteral("SELECT identity_key FROM device_keys WHERE user_id = ? AND device_id = ?"), {userId, deviceId});
        // On a first publication there is nothing to compare. With an unchanged identity the
        // unused one-time keys stay and the new ones join them; with another identity they are all
        // dropped.
        if (!previous.isEmpty() && previous.first().value(QStringLiteral("identity_key")).toString() != identityKey)
            service.store().exec(QStringLiteral("DELETE FROM onetime_prekeys WHERE user_id = ? AND device_id = ?"),
                                 {userId, deviceId});
        // A device has one current row: publishing again overwrites the identity and signed prekey
        // instead of adding a second set.
        service.store().exec(
            QStringLiteral("INSERT INTO device_keys (user_id, device_id, identity_key, ed25519_public_key,"
                           " signed_prekey_id, signed_prekey, signed_prekey_signature, updated_at)"
                           " VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (user_id, device_id) DO UPDATE SET"
                           " identity_key = excluded.identity_key, ed25519_public_key = excluded.ed25519_public_key,"
                           " signed_prekey_id = excluded.signed_prekey_id, signed_prekey = excluded.signed_prekey,"
                           " signed_prekey_signature = excluded.signed_prekey_signature, updated_at = excluded.updated_at"),
            {userId, deviceId, identityKey, signingKey, spkId, spk, signature, now});
        // Must follow the deletion above, or the keys that came with a new identity would be
        // removed along with the old ones.
        insertOnetimeKeys(service, userId, deviceId, onetime);
    });
    // Runs after the transaction, because a reader may fetch the bundles as soon as the signal
    // arrives and should then find the new keys.
    announceKeys(service, userId);
    // The count is read from the store, so it includes unused keys from earlier uploads and not
    // just those in this request.
    return okReply(Json{{"device_id", deviceId}, {"onetime_prekey_count", onetimeCount(service, userId, deviceId)}});
}

// Adds to the device's stock without touching its identity or signed prekey, so nobody is
// signalled. A body without the list stores nothing and simply returns the present count.
HttpReply uploadOnetime(Service& service, const ServiceRequest& request) {
    if (!request.json.is_object()) return badRequest(QStringLiteral("a JSON object is required"));
    const QString deviceId = requestDevice(request);
    const QList<OnetimeKey> onetime = onetimeKeys(request.json);
    service.store().transaction([&] { insertOnetimeKeys(service, request.auth->userId, deviceId, onetime); });
    return okReply(Json{{"count", onetimeCount(service, request.auth->userId, deviceId)}});
}

// Counts for the calling device only; a request without a device id is refused here too.
HttpReply countOnetime(Service& service, const ServiceRequest& request) {
    return okReply(Json{{"count", onetimeCount(service, request.auth->userId, requestDevice(request))}});
}

// Not a plain read: each call takes a one-time key from every listed device that has one, and this
// holds for the user's own bundles too.
HttpReply bundles(Service& service, const ServiceRequest& request) {
    const QString userId = request.param(QStringLiteral("id"));
    Json devices = Json::array();
    // Picking a one-time key and deleting it belong in one transaction, since a key must not be
    // handed to two callers.
    service.store().transaction([&] {
        // Only devices still registered: a removed device must not be encrypted for.
        const auto rows = service.store().query(
            QStringLiteral("SELECT k.device_id, k.identity_key, k.ed25519_public_key, k.signed_prekey_id,"
                           " k.signed_prekey, k.signed_prekey_signature FROM device_keys k JOIN devices d"
                           " ON d.user_id = k.user_id AND d.device_id = k.device_id WHERE k.user_id = ?"
                           " ORDER BY k.device_id"),
            {userId});
        for (const QVariantMap& row : rows) {
            const QString deviceId = row.value(QStringLiteral("device_id")).toString();
            Json device{{"device_id", deviceId},
                        {"identity_key",
                         {{"algorithm", "ed25519+x25519"},
                          {"public_key", row.value(QStringLiteral("identity_key")).toString()},
                          {"ed25519_public_key", row.value(QStringLiteral("ed25519_public_key")).toString()}}},
                        {"signed_prekey",
                         {{"key_id", row.value(QStringLiteral("signed_prekey_id")).toLongLong()},
                          {"algorithm", "x25519"},
                          {"public_key", row.value(QStringLiteral("signed_prekey")).toString()},
                          {"signature", row.value(QStringLiteral("signed_prekey_signature")).toString()}}}};
            // The lowest id goes first. With ids 3, 4 and 7 in stock, this call hands out 3 and
            // the next one 4.
            const auto onetime = service.store().query(
                QStringLiteral("SELECT key_id, public_key FROM onetime_prekeys WHERE user_id = ? AND device_id = ?"
                               " ORDER BY key_id LIMIT 1"),
                {userId, deviceId});
            // When the stock is empty the field is left out rather than sent as null. The device
            // is still listed, with its identity and signed prekey.
            if (!onetime.isEmpty()) {
                const qint64 keyId = onetime.first().value(QStringLiteral("key_id")).toLongLong();
                device["onetime_prekey"] = Json{{"key_id", keyId},
                                                {"algorithm", "x25519"},
                                                {"public_key", onetime.first().value(QStringLiteral("public_key")).toString()}};
                // Deleted as soon as it is handed out, whether or not the caller goes on to use
                // it.
                service.store().exec(
                    QStringLiteral("DELETE FROM onetime_prekeys WHERE user_id = ? AND device_id = ? AND key_id = ?"),
                    {userId, deviceId, keyId});
            }
            devices.push_back(std::move(device));
        }
    });
    // A user without published keys, or an unknown id, gives an empty device list and not an
    // error.
    return okReply(Json{{"user_id", userId}, {"devices", devices}});
}

HttpReply readSwitch(Service& service, const ServiceRequest& request) {
    const auto rows = service.store().query(QStringLiteral("SELECT enabled FROM user_e2ee WHERE user_id = ?"),
                                            {request.auth->userId});
    // A user who never set the switch has no row, which reads as off.
    return okReply(Json{{"enabled", !rows.isEmpty() && rows.first().value(QStringLiteral("enabled")).toLongLong() != 0}});
}

HttpReply writeSwitch(Service& service, const ServiceRequest& request) {
    // The iterator is only looked at after the object test below has passed. Numbers, text and
    // null are refused, so 1 does not count as true.
    const auto it = request.json.is_object() ? request.json.find("enabled") : request.json.end();
    if (!request.json.is_object() || it == request.json.end() || !it->is_boolean())
        return badRequest(QStringLiteral("enabled must be a boolean"));
    const bool enabled = it->get<bool>();
    // One row per user, stored as 1 or 0; readSwitch takes any value other than 0 as on.
    service.store().exec(QStringLiteral("INSERT INTO user_e2ee (user_id, enabled) VALUES (?, ?)"
                                        " ON CONFLICT (user_id) DO UPDATE SET enabled = excluded.enabled"),
                         {request.auth->userId, enabled ? 1 : 0});
    return okReply(Json{{"enabled", enabled}});
}

}  // namespace

void registerKeyRoutes(Service& service) {
    using M = Router::Method;
    Router& router = service.router();
    Service* s = &service;
    // All the handlers read request.auth without testing it, so each route must require a
    // signed-in user.
    const RouteOptions signedIn{.access = Access::user};
    router.add(M::Put, QStringLiteral("/v1/devices/me/keys"), [s](const ServiceRequest& r) { return publishKeys(*s, r); },
               signedIn);
    router.add(
        M::Post, QStringLiteral("/v1/devices/me/keys/onetime"), [s](const ServiceRequest& r) { return uploadOnetime(*s, r); },
        signedIn);
    router.add(
        M::Get, QStringLiteral("/v1/devices/me/keys/onetime/count"),
        [s](const ServiceRequest& r) { return countOnetime(*s, r); }, signedIn);
    // The id may be any user's, not just the caller's, since a sender needs the keys of the people
    // it writes to.
    router.add(
        M::Get, QStringLiteral("/v1/users/{id}/keys/bundle"), [s](const ServiceRequest& r) { return bundles(*s, r); },
        signedIn);
    router.add(M::Get, QStringLiteral("/v1/users/me/e2ee"), [s](const ServiceRequest& r) { return readSwitch(*s, r); },
               signedIn);
    router.add(M::Put, QStringLiteral("/v1/users/me/e2ee"), [s](const ServiceRequest& r) { return writeSwitch(*s, r); },
               signedIn);
}

}  // namespace ostrel::service
