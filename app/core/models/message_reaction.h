#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace ostrel {

/// One reaction event on a message.
struct MessageReaction {
    QString targetMessageId;
    QString reactorUserId;
    QString chatId;
    QString emoji;
    bool removed = false;
    /// Milliseconds since the Unix epoch.
    qint64 emittedAt = 0;
    friend bool operator==(const MessageReaction&, const MessageReaction&) = default;
};

/// One emoji under a message.
struct ReactionSummary {
    QString emoji;
    qint64 count = 0;
    bool reactedByMe = false;
    QStringList userIds;
    friend bool operator==(const ReactionSummary&, const ReactionSummary&) = default;
};

/// One message's reactions summarised per emoji, in order of first appearance, each reactor
/// counted once; removed reactions and empty emoji are left out.
QList<ReactionSummary> aggregateReactions(const QList<MessageReaction>& reactions, const QString& myUserId);

}  // namespace ostrel
