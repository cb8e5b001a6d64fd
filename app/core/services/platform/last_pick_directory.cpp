/*
 * Stores and recalls one folder per kind of file picker in the preferences. remember() cuts the
 * folder out of a picked file's path and saves it once it proves to be an existing directory;
 * read() checks it again, as it may have vanished since, and startFolder() adds the home folder as
 * a last resort.
 */
#include "app/core/services/platform/last_pick_directory.h"

#include "app/framework/errors/app_exception.h"
#include "app/framework/prefs/preferences.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace ostrel {
namespace {

// Turns a null store into an exception, so read() and remember() handle it in the same catch block
// as a failing store.
Preferences& requireStore(Preferences* preferences) {
    if (!preferences) throw AppException(QStringLiteral("no preferences store"));
    return *preferences;
}

}  // namespace

// The string becomes part of the stored key, here "last_pick_dir:attachments". Changing one loses
// the folder remembered for that kind, and two equal ones would share a folder.
const LastPickDirectory LastPickDirectory::attachments{QStringLiteral("attachments")};
const LastPickDirectory LastPickDirectory::chatWallpaper{QStringLiteral("chat_wallpaper")};
const LastPickDirectory LastPickDirectory::hostExecutable{QStringLiteral("host_executable")};
const LastPickDirectory LastPickDirectory::chatArchive{QStringLiteral("chat_archive")};

std::optional<QString> LastPickDirectory::read(Preferences* preferences) const {
    try {
        const std::optional<QString> folder = requireStore(preferences).getString(preferenceKey());
        // A stale entry is ignored but not erased, so a folder that comes back, such as one on a
        // removable drive, is used again.
        if (!folder || folder->isEmpty() || !QFileInfo(*folder).isDir()) return std::nullopt;
        return folder;
    } catch (...) {
        qDebug().noquote() << QStringLiteral("[last_pick_dir] read failed for %1: %2").arg(m_kind, describeException(std::current_exception()));
        return std::nullopt;
    }
}

QString LastPickDirectory::startFolder(Preferences* preferences) const {
    return read(preferences).value_or(QDir::homePath());
}

void LastPickDirectory::remember(Preferences* preferences, const QString& filePath) const {
    if (filePath.isEmpty()) return;
    try {
        const qsizetype slash = filePath.lastIndexOf(QLatin1Char('/'));
        if (slash < 0) return;  // a bare file name has no folder part
        // For "/home/u/a.png" the last slash is at 7, giving "/home/u". For "/a.png" it is at 0,
        // where left(0) would give an empty string instead of the root.
        const QString folder = slash == 0 ? QStringLiteral("/") : filePath.left(slash);
        // Returning before the write keeps the previously remembered folder.
        if (!QDir::isAbsolutePath(folder) || !QFileInfo(folder).isDir()) return;
        requireStore(preferences).setString(preferenceKey(), folder);
    } catch (...) {
        qDebug().noquote() << QStringLiteral("[last_pick_dir] save failed for %1: %2").arg(m_kind, describeException(std::current_exception()));
    }
}

}  // namespace ostrel
