/*
 * Derives the file names, bubble fragments and updated copies that a captured send needs. Drafts
 * and items are shared as const, so recording an upload builds new objects and leaves the earlier
 * draft as it was.
 */
#include "app/features/chat/logic/outbound_draft.h"

namespace ostrel {

QString lastPathSegment(const QString& path) {
    // Without a slash the whole string is the name; a path ending in one, such as "/a/b/", gives
    // an empty name.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

QString OutboundVoice::fileName() const {
    QString extension = QStringLiteral("wav");
    // Matches by substring, so a mime with parameters still counts: "audio/webm;codecs=opus" gives
    // webm. Anything unmatched, an empty mime included, stays wav.
    if (mime.contains(QLatin1String("m4a")) || mime.contains(QLatin1String("mp4"))) {
        extension = QStringLiteral("m4a");
    } else if (mime.contains(QLatin1String("webm"))) {
        extension = QStringLiteral("webm");
    }
    return QStringLiteral("voice_") + QString::number(common.emittedAt) + QLatin1Char('.') + extension;
}

QString OutboundImageItem::name() const { return lastPathSegment(localPath); }

MediaFragment OutboundImageItem::optimisticFragment() const {
    MediaFragment f;
    f.kind = QStringLiteral("image");
    f.localPath = localPath;
    f.name = name();
    f.mime = mime;
    f.size = size;
    f.width = width;
    f.height = height;
    return f;
}

std::shared_ptr<const OutboundAttachmentItem> OutboundImageItem::withUploaded(MediaFragment fragment) const {
    auto copy = std::make_shared<OutboundImageItem>(*this);
    copy->uploaded = std::move(fragment);
    return copy;
}

MediaFragment OutboundFileItem::optimisticFragment() const {
    MediaFragment f;
    f.kind = QStringLiteral("file");
    f.name = name;
    f.mime = mime;
    f.size = size;
    return f;
}

std::shared_ptr<const OutboundAttachmentItem> OutboundFileItem::withUploaded(MediaFragment fragment) const {
    auto copy = std::make_shared<OutboundFileItem>(*this);
    copy->uploaded = std::move(fragment);
    return copy;
}

std::shared_ptr<const OutboundAttachments> OutboundAttachments::withUploaded(
    const QList<std::optional<MediaFragment>>& uploaded) const {
    auto copy = std::make_shared<OutboundAttachments>(*this);
    // Stops at the shorter list. An empty slot leaves its item alone, so a fragment recorded by an
    // earlier attempt survives.
    for (qsizetype i = 0; i < copy->items.size() && i < uploaded.size(); ++i) {
        if (uploaded[i]) copy->items[i] = copy->items[i]->withUploaded(*uploaded[i]);
    }
    return copy;
}

// The base class is initialised before the members, so the message text reads `cause` before it is
// moved into m_cause.
OutboundAttachmentsUploadException::OutboundAttachmentsUploadException(int index, QList<std::optional<MediaFragment>> uploaded,
                                                                       std::exception_ptr cause)
    : AppException(QStringLiteral("OutboundAttachmentsUploadException(item ") + QString::number(index) + QStringLiteral(": ") +
                   describeException(cause) + QLatin1Char(')')),
      m_index(index), m_uploaded(std::move(uploaded)), m_cause(std::move(cause)) {}

}  // namespace ostrel
