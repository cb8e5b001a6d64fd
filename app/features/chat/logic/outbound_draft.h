#pragma once

// One send captured at the moment the user pressed send: immutable, so a failed send can be
// issued again later with fresh identifiers and everything else as it was.
#include "app/core/models/reply_ref.h"
#include "app/core/network/ws/fragment/fragment.h"
#include "app/features/chat/logic/caption_content.h"
#include "app/framework/errors/app_exception.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// The fields every kind of send shares, in wire order of importance.
struct OutboundCommon {
    QString chatId;
    /// The signed-in user's id, or empty when none.
    QString senderId;
    /// The addressee put into the envelope's "to".
    QString toId;
    /// "direct" or "group"; also decides encryption.
    QString toType;
    /// UUID v4; identifies the bubble until the acknowledgement.
    QString clientMsgId;
    /// UUID v4; the envelope's trace id.
    QString traceId;
    /// Milliseconds since the epoch at the send call.
    qint64 emittedAt = 0;
};

class OutboundDraft {
public:
    explicit OutboundDraft(OutboundCommon common) : common(std::move(common)) {}
    virtual ~OutboundDraft() = default;

    /// "text", "composed", "image", "voice", "file" or "attachments".
    virtual QString kind() const = 0;
    /// A copy of the same kind with the three identifiers of one send replaced.
    virtual std::shared_ptr<const OutboundDraft> reissue(QString clientMsgId, qint64 emittedAt, QString traceId) const = 0;

    OutboundCommon common;

protected:
    OutboundDraft(const OutboundDraft&) = default;
};

namespace detail {
template <typename Derived>
class OutboundKind : public OutboundDraft {
public:
    using OutboundDraft::OutboundDraft;
    std::shared_ptr<const OutboundDraft> reissue(QString clientMsgId, qint64 emittedAt, QString traceId) const override {
        auto copy = std::make_shared<Derived>(static_cast<const Derived&>(*this));
        copy->common.clientMsgId = std::move(clientMsgId);
        copy->common.emittedAt = emittedAt;
        copy->common.traceId = std::move(traceId);
        return copy;
    }
};
}  // namespace detail

class OutboundText final : public detail::OutboundKind<OutboundText> {
public:
    OutboundText(OutboundCommon common, QString text, std::optional<ReplyRef> replyTo)
        : OutboundKind(std::move(common)), text(std::move(text)), replyTo(std::move(replyTo)) {}
    QString kind() const override { return QStringLiteral("text"); }

    QString text;
    std::optional<ReplyRef> replyTo;
};

class OutboundComposed final : public detail::OutboundKind<OutboundComposed> {
public:
    /// Yields the link preview the send waits for; nothing when there is none.
    using LinkPreviewSource = std::function<QCoro::Task<std::optional<LinkPreviewFragment>>()>;

    OutboundComposed(OutboundCommon common, QList<Fragment> fragments, QList<MentionFragment> mentions,
                     std::optional<ReplyRef> replyTo, LinkPreviewSource linkPreview)
        : OutboundKind(std::move(common)), fragments(std::move(fragments)), mentions(std::move(mentions)),
          replyTo(std::move(replyTo)), linkPreview(std::move(linkPreview)) {}
    QString kind() const override { return QStringLiteral("composed"); }

    QList<Fragment> fragments;
    QList<MentionFragment> mentions;
    std::optional<ReplyRef> replyTo;
    LinkPreviewSource linkPreview;
};

class OutboundImage final : public detail::OutboundKind<OutboundImage> {
public:
    OutboundImage(OutboundCommon common, QString localPath, QByteArray bytes, QString mime, int width, int height,
                  CaptionContent caption)
        : OutboundKind(std::move(common)), localPath(std::move(localPath)), bytes(std::move(bytes)), mime(std::move(mime)),
          width(width), height(height), size(this->bytes.size()), caption(std::move(caption)) {}
    QString kind() const override { return QStringLiteral("image"); }

    QString localPath;
    QByteArray bytes;
    QString mime;
    int width = 0;
    int height = 0;
    /// The byte count.
    qint64 size = 0;
    CaptionContent caption;
};

class OutboundVoice final : public detail::OutboundKind<OutboundVoice> {
public:
    OutboundVoice(OutboundCommon common, QByteArray bytes, QString mime, int durationSeconds)
        : OutboundKind(std::move(common)), bytes(std::move(bytes)), mime(std::move(mime)), durationSeconds(durationSeconds) {}
    QString kind() const override { return QStringLiteral("voice"); }

    /// "voice_" + emitted time + ".m4a" / ".webm" / ".wav" by the mime.
    QString fileName() const;

    QByteArray bytes;
    QString mime;
    int durationSeconds = 0;
};

class OutboundFile final : public detail::OutboundKind<OutboundFile> {
public:
    OutboundFile(OutboundCommon common, QString fileName, QString localPath, QString mime, qint64 size,
                 CaptionContent caption)
        : OutboundKind(std::move(common)), fileName(std::move(fileName)), localPath(std::move(localPath)),
          mime(std::move(mime)), size(size), caption(std::move(caption)) {}
    QString kind() const override { return QStringLiteral("file"); }

    QString fileName;
    QString localPath;
    QString mime;
    qint64 size = 0;
    CaptionContent caption;
};

/// One item of an attachment set.
class OutboundAttachmentItem {
public:
    virtual ~OutboundAttachmentItem() = default;
    /// The bubble's fragment while this item is not uploaded.
    virtual MediaFragment optimisticFragment() const = 0;
    /// A copy carrying `fragment` as its uploaded fragment.
    virtual std::shared_ptr<const OutboundAttachmentItem> withUploaded(MediaFragment fragment) const = 0;

    /// Present once this item's upload succeeded.
    std::optional<MediaFragment> uploaded;
};

class OutboundImageItem final : public OutboundAttachmentItem {
public:
    OutboundImageItem(QString localPath, QByteArray bytes, QString mime, int width, int height)
        : localPath(std::move(localPath)), bytes(std::move(bytes)), mime(std::move(mime)), width(width), height(height),
          size(this->bytes.size()) {}
    MediaFragment optimisticFragment() const override;
    std::shared_ptr<const OutboundAttachmentItem> withUploaded(MediaFragment fragment) const override;
    /// The last segment of the local path.
    QString name() const;

    QString localPath;
    QByteArray bytes;
    QString mime;
    int width = 0;
    int height = 0;
    qint64 size = 0;
};

class OutboundFileItem final : public OutboundAttachmentItem {
public:
    OutboundFileItem(QString name, QString localPath, QString mime, qint64 size)
        : name(std::move(name)), localPath(std::move(localPath)), mime(std::move(mime)), size(size) {}
    MediaFragment optimisticFragment() const override;
    std::shared_ptr<const OutboundAttachmentItem> withUploaded(MediaFragment fragment) const override;

    QString name;
    QString localPath;
    QString mime;
    qint64 size = 0;
};

using OutboundAttachmentItems = QList<std::shared_ptr<const OutboundAttachmentItem>>;

class OutboundAttachments final : public detail::OutboundKind<OutboundAttachments> {
public:
    OutboundAttachments(OutboundCommon common, OutboundAttachmentItems items, CaptionContent caption)
        : OutboundKind(std::move(common)), items(std::move(items)), caption(std::move(caption)) {}
    QString kind() const override { return QStringLiteral("attachments"); }

    /// A copy whose items carry the fragments present in `uploaded` (one slot per item).
    std::shared_ptr<const OutboundAttachments> withUploaded(const QList<std::optional<MediaFragment>>& uploaded) const;

    OutboundAttachmentItems items;
    CaptionContent caption;
};

/// An item of an attachment set failed to upload; the items before it may have succeeded.
class OutboundAttachmentsUploadException : public AppException {
public:
    OutboundAttachmentsUploadException(int index, QList<std::optional<MediaFragment>> uploaded, std::exception_ptr cause);

    int index() const { return m_index; }
    /// One slot per item; present where the item was uploaded.
    const QList<std::optional<MediaFragment>>& uploaded() const { return m_uploaded; }
    std::exception_ptr cause() const { return m_cause; }

private:
    int m_index;
    QList<std::optional<MediaFragment>> m_uploaded;
    std::exception_ptr m_cause;
};

/// The last segment of a local path ("/a/b/c.png" → "c.png").
QString lastPathSegment(const QString& path);

}  // namespace ostrel
