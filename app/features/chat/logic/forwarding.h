#pragma once

// The pure rules of forwarding: which messages carry attachments, how a multi-selection travels,
// the caption seeded from a selection, and unique names for the files that go along.
#include "app/core/models/message.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace ostrel {

class StickerCatalog;

/// How a multi-selection is forwarded.
enum class BatchForwardShape { single, markdown, markdownWithAttachments, attachmentsOnly, zipped };

/// More carryable attachments than this in one selection go as one zip archive.
inline constexpr int batchForwardZipThreshold = 10;

/// Images, files and videos travel as attachments; voice notes never do.
bool isCarryableAttachment(const MediaFragment& fragment);
QList<MediaFragment> carryableAttachmentsOf(const Message& message);
int carryableAttachmentCount(const QList<Message>& messages);

/// Whether the message can only travel inside a Markdown record: stickers, voice notes and plain
/// texts do; a message with a carryable attachment does not. `stickers` may be null.
bool needsMarkdownRecord(const Message& message, const StickerCatalog* stickers);

BatchForwardShape classifyBatchForward(const QList<Message>& messages, const StickerCatalog* stickers);

/// The trimmed, non-empty texts of the messages joined with "\n".
QString batchForwardSeedCaption(const QList<Message>& messages);

/// Whether a single message goes through the confirm panel: it has media and all of it is
/// carryable.
bool forwardNeedsPanel(const Message& message);

/// Trims the names, names blank ones "file" and numbers repeats "a (2).png", "a (3).png", ….
QStringList dedupeAttachmentNames(const QStringList& names);

/// dedupeAttachmentNames one name at a time, for names that come in pieces (a history read page
/// by page): the same names in the same order get the same results.
class AttachmentNameDeduper {
public:
    QString next(const QString& name);

private:
    QSet<QString> m_used;
};

/// A file name safe on every platform: path separators, wildcard and control characters become
/// "_"; "forward" when nothing is left.
QString forwardTempFileName(const QString& name);

}  // namespace ostrel
