/*
 * Decides from its arguments alone, with no stored state, whether an incoming message may alert
 * the user and whether a block silences its sender.
 */
#include "app/core/network/ws/incoming_notify_gate.h"

namespace ostrel {

bool shouldNotifyIncomingMessage(bool alreadyStored, bool blocked, bool replaying, const std::optional<QString>& senderId,
                                 const std::optional<QString>& myUserId, qint64 emittedAt, bool muted,
                                 qint64 readWatermark) {
    if (replaying || muted || blocked || alreadyStored) return false;
    if (!senderId || senderId->isEmpty()) return false;
    // While the own id is unknown this check is skipped.
    if (myUserId && *senderId == *myUserId) return false;
    // Strictly newer: with a watermark of 1000, a message emitted at 1000 stays silent and one at
    // 1001 notifies.
    return emittedAt > readWatermark;
}

bool incomingBlockedForNotification(const QSet<QString>& blockedUserIds, const std::optional<QString>& chatType,
                                    const QString& senderId) {
    if (blockedUserIds.isEmpty() || senderId.isEmpty()) return false;
    // A missing chat type counts as direct, so the block still applies.
    if (chatType.value_or(QStringLiteral("direct")) != QLatin1String("direct")) return false;
    return blockedUserIds.contains(senderId);
}

}  // namespace ostrel
