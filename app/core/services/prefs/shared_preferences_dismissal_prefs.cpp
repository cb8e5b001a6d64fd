/*
 * Keeps two kinds of per-user dismissal maps in the preferences, each map as the text of one JSON
 * object. What differs between the kinds (key prefix, log tag and how a member is read) sits in a
 * DismissalMap, and the templates loadMap, writeMap, loadTask and setTask do the work for both.
 * The public methods pick the kind and start the task. Exceptions end in loadMap and writeMap,
 * where they are printed, so a failed load looks like an empty map to the caller.
 */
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

/// The stored JSON text under `key`: nullopt when there is none (or it is empty), which is not a
/// failure. Throws when the key holds something else or the text is no JSON.
std::optional<Json> storedJson(const Preferences& preferences, const QString& key) {
    // Asked first so that a missing key ends quietly; past this point, no string from getString
    // means a value of another type and counts as a failure.
    if (!preferences.contains(key)) return std::nullopt;
    const auto text = preferences.getString(key);
    if (!text) throw AppException(QStringLiteral("the stored value is not a string"));
    if (text->isEmpty()) return std::nullopt;
    auto json = parseJson(text->toUtf8());
    if (!json) throw AppException(QStringLiteral("the stored value is not JSON"));
    return json;
}

// Expects a number or null, which readRevision has checked before calling.
qint64 integerPart(const Json& value) {
    if (value.is_null()) return 0;
    if (value.is_number_integer()) return value.get<qint64>();
    if (value.is_number_unsigned())
        return qint64(std::min<quint64>(value.get<quint64>(), std::numeric_limits<qint64>::max()));
    // Clamped first: converting a double outside the integer range is undefined.
    const double limit = 9.0e18;
    // The fraction is cut towards zero: 7.9 gives 7 and -7.9 gives -7. A value such as 1e300
    // becomes 9.0e18, which still fits below the qint64 maximum of about 9.22e18.
    return qint64(std::clamp(std::trunc(value.get<double>()), -limit, limit));
}

/// One per-user map of dismissals kept as a JSON object under `keyPrefix` + user id.
template <typename Value>
struct DismissalMap {
    // A reference to the class's static prefix, which lives as long as the program, so the entry
    // holds no copy.
    const QString& keyPrefix;
    /// The tag failures are printed under.
    QString tag;
    /// Adds one stored member to the map being loaded, or throws to fail the whole load.
    void (*readMember)(QHash<QString, Value>& map, const QString& key, const Json& value);
};

void readRevision(QHash<QString, qint64>& revisions, const QString& key, const Json& value) {
    // The throw ends in loadMap, which then also drops the members read before this one.
    if (!value.is_number() && !value.is_null())
        throw AppException(QStringLiteral("revision of \"%1\" is not a number").arg(key));
    revisions.insert(key, integerPart(value));
}

void readVersion(QHash<QString, QString>& versions, const QString& key, const Json& value) {
    // Unlike readRevision this skips an unfit member without throwing, so the other versions still
    // load.
    if (value.is_string()) versions.insert(key, value.get<QString>());
}

const DismissalMap<qint64>& announcementRevisions() {
    // Static because the tasks keep a plain pointer to this entry, which has to stay valid for as
    // long as they run.
    static const DismissalMap<qint64> map{SharedPreferencesGroupAnnouncementPrefs::keyPrefix,
                                          QStringLiteral("ann_prefs"), &readRevision};
    return map;
}

const DismissalMap<QString>& pluginUpdateVersions() {
    static const DismissalMap<QString> map{SharedPreferencesAgentPluginUpdatePrefs::keyPrefix,
                                           QStringLiteral("plugin_update_prefs"), &readVersion};
    return map;
}

template <typename Value>
QHash<QString, Value> loadMap(const Preferences& preferences, const DismissalMap<Value>& kind, const QString& userId) {
    try {
        const auto json = storedJson(preferences, kind.keyPrefix + userId);
        // Valid JSON of another kind, such as a list, gives the empty map here without a printed
        // line; text that does not parse throws in storedJson and is printed.
        if (!json || !json->is_object()) return {};
        QHash<QString, Value> map;
        for (auto it = json->begin(); it != json->end(); ++it) kind.readMember(map, QString::fromStdString(it.key()), *it);
        return map;
    } catch (...) {
        printPrefsFailure(kind.tag, QStringLiteral("load"), userId, std::current_exception());
        return {};
    }
}

// Replaces the whole stored text, so the map passed in must already hold the entries that are to
// stay.
template <typename Value>
void writeMap(Preferences& preferences, const DismissalMap<Value>& kind, const QString& userId,
              const QHash<QString, Value>& map) {
    try {
        Json object = Json::object();
        for (auto it = map.begin(); it != map.end(); ++it) object[it.key().toStdString()] = it.value();
        preferences.setString(kind.keyPrefix + userId, dumpJsonString(object));
    } catch (...) {
        // The failure stops here: the task ends normally, and its caller cannot tell a failed save
        // from a good one.
        printPrefsFailure(kind.tag, QStringLiteral("save"), userId, std::current_exception());
    }
}

template <typename Value>
QCoro::Task<QHash<QString, Value>> loadTask(std::shared_ptr<Preferences> preferences, const DismissalMap<Value>* kind,
                                            QString userId) {
    co_return loadMap(*preferences, *kind, userId);
}

// With {"g1": 3} stored, setting g2 to 5 writes {"g1": 3, "g2": 5}. Nothing is awaited between the
// read and the write, so on one thread two of these tasks cannot mix and lose an entry. Adding a
// co_await in between would end that.
template <typename Value>
QCoro::Task<void> setTask(std::shared_ptr<Preferences> preferences, const DismissalMap<Value>* kind, QString userId,
                          QString id, Value value) {
    QHash<QString, Value> map = loadMap(*preferences, *kind, userId);
    // Overwrites without comparing, so a lower revision would replace a higher one;
    // GroupAnnouncementPrefsNotifier::dismiss makes that check before it calls.
    map.insert(id, value);
    writeMap(*preferences, *kind, userId, map);
    co_return;
}

}  // namespace

SharedPreferencesGroupAnnouncementPrefs::SharedPreferencesGroupAnnouncementPrefs(
    std::shared_ptr<Preferences> preferences)
    : m_preferences(std::move(preferences)) {}

QCoro::Task<QHash<QString, qint64>> SharedPreferencesGroupAnnouncementPrefs::loadDismissed(const QString& userId) {
    // The task template takes the user id by value, so the reference need not outlive this call.
    return loadTask(m_preferences, &announcementRevisions(), userId);
}

QCoro::Task<void> SharedPreferencesGroupAnnouncementPrefs::setDismissed(const QString& userId, const QString& groupId,
                                                                        qint64 revision) {
    return setTask(m_preferences, &announcementRevisions(), userId, groupId, revision);
}

SharedPreferencesAgentPluginUpdatePrefs::SharedPreferencesAgentPluginUpdatePrefs(
    std::shared_ptr<Preferences> preferences)
    : m_preferences(std::move(preferences)) {}

QCoro::Task<QHash<QString, QString>> SharedPreferencesAgentPluginUpdatePrefs::load(const QString& userId) {
    return loadTask(m_preferences, &pluginUpdateVersions(), userId);
}

QCoro::Task<void> SharedPreferencesAgentPluginUpdatePrefs::setDismissed(const QString& userId, const QString& agentId,
                                                                        const QString& version) {
    // The version is stored as the text given; nothing here orders versions or tells newer from
    // older.
    return setTask(m_preferences, &pluginUpdateVersions(), userId, agentId, version);
}

}  // namespace ostrel
