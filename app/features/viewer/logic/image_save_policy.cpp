/*
 * Saves an image to the album folder, the downloads folder or both, as a stored preference says.
 * The dependencies are gathered from the container into a plain struct first, so the saving
 * coroutine does not touch the container itself. The album alone is filled from the image cache,
 * while the other two policies go through the downloads notifier. Failures leave as exceptions,
 * and the returned outcome names the places that were written.
 */
#include "app/features/viewer/logic/image_save_policy.h"

#include "app/features/downloads/data/download_service.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/services/files/file_cache.h"
#include "app/features/downloads/logic/downloads_notifier.h"
#include "app/features/downloads/logic/sticker_suggestion.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/provider_container.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

namespace ostrel {

namespace {

/// Copies `source` into the album under a free form of `fileName`, never over a file.
QString copyIntoAlbum(const QString& album, const QString& source, const QString& fileName) {
    // Hidden files are listed too, since their names are just as occupied as visible ones.
    QSet<QString> taken;
    for (const QString& name : QDir(album).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) taken.insert(name);
    const QString name = DownloadService::dedupFilename(DownloadService::safeDownloadName(fileName), taken);
    const QString target = QDir(album).filePath(name);
    // QFile::copy does not overwrite: if a file of that name appeared after the listing, it
    // returns false and the save fails instead of replacing it.
    if (!QFile::copy(source, target)) throw AppException(QStringLiteral("the picture could not be saved"));
    return target;
}

/// A sticker accepted from the album goes into the downloads folder first, where it may get a
/// numbered name.
QCoro::Task<QString> importIntoDownloads(QPointer<DownloadsNotifier> downloads, QString source, QString fileName) {
    // The import runs only when a suggestion is accepted, by which time the notifier may be gone
    // and the QPointer null.
    if (!downloads) throw AppException(QStringLiteral("downloads are not available"));
    auto importing = downloads->importFile(std::move(source), std::move(fileName));
    co_return co_await std::move(importing);
}

// Holds its own shared pointer, so the cache lives until the fetch is over.
QCoro::Task<QString> cachedFileOf(std::shared_ptr<FileCache> cache, QString url) {
    if (!cache) throw AppException(QStringLiteral("the picture cannot be fetched"));
    auto fetching = cache->localFileFor(std::move(url));
    co_return co_await std::move(fetching);
}

}  // namespace

ImageSaveDeps imageSaveDepsOf(ProviderContainer& container) {
    const std::shared_ptr<FileCache> cache = *container.read(fileCacheProvider);
    return ImageSaveDeps{
        .downloads = &container.read(downloadsProvider),
        .picturesDir = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation),
        .cachedFile = [cache](QString url) { return cachedFileOf(cache, std::move(url)); },
        .stickerSuggestion = &container.read(stickerSuggestionProvider)};
}

ImageSavePolicy readImageSavePolicy(const Preferences* prefs) {
    // No preferences object and no stored value both become an empty string, which falls through
    // to the album.
    const QString value = prefs ? prefs->getString(QStringLiteral("imageSave.policy")).value_or(QString()) : QString();
    if (value == QLatin1String("downloads")) return ImageSavePolicy::downloads;
    if (value == QLatin1String("both")) return ImageSavePolicy::both;
    return ImageSavePolicy::album;
}

QString ensureAlbumFolder(const QString& picturesDir) {
    // Without this test an empty location would make the album path relative, and the folder would
    // be created in the working directory.
    if (picturesDir.isEmpty()) throw AlbumAccessDeniedException();
    const QString album = QDir(picturesDir).filePath(QStringLiteral("Ostrel"));
    // mkpath also succeeds for a folder that already exists, so being writable is tested
    // separately.
    if (!QDir().mkpath(album) || !QFileInfo(album).isWritable()) throw AlbumAccessDeniedException();
    return album;
}

QCoro::Task<ImageSaveOutcome> saveImagePerPolicy(ImageSavePolicy policy, ImageSaveDeps deps, QString fileName, QString url) {
    // Returns before the album is looked at, so this policy works even when the Pictures folder
    // cannot be written.
    if (policy == ImageSavePolicy::downloads) {
        auto downloading = deps.downloads->download(url, fileName);
        co_await std::move(downloading);
        co_return ImageSaveOutcome::downloads;
    }
    const QString album = ensureAlbumFolder(deps.picturesDir);
    if (policy == ImageSavePolicy::both) {
        auto downloading = deps.downloads->download(url, fileName);
        // One transfer serves both places: the album gets a copy of the downloaded file. If that
        // copy fails, the exception passes on and the download stays.
        const QString path = co_await std::move(downloading);
        copyIntoAlbum(album, path, fileName);
        co_return ImageSaveOutcome::both;
    }
    if (!deps.cachedFile) throw AppException(QStringLiteral("the picture cannot be fetched"));
    auto fetching = deps.cachedFile(url);
    const QString cached = co_await std::move(fetching);
    copyIntoAlbum(album, cached, fileName);
    if (deps.stickerSuggestion) {
        QPointer<DownloadsNotifier> downloads = deps.downloads;
        // The save does not wait for the evaluation. The callback may run long after this
        // coroutine ends, so it holds copies of the names and a QPointer to the notifier. It
        // imports the cached file, not the album's copy.
        fireAndForget(deps.stickerSuggestion->evaluateFile(
                          fileName, cached, [downloads, cached, fileName] { return importIntoDownloads(downloads, cached, fileName); }),
                      QStringLiteral("stickers.evaluate_saved"));
    }
    co_return ImageSaveOutcome::album;
}

}  // namespace ostrel
