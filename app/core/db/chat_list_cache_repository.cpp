#include "app/core/db/chat_list_cache_repository.h"

#include "app/core/db/app_database.h"
#include "app/framework/json/json.h"
#include "app/framework/time/clock.h"

#include <QDebug>
#include <QSet>
#include <algorithm>

namespace ostrel {

namespace {

const QString kColumns = QStringLiteral(
    "chat_id, type, title, avatar_url, peer_json, created_at, updated_at, updated_at_raw, unread_count, "
    "last_message_emitted_at, last_message_preview, cached_at");

const QString kUpsertAll =
    QStringLiteral("INSERT INTO chats (") + kColumns +
    QStringLiteral(
        ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (chat_id) DO UPDATE SET "
        "type = excluded.type, title = excluded.title, avatar_url = excluded.avatar_url, "
        "peer_json = excluded.peer_json, created_at = excluded.created_at, updated_at = excluded.updated_at, "
        "updated_at_raw = excluded.updated_at_raw, unread_count = excluded.unread_count, "
        "last_message_emitted_at = excluded.last_message_emitted_at, "
        "last_message_preview = excluded.last_message_preview, cached_at = excluded.cached_at");

QVariant peerJson(const std::optional<ChatPeer>& peer) {
    if (!peer) return QVariant();
    Json json = Json::object();
    json["id"] = peer->id;
    json["nickname"] = peer->nickname;
    json["avatar_url"] = peer->avatarUrl ? Json(*peer->avatarUrl) : Json(nullptr);
    json["type"] = peer->type;
    return dumpJsonString(json);
}

SqlParams rowParams(const Chat& chat, qint64 cachedAt) {
    return {chat.id,
            chat.type,
            chat.title,
            chat.avatarUrl,
            peerJson(chat.peer),
            chat.createdAt,
            chat.updatedAt,
            sqlValue(chat.updatedAtRaw),
            chat.unreadCount,
            chat.lastMessageEmittedAt,
            chat.lastMessagePreview,
            cachedAt};
}

std::optional<ChatPeer> decodePeer(const QString& chatId, const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return std::nullopt;
    try {
        const auto json = parseJson(text->toUtf8());
        if (!json) throw AppException(QStringLiteral("not JSON"));
        return ChatPeer::fromJson(*json);
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("[chats-cache] peer decode failed for ") + chatId + QStringLiteral(": ") +
                                  QString::fromUtf8(error.what());
        return std::nullopt;
    }
}

Chat chatFromRow(const SqlRow& row) {
    Chat chat;
    chat.id = row.text(0);
    chat.type = row.text(1);
    chat.title = row.text(2);
    chat.avatarUrl = row.text(3);
    chat.peer = decodePeer(chat.id, row.optText(4));
    chat.createdAt = row.integer(5);
    chat.updatedAt = row.integer(6);
    chat.updatedAtRaw = row.optText(7);
    chat.unreadCount = row.integer(8);
    chat.lastMessageEmittedAt = row.integer(9);
    chat.lastMessagePreview = row.text(10);
    return chat;
}

}  // namespace

ChatListCacheRepository::ChatListCacheRepository(DatabaseHandle db, std::shared_ptr<const Clock> clock)
    : m_db(std::move(db)), m_clock(std::move(clock)) {}

QCoro::Task<QList<Chat>> ChatListCacheRepository::loadAll() {
    auto task = m_db->run([](Conn& c) {
        return c.select(QStringLiteral("SELECT ") + kColumns +
                            QStringLiteral(" FROM chats ORDER BY last_message_emitted_at DESC, chat_id DESC"),
                        {}, chatFromRow);
    });
    co_return co_await std::move(task);
}

QCoro::Task<QList<Chat>> ChatListCacheRepository::loadNewest(int limit, QStringList alsoIds) {
    auto task = m_db->run([limit, alsoIds = std::move(alsoIds)](Conn& c) {
        QList<Chat> rows = c.select(QStringLiteral("SELECT ") + kColumns +
                                        QStringLiteral(" FROM chats ORDER BY last_message_emitted_at DESC, chat_id DESC LIMIT ?"),
                                    {limit}, chatFromRow);
        if (alsoIds.isEmpty()) return rows;
        QSet<QString> have;
        for (const Chat& chat : rows) have.insert(chat.id);
        QStringList missing;
        for (const QString& id : alsoIds) {
            if (!have.contains(id)) missing.push_back(id);
        }
        forEachIdChunk(missing, [&c, &rows](const QStringList& chunk) {
            rows += c.select(QStringLiteral("SELECT ") + kColumns + QStringLiteral(" FROM chats WHERE chat_id IN (") +
                                 sqlMarks(chunk.size()) + QLatin1Char(')'),
                             sqlParams(chunk), chatFromRow);
        });
        std::sort(rows.begin(), rows.end(), [](const Chat& a, const Chat& b) {
            if (a.lastMessageEmittedAt != b.lastMessageEmittedAt) return a.lastMessageEmittedAt > b.lastMessageEmittedAt;
            return a.id > b.id;
        });
        return rows;
    });
    co_return co_await std::move(task);
}

QCoro::Task<void> ChatListCacheRepository::replaceAll(QList<Chat> chats) {
    if (chats.isEmpty()) co_return;
    const qint64 now = m_clock->nowMs();
    QList<SqlParams> rows;
    rows.reserve(chats.size());
    for (const Chat& chat : chats) rows.push_back(rowParams(chat, now));
    auto task = m_db->transaction([rows = std::move(rows)](Tx& tx) {
        tx.exec(QStringLiteral("DELETE FROM chats"));
        tx.execMany(QStringLiteral("INSERT INTO chats (") + kColumns +
                        QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                    rows);
    });
    co_await std::move(task);
}

QCoro::Task<void> ChatListCacheRepository::upsertOne(Chat chat) {
    auto task = m_db->run([params = rowParams(chat, m_clock->nowMs())](Conn& c) { c.exec(kUpsertAll, params); });
    co_await std::move(task);
}

QCoro::Task<void> ChatListCacheRepository::deleteByIds(QStringList ids) {
    if (ids.isEmpty()) co_return;
    auto task = m_db->transaction([ids = std::move(ids)](Tx& tx) {
        forEachIdChunk(ids, [&tx](const QStringList& chunk) {
            tx.exec(QStringLiteral("DELETE FROM chats WHERE chat_id IN (") + sqlMarks(chunk.size()) + QLatin1Char(')'),
                    sqlParams(chunk));
        });
    });
    co_await std::move(task);
}

QCoro::Task<void> ChatListCacheRepository::applyIncoming(QString chatId, qint64 emittedAt, QString preview,
                                                         qint64 unreadCount) {
    Chat row;
    row.id = std::move(chatId);
    row.lastMessageEmittedAt = emittedAt;
    row.lastMessagePreview = std::move(preview);
    row.unreadCount = unreadCount;
    auto task = applyIncomingMany({row});
    co_await std::move(task);
}

QCoro::Task<void> ChatListCacheRepository::applyIncomingMany(QList<Chat> rows) {
    if (rows.isEmpty()) co_return;
    const qint64 now = m_clock->nowMs();
    QList<SqlParams> params;
    params.reserve(rows.size());
    for (const Chat& row : rows) {
        params.push_back({row.id, now, row.lastMessageEmittedAt, row.lastMessagePreview, row.unreadCount,
                          row.lastMessageEmittedAt});
    }
    // An update of the row, or a new row with every other column at its default: one statement,
    // prepared once for the whole batch.
    auto task = m_db->transaction([params = std::move(params)](Tx& tx) {
        tx.execMany(QStringLiteral("INSERT INTO chats (chat_id, cached_at, last_message_emitted_at, last_message_preview, "
                                   "unread_count, updated_at) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (chat_id) DO UPDATE SET "
                                   "cached_at = excluded.cached_at, last_message_emitted_at = excluded.last_message_emitted_at, "
                                   "last_message_preview = excluded.last_message_preview, "
                                   "unread_count = excluded.unread_count, updated_at = excluded.updated_at"),
                    params);
    });
    co_await std::move(task);
}

QCoro::Task<void> ChatListCacheRepository::upsertMany(QList<Chat> chats) {
    if (chats.isEmpty()) co_return;
    const qint64 now = m_clock->nowMs();
    QList<SqlParams> rows;
    rows.reserve(chats.size());
    for (const Chat& chat : chats) rows.push_back(rowParams(chat, now));
    auto task = m_db->transaction([rows = std::move(rows)](Tx& tx) { tx.execMany(kUpsertAll, rows); });
    co_await std::move(task);
}

QCoro::Task<void> ChatListCacheRepository::applyMarkRead(QString chatId) {
    auto task = m_db->run(
        [chatId](Conn& c) { c.exec(QStringLiteral("UPDATE chats SET unread_count = 0 WHERE chat_id = ?"), {chatId}); });
    co_await std::move(task);
}

QCoro::Task<void> ChatListCacheRepository::drained() {
    auto task = m_db->run([](Conn&) {});
    co_await std::move(task);
}

}  // namespace ostrel
