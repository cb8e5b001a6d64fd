/*
 * Keeps a list of project directories per label, with the one recorded last in front. record and
 * restoreState both filter through isProjectLikeCwd with the same home folder, so a directory that
 * doesn't count as a project gets in neither way. record and remove report changes worth saving
 * through the callback, while restoreState stays silent, so loading the state doesn't cause a
 * save.
 */
#include "app/features/local_agents/logic/machine_channel/machine_project_history.h"

#include "app/framework/json/json.h"
#include "app/framework/time/clock.h"

#include <QRegularExpression>

namespace ostrel {

namespace {

// Stops at one character, so "/" stays "/" while "/srv/app//" becomes "/srv/app" and "C:\" becomes
// "C:", the form the bare drive check expects.
QString trimmedProjectDirectory(const QString& path) {
    QString text = path.trimmed();
    while (text.size() > 1 && (text.endsWith(QLatin1Char('/')) || text.endsWith(QLatin1Char('\\')))) text.chop(1);
    return text;
}

QString homeFromEnvironment() {
    const QString home = qEnvironmentVariable("HOME");
    return home.isEmpty() ? qEnvironmentVariable("USERPROFILE") : home;
}

// Keeps the saved order without sorting. The filter runs again because the home folder may differ
// from the one in use when the list was saved.
QList<MachineProjectEntry> restoreProjectEntries(const Json& list, const QString& home) {
    QList<MachineProjectEntry> entries;
    for (const Json& item : list) {
        if (!item.is_object()) continue;
        const QString cwd = jsonString(item, "cwd");
        const QDateTime lastSeen = QDateTime::fromString(jsonString(item, "last_seen"), Qt::ISODateWithMs);
        if (cwd.isEmpty() || !lastSeen.isValid() || !isProjectLikeCwd(cwd, home)) continue;
        entries.push_back({cwd, lastSeen.toLocalTime()});
    }
    return entries;
}

}  // namespace

MachineProjectHistory::MachineProjectHistory(const Clock& clock, std::optional<QString> home)
    : m_clock(clock), m_home(home ? *home : homeFromEnvironment()) {}

void MachineProjectHistory::record(const QString& cwd, const QString& label) {
    if (cwd.isEmpty() || !isProjectLikeCwd(cwd, m_home)) return;
    const QDateTime now = m_clock.now().toLocalTime();
    QList<MachineProjectEntry>& entries = m_entries[label];
    // Paths are compared as plain text, so "/srv/app" and "/srv/app/" are two entries.
    const auto known = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry.cwd == cwd; });
    if (known != entries.end()) {
        // Has to be read before the erase, which invalidates the iterator.
        const bool wasNewest = known == entries.begin();
        entries.erase(known);
        entries.push_front({cwd, now});
        // When the directory was already in front, only its time moves on. That isn't reported, so
        // repeated activity in one project doesn't save the state each time.
        if (!wasNewest) changed();
        return;
    }
    entries.push_front({cwd, now});
    if (entries.size() > kMaxPerLabel) {
        // A restored list may be out of order or over the cap, so the oldest entries aren't
        // necessarily at the end until it is sorted. Ten restored entries plus a new one are cut
        // from 11 to 8 here.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a.lastSeen > b.lastSeen; });
        entries.resize(kMaxPerLabel);
    }
    changed();
}

QList<MachineProjectEntry> MachineProjectHistory::recentFor(const QString& label) const {
    return m_entries.value(label);
}

void MachineProjectHistory::remove(const QString& label, const QString& cwd) {
    const auto it = m_entries.find(label);
    if (it == m_entries.end()) return;
    if (it->removeIf([&](const MachineProjectEntry& entry) { return entry.cwd == cwd; }) > 0) changed();
}

Json MachineProjectHistory::snapshotState() const {
    Json saved = Json::object();
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        Json list = Json::array();
        for (const MachineProjectEntry& entry : *it) {
            Json item = Json::object();
            item["cwd"] = entry.cwd;
            // This form carries no UTC offset, so restoreState reads the text as local time again.
            item["last_seen"] = entry.lastSeen.toLocalTime().toString(Qt::ISODateWithMs);
            list.push_back(std::move(item));
        }
        saved[it.key().toStdString()] = std::move(list);
    }
    return saved;
}

void MachineProjectHistory::restoreState(const Json& saved) {
    m_entries.clear();
    if (saved.is_array()) {
        m_entries.insert(QString(), restoreProjectEntries(saved, m_home));
        return;
    }
    if (!saved.is_object()) return;
    for (auto it = saved.begin(); it != saved.end(); ++it) {
        if (!it.value().is_array()) continue;
        m_entries.insert(QString::fromStdString(it.key()), restoreProjectEntries(it.value(), m_home));
    }
}

void MachineProjectHistory::changed() const {
    if (m_onChanged) m_onChanged();
}

QString projectLabelOf(const QString& cwd) {
    // Empty parts are skipped, so "/srv/app/" gives "app"; "/" has no parts left and is returned
    // as it is.
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList parts = cwd.split(separators, Qt::SkipEmptyParts);
    return parts.isEmpty() ? cwd : parts.last();
}

bool isProjectLikeCwd(const QString& cwd, const QString& home) {
    static const QRegularExpression bareDrive(QStringLiteral("^[A-Za-z]:$"));
    const QString directory = trimmedProjectDirectory(cwd);
    if (directory.isEmpty() || directory == QStringLiteral("/") || bareDrive.match(directory).hasMatch()) return false;
    // With an empty home nothing is excluded here, since the directory is known not to be empty.
    // The comparison is case-sensitive.
    return directory != trimmedProjectDirectory(home);
}

}  // namespace ostrel
