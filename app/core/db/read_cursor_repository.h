#pragma once

// Read watermarks (table `chat_cursors`) and the chat list's questions about stored messages:
// newest times, previews, unread counts and mentions, each answered for all asked chats in one
// job, chat by chat from the indexes: a chat's cost follows its unread messages, not all it holds.
// The user's own recall notices (table `recall_notices`) take their recalled
// message's place in the newest item, as they do in the timeline.
#include "app/core/db/database_open.h"

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace ostrel {

/// Unread means: sent by someone other than the user, not recalled, and emitted after the chat's
/// read watermark.
class ChatCursorRepository {
public:
    /// A chat's newest item: a stored message, or a notice of a message the user recalled.
    struct LatestEntry {
        qint64 emittedAt = 0;
        QString preview;
        friend bool operator==(const LatestEntry&, const LatestEntry&) = default;
    };

    explicit ChatCursorRepository(DatabaseHandle db);

    /// Raises the chat's watermark to `emittedAt`; a lower time leaves it as it is. The first mark
    /// of a chat creates its cursor with last_emitted_at 0.
    QCoro::Task<void> markRead(QString chatId, qint64 emittedAt);
    /// 0 when the chat has no cursor.
    QCoro::Task<qint64> readWatermark(QString chatId);
    /// Absent when the chat has no stored message.
    QCoro::Task<std::optional<qint64>> latestEmittedAt(QString chatId);
    /// The one-line preview of each chat's newest item; empty previews are left out.
    QCoro::Task<QHash<QString, QString>> latestPreviews(QStringList chatIds);
    /// Each chat's newest item; chats with neither messages nor recall notices are absent.
    QCoro::Task<QHash<QString, LatestEntry>> latestEntries(QStringList chatIds);
    /// Chats without unread messages are absent.
    QCoro::Task<QHash<QString, qint64>> unreadCounts(QStringList chatIds, QString me);
    QCoro::Task<qint64> unreadCountFor(QString chatId, QString me);
    /// The chats with an unread message that mentions `me` by id or mentions everyone ("all").
    QCoro::Task<QSet<QString>> mentionedChatIds(QStringList chatIds, QString me);

private:
    DatabaseHandle m_db;
};

}  // namespace ostrel
