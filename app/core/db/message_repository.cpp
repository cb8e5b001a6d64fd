/*
 * Stores chat messages in the messages table and reads them back as pages, searches and single
 * rows. Writes map a Message to a MessageRow, compare it with the stored row's chat, sender and
 * time through keptOutReason, and upsert it only when nothing speaks against it. The check and the
 * write share one transaction, so no other job can change the row in between. The overloads taking
 * a Tx do the work inside a caller's transaction and do not log; the coroutine forms open the
 * transaction and log refusals after it has ended.
 */
#include "app/core/db/message_repository.h"

#include "app/core/db/app_database.h"
#include "app/core/db/message_row.h"
#include "app/core/db/sql_like.h"
#include "app/framework/logging/logger.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json.h"

#include <algorithm>

namespace ostrel {

namespace {

const Logger& logger() {
    static const Logger log(QStringLiteral("db.messages"));
    return log;
}

// The queries built here are read with MessageRow::read, so the column list and that reader have
// to change together.
QString selectRows(const QString& rest) {
    return QStringLiteral("SELECT ") + messageRowColumns() + QStringLiteral(" FROM messages ") + rest;
}

QList<Message> toMessages(const QList<MessageRow>& rows) {
    QList<Message> messages;
    messages.reserve(rows.size());
    for (const MessageRow& row : rows) messages.push_back(fromRow(row));
    return messages;
}

/// Every column the mapping writes; client_msg_id only when the message has one, so an update
/// from a copy without it keeps the stored value.
QString upsertSql(bool withClientId) {
    // upsertParams binds its values in this same order, with client_msg_id between reply_json and
    // metadata_json. A column added here needs its value at the same place there.
    QStringList columns{QStringLiteral("id"),         QStringLiteral("chat_id"),
                        QStringLiteral("sender_id"),  QStringLiteral("sender_display_name"),
                        QStringLiteral("emitted_at"), QStringLiteral("mode"),
                        QStringLiteral("body_json"),  QStringLiteral("mentions_json"),
                        QStringLiteral("reply_json")};
    if (withClientId) columns << QStringLiteral("client_msg_id");
    columns << QStringLiteral("metadata_json");
    QStringList marks;
    QStringList updates;
    for (const QString& column : columns) {
        marks << QStringLiteral("?");
        // The id is the conflict key and is left out of the update. Without a client id the
        // statement has 10 marks and 9 updates, with one 11 and 10.
        if (column != QLatin1String("id")) updates << column + QStringLiteral(" = excluded.") + column;
    }
    return QStringLiteral("INSERT INTO messages (") + columns.join(QStringLiteral(", ")) +
           QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", ")) +
           QStringLiteral(") ON CONFLICT (id) DO UPDATE SET ") + updates.join(QStringLiteral(", "));
}

SqlParams upsertParams(const MessageRow& row) {
    SqlParams params{row.id,
                     row.chatId,
                     row.senderId,
                     sqlValue(row.senderDisplayName),
                     row.emittedAt,
                     row.mode,
                     row.bodyJson,
                     sqlValue(row.mentionsJson),
                     sqlValue(row.replyJson)};
    // Must follow the same condition as the withClientId flag given to upsertSql; otherwise the
    // number of values and the number of marks differ.
    if (row.clientMsgId) params << *row.clientMsgId;
    params << sqlValue(row.metadataJson);
    return params;
}

// The part of a stored row that decides whether a new copy may replace it.
struct StoredHead {
    QString chatId;
    QString senderId;
    qint64 emittedAt = 0;
};

/// Why `incoming` may not replace the stored row, or nothing when it may.
std::optional<QString> keptOutReason(const StoredHead& stored, const MessageRow& incoming, bool placeholder) {
    // The first rule that applies gives the reason. An id stays bound to the chat and sender it
    // was first stored with, whatever the time of the new copy.
    if (stored.chatId != incoming.chatId) return QStringLiteral("stored in chat ") + stored.chatId;
    if (stored.senderId != incoming.senderId) return QStringLiteral("stored from sender ") + stored.senderId;
    // An equal time passes, so the same message can be written again: with 2000 stored, 1999 is
    // refused while 2000 and 2001 go on.
    if (incoming.emittedAt < stored.emittedAt)
        return QStringLiteral("older copy (emitted %1, stored %2)").arg(incoming.emittedAt).arg(stored.emittedAt);
    // Applies even to a newer copy and to any stored row, so a placeholder can enter only under an
    // id that has no row yet.
    if (placeholder) return QStringLiteral("undecrypted placeholder over stored content");
    return std::nullopt;
}

std::optional<StoredHead> storedHeadOf(Conn& conn, const QString& id) {
    return conn.selectOne(QStringLiteral("SELECT chat_id, sender_id, emitted_at FROM messages WHERE id = ?"), {id},
                          [](const SqlRow& r) { return StoredHead{r.text(0), r.text(1), r.integer(2)}; });
}

void logMessageKeptOut(const Message& message, const QString& reason) {
    logger().w(QStringLiteral("kept out id=") + message.id + QStringLiteral(" chat=") + message.chatId +
               QStringLiteral(" sender=") + message.senderId + QStringLiteral(": ") + reason);
}

/// One message of a batch upsert; `present` is false for a message without id.
struct MessageBatchRow {
    MessageRow row;
    bool placeholder = false;
    bool present = false;
};

/// The stored heads of these ids. They travel as one JSON array, so a batch of any size runs the
/// same kept statement with one bound value, where an "IN (?, ?, …)" list would be a new statement
/// (parsed and prepared again) for each batch size and bind each id on its own.
QHash<QString, StoredHead> storedHeadsOf(Conn& conn, const QList<MessageBatchRow>& rows) {
    Json ids = Json::array();
    for (const MessageBatchRow& entry : rows) {
        if (entry.present) ids.push_back(entry.row.id);
    }
    QHash<QString, StoredHead> heads;
    // With no id to look up, the query is skipped.
    if (ids.empty()) return heads;
    conn.forEach(QStringLiteral("SELECT id, chat_id, sender_id, emitted_at FROM messages WHERE id IN "
                                "(SELECT value FROM json_each(?))"),
                 {dumpJsonString(ids)},
                 [&heads](const SqlRow& r) { heads.insert(r.text(0), StoredHead{r.text(1), r.text(2), r.integer(3)}); });
    return heads;
}

/// Writes the rows in order, each checked against what is stored (or what an earlier row of the
/// batch wrote). `isolated`: each row in a savepoint of its own, its failure reported instead of
/// thrown; otherwise runs of rows with the same statement go through one prepared statement.
QList<ChatMessageRepository::BatchUpsert> upsertBatchRows(Tx& tx, const QList<MessageBatchRow>& rows, bool isolated) {
    // Sized up front so that results[i] belongs to rows[i]; an entry without id is skipped and
    // keeps the default result.
    QList<ChatMessageRepository::BatchUpsert> results(rows.size());
    QHash<QString, StoredHead> heads = storedHeadsOf(tx, rows);
    QList<SqlParams> run;
    // Empty while no run is open; otherwise tells which of the two statements the collected rows
    // need.
    std::optional<bool> runWithClientId;
    // Writes the collected rows and closes the run. Rows with, with and without a client id make
    // two calls, one of two rows and one of a single row.
    const auto flushRun = [&] {
        if (runWithClientId) tx.execMany(upsertSql(*runWithClientId), run);
        run.clear();
        runWithClientId.reset();
    };
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const MessageBatchRow& entry = rows[i];
        if (!entry.present) continue;
        const MessageRow& row = entry.row;
        // The map also holds rows accepted earlier in this batch. If one id comes twice, with
        // times 100 and 90, the second copy is refused as older and has storedBefore set, even
        // when the table had no such row at the start.
        if (const auto stored = heads.constFind(row.id); stored != heads.constEnd()) {
            results[i].storedBefore = true;
            if (auto reason = keptOutReason(*stored, row, entry.placeholder)) {
                results[i].outcome = UpsertOutcome::keptOut;
                results[i].keptOutReason = std::move(*reason);
                continue;
            }
        }
        if (isolated) {
            try {
                // The nested transaction is a savepoint, so a failure undoes this row and leaves
                // the earlier ones in place.
                tx.transaction([&row](Tx& inner) { inner.exec(upsertSql(row.clientMsgId.has_value()), upsertParams(row)); });
            } catch (...) {
                results[i].error = describeException(std::current_exception());
                // Skips the heads update below, so a later copy of the same id is not compared
                // with a row that was never written.
                continue;
            }
        } else {
            const bool withClientId = row.clientMsgId.has_value();
            // Flushing before the other kind of row is queued keeps the writes in batch order,
            // which matters when one id occurs both with and without a client id.
            if (runWithClientId && *runWithClientId != withClientId) flushRun();
            runWithClientId = withClientId;
            run.push_back(upsertParams(row));
        }
        // In a collected run the row is noted here before it is written. That holds because a
        // failing flush throws out of the function, and the caller then drops this map along with
        // the results.
        heads.insert(row.id, StoredHead{row.chatId, row.senderId, row.emittedAt});
        results[i].outcome = UpsertOutcome::stored;
    }
    // The last run is still pending after the loop; in isolated mode no run was opened and this
    // does nothing.
    flushRun();
    return results;
}

}  // namespace

// Decides from the metadata alone: one of two kinds, or decrypt_failed being the boolean true. A
// decrypt_failed of 1 or "true" does not count, nor does metadata that is not an object.
bool isUndecryptedPlaceholder(const Message& message) {
    if (!message.metadata || !message.metadata->isObject()) return false;
    const Json& metadata = message.metadata->get();
    const auto kind = jsonOptString(metadata, "kind");
    if (kind == QStringLiteral("encrypted_undelivered") || kind == QStringLiteral("encrypted_unsupported")) return true;
    const auto failed = metadata.find("decrypt_failed");
    return failed != metadata.end() && failed->is_boolean() && failed->get<bool>();
}

ChatMessageRepository::ChatMessageRepository(DatabaseHandle db) : m_db(std::move(db)) {}

QCoro::Task<QList<Message>> ChatMessageRepository::loadPage(QString chatId, std::optional<qint64> beforeEmittedAt,
                                                            std::optional<QString> beforeId) {
    if (chatId.isEmpty()) co_return {};
    QString sql;
    SqlParams params{chatId};
    // Both halves of the cursor are needed; if either is missing, the newest page is loaded.
    if (beforeEmittedAt && beforeId) {
        // "emitted_at <= ?" is the range the (chat_id, emitted_at, id) index seeks to; the second
        // condition only sorts out the rows of the cursor's own millisecond.
        sql =
            selectRows(QStringLiteral("WHERE chat_id = ? AND emitted_at <= ? AND (emitted_at < ? OR id < ?) "
                                      "ORDER BY emitted_at DESC, id DESC LIMIT ?"));
        // The time is bound twice, once for each comparison. A cursor of 5000 and "m" yields the
        // rows before 5000 plus those at 5000 whose id sorts before "m".
        params << *beforeEmittedAt << *beforeEmittedAt << *beforeId;
    } else {
        sql = selectRows(QStringLiteral("WHERE chat_id = ? ORDER BY emitted_at DESC, id DESC LIMIT ?"));
    }
    params << pageSize;
    auto task = m_db->run([sql, params](Conn& c) { return c.select(sql, params, MessageRow::read); });
    QList<MessageRow> rows = co_await std::move(task);
    // The query runs newest first so that LIMIT cuts off the oldest rows; the reversal gives the
    // page in ascending order of time and id.
    std::reverse(rows.begin(), rows.end());
    co_return toMessages(rows);
}

QCoro::Task<UpsertOutcome> ChatMessageRepository::upsertFinalized(Message message) {
    if (message.id.isEmpty()) co_return UpsertOutcome::noId;
    // The job works on its own copy, as the message is needed again for the log line once the
    // transaction is over.
    auto task = m_db->transaction([message](Tx& tx) { return upsertFinalized(tx, message); });
    const std::optional<QString> reason = co_await std::move(task);
    if (reason) {
        logMessageKeptOut(message, *reason);
        co_return UpsertOutcome::keptOut;
    }
    co_return UpsertOutcome::stored;
}

QCoro::Task<QList<ChatMessageRepository::BatchUpsert>> ChatMessageRepository::upsertFinalizedBatch(QList<Message> messages) {
    auto task = m_db->transaction([messages](Tx& tx) { return upsertFinalizedBatch(tx, messages); });
    QList<BatchUpsert> results = co_await std::move(task);
    logKeptOut(messages, results);
    co_return results;
}

QList<ChatMessageRepository::BatchUpsert> ChatMessageRepository::upsertFinalizedBatch(Tx& tx, const QList<Message>& messages) {
    QList<MessageBatchRow> rows;
    rows.reserve(messages.size());
    for (const Message& message : messages) {
        if (message.id.isEmpty()) {
            // Keeps the place of a message without id, so that the results still line up with the
            // messages.
            rows.push_back({});
            continue;
        }
        rows.push_back({toMessageRow(message), isUndecryptedPlaceholder(message), true});
    }
    // The first try runs in a savepoint and is rolled back before the handler starts, so the
    // second pass looks up the stored rows afresh and writes from the same starting point. A
    // failure of that second lookup still reaches the caller.
    try {
        // Every message in one go, the usual case: one lookup of the stored rows and one prepared
        // statement for the writes.
        return tx.transaction([&rows](Tx& inner) { return upsertBatchRows(inner, rows, false); });
    } catch (...) {
        // One of them failed: each on its own, so only that one stays out.
        return upsertBatchRows(tx, rows, true);
    }
}

// Pairs messages and results by index, so it needs the very list that was given to the batch
// upsert.
void ChatMessageRepository::logKeptOut(const QList<Message>& messages, const QList<BatchUpsert>& results) {
    for (qsizetype i = 0; i < results.size() && i < messages.size(); ++i) {
        if (!results[i].error && results[i].outcome == UpsertOutcome::keptOut)
            logMessageKeptOut(messages[i], results[i].keptOutReason);
    }
}

// Returns the reason for a refusal, or nothing once the row is written. An empty id is not checked
// here; the coroutine form does that before it opens a transaction.
std::optional<QString> ChatMessageRepository::upsertFinalized(Tx& tx, const Message& message) {
    const bool placeholder = isUndecryptedPlaceholder(message);
    const MessageRow row = toMessageRow(message);
    const auto stored = storedHeadOf(tx, row.id);
    if (stored) {
        if (auto reason = keptOutReason(*stored, row, placeholder)) return reason;
    }
    tx.exec(upsertSql(row.clientMsgId.has_value()), upsertParams(row));
    return std::nullopt;
}

QCoro::Task<bool> ChatMessageRepository::existsById(QString messageId) {
    if (messageId.isEmpty()) co_return false;
    auto task = m_db->run([messageId](Conn& c) {
        return c
            .selectOne(QStringLiteral("SELECT 1 FROM messages WHERE id = ? LIMIT 1"), {messageId},
                       [](const SqlRow&) { return true; })
            .has_value();
    });
    co_return co_await std::move(task);
}

QCoro::Task<qint64> ChatMessageRepository::deleteByIds(QString chatId, QSet<QString> ids) {
    if (ids.isEmpty()) co_return 0;
    // One transaction around all chunks: if a later chunk fails, the deletions of the earlier ones
    // are undone as well.
    auto task = m_db->transaction([chatId, ids](Tx& tx) { return deleteByIds(tx, chatId, ids); });
    co_return co_await std::move(task);
}

qint64 ChatMessageRepository::deleteByIds(Tx& tx, const QString& chatId, const QSet<QString>& ids) {
    const QStringList all(ids.begin(), ids.end());
    qint64 deleted = 0;
    forEachIdChunk(all, [&](const QStringList& chunk) {
        // The chat id is part of the condition, so an id stored in another chat is left alone. It
        // is bound first: a chunk of 3 ids binds 4 values.
        deleted += tx.exec(QStringLiteral("DELETE FROM messages WHERE chat_id = ? AND id IN (") +
                               sqlMarks(chunk.size()) + QLatin1Char(')'),
                           SqlParams{chatId} + sqlParams(chunk));
    });
    return deleted;
}

QCoro::Task<qint64> ChatMessageRepository::deleteByChatId(QString chatId) {
    if (chatId.isEmpty()) co_return 0;
    auto task = m_db->run(
        [chatId](Conn& c) { return c.exec(QStringLiteral("DELETE FROM messages WHERE chat_id = ?"), {chatId}); });
    co_return co_await std::move(task);
}

QCoro::Task<std::optional<Message>> ChatMessageRepository::latestMessage(QString chatId) {
    if (chatId.isEmpty()) co_return std::nullopt;
    auto task = m_db->run([chatId](Conn& c) {
        // Uses the same order as loadPage, so among messages of one millisecond both take the
        // highest id as the newest.
        return c.selectOne(selectRows(QStringLiteral("WHERE chat_id = ? ORDER BY emitted_at DESC, id DESC LIMIT 1")),
                           {chatId}, MessageRow::read);
    });
    const std::optional<MessageRow> row = co_await std::move(task);
    if (!row) co_return std::nullopt;
    co_return fromRow(*row);
}

QCoro::Task<QList<Message>> ChatMessageRepository::loadMediaMessages(QString chatId) {
    if (chatId.isEmpty()) co_return {};
    auto task = m_db->run([chatId](Conn& c) {
        // Matches the quoted word "url" anywhere in the JSON text, at any depth, without parsing
        // it. Unlike loadPage, the result stays newest first.
        return c.select(selectRows(QStringLiteral("WHERE chat_id = ? AND body_json LIKE '%\"url\"%' "
                                                  "ORDER BY emitted_at DESC, id DESC LIMIT ?")),
                        {chatId, mediaLimit}, MessageRow::read);
    });
    co_return toMessages(co_await std::move(task));
}

QCoro::Task<QList<Message>> ChatMessageRepository::searchMessages(QString query, std::optional<QString> chatId) {
    const QString trimmed = query.trimmed();
    // A query of nothing but spaces finds nothing instead of matching every message.
    if (trimmed.isEmpty()) co_return {};
    SqlParams params{likeContaining(trimmed)};
    // LIKE in SQLite has no escape character by default; the clause makes the backslash one, so an
    // escaped % or _ in the pattern stands for itself.
    QString filter = QStringLiteral("WHERE body_json LIKE ? ESCAPE '\\' ");
    if (chatId) {
        filter += QStringLiteral("AND chat_id = ? ");
        // Values are appended in the order of their marks: pattern, then the chat id if given,
        // then the limit.
        params << *chatId;
    }
    params << searchLimit;
    const QString sql = selectRows(filter + QStringLiteral("ORDER BY emitted_at DESC, id DESC LIMIT ?"));
    auto task = m_db->run([sql, params](Conn& c) { return c.select(sql, params, MessageRow::read); });
    co_return toMessages(co_await std::move(task));
}

}  // namespace ostrel
