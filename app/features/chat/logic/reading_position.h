#pragma once

// Where the chat room starts reading and how much lies below the reading position.
#include "app/core/models/message.h"

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace ostrel {

/// The earliest message (by time, then id) from someone else emitted after `lastReadAt`; none
/// without one or without an own user id.
std::optional<QString> firstUnreadMsgId(const QList<Message>& messages, const QString& selfUserId, qint64 lastReadAt);

/// Whether some loaded message was emitted at or before `lastReadAt`.
bool windowReachesWatermark(const QList<Message>& messages, qint64 lastReadAt);

/// How many leading messages (ascending) are not newer than the boundary; equal times compare by
/// id, and count as not newer when there is no boundary id. No boundary time: all of them.
qsizetype historySplitIndex(const QList<Message>& ascending, std::optional<qint64> boundaryAt,
                            const std::optional<QString>& boundaryId);

/// Messages after the anchor from others whose ids were not seen yet; 0 without a known anchor.
int newUnreadBelow(const QList<Message>& ascending, const std::optional<QString>& anchorId, const QString& selfUserId,
                   const QSet<QString>& seenIds);

}  // namespace ostrel
