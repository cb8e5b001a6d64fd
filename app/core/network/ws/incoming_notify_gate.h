#pragma once

#include <QSet>
#include <QString>
#include <optional>

namespace ostrel {

/// Whether an incoming message raises a sound and a desktop notification.
bool shouldNotifyIncomingMessage(bool alreadyStored, bool blocked, bool replaying, const std::optional<QString>& senderId,
                                 const std::optional<QString>& myUserId, qint64 emittedAt, bool muted,
                                 qint64 readWatermark);

/// Blocking silences direct chats only: in a group the blocked sender's messages still notify.
bool incomingBlockedForNotification(const QSet<QString>& blockedUserIds, const std::optional<QString>& chatType,
                                    const QString& senderId);

}  // namespace ostrel
