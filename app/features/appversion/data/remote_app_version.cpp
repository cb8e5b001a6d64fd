/*
 * Turns the JSON record of a build into a RemoteAppVersion and picks its description for a
 * language. fromJson() reads the plain members through two strict helpers, which treat a missing
 * or null member as empty or 0 and throw on a wrong type; descriptionFor() works on the texts it
 * stored.
 */
#include "app/features/appversion/data/remote_app_version.h"

#include "app/core/text/localized_text.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json.h"

#include <cmath>

namespace ostrel {

namespace {

QString stringField(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return {};
    if (!it->is_string()) throw AppException(QStringLiteral("app version: \"%1\" is not a string").arg(QLatin1String(key)));
    return QString::fromStdString(it->get<std::string>());
}

qint64 integerField(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return 0;
    if (it->is_number_integer()) return it->get<qint64>();
    if (it->is_number_float()) {
        const double value = it->get<double>();
        // A fraction is dropped; a value no build number can hold is no build number.
        if (!std::isfinite(value) || std::fabs(value) > 9.0e15)
            throw AppException(QStringLiteral("app version: \"%1\" is out of range").arg(QLatin1String(key)));
        // Within 9.0e15 the cast to qint64 cannot overflow; 1042.9 gives 1042 and -3.7 gives -3.
        return qint64(std::trunc(value));
    }
    throw AppException(QStringLiteral("app version: \"%1\" is not a number").arg(QLatin1String(key)));
}

}  // namespace

RemoteAppVersion RemoteAppVersion::fromJson(const Json& json) {
    if (!json.is_object()) throw AppException(QStringLiteral("app version: not an object"));
    RemoteAppVersion version;
    version.versionName = stringField(json, "version_name");
    version.versionCode = integerField(json, "version_code");
    version.minVersionCode = integerField(json, "min_version_code");
    version.downloadUrl = stringField(json, "download_url");
    version.description = stringField(json, "description");
    const auto i18n = json.find("description_i18n");
    // Unlike the members above, a value of another type is ignored here rather than refused, and
    // descriptionI18n stays the empty object, so a bad translation table does not cost the whole
    // record.
    if (i18n != json.end() && i18n->is_object()) version.descriptionI18n = JsonValue(*i18n);
    return version;
}

QString RemoteAppVersion::descriptionFor(const QString& languageTag) const {
    if (const std::optional<QString> localized = resolveLocalizedText(descriptionI18n.get(), languageTag)) return *localized;
    return description;
}

}  // namespace ostrel
