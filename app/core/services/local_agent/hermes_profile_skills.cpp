/*
 * Brings a profile's skills folder in line with a source folder in two passes: the first replaces
 * each of the app's skills with a fresh link or copy, the second removes those the first did not
 * place. The name prefix is the only mark of ownership, so any entry that carries it, even a plain
 * file, may be replaced or removed.
 */
#include "app/core/services/local_agent/hermes_profile_skills.h"

#include "app/framework/errors/app_exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ostrel {

namespace {

const QString kOwnSkillPrefix = QStringLiteral("ostrel-");

// QDir::System also lists dangling links. Without it the second pass of ensure would miss a link
// whose source folder has been deleted.
QFileInfoList skillEntries(const QString& dir) {
    return QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

/// A link goes, never what it points to; a folder goes with its content.
void removeSkillPath(const QString& path) {
    const QFileInfo info(path);
    bool removed = true;
    // The link test must come first: isDir() follows links, so a link to a folder would otherwise
    // be taken for the folder. Where nothing exists, no branch runs and the call succeeds.
    if (info.isSymLink()) removed = QFile::remove(path);
    else if (info.isDir()) removed = QDir(path).removeRecursively();
    else if (info.exists()) removed = QFile::remove(path);
    if (!removed) throw AppException(QStringLiteral("could not remove ") + path);
}

void copySkillDir(const QString& source, const QString& target) {
    if (!QDir().mkpath(target)) throw AppException(QStringLiteral("could not create ") + target);
    for (const QFileInfo& entry : skillEntries(source)) {
        const QString to = target + u'/' + entry.fileName();
        // Links inside a skill are left out of a copy, so the recursion cannot run in circles.
        if (entry.isSymLink()) continue;
        if (entry.isDir()) copySkillDir(entry.filePath(), to);
        else if (entry.isFile() && !QFile::copy(entry.filePath(), to))
            throw AppException(QStringLiteral("could not copy ") + entry.filePath());
    }
}

void placeSkill(const QString& source, const QString& target, const HermesProfileSkills::Linker& link) {
    // The place must be free first, since neither QFile::link nor QFile::copy overwrites an
    // existing file.
    removeSkillPath(target);
    QDir().mkpath(QFileInfo(target).absolutePath());
    const bool linked = link ? link(source, target) : QFile::link(source, target);
    if (!linked) copySkillDir(source, target);
}

}  // namespace

QString HermesProfileSkills::skillsRootFor(const QString& profileHome) { return profileHome + QStringLiteral("/skills"); }

QCoro::Task<QStringList> HermesProfileSkills::ensure(QString profileHome, QString sourceSkillsDir, Linker link) {
    QStringList placed;
    // A missing source folder returns before the removal pass, so skills placed earlier stay. An
    // existing but empty one leads to the removal of them all.
    if (!QFileInfo::exists(sourceSkillsDir)) co_return placed;
    const QString root = skillsRootFor(profileHome);
    if (!QDir().mkpath(root)) throw AppException(QStringLiteral("could not create ") + root);
    for (const QFileInfo& entry : skillEntries(sourceSkillsDir)) {
        if (entry.isSymLink() || !entry.isDir() || !entry.fileName().startsWith(kOwnSkillPrefix)) continue;
        placed.append(entry.fileName());
        placeSkill(entry.absoluteFilePath(), root + u'/' + entry.fileName(), link);
    }
    // If the source has only "ostrel-a" and the profile holds "ostrel-a", "ostrel-b" and "notes",
    // just "ostrel-b" is removed.
    for (const QFileInfo& entry : skillEntries(root)) {
        if (entry.fileName().startsWith(kOwnSkillPrefix) && !placed.contains(entry.fileName()))
            removeSkillPath(entry.filePath());
    }
    placed.sort();
    co_return placed;
}

}  // namespace ostrel
