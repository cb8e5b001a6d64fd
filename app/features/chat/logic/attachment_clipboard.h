#pragma once

// Copying an attachment's file to the system clipboard under the attachment's own name.
#include "app/core/services/files/file_cache.h"
#include "app/core/services/shell/app_snack_service.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class PlatformService;
class Scheduler;

/// The app's HTTP file cache: the cached copy of a file, downloaded when missing.
using AttachmentFileCache = FileCache;

/// A readable local file for an attachment: either local path when the file exists, else the
/// cached download of its URL; none on any failure.
QCoro::Task<std::optional<QString>> resolveAttachmentSourceFile(std::optional<QString> localPath,
                                                                std::optional<QString> secondLocalPath,
                                                                std::optional<QString> url,
                                                                std::shared_ptr<AttachmentFileCache> fileCache);

/// Copies `sourcePath` as `preferredName` into a fresh folder under the private "clipboard_files"
/// folder and removes older staging folders; the copy's path, or none on failure.
std::optional<QString> stageFileForClipboard(const std::optional<QString>& preferredName, const QString& sourcePath);

/// The path to put on the clipboard: the source itself when it already carries the display name,
/// else a staged copy named after it.
QCoro::Task<std::optional<QString>> resolveClipboardFilePath(std::optional<QString> localPath,
                                                             std::optional<QString> displayName,
                                                             std::optional<QString> secondLocalPath,
                                                             std::optional<QString> url,
                                                             std::shared_ptr<AttachmentFileCache> fileCache);

struct ClipboardCopyServices {
    std::shared_ptr<PlatformService> platform;
    std::shared_ptr<AttachmentFileCache> fileCache;
    std::shared_ptr<Scheduler> scheduler;
    /// Shows a snack on the page.
    std::function<void(const QString& message, AppSnackType type)> showSnack;
};

/// Puts the attachment's file on the clipboard. A slow preparation shows a "preparing" snack after
/// 450 ms; success calls `onCopied`, every failure shows one error snack; nothing happens once
/// `page` is gone.
QCoro::Task<void> copyAttachmentFileToClipboard(QPointer<QObject> page, ClipboardCopyServices services,
                                                std::optional<QString> localPath, std::optional<QString> displayName,
                                                std::optional<QString> secondLocalPath, std::function<void()> onCopied,
                                                std::optional<QString> url);

}  // namespace ostrel
