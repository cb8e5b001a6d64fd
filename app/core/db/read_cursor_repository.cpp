#include "app/core/db/read_cursor_repository.h"

#include "app/core/db/app_database.h"
#include "app/core/db/sql_like.h"
#include "app/core/text/preview_for_message.h"
#include "app/framework/json/json.h"

#include <tuple>

namespace ostrel {

namespace {

/// "?, ?, ..." with one mark per id.
/// The stored mentions JSON holds compact pairs such as "user_id":"usr_1"; the id is written in
/// its JSON form so quotes or backslashes in it match what the serializer wrote.
QString mentionPattern(const QString& userId) {
    return likeContaining(QStringLiteral("\"user_id\":") + dumpJsonString(Json(userId)));
}

// One chat's unread messages (its id twice, then the user's id): the watermark is read first, so the
// chat's messages are searched from it on in the (chat, time, sender) index rather than all of
// them checked, which a large chat read to its end would make a scan of every message it holds.
const QString kUnreadOfChat = QStringLiteral(
    "FROM messages m WHERE m.chat_id = ? AND m.emitted_at > "
    "(SELECT COALESCE(MAX(last_read_emitted_at), 0) FROM chat_cursors WHERE chat_id = ?) "
    "AND m.sender_id <> ? AND m.revoked = 0 ");

}  // namespace

ChatCursorRepository::ChatCursorRepository(DatabaseHandle db) : m_db(std::move(db)) {}

QCoro::Task<void> ChatCursorRepository::markRead(QString chatId, qint64 emittedAt) {
    if (chatId.isEmpty()) co_return;
    auto task = m_db->run([chatId, emittedAt](Conn& c) {
        c.exec(QStringLiteral("INSERT INTO chat_cursors (chat_id, last_emitted_at, last_read_emitted_at) "
                              "VALUES (?, 0, ?) ON CONFLICT (chat_id) DO UPDATE SET "
                              "last_read_emitted_at = max(last_read_emitted_at, excluded.last_read_emitted_at)"),
               {chatId, emittedAt});
    });
    co_await std::move(task);
}

QCoro::Task<qint64> ChatCursorRepository::readWatermark(QString chatId) {
    if (chatId.isEmpty()) co_return 0;
    auto task = m_db->run([chatId](Conn& c) {
        return c
            .selectOne(QStringLiteral("SELECT COALESCE(last_read_emitted_at, 0) FROM chat_cursors WHERE chat_id = ?"),
                       {chatId}, [](const SqlRow& r) { return r.integer(0); })
            .value_or(0);
    });
    co_return co_await std::move(task);
}

QCoro::Task<std::optional<qint64>> ChatCursorRepository::latestEmittedAt(QString chatId) {
    if (chatId.isEmpty()) co_return std::nullopt;
    auto task = m_db->run([chatId](Conn& c) {
        // MAX over no rows is one NULL row.
        return c
            .selectOne(QStringLiteral("SELECT MAX(emitted_at) FROM messages WHERE chat_id = ?"), {chatId},
                       [](const SqlRow& r) { return r.optInteger(0); })
            .value_or(std::nullopt);
    });
    co_return co_await std::move(task);
}

QCoro::Task<QHash<QString, QString>> ChatCursorRepository::latestPreviews(QStringList chatIds) {
    auto reading = latestEntries(std::move(chatIds));
    const QHash<QString, LatestEntry> entries = co_await std::move(reading);
    QHash<QString, QString> previews;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        if (!it->preview.isEmpty()) previews.insert(it.key(), it->preview);
    co_return previews;
}

QCoro::Task<QHash<QString, ChatCursorRepository::LatestEntry>> ChatCursorRepository::latestEntries(QStringList chatIds) {
    if (chatIds.isEmpty()) co_return {};
    // A notice reads as a body-less message of kind "recall_notice", ordered under the id its
    // timeline row has ("rn:" + the recalled message's id). Each chat's newest message and newest
    // notice come from their indexes, one row each; the later of the two is the chat's.
    auto task = m_db->run([chatIds](Conn& c) {
        QList<std::tuple<QString, qint64, QString, QString>> rows;
        for (const QString& chatId : chatIds) {
            const auto row = c.selectOne(
                QStringLiteral("SELECT emitted_at, body_json, metadata_json FROM ("
                               "SELECT * FROM (SELECT emitted_at, id, body_json, metadata_json FROM messages "
                               "WHERE chat_id = ? ORDER BY emitted_at DESC, id DESC LIMIT 1) "
                               "UNION ALL SELECT * FROM (SELECT emitted_at, 'rn:' || message_id AS id, '[]', "
                               "'{\"kind\":\"recall_notice\"}' FROM recall_notices WHERE chat_id = ? "
                               "ORDER BY emitted_at DESC, id DESC LIMIT 1)) ORDER BY emitted_at DESC, id DESC LIMIT 1"),
                {chatId, chatId}, [&chatId](const SqlRow& r) { return std::make_tuple(chatId, r.integer(0), r.text(1), r.text(2)); });
            if (row) rows.append(*row);
        }
        return rows;
    });
    const auto rows = co_await std::move(task);
    // Previews read the active language and the installed recognizers, so they are made here on
    // the UI thread rather than in the job.
    QHash<QString, LatestEntry> entries;
    for (const auto& [chatId, emittedAt, body, metadata] : rows)
        entries.insert(chatId, LatestEntry{emittedAt, previewFromBodyJson(body, metadata)});
    co_return entries;
}

QCoro::Task<QHash<QString, qint64>> ChatCursorRepository::unreadCounts(QStringList chatIds, QString me) {
    if (chatIds.isEmpty()) co_return {};
    auto task = m_db->run([chatIds, me](Conn& c) {
        QHash<QString, qint64> counts;
        for (const QString& chatId : chatIds) {
            const qint64 count =
                c.selectOne(QStringLiteral("SELECT COUNT(*) ") + kUnreadOfChat, {chatId, chatId, me},
                            [](const SqlRow& r) { return r.integer(0); })
                    .value_or(0);
            if (count > 0) counts.insert(chatId, count);
        }
        return counts;
    });
    co_return co_await std::move(task);
}

QCoro::Task<qint64> ChatCursorRepository::unreadCountFor(QString chatId, QString me) {
    if (chatId.isEmpty()) co_return 0;
    auto task = m_db->run([chatId, me](Conn& c) {
        return c.selectOne(QStringLiteral("SELECT COUNT(*) ") + kUnreadOfChat, {chatId, chatId, me},
                           [](const SqlRow& r) { return r.integer(0); })
            .value_or(0);
    });
    co_return co_await std::move(task);
}

QCoro::Task<QSet<QString>> ChatCursorRepository::mentionedChatIds(QStringList chatIds, QString me) {
    if (chatIds.isEmpty() || me.isEmpty()) co_return {};
    const QString sql = QStringLiteral("SELECT 1 ") + kUnreadOfChat +
                        QStringLiteral("AND m.mentions_json IS NOT NULL "
                                       "AND (m.mentions_json LIKE ? ESCAPE '\\' OR m.mentions_json LIKE ? ESCAPE '\\') "
                                       "LIMIT 1");
    const QString mine = mentionPattern(me);
    const QString everyone = mentionPattern(QStringLiteral("all"));
    auto task = m_db->run([sql, chatIds, me, mine, everyone](Conn& c) {
        QSet<QString> chats;
        for (const QString& chatId : chatIds) {
            if (c.selectOne(sql, {chatId, chatId, me, mine, everyone}, [](const SqlRow&) { return true; })) chats.insert(chatId);
        }
        return chats;
    });
    co_return co_await std::move(task);
}

}  // namespace ostrel
