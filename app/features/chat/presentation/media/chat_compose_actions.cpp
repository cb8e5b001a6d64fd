/*
 * Takes files from the clipboard, the file dialog or a drop and turns them into staged attachments
 * or sent messages for the chat page behind the host. Paste and dialog end in staging, which sends
 * nothing; a drop goes straight to sending. Sending splits by count: a lone image or file gets its
 * own message, while several are prepared one by one and go out as a single set. The page can be
 * destroyed during any wait, so the coroutines hold a guarded pointer to it and test that before
 * they touch the host again. Failures are logged and shown as a short notice instead of reaching
 * the caller as exceptions.
 */
#include "app/features/chat/presentation/media/chat_compose_actions.h"

#include "app/core/providers/platform_providers.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/platform/clipboard_bridge.h"
#include "app/core/services/platform/last_pick_directory.h"
#include "app/core/services/platform/platform_services.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/utils/file_type.h"
#include "app/features/chat/logic/attachment_staging.h"
#include "app/features/chat/logic/image_compression.h"
#include "app/features/chat/logic/message_accessors.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/features/chat/logic/outbound_draft.h"
#include "app/framework/logging/logger.h"
#include "app/framework/paths/app_paths.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

namespace ostrel {
namespace {

// Built on first use, so it does not depend on the order in which static objects are initialised.
const Logger& composeActionsLogger() {
    static const Logger logger(QStringLiteral("compose-actions"));
    return logger;
}

// Blocks in a nested event loop until the dialog closes and returns an empty string when the user
// cancels. An empty filter lets the dialog show files of every type.
QString systemComposeFilePick(QWidget* parent, const QString& startFolder, bool imagesOnly) {
    const QString filter =
        imagesOnly ? QStringLiteral("Images (*.jpg *.jpeg *.png *.gif *.webp *.heic *.heif *.bmp)") : QString();
    return QFileDialog::getOpenFileName(parent, QString(), startFolder, filter);
}

// Takes the text after the last dot, without the dot: "archive.tar.GZ" gives "gz", while "README"
// has no dot and gives an empty string.
QString lowerExtensionOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

// A file's size from the file system; none when it cannot be measured.
std::optional<qint64> attachmentSizeOnDisk(const QString& path) {
    const QFileInfo info(path);
    // A directory exists too and reports a size of its own, so it has to be ruled out here or it
    // would pass as a file.
    if (!info.exists() || !info.isFile()) return std::nullopt;
    return info.size();
}

// The two failures are kept apart because the senders show a different notice for each.
enum class ImagePreparation { ready, tooLarge, unreadable };

// Starts out as unreadable, so an early return reports a failure without setting anything. The
// bytes, type and dimensions are filled in only when the outcome is ready.
struct PreparedAttachmentImage {
    ImagePreparation outcome = ImagePreparation::unreadable;
    QByteArray bytes;
    QString mime;
    int width = 0;
    int height = 0;
};

// Measures before reading, so an oversized file is refused without its bytes ever being loaded.
QCoro::Task<PreparedAttachmentImage> prepareAttachmentImage(PickedFileHandle file, bool original) {
    PreparedAttachmentImage prepared;
    const std::optional<qint64> size = attachmentSizeOnDisk(file.path);
    if (!size) co_return prepared;
    // The limit is inclusive: a file of exactly kMaxAttachmentBytes is accepted.
    if (*size > ChatComposeActions::kMaxAttachmentBytes) {
        prepared.outcome = ImagePreparation::tooLarge;
        co_return prepared;
    }
    QFile source(file.path);
    if (!source.open(QIODevice::ReadOnly)) co_return prepared;
    QByteArray bytes = source.readAll();
    source.close();
    // The file may have grown between being measured and being read, so the limit is checked again
    // on the bytes actually loaded.
    if (bytes.size() > ChatComposeActions::kMaxAttachmentBytes) {
        prepared.outcome = ImagePreparation::tooLarge;
        co_return prepared;
    }
    // The type comes from the file name, not the content. Compression may replace it below,
    // because the result can be in another format than the source.
    QString mime = ChatComposeActions::mimeForImageExt(file.name.isEmpty() ? file.path : file.name);
    if (!original) {
        auto compressing = compressImageForUpload(std::move(bytes), mime);
        CompressedImage compressed = co_await std::move(compressing);
        bytes = std::move(compressed.bytes);
        mime = compressed.mime;
    }
    // Measured after compression, so width and height describe the bytes that will be uploaded and
    // not the file on disk. Bytes that cannot be decoded leave the outcome unreadable.
    auto measuring = decodedImageSize(bytes);
    const std::optional<QSize> pixels = co_await std::move(measuring);
    if (!pixels) co_return prepared;
    prepared.outcome = ImagePreparation::ready;
    prepared.bytes = std::move(bytes);
    prepared.mime = std::move(mime);
    prepared.width = pixels->width();
    prepared.height = pixels->height();
    co_return prepared;
}

}  // namespace

// An empty picker falls back to the system dialog, so m_picker can always be called without a
// test.
ChatComposeActions::ChatComposeActions(ChatComposeHost& host, ComposeFilePicker picker)
    : m_host(host), m_picker(picker ? std::move(picker) : ComposeFilePicker(systemComposeFilePick)) {}

// Treats an empty id like a missing one, so callers need to test only the optional.
std::optional<QString> ChatComposeActions::recipient() const {
    std::optional<QString> to = m_host.composeToId();
    if (!to || to->isEmpty()) return std::nullopt;
    return to;
}

// Does nothing once the host is unmounted or when no snack service is available, so callers may
// report a problem without checking either first.
void ChatComposeActions::snack(const QString& message, bool error) {
    if (!m_host.composeMounted()) return;
    if (std::shared_ptr<AppSnackService> snacks = *m_host.composeRef().read(appSnackServiceProvider))
        snacks->showAppSnack(m_host.composeContext(), message, error ? AppSnackType::error : AppSnackType::warning);
}

// Uses the host's context and session as they are at the time of the call. Callers that have
// waited or shown a dialog must first check that the host is still mounted.
void ChatComposeActions::stage(const QList<PickedFileHandle>& files) {
    QWidget* page = m_host.composeContext();
    stageAttachmentsWithNotice(m_host.composeRef(), PageContext{page, page}, m_host.composeSessionId(), files);
}

// The match ignores case, so "scan.PNG" gives image/png. Everything not listed, including jpg,
// jpeg and names without an extension, is reported as image/jpeg.
QString ChatComposeActions::mimeForImageExt(const QString& name) {
    const QString extension = lowerExtensionOf(name);
    if (extension == QLatin1String("png")) return QStringLiteral("image/png");
    if (extension == QLatin1String("gif")) return QStringLiteral("image/gif");
    if (extension == QLatin1String("webp")) return QStringLiteral("image/webp");
    if (extension == QLatin1String("heic")) return QStringLiteral("image/heic");
    if (extension == QLatin1String("heif")) return QStringLiteral("image/heif");
    if (extension == QLatin1String("bmp")) return QStringLiteral("image/bmp");
    return QStringLiteral("image/jpeg");
}

// The extension comes from the clipboard and becomes part of a file name, so it is replaced by png
// unless it looks like a plain short suffix. "webp" is kept; "JPEG", "svg+xml" and an empty string
// all become "png".
QString ChatComposeActions::pastedImageExtension(const QString& extension) {
    static const QRegularExpression safe(QStringLiteral("^[a-z0-9]{1,5}$"));
    return safe.match(extension).hasMatch() ? extension : QStringLiteral("png");
}

// Returns true when the clipboard held files or an image that was dealt with, even if the page
// vanished meanwhile and nothing was staged. False means there was nothing to paste or that the
// paste failed.
QCoro::Task<bool> ChatComposeActions::pasteClipboardImage() {
    QPointer<QWidget> page = m_host.composeContext();
    try {
        std::shared_ptr<PlatformService> platform = *m_host.composeRef().read(platformServiceProvider);
        if (!platform) co_return false;
        auto readingFiles = platform->readClipboardFiles();
        const QStringList paths = co_await std::move(readingFiles);
        // Files win over image data: when the clipboard offers both, the files are staged and the
        // image is never read.
        if (!paths.isEmpty()) {
            if (!page || !m_host.composeMounted()) co_return true;
            QList<PickedFileHandle> files;
            for (const QString& path : paths) files.append({path, QFileInfo(path).fileName()});
            stage(files);
            co_return true;
        }
        auto readingImage = platform->readClipboardImage();
        const std::optional<ClipboardImage> image = co_await std::move(readingImage);
        if (!image) co_return false;
        if (!page) co_return true;

        const QString extension = pastedImageExtension(image->ext);
        const QString folder = AppPaths::privateTempDir();
        if (folder.isEmpty()) co_return false;
        const qint64 nowMs = (**m_host.composeRef().read(schedulerProvider)).clock().nowMs();
        // The clock value sets pastes apart: at 1700000000000 ms a png becomes
        // "paste-1700000000000.png" in the private folder.
        const QString path = folder + QStringLiteral("/paste-") + QString::number(nowMs) + QLatin1Char('.') + extension;
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            co_return false;
        // An existing file keeps its old mode through open(): narrow it before writing.
        out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // QFile buffers its writes, so a full disk may show up only at the flush. Testing both
        // keeps a truncated image from being staged.
        if (out.write(image->bytes) != image->bytes.size() || !out.flush()) co_return false;
        out.close();

        if (!m_host.composeMounted()) co_return true;
        stage({PickedFileHandle{path, activeAppLocalizations().chatPastedImageName(extension)}});
        co_return true;
    } catch (...) {
        composeActionsLogger().w(QStringLiteral("clipboard paste failed"), std::current_exception());
        co_return false;
    }
}

// Neither of these is a coroutine itself; each hands back the task of pickAndStage, which does the
// work.
QCoro::Task<void> ChatComposeActions::pickAndSendFileDesktop() { return pickAndStage(false); }
QCoro::Task<void> ChatComposeActions::pickAndSendImageDesktop() { return pickAndStage(true); }

QCoro::Task<void> ChatComposeActions::pickAndStage(bool imagesOnly) {
    // Checked before the dialog opens, so the user does not choose a file that has nowhere to go.
    if (!recipient()) {
        snack(activeAppLocalizations().chatPeerInfoMissing());
        co_return;
    }
    try {
        Preferences* preferences = (*m_host.composeRef().read(preferencesStoreProvider)).get();
        const QString start = LastPickDirectory::attachments.startFolder(preferences);
        const QString chosen = m_picker(m_host.composeContext(), start, imagesOnly);
        // The dialog runs its own event loop, so the page may have been closed while it was open.
        // An empty choice means the user cancelled, which is not reported and leaves the
        // remembered folder as it was.
        if (chosen.isEmpty() || !m_host.composeMounted()) co_return;
        LastPickDirectory::attachments.remember(preferences, chosen);
        stage({PickedFileHandle{chosen, QFileInfo(chosen).fileName()}});
    } catch (...) {
        composeActionsLogger().w(QStringLiteral("file picker failed"), std::current_exception());
        snack(activeAppLocalizations().chatCannotOpenFilePicker());
    }
}

// Keeps the incoming order within both lists. A path that no longer exists is not a directory, so
// it lands among the files and is turned away later when it is measured.
DroppedEntries ChatComposeActions::partitionDroppedEntries(const QList<PickedFileHandle>& entries) {
    DroppedEntries split;
    for (const PickedFileHandle& entry : entries) (QFileInfo(entry.path).isDir() ? split.folders : split.files).append(entry);
    return split;
}

QCoro::Task<void> ChatComposeActions::handleDroppedFiles(QList<PickedFileHandle> entries, CaptionContent caption,
                                                         bool original) {
    if (!recipient()) {
        snack(activeAppLocalizations().chatPeerInfoMissing());
        co_return;
    }
    const DroppedEntries split = partitionDroppedEntries(entries);
    // Folders do not stop the drop: with one folder and two files, the warning appears and the two
    // files are still sent.
    if (!split.folders.isEmpty()) snack(activeAppLocalizations().chatFolderDropUnsupported(), false);
    auto sending = sendConfirmed(split.files, std::move(caption), original);
    co_await std::move(sending);
}

// Handles one file and several differently. With several, a file that is too large or unreadable
// is left out and the rest go on.
QCoro::Task<void> ChatComposeActions::sendConfirmed(QList<PickedFileHandle> files, CaptionContent caption,
                                                    bool original) {
    if (files.isEmpty()) co_return;
    QPointer<QWidget> page = m_host.composeContext();
    const AppLocalizations& l10n = activeAppLocalizations();
    if (files.size() == 1) {
        const PickedFileHandle file = files.first();
        if (isImageAttachmentName(file.name.isEmpty() ? file.path : file.name)) {
            auto sending = sendImageFromFile(file, original, std::move(caption));
            co_await std::move(sending);
            co_return;
        }
        const std::optional<qint64> size = attachmentSizeOnDisk(file.path);
        // A file that has disappeared since it was chosen is dropped without a notice.
        if (!size) co_return;
        auto sending = sendFileFromPath(std::move(caption), file.name, file.path, *size);
        co_await std::move(sending);
        co_return;
    }

    // One image at a time is read and prepared, so a set of large pictures never sits in memory
    // all at once before its upload; files are only measured.
    QList<std::pair<PickedFileHandle, std::shared_ptr<const OutboundAttachmentItem>>> images;
    // Each item is paired with its original handle, because a set that shrinks to one file is sent
    // again from that handle.
    QList<std::pair<PickedFileHandle, std::shared_ptr<const OutboundAttachmentItem>>> others;
    for (const PickedFileHandle& file : files) {
        const QString name = file.name.isEmpty() ? QFileInfo(file.path).fileName() : file.name;
        if (isImageAttachmentName(name)) {
            auto preparing = prepareAttachmentImage(file, original);
            PreparedAttachmentImage prepared = co_await std::move(preparing);
            // The wait may have outlived the page, and the lines below use the host through snack.
            if (!page) co_return;
            if (prepared.outcome == ImagePreparation::tooLarge) {
                snack(l10n.chatImageTooLarge());
            } else if (prepared.outcome == ImagePreparation::unreadable) {
                snack(l10n.chatImageReadFailed());
            } else {
                images.append({file, std::make_shared<OutboundImageItem>(file.path, std::move(prepared.bytes), prepared.mime,
                                                                         prepared.width, prepared.height)});
            }
            continue;
        }
        const std::optional<qint64> size = attachmentSizeOnDisk(file.path);
        if (!size) continue;
        if (*size > kMaxAttachmentBytes) {
            snack(l10n.chatFileTooLarge());
            continue;
        }
        others.append({file, std::make_shared<OutboundFileItem>(name, file.path, mimeForFileExt(name), *size)});
    }
    if (!page || !m_host.composeMounted()) co_return;

    // Images move ahead of other files, each group keeping its order: a.pdf, b.png, c.txt becomes
    // b.png, a.pdf, c.txt.
    const auto survivors = images + others;
    if (survivors.isEmpty()) co_return;
    // A lone survivor is sent as an ordinary image or file message, not as a set of one. The
    // nested call gets a list of one and so takes the single-file branch, which ends the
    // recursion; an image is read and prepared again there.
    if (survivors.size() == 1) {
        auto sending = sendConfirmed({survivors.first().first}, std::move(caption), original);
        co_await std::move(sending);
        co_return;
    }
    // Asked for only now, after the preparation, since the host may have lost its recipient during
    // the waits.
    const std::optional<QString> to = recipient();
    if (!to) co_return;
    QList<std::shared_ptr<const OutboundAttachmentItem>> items;
    for (const auto& survivor : survivors) items.append(survivor.second);
    try {
        // Both the call and the wait sit inside the try, so a failure while starting the send and
        // one during it end in the same notice.
        auto sending = m_host.composeRef().read(messageProvider(m_host.composeSessionId()))
                           .sendAttachments(std::move(items), std::move(caption), *to, m_host.composeChatType());
        co_await std::move(sending);
        if (!page) co_return;
        m_host.composeScrollToBottom();
    } catch (...) {
        composeActionsLogger().w(QStringLiteral("attachments send failed"), std::current_exception());
        if (page) snack(l10n.chatAttachmentsSendFailed());
    }
}

// Prepares the image in full before any message is created, so a rejected image leaves only a
// notice and the caption is not sent on its own.
QCoro::Task<void> ChatComposeActions::sendImageFromFile(PickedFileHandle file, bool original, CaptionContent caption) {
    const std::optional<QString> to = recipient();
    if (!to) co_return;
    QPointer<QWidget> page = m_host.composeContext();
    const AppLocalizations& l10n = activeAppLocalizations();
    auto preparing = prepareAttachmentImage(file, original);
    PreparedAttachmentImage prepared = co_await std::move(preparing);
    if (!page) co_return;
    if (prepared.outcome == ImagePreparation::tooLarge) {
        snack(l10n.chatImageTooLarge());
        co_return;
    }
    if (prepared.outcome == ImagePreparation::unreadable) {
        snack(l10n.chatImageReadFailed());
        co_return;
    }
    if (!m_host.composeMounted()) co_return;
    try {
        auto sending = m_host.composeRef().read(messageProvider(m_host.composeSessionId()))
                           .sendImage(std::move(prepared.bytes), file.path, prepared.mime, prepared.width,
                                      prepared.height, std::move(caption), *to, m_host.composeChatType());
        co_await std::move(sending);
        if (!page) co_return;
        m_host.composeScrollToBottom();
    } catch (...) {
        composeActionsLogger().w(QStringLiteral("image send failed"), std::current_exception());
        if (page) snack(l10n.chatImageSendFailed());
    }
}

// Passes on the path and the measured size without opening the file. The size comes from the
// caller, so the limit is enforced here for the single-file route.
QCoro::Task<void> ChatComposeActions::sendFileFromPath(CaptionContent caption, QString name, QString path, qint64 size) {
    const std::optional<QString> to = recipient();
    if (!to) co_return;
    QPointer<QWidget> page = m_host.composeContext();
    const AppLocalizations& l10n = activeAppLocalizations();
    if (size > kMaxAttachmentBytes) {
        snack(l10n.chatFileTooLarge());
        co_return;
    }
    // Scrolls before the send is awaited, whereas the image and set routes scroll once their send
    // has finished.
    m_host.composeScrollToBottom();
    try {
        auto sending = m_host.composeRef().read(messageProvider(m_host.composeSessionId()))
                           .sendFile(name, path, mimeForFileExt(name), size, std::move(caption), *to, m_host.composeChatType());
        co_await std::move(sending);
    } catch (...) {
        composeActionsLogger().w(QStringLiteral("file send failed"), std::current_exception());
        if (page) snack(l10n.chatFileSendFailed());
    }
}

}  // namespace ostrel
