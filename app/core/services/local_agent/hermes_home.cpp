/*
 * Finds the agent's home directories: the default home and the named profiles in its "profiles"
 * directory. The paths are worked out again from the environment and the disk on each call, so
 * nothing is cached. list enumerates what exists, and homeFor turns one name into a path or none.
 */
#include "app/core/services/local_agent/hermes_home.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace ostrel {

const QRegularExpression& hermesProfileNamePattern() {
    // One to 64 characters with no slash or dot, so a name stays a single directory below the
    // profiles root.
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9][a-z0-9_-]{0,63}$"));
    return pattern;
}

// A non-blank HERMES_HOME wins over HOME. Empty means neither is set, which callers must check.
QString HermesHomes::defaultHome() {
    const QString configured = qEnvironmentVariable("HERMES_HOME").trimmed();
    if (!configured.isEmpty()) return configured;
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) return QString();
    return home + QStringLiteral("/.hermes");
}

QString HermesHomes::profilesRoot() {
    const QString home = defaultHome();
    return home.isEmpty() ? QString() : home + QStringLiteral("/profiles");
}

QCoro::Task<QList<HermesProfile>> HermesHomes::list() {
    QList<HermesProfile> profiles;
    const QString home = defaultHome();
    if (home.isEmpty() || !QFileInfo(home).isDir()) co_return profiles;
    profiles.append({QStringLiteral("default"), home});
    const QString root = profilesRoot();
    QStringList names;
    for (const QFileInfo& entry :
         QDir(root).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        // Linked directories are not listed as profiles.
        if (entry.isSymLink() || !entry.isDir()) continue;
        if (hermesProfileNamePattern().match(entry.fileName()).hasMatch()) names.append(entry.fileName());
    }
    // Sorted apart from "default", which stays first.
    names.sort();
    for (const QString& name : names) profiles.append({name, root + u'/' + name});
    co_return profiles;
}

QCoro::Task<std::optional<QString>> HermesHomes::homeFor(QString profile) {
    const QString name = profile.trimmed();
    if (name.isEmpty()) co_return std::nullopt;
    if (name == u"default") {
        const QString home = defaultHome();
        if (home.isEmpty() || !QFileInfo(home).isDir()) co_return std::nullopt;
        co_return home;
    }
    const QString root = profilesRoot();
    if (root.isEmpty() || !hermesProfileNamePattern().match(name).hasMatch()) co_return std::nullopt;
    const QString path = root + u'/' + name;
    if (!QFileInfo(path).isDir()) co_return std::nullopt;
    co_return path;
}

}  // namespace ostrel
