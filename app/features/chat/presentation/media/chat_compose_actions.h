#pragma once

// The chat room's attachment entry points: paste, pick, drop and the confirmed send of a set of
// attachments. The room implements the host; nothing here holds any user interface.
#include "app/core/providers/composer_draft_providers.h"
#include "app/features/chat/logic/caption_content.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QWidget;

namespace ostrel {

class ProviderContainer;

class ChatComposeHost {
public:
    virtual ~ChatComposeHost() = default;
    /// The page, for snacks and dialogs.
    virtual QWidget* composeContext() const = 0;
    virtual bool composeMounted() const = 0;
    virtual void composeScrollToBottom() = 0;
    /// "group" or "direct".
    virtual QString composeChatType() const = 0;
    virtual QString composeSessionId() const = 0;
    virtual ProviderContainer& composeRef() const = 0;
    /// The peer of a direct chat, the chat of a group; may be absent or empty.
    virtual std::optional<QString> composeToId() const = 0;
};

struct DroppedEntries {
    QList<PickedFileHandle> files;
    QList<PickedFileHandle> folders;
};

/// Shows the system dialog for one file starting in `startFolder`; `imagesOnly` limits it to
/// image types. The chosen path, or empty when cancelled.
using ComposeFilePicker = std::function<QString(QWidget* parent, const QString& startFolder, bool imagesOnly)>;

class ChatComposeActions {
public:
    /// 100 MiB: larger attachments are refused without being read.
    static constexpr qint64 kMaxAttachmentBytes = 104857600;

    explicit ChatComposeActions(ChatComposeHost& host, ComposeFilePicker picker = {});

    /// True when the clipboard held files or an image, which are then staged; false lets the
    /// ordinary text paste happen.
    QCoro::Task<bool> pasteClipboardImage();
    QCoro::Task<void> pickAndSendFileDesktop();
    QCoro::Task<void> pickAndSendImageDesktop();

    /// Splits dropped entries by whether they are folders (links followed), keeping drop order.
    static DroppedEntries partitionDroppedEntries(const QList<PickedFileHandle>& entries);
    QCoro::Task<void> handleDroppedFiles(QList<PickedFileHandle> entries, CaptionContent caption, bool original);
    /// One image, one file, or one message carrying all that survive their checks; `original`
    /// keeps images uncompressed.
    QCoro::Task<void> sendConfirmed(QList<PickedFileHandle> files, CaptionContent caption, bool original);
    QCoro::Task<void> sendImageFromFile(PickedFileHandle file, bool original, CaptionContent caption);
    QCoro::Task<void> sendFileFromPath(CaptionContent caption, QString name, QString path, qint64 size);

    static QString mimeForImageExt(const QString& name);
    /// The clipboard image's extension when it is 1 to 5 lower-case letters or digits, else "png";
    /// it becomes part of a file name.
    static QString pastedImageExtension(const QString& extension);

private:
    QCoro::Task<void> pickAndStage(bool imagesOnly);
    void stage(const QList<PickedFileHandle>& files);
    void snack(const QString& message, bool error = true);
    std::optional<QString> recipient() const;

    ChatComposeHost& m_host;
    ComposeFilePicker m_picker;
};

}  // namespace ostrel
