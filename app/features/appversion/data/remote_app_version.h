#pragma once

// What the service says about the newest build for one platform.
#include "app/core/models/json_value.h"

#include <QString>
#include <QtGlobal>

namespace ostrel {

struct RemoteAppVersion {
    QString versionName;
    qint64 versionCode = 0;
    qint64 minVersionCode = 0;
    QString downloadUrl;
    QString description;
    /// Language tag to text; an empty object when the service sent none.
    JsonValue descriptionI18n = JsonValue::object();

    /// Missing or null fields take their empty values; a field of another JSON type than its own
    /// (a "version_code" sent as a string) throws AppException.
    static RemoteAppVersion fromJson(const Json& json);
    /// The localized description for `languageTag`, else `description`.
    QString descriptionFor(const QString& languageTag) const;
};

}  // namespace ostrel
