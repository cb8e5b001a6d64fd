#include "app/core/services/prefs/shared_preferences_dismissal_prefs.h"

#include "app/core/services/prefs/prefs_debug_line.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel {

namespace {

const QString kAnnouncementTag = QStringLiteral("ann_prefs");
const QString kPluginUpdateTag = QStringLiteral("plugin_update_prefs");

/// The stored JSON text under `key`: nullopt when there is none (or it is empty), which is not a
/// failure. Throws when the key holds something else or the text is no JSON.
std::optional<Json> storedJson(const Preferences& preferences, const QString& key) {
    if (!preferences.contains(key)) return std::nullopt;
    const auto text = preferences.getString(key);
    if (!text) throw AppException(QStringLiteral("the stored value is not a string"));
    if (text->isEmpty()) return std::nullopt;
    auto json = parseJson(text->toUtf8());
    if (!json) throw AppException(QStringLiteral("the stored value is not JSON"));
    return json;
}

qint64 integerPart(const Json& value) {
    if (value.is_null()) return 0;
    if (value.is_number_integer()) return value.get<qint64>();
    if (value.is_number_unsigned())
        return qint64(std::min<quint64>(value.get<quint64>(), std::numeric_limits<qint64>::max()));
    // Clamped first: converting a double outside the integer range is undefined.
    const double limit = 9.0e18;
    return qint64(std::clamp(std::trunc(value.get<double>()), -limit, limit));
}

QHash<QString, qint64> loadRevisions(const Preferences& preferences, const QString& userId) {
    try {
        const auto json = storedJson(preferences, SharedPreferencesGroupAnnouncementPrefs::keyPrefix + userId);
        if (!json || !json->is_object()) return {};
        QHash<QString, qint64> revisions;
        for (auto it = json->begin(); it != json->end(); ++it) {
            if (!it->is_number() && !it->is_null())
                throw AppException(
                    QStringLiteral("revision of \"%1\" is not a number").arg(QString::fromStdString(it.key())));
            revisions.insert(QString::fromStdString(it.key()), integerPart(*it));
        }
        return revisions;
    } catch (...) {
        printPrefsFailure(kAnnouncementTag, QStringLiteral("load"), userId, std::current_exception());
        return {};
    }
}

QHash<QString, QString> loadVersions(const Preferences& preferences, const QString& userId) {
    try {
        const auto json = storedJson(preferences, SharedPreferencesAgentPluginUpdatePrefs::keyPrefix + userId);
        if (!json || !json->is_object()) return {};
        QHash<QString, QString> versions;
        for (auto it = json->begin(); it != json->end(); ++it) {
            if (it->is_string()) versions.insert(QString::fromStdString(it.key()), it->get<QString>());
        }
        return versions;
    } catch (...) {
        printPrefsFailure(kPluginUpdateTag, QStringLiteral("load"), userId, std::current_exception());
        return {};
    }
}

template <typename Map>
void writeMap(Preferences& preferences, const QString& key, const Map& map, const QString& tag, const QString& userId) {
    try {
        Json object = Json::object();
        for (auto it = map.begin(); it != map.end(); ++it) object[it.key().toStdString()] = it.value();
        preferences.setString(key, dumpJsonString(object));
    } catch (...) {
        printPrefsFailure(tag, QStringLiteral("save"), userId, std::current_exception());
    }
}

QCoro::Task<QHash<QString, qint64>> loadRevisionsTask(std::shared_ptr<Preferences> preferences, QString userId) {
    co_return loadRevisions(*preferences, userId);
}

QCoro::Task<void> setRevisionTask(std::shared_ptr<Preferences> preferences, QString userId, QString groupId,
                                  qint64 revision) {
    QHash<QString, qint64> revisions = loadRevisions(*preferences, userId);
    revisions.insert(groupId, revision);
    writeMap(*preferences, SharedPreferencesGroupAnnouncementPrefs::keyPrefix + userId, revisions, kAnnouncementTag,
             userId);
    co_return;
}

QCoro::Task<QHash<QString, QString>> loadVersionsTask(std::shared_ptr<Preferences> preferences, QString userId) {
    co_return loadVersions(*preferences, userId);
}

QCoro::Task<void> setVersionTask(std::shared_ptr<Preferences> preferences, QString userId, QString agentId,
                                 QString version) {
    QHash<QString, QString> versions = loadVersions(*preferences, userId);
    versions.insert(agentId, version);
    writeMap(*preferences, SharedPreferencesAgentPluginUpdatePrefs::keyPrefix + userId, versions, kPluginUpdateTag,
             userId);
    co_return;
}

}  // namespace

SharedPreferencesGroupAnnouncementPrefs::SharedPreferencesGroupAnnouncementPrefs(
    std::shared_ptr<Preferences> preferences)
    : m_preferences(std::move(preferences)) {}

QCoro::Task<QHash<QString, qint64>> SharedPreferencesGroupAnnouncementPrefs::loadDismissed(const QString& userId) {
    return loadRevisionsTask(m_preferences, userId);
}

QCoro::Task<void> SharedPreferencesGroupAnnouncementPrefs::setDismissed(const QString& userId, const QString& groupId,
                                                                        qint64 revision) {
    return setRevisionTask(m_preferences, userId, groupId, revision);
}

SharedPreferencesAgentPluginUpdatePrefs::SharedPreferencesAgentPluginUpdatePrefs(
    std::shared_ptr<Preferences> preferences)
    : m_preferences(std::move(preferences)) {}

QCoro::Task<QHash<QString, QString>> SharedPreferencesAgentPluginUpdatePrefs::load(const QString& userId) {
    return loadVersionsTask(m_preferences, userId);
}

QCoro::Task<void> SharedPreferencesAgentPluginUpdatePrefs::setDismissed(const QString& userId, const QString& agentId,
                                                                        const QString& version) {
    return setVersionTask(m_preferences, userId, agentId, version);
}

}  // namespace ostrel
