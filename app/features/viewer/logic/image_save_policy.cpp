#include "app/features/viewer/logic/image_save_policy.h"

#include "app/features/downloads/data/download_service.h"
#include "app/features/downloads/logic/downloads_notifier.h"
#include "app/framework/prefs/preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ostrel {

namespace {

/// Copies `source` into the album under a free form of `fileName`, never over a file.
QString copyIntoAlbum(const QString& album, const QString& source, const QString& fileName) {
    QSet<QString> taken;
    for (const QString& name : QDir(album).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) taken.insert(name);
    const QString name = DownloadService::dedupFilename(DownloadService::safeDownloadName(fileName), taken);
    const QString target = QDir(album).filePath(name);
    if (!QFile::copy(source, target)) throw AppException(QStringLiteral("the picture could not be saved"));
    return target;
}

}  // namespace

ImageSavePolicy readImageSavePolicy(const Preferences* prefs) {
    const QString value = prefs ? prefs->getString(QStringLiteral("imageSave.policy")).value_or(QString()) : QString();
    if (value == QLatin1String("downloads")) return ImageSavePolicy::downloads;
    if (value == QLatin1String("both")) return ImageSavePolicy::both;
    return ImageSavePolicy::album;
}

QString ensureAlbumFolder(const QString& picturesDir) {
    if (picturesDir.isEmpty()) throw AlbumAccessDeniedException();
    const QString album = QDir(picturesDir).filePath(QStringLiteral("Ostrel"));
    if (!QDir().mkpath(album) || !QFileInfo(album).isWritable()) throw AlbumAccessDeniedException();
    return album;
}

QCoro::Task<ImageSaveOutcome> saveImagePerPolicy(ImageSavePolicy policy, ImageSaveDeps deps, QString fileName, QString url) {
    if (policy == ImageSavePolicy::downloads) {
        auto downloading = deps.downloads->download(url, fileName);
        co_await std::move(downloading);
        co_return ImageSaveOutcome::downloads;
    }
    const QString album = ensureAlbumFolder(deps.picturesDir);
    if (policy == ImageSavePolicy::both) {
        auto downloading = deps.downloads->download(url, fileName);
        const QString path = co_await std::move(downloading);
        copyIntoAlbum(album, path, fileName);
        co_return ImageSaveOutcome::both;
    }
    if (!deps.cachedFile) throw AppException(QStringLiteral("the picture cannot be fetched"));
    auto fetching = deps.cachedFile(url);
    const QString cached = co_await std::move(fetching);
    copyIntoAlbum(album, cached, fileName);
    co_return ImageSaveOutcome::album;
}

}  // namespace ostrel
