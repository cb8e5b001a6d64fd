/*
 * Lets a signed-in user register, list and remove their own devices. Each handler takes the user
 * id from the session in request.auth, not from the body or path, and puts it in its SQL, so one
 * user's calls do not reach another user's rows. Registration validates the body, writes the row
 * and then tells the realtime hub; removal deletes the row and then revokes that device's
 * sessions. Listing joins the devices with their published keys to report the encryption state.
 * The handlers dereference request.auth unchecked, so their routes have to stay registered with
 * Access::user.
 */
#include "service/routes/device_routes.h"

#include "app/core/crypto/identity_key.h"
#include "app/framework/json/json.h"
#include "service/accounts/account_store.h"
#include "service/http/router.h"
#include "service/http/wire_id.h"
#include "service/realtime/realtime_hub.h"
#include "service/service.h"
#include "service/store/service_store.h"

#include <QDateTime>

namespace ostrel::service {

namespace {

// Counted in UTF-8 bytes, not characters: 256 ASCII letters fit, but 86 three-byte characters take
// 258 bytes and are refused.
constexpr qsizetype kMaxFieldLength = 256;

// Takes milliseconds since the epoch and formats them in UTC, keeping the milliseconds: 0 gives
// 1970-01-01T00:00:00.000Z.
QString isoTime(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

/// A string field no longer than the limit; absent when missing or null; 400 for anything else.
std::optional<QString> optionalText(const Json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) return std::nullopt;
    // The type test has to come first, because get_ref throws a JSON type error on a value that is
    // not a string.
    if (!it->is_string() || it->get_ref<const std::string&>().size() > size_t(kMaxFieldLength))
        throw HttpError(badRequest(QStringLiteral("%1 must be a short text").arg(QLatin1String(key))));
    return it->get<QString>();
}

// Inserts or updates the caller's device. The checks all run before the write, except the two
// optional fields, which may still throw a 400 just ahead of it, so a refused request changes
// nothing.
HttpReply registerDevice(Service& service, const ServiceRequest& request) {
    if (!request.json.is_object()) return badRequest(QStringLiteral("a JSON object is required"));
    const auto deviceId = optionalText(request.json, "device_id");
    const auto platform = optionalText(request.json, "platform");
    // An empty string counts as present for optionalText, so emptiness is tested separately here.
    if (!deviceId || deviceId->isEmpty() || !platform || platform->isEmpty())
        return badRequest(QStringLiteral("device_id and platform are required"));
    if (!isWireId(*deviceId)) return badRequest(QStringLiteral("device_id is invalid"));
    // A session registers the device it acts for, never another one.
    if (!request.auth->deviceId.isEmpty() && *deviceId != request.auth->deviceId)
        return errorReply(403, QStringLiteral("device_id is not the device of this session"));
    const auto appVersion = optionalText(request.json, "app_version");
    const auto pushToken = optionalText(request.json, "push_token");
    const qint64 now = service.clock().nowMs();
    // One statement covers first and repeated registration. registered_at is missing from the
    // update list, so a device registered at 1000 and again at 5000 keeps 1000 and gets
    // last_seen_at 5000. An omitted app_version or push_token is bound as NULL and overwrites the
    // stored value, so a client has to send both each time to keep them.
    service.store().exec(
        QStringLiteral("INSERT INTO devices (user_id, device_id, platform, app_version, push_token, registered_at,"
                       " last_seen_at) VALUES (?, ?, ?, ?, ?, ?, ?)"
                       " ON CONFLICT (user_id, device_id) DO UPDATE SET platform = excluded.platform,"
                       " app_version = excluded.app_version, push_token = excluded.push_token,"
                       " last_seen_at = excluded.last_seen_at"),
        {request.auth->userId, *deviceId, *platform, appVersion ? QVariant(*appVersion) : QVariant(),
         pushToken ? QVariant(*pushToken) : QVariant(), now, now});
    service.realtime().admitDevice(request.auth->userId, *deviceId);
    return okReply(Json{{"device_id", *deviceId}});
}

/// "registered" once the device published its keys, with the fingerprint of the identity it
/// published: a device compares it with its own to tell whether its keys are here.
Json e2eeOf(const QVariantMap& row) {
    const QString identity = row.value(QStringLiteral("identity_key")).toString();
    const QString signer = row.value(QStringLiteral("ed25519_public_key")).toString();
    // A device without published keys has NULL key columns from the left join, which read as empty
    // strings and end here.
    if (identity.isEmpty()) return Json{{"registered", false}};
    const QByteArray x25519 = QByteArray::fromBase64(identity.toLatin1());
    const QByteArray ed25519 = QByteArray::fromBase64(signer.toLatin1());
    return Json{{"registered", true}, {"ik_fingerprint", identityFingerprint(x25519, ed25519)}};
}

HttpReply listDevices(Service& service, const ServiceRequest& request) {
    // The left join keeps devices that have no row in device_keys. The device_id tie-break gives
    // devices last seen in the same millisecond a stable order.
    const auto rows = service.store().query(
        QStringLiteral("SELECT d.device_id, d.platform, d.app_version, d.registered_at, d.last_seen_at,"
                       " k.identity_key, k.ed25519_public_key FROM devices d LEFT JOIN device_keys k"
                       " ON k.user_id = d.user_id AND k.device_id = d.device_id"
                       " WHERE d.user_id = ? ORDER BY d.last_seen_at DESC, d.device_id"),
        {request.auth->userId});
    Json devices = Json::array();
    for (const QVariantMap& row : rows) {
        const QString deviceId = row.value(QStringLiteral("device_id")).toString();
        Json device{{"device_id", deviceId},
                    {"platform", row.value(QStringLiteral("platform")).toString()},
                    {"registered_at", isoTime(row.value(QStringLiteral("registered_at")).toLongLong())},
                    {"last_seen_at", isoTime(row.value(QStringLiteral("last_seen_at")).toLongLong())},
                    {"is_current", deviceId == request.auth->deviceId},
                    {"e2ee", e2eeOf(row)}};
        // The key is left out of the answer when the column is NULL, rather than sent as null or
        // an empty string.
        const QVariant appVersion = row.value(QStringLiteral("app_version"));
        if (!appVersion.isNull()) device["app_version"] = appVersion.toString();
        devices.push_back(std::move(device));
    }
    return okReply(Json{{"devices", devices}});
}

HttpReply removeDevice(Service& service, const ServiceRequest& request) {
    const QString deviceId = request.param(QStringLiteral("id"));
    const qint64 removed = service.store().exec(QStringLiteral("DELETE FROM devices WHERE user_id = ? AND device_id = ?"),
                                                {request.auth->userId, deviceId});
    // Zero rows also covers an id that belongs to another user, so the answer does not reveal that
    // it exists. The HTTP status stays 200 and the 404 travels as the code in the body; no
    // sessions are revoked on this path.
    if (removed == 0) return errorReply(200, QStringLiteral("device not found"), 404, Json{{"device_id", deviceId}});
    revokeDeviceSessions(service, request.auth->userId, deviceId);
    return okReply();
}

}  // namespace

void registerDeviceRoutes(Service& service) {
    using M = Router::Method;
    Router& router = service.router();
    // The handlers capture this plain pointer and run long after this function returns, so the
    // service has to outlive the router's use of them.
    Service* s = &service;
    const RouteOptions signedIn{.access = Access::user};
    router.add(
        M::Post, QStringLiteral("/v1/devices"), [s](const ServiceRequest& r) { return registerDevice(*s, r); },
        signedIn);
    router.add(
        M::Get, QStringLiteral("/v1/devices/me"), [s](const ServiceRequest& r) { return listDevices(*s, r); },
        signedIn);
    router.add(
        M::Delete, QStringLiteral("/v1/devices/{id}"), [s](const ServiceRequest& r) { return removeDevice(*s, r); },
        signedIn);
}

}  // namespace ostrel::service
