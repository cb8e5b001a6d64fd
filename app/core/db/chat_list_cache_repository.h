#pragma once

// The last known chat list, shown at once on start before the service answers.
#include "app/core/db/database_open.h"
#include "app/core/models/chat.h"
#include "app/core/models/chat_rows.h"

#include <QList>
#include <QStringList>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class Clock;

class ChatListCacheRepository {
public:
    ChatListCacheRepository(DatabaseHandle db, std::shared_ptr<const Clock> clock);

    /// Every cached chat, newest last message first, then by chat id descending. A peer that cannot
    /// be decoded is dropped (the chat stays). `mentionedMe` is always false.
    QCoro::Task<ChatRows> loadAll();
    /// What a start shows first: the `limit` newest cached chats and the cached rows of
    /// `alsoIds` (the pinned chats), in loadAll's order. Reads the index, not the whole table.
    QCoro::Task<ChatRows> loadNewest(int limit, QStringList alsoIds);
    /// Replaces the whole cache in one transaction; an empty list keeps the cache as it is. Two
    /// chats with one id fail the transaction and leave the previous rows.
    QCoro::Task<void> replaceAll(QList<Chat> chats);
    QCoro::Task<void> upsertOne(Chat chat);
    QCoro::Task<void> deleteByIds(QStringList ids);
    /// A message arrived: moves the row's last-message fields and unread count, creating a bare
    /// direct-chat row when the chat is not cached yet.
    QCoro::Task<void> applyIncoming(QString chatId, qint64 emittedAt, QString preview, qint64 unreadCount);
    /// applyIncoming for several chats in one transaction, each row giving its id, last message
    /// time and preview, and unread count.
    QCoro::Task<void> applyIncomingMany(QList<Chat> rows);
    /// Inserts or replaces these rows in one transaction, leaving the other cached rows.
    QCoro::Task<void> upsertMany(QList<Chat> chats);
    QCoro::Task<void> applyMarkRead(QString chatId);
    /// Completes once every statement queued on the database before it has run.
    QCoro::Task<void> drained();

private:
    DatabaseHandle m_db;
    std::shared_ptr<const Clock> m_clock;
};

}  // namespace ostrel
