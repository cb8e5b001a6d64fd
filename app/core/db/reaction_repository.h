#pragma once

// The latest reaction event of each user on each message.
#include "app/core/db/database_open.h"
#include "app/core/models/message_reaction.h"

#include <QList>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ReactionRepository {
public:
    explicit ReactionRepository(DatabaseHandle db);

    /// Every reaction row of the chat, in no particular order.
    QCoro::Task<QList<MessageReaction>> forChat(QString chatId);
    /// Stores the event unless the stored one for the same message and user is newer: an older
    /// event never overwrites a newer one, one of the same time does.
    QCoro::Task<void> upsert(MessageReaction reaction);
    /// upsert for each, in one transaction.
    QCoro::Task<void> upsertMany(QList<MessageReaction> reactions);
    /// Deletes every reaction of the message; yields how many. An empty id deletes nothing.
    QCoro::Task<qint64> deleteForMessage(QString messageId);

private:
    DatabaseHandle m_db;
};

}  // namespace ostrel
