#pragma once

// The records of the moments feed as the service sends them and as the feed cache stores them.
#include "app/framework/json/json_fwd.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace ostrel {

struct MomentFileRef {
    QString url;
    /// Already passed through sanitizeDisplayName.
    QString name;
    qint64 size = 0;
    QString mime = QStringLiteral("application/octet-stream");

    static MomentFileRef fromJson(const Json& json);
    Json toJson() const;
    friend bool operator==(const MomentFileRef&, const MomentFileRef&) = default;
};

struct CommentItem {
    QString id;
    QString authorId;
    std::optional<QString> replyToCommentId;
    std::optional<QString> replyToAuthorId;
    QString text;
    /// Milliseconds since the epoch; 0 when unknown.
    qint64 createdAt = 0;

    static CommentItem fromJson(const Json& json);
    Json toJson() const;
    friend bool operator==(const CommentItem&, const CommentItem&) = default;
};

struct MomentItem {
    QString id;
    QString authorId;
    QString text;
    /// Absolute or relative to the service's origin.
    QStringList images;
    QList<MomentFileRef> files;
    int commentCount = 0;
    /// Hearts over every emoji.
    int reactionCount = 0;
    bool likedByMe = false;
    qint64 createdAt = 0;
    /// Oldest first.
    QList<CommentItem> comments;

    struct Changes {
        std::optional<int> commentCount;
        std::optional<QList<CommentItem>> comments;
        std::optional<bool> likedByMe;
        std::optional<int> reactionCount;
    };
    MomentItem copyWith(const Changes& changes) const;

    static MomentItem fromJson(const Json& json);
    /// Readable back by fromJson with the same count and heart.
    Json toJson() const;
    friend bool operator==(const MomentItem&, const MomentItem&) = default;
};

/// "created_at" of moments and comments: a number is milliseconds, a string an ISO-8601 instant;
/// anything else, or a string that is no date, is 0.
qint64 momentTimeFromJson(const Json* value);

struct MomentDeleteResult {
    bool ok = false;
    std::optional<QString> error;
    static const MomentDeleteResult success;
};

struct MomentCommentResult {
    std::optional<CommentItem> comment;
    std::optional<QString> error;
};

}  // namespace ostrel
