/*
 * Decides from the fragments of the messages how a selection travels and what its files are
 * called, without touching disk or network. The per-message tests feed classifyBatchForward, which
 * folds them into one shape for the whole selection. The only state kept between calls is the set
 * of names inside AttachmentNameDeduper, so one instance should serve exactly one set of files.
 */
#include "app/features/chat/logic/forwarding.h"

#include "app/core/text/sticker_catalog.h"
#include "app/features/chat/logic/message_accessors.h"

#include <QSet>

namespace ostrel {

bool isCarryableAttachment(const MediaFragment& fragment) {
    return fragment.kind == QLatin1String("image") || fragment.kind == QLatin1String("file") ||
           fragment.kind == QLatin1String("video");
}

QList<MediaFragment> carryableAttachmentsOf(const Message& message) {
    QList<MediaFragment> out;
    for (const Fragment& fragment : message.fragments) {
        if (const auto* media = fragment.as<MediaFragment>(); media && isCarryableAttachment(*media)) out.append(*media);
    }
    return out;
}

int carryableAttachmentCount(const QList<Message>& messages) {
    int count = 0;
    for (const Message& message : messages) count += int(carryableAttachmentsOf(message).size());
    return count;
}

namespace {

// Without a catalog nothing counts as a sticker, and such a message is judged by its fragments
// alone.
bool isSticker(const Message& message, const StickerCatalog* stickers) {
    return stickers && stickers->matchFragments(message.fragments).has_value();
}

bool hasAudio(const Message& message) {
    for (const Fragment& fragment : message.fragments) {
        if (const auto* media = fragment.as<MediaFragment>(); media && media->kind == QLatin1String("audio")) return true;
    }
    return false;
}

}  // namespace

// The order settles mixed messages: a voice note next to a file returns true, because audio is
// tested before attachments. A message with neither media nor text returns false.
bool needsMarkdownRecord(const Message& message, const StickerCatalog* stickers) {
    if (isSticker(message, stickers)) return true;
    if (hasAudio(message)) return true;
    if (!carryableAttachmentsOf(message).isEmpty()) return false;
    return !textOf(message).trimmed().isEmpty();
}

BatchForwardShape classifyBatchForward(const QList<Message>& messages, const StickerCatalog* stickers) {
    if (messages.size() <= 1) return BatchForwardShape::single;
    int attachments = 0;
    bool anyRecord = false;
    bool anyAttachment = false;
    for (const Message& message : messages) {
        const auto carried = carryableAttachmentsOf(message).size();
        attachments += int(carried);
        anyAttachment = anyAttachment || carried > 0;
        anyRecord = anyRecord || needsMarkdownRecord(message, stickers);
    }
    // Tested first, so the count outweighs the need for a record: 10 attachments still go
    // separately, 11 are zipped even with texts among them.
    if (attachments > batchForwardZipThreshold) return BatchForwardShape::zipped;
    if (anyRecord) return anyAttachment ? BatchForwardShape::markdownWithAttachments : BatchForwardShape::markdown;
    if (anyAttachment) return BatchForwardShape::attachmentsOnly;
    // Reached when no message has a record or an attachment to offer, such as a selection of blank
    // texts.
    return BatchForwardShape::markdown;
}

QString batchForwardSeedCaption(const QList<Message>& messages) {
    QStringList parts;
    for (const Message& message : messages) {
        const QString text = textOf(message).trimmed();
        if (!text.isEmpty()) parts.append(text);
    }
    return parts.join(QLatin1Char('\n'));
}

// One voice note is enough to say no: an image with audio returns false, and so does a message
// with text only.
bool forwardNeedsPanel(const Message& message) {
    bool anyMedia = false;
    for (const Fragment& fragment : message.fragments) {
        const auto* media = fragment.as<MediaFragment>();
        if (!media) continue;
        anyMedia = true;
        if (!isCarryableAttachment(*media)) return false;
    }
    return anyMedia;
}

QStringList dedupeAttachmentNames(const QStringList& names) {
    AttachmentNameDeduper deduper;
    QStringList out;
    out.reserve(names.size());
    for (const QString& raw : names) out.append(deduper.next(raw));
    return out;
}

QString AttachmentNameDeduper::next(const QString& raw) {
    QString name = raw.trimmed();
    if (name.isEmpty()) name = QStringLiteral("file");
    if (m_used.contains(name)) {
        // Only the last dot splits, and a leading one does not: a repeated "x.tar.gz" becomes
        // "x.tar (2).gz", a repeated ".env" becomes ".env (2)".
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        const QString stem = dot > 0 ? name.left(dot) : name;
        const QString ext = dot > 0 ? name.mid(dot) : QString();
        for (int n = 2;; ++n) {
            const QString candidate = stem + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') + ext;
            if (!m_used.contains(candidate)) {
                name = candidate;
                break;
            }
        }
    }
    // Stores the name handed out, not the raw one, so later input cannot collide with a numbered
    // result: "a.png", "a.png", "a (2).png" give "a.png", "a (2).png", "a (2) (2).png".
    m_used.insert(name);
    return name;
}

// Replaces before trimming, so a trailing tab turns into "_" and stays, while trailing spaces go.
// "a/b:c.txt" becomes "a_b_c.txt".
QString forwardTempFileName(const QString& name) {
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) out += (c.unicode() < 0x20 || forbidden.contains(c)) ? QLatin1Char('_') : c;
    out = out.trimmed();
    return out.isEmpty() ? QStringLiteral("forward") : out;
}

}  // namespace ostrel
