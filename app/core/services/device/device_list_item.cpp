/*
 * Reads one device entry of the service's JSON answer, failing the whole record on a wrongly typed
 * field but only dropping a time it cannot use, and maps platform ids to display names.
 */
#include "app/core/services/device/device_list_item.h"

#include "app/core/models/json_fields.h"
#include "app/core/utils/date_time_text.h"

namespace ostrel {

using namespace jsonfields;

namespace {
constexpr std::string_view kRecord = "device";
}

// Takes a pointer so that null is accepted. A time sent as a number is dropped here without an
// exception.
std::optional<qint64> DeviceListItem::parseTime(const Json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    const QString text = value->get<QString>();
    if (text.isEmpty()) return std::nullopt;
    return parseDateTimeMs(text);
}

DeviceListItem DeviceListItem::fromJson(const Json& json) {
    requireObject(json, kRecord);
    DeviceListItem item;
    item.deviceId = requireString(json, "device_id", kRecord);
    item.platform = optString(json, "platform", kRecord).value_or(QStringLiteral("unknown"));
    // The value is not kept; the call checks its type, so a numeric version fails the record.
    optString(json, "app_version", kRecord);
    item.registeredAtMs = parseTime(present(json, "registered_at"));
    item.lastSeenAtMs = parseTime(present(json, "last_seen_at"));
    item.isCurrent = optBool(json, "is_current", kRecord).value_or(false);
    if (const Json* e2ee = optObject(json, "e2ee", kRecord)) {
        item.e2eeRegistered = optBool(*e2ee, "registered", kRecord).value_or(false);
        item.ikFingerprint = optString(*e2ee, "ik_fingerprint", kRecord);
    }
    return item;
}

// Case matters: "ios" gives "iOS", while "IOS" or "unknown" comes back unchanged.
QString devicePlatformLabel(const QString& platform) {
    if (platform == QLatin1String("android")) return QStringLiteral("Android");
    if (platform == QLatin1String("ios")) return QStringLiteral("iOS");
    if (platform == QLatin1String("macos")) return QStringLiteral("macOS");
    if (platform == QLatin1String("windows")) return QStringLiteral("Windows");
    if (platform == QLatin1String("linux")) return QStringLiteral("Linux");
    return platform;
}

}  // namespace ostrel
