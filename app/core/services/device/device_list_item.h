#pragma once

#include "app/framework/json/json_fwd.h"

#include <QString>
#include <optional>

namespace ostrel {

/// One of the account's devices as the service lists them.
struct DeviceListItem {
    QString deviceId;
    /// "unknown" when the service gives none.
    QString platform = QStringLiteral("unknown");
    /// Milliseconds since the epoch; absent when missing, empty or unreadable.
    std::optional<qint64> registeredAtMs;
    std::optional<qint64> lastSeenAtMs;
    bool isCurrent = false;
    bool e2eeRegistered = false;
    std::optional<QString> ikFingerprint;

    /// Throws FormatException when "device_id" is not a string, or a field has the wrong type:
    /// "platform", "app_version" and "e2ee"."ik_fingerprint" strings, "is_current" and
    /// "e2ee"."registered" booleans, "e2ee" an object (each may be absent).
    static DeviceListItem fromJson(const Json& json);
    /// A non-empty ISO 8601 text as milliseconds since the epoch; absent for anything else.
    static std::optional<qint64> parseTime(const Json* value);

    friend bool operator==(const DeviceListItem&, const DeviceListItem&) = default;
};

/// The name shown for a platform id: "android" → "Android", "ios" → "iOS", "macos" → "macOS",
/// "windows" → "Windows", "linux" → "Linux"; any other id as it is.
QString devicePlatformLabel(const QString& platform);

}  // namespace ostrel
