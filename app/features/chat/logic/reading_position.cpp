#include "app/features/chat/logic/reading_position.h"

namespace ostrel {

std::optional<QString> firstUnreadMsgId(const QList<Message>& messages, const QString& selfUserId, qint64 lastReadAt) {
    if (selfUserId.isEmpty()) return std::nullopt;
    const Message* earliest = nullptr;
    for (const Message& message : messages) {
        if (message.id.isEmpty() || message.senderId == selfUserId || message.emittedAt <= lastReadAt) continue;
        if (!earliest || message.emittedAt < earliest->emittedAt ||
            (message.emittedAt == earliest->emittedAt && message.id < earliest->id))
            earliest = &message;
    }
    if (!earliest) return std::nullopt;
    return earliest->id;
}

bool windowReachesWatermark(const QList<Message>& messages, qint64 lastReadAt) {
    return std::any_of(messages.begin(), messages.end(),
                       [lastReadAt](const Message& message) { return message.emittedAt <= lastReadAt; });
}

qsizetype historySplitIndex(const QList<Message>& ascending, std::optional<qint64> boundaryAt,
                            const std::optional<QString>& boundaryId) {
    if (!boundaryAt) return ascending.size();
    qsizetype count = 0;
    for (const Message& message : ascending) {
        const bool notNewer = message.emittedAt < *boundaryAt ||
                              (message.emittedAt == *boundaryAt && (!boundaryId || message.id <= *boundaryId));
        if (!notNewer) break;
        ++count;
    }
    return count;
}

int newUnreadBelow(const QList<Message>& ascending, const std::optional<QString>& anchorId, const QString& selfUserId,
                   const QSet<QString>& seenIds) {
    if (!anchorId) return 0;
    qsizetype anchor = -1;
    for (qsizetype i = 0; i < ascending.size(); ++i)
        if (ascending[i].id == *anchorId) {
            anchor = i;
            break;
        }
    if (anchor < 0) return 0;
    int count = 0;
    for (qsizetype i = anchor + 1; i < ascending.size(); ++i)
        if (ascending[i].senderId != selfUserId && !seenIds.contains(ascending[i].id)) ++count;
    return count;
}

}  // namespace ostrel
