/*
 * Brings an attachment onto the system clipboard in three steps: find a local file or fetch it
 * through the cache, copy it under the display name if its own name differs, and pass the path to
 * the platform service. Failures in the first two steps travel as an empty optional and end in the
 * same error snack as a failed clipboard write. The page is watched through a QPointer, because it
 * can be destroyed while a step is awaited.
 */
#include "app/features/chat/logic/attachment_clipboard.h"

#include "app/core/network/service_endpoints.h"
#include "app/core/services/files/download_names.h"
#include "app/core/services/platform/platform_services.h"
#include "app/framework/paths/app_paths.h"
#include "app/framework/time/scheduler.h"
#include "app/l10n/app_localizations.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>

namespace ostrel {
namespace {

// A copy that is ready sooner than this shows no "preparing" snack.
constexpr std::chrono::milliseconds kPreparingSnackDelay{450};

bool existingFile(const std::optional<QString>& path) {
    // isFile is false for a missing path and for a folder, so both fall through to the next
    // source.
    return path && !path->isEmpty() && QFileInfo(*path).isFile();
}

}  // namespace

QCoro::Task<std::optional<QString>> resolveAttachmentSourceFile(std::optional<QString> localPath,
                                                                std::optional<QString> secondLocalPath,
                                                                std::optional<QString> url,
                                                                std::shared_ptr<AttachmentFileCache> fileCache) {
    if (existingFile(localPath)) co_return localPath;
    if (existingFile(secondLocalPath)) co_return secondLocalPath;
    if (!url || !fileCache) co_return std::nullopt;
    try {
        // Resolving the URL sits inside the try as well, so an exception from it or from the
        // download counts as no file.
        const QString absolute = Env::resolveFileUrl(*url);
        if (absolute.isEmpty()) co_return std::nullopt;
        auto fetching = fileCache->localFileFor(absolute);
        const QString cached = co_await std::move(fetching);
        // The path from the cache is checked on disk before it is handed on.
        if (cached.isEmpty() || !QFileInfo(cached).isFile()) co_return std::nullopt;
        co_return cached;
    } catch (...) {
        co_return std::nullopt;
    }
}

std::optional<QString> stageFileForClipboard(const std::optional<QString>& preferredName, const QString& sourcePath) {
    // The name is the preferred one, else the source's own file name if safeOriginalFilename
    // accepts it, else "file".
    const QString name = preferredName.value_or(
        safeOriginalFilename(QFileInfo(sourcePath).fileName()).value_or(QStringLiteral("file")));
    const QString root = AppPaths::privateTempSubdir(QStringLiteral("clipboard_files"));
    if (root.isEmpty()) return std::nullopt;
    const qint64 micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    QString folderName = QString::number(micros);
    // Two copies within one microsecond must not share a folder.
    for (qint64 next = micros + 1; QFileInfo::exists(root + '/' + folderName); ++next) folderName = QString::number(next);
    QDir rootDir(root);
    // mkdir also fails when the folder already exists, so a folder that appeared since the check
    // above is not reused.
    if (!rootDir.mkdir(folderName)) return std::nullopt;
    const QString target = root + '/' + folderName + '/' + name;
    if (!QFile::copy(sourcePath, target)) return std::nullopt;
    // Older folders go only after the copy succeeded, so a failed copy leaves the earlier staged
    // file in place. The empty folder of a failed copy is removed by the next successful one.
    for (const QFileInfo& entry : rootDir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System)) {
        if (entry.fileName() == folderName) continue;
        // A link to a folder is removed as a link; its target's contents stay untouched.
        if (entry.isDir() && !entry.isSymLink()) QDir(entry.filePath()).removeRecursively();
        else QFile::remove(entry.filePath());
    }
    return target;
}

QCoro::Task<std::optional<QString>> resolveClipboardFilePath(std::optional<QString> localPath,
                                                             std::optional<QString> displayName,
                                                             std::optional<QString> secondLocalPath,
                                                             std::optional<QString> url,
                                                             std::shared_ptr<AttachmentFileCache> fileCache) {
    const std::optional<QString> preferredName = safeOriginalFilename(displayName);
    auto resolving = resolveAttachmentSourceFile(localPath, secondLocalPath, url, std::move(fileCache));
    const std::optional<QString> source = co_await std::move(resolving);
    if (!source) co_return std::nullopt;
    // A source "a1.bin" with the display name "report.pdf" is staged as "report.pdf"; if the
    // source already has that name, no copy is made. Without a usable display name the file is
    // staged too.
    if (preferredName && *preferredName == QFileInfo(*source).fileName()) co_return source;
    co_return stageFileForClipboard(preferredName, *source);
}

QCoro::Task<void> copyAttachmentFileToClipboard(QPointer<QObject> page, ClipboardCopyServices services,
                                                std::optional<QString> localPath, std::optional<QString> displayName,
                                                std::optional<QString> secondLocalPath, std::function<void()> onCopied,
                                                std::optional<QString> url) {
    // Shared with the timer callback, which holds its own reference and so does not depend on this
    // coroutine's frame.
    auto resolved = std::make_shared<bool>(false);
    TimerHandle preparing = services.scheduler->singleShot(kPreparingSnackDelay, [resolved, page, services] {
        if (*resolved || !page) return;
        services.showSnack(activeAppLocalizations().commonCopyFilePreparing(), AppSnackType::info);
    });
    auto resolving = resolveClipboardFilePath(localPath, displayName, secondLocalPath, url, services.fileCache);
    const std::optional<QString> path = co_await std::move(resolving);
    *resolved = true;
    // The flag is set before the cancel, so a callback that still runs shows nothing.
    preparing.cancel();

    bool copied = false;
    if (path) {
        try {
            // An exception from the platform is treated like a result of false, so both reach the
            // error snack below.
            auto writing = services.platform->writeClipboardFiles({*path});
            copied = co_await std::move(writing);
        } catch (...) {
            copied = false;
        }
    }
    // This check follows the write, so the file still reaches the clipboard when the page has
    // gone; only the feedback is dropped.
    if (!page) co_return;
    if (copied) {
        if (onCopied) onCopied();
        co_return;
    }
    services.showSnack(activeAppLocalizations().commonCopyFileFailed(), AppSnackType::error);
}

}  // namespace ostrel
