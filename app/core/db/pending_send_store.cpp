/*
 * Keeps outgoing messages in `optimistic_sends` from the moment they are sent until the server
 * acknowledges them or they are given up. A row is keyed by its trace id and holds the message as
 * one JSON object, written by save and rebuilt whenever rows are listed or completed. Marking a
 * send failed keeps the row but hides it from the trace lookups, the pending list and completion.
 * Completion moves the message into `messages` and removes the pending row in one transaction.
 * Each operation is a single job on the database handle, and the jobs capture copies of their
 * arguments.
 */
#include "app/core/db/pending_send_store.h"

#include "app/core/db/app_database.h"
#include "app/core/db/message_repository.h"
#include "app/framework/logging/logger.h"
#include "app/framework/json/json.h"
#include "app/framework/time/clock.h"

namespace ostrel {

namespace {

const Logger& pendingSendLog() {
    static const Logger logger(QStringLiteral("db.pending_send"));
    return logger;
}

// Includes the FROM clause, so callers add only SELECT in front and the conditions behind.
// readPendingSend reads these columns by number, so their order must match it.
const QString kPendingSendColumns =
    QStringLiteral("trace_id, chat_id, client_msg_id, created_at, outbound_json, failed FROM optimistic_sends");

// Runs a query that takes the trace id as its one parameter and yields the first column of the
// first row, or nothing when no row matches. The arguments are taken by value because a coroutine
// may outlive its caller's variables.
QCoro::Task<std::optional<QString>> firstPendingText(DatabaseHandle db, QString sql, QString traceId) {
    auto task = db->run(
        [sql, traceId](Conn& c) { return c.selectOne(sql, {traceId}, [](const SqlRow& r) { return r.text(0); }); });
    co_return co_await std::move(task);
}

/// The outgoing message with what the `messages` row would not keep: the proposed message id, the
/// attachments' local files and the addressee.
QString outboundJsonOf(const Message& message, const QString& toId, const QString& toType) {
    Json out = Json::object();
    out["to_id"] = toId;
    out["to_type"] = toType;
    // Optional parts are left out when absent, and the reader treats a missing key as an absent
    // value.
    if (message.outboundMessageId) out["message_id"] = *message.outboundMessageId;
    out["sender_id"] = message.senderId;
    if (message.senderDisplayName) out["sender_display_name"] = *message.senderDisplayName;
    out["emitted_at"] = message.emittedAt;
    out["mode"] = toWire(message.mode);
    out["fragments"] = fragmentsToJson(message.fragments);
    // Local files are stored beside the fragments, keyed by fragment position. A text followed by
    // an image with the file /a/b.jpg gives {"1": "/a/b.jpg"}; fragments that are not media still
    // count towards the position.
    Json localPaths = Json::object();
    for (qsizetype i = 0; i < message.fragments.size(); ++i) {
        const MediaFragment* media = message.fragments[i].as<MediaFragment>();
        if (media && media->localPath) localPaths[std::to_string(i)] = *media->localPath;
    }
    if (!localPaths.empty()) out["local_paths"] = std::move(localPaths);
    if (!message.mentions.isEmpty()) {
        Json mentions = Json::array();
        for (const MentionFragment& mention : message.mentions) mentions.push_back(Fragment(mention).toJson());
        out["mentions"] = std::move(mentions);
    }
    if (message.replyTo) out["reply"] = message.replyTo->toJson();
    if (message.metadata) out["metadata"] = message.metadata->get();
    return dumpJsonString(out);
}

/// Reads a stored send; a row whose outgoing message cannot be read keeps its ids only.
PendingSend readPendingSend(const SqlRow& r) {
    PendingSend send;
    send.traceId = r.text(0);
    send.chatId = r.text(1);
    send.clientMsgId = r.text(2);
    send.createdAt = r.integer(3);
    send.failed = r.boolean(5);
    // A row written by insert has no outgoing message, only its ids and creation time. The caller
    // then sees a send without `message`.
    if (r.isNull(4)) return send;
    const std::optional<Json> parsed = parseJsonObject(r.text(4).toUtf8());
    if (!parsed) {
        pendingSendLog().w(QStringLiteral("unreadable outgoing message trace=") + send.traceId);
        return send;
    }
    const Json& out = *parsed;
    // One unreadable part must not make the whole list fail, so an exception is logged and the row
    // is still returned. The message is built in a local variable and assigned once its parts are
    // read, so a failure while decoding them leaves `send.message` empty instead of half filled.
    try {
        Message message;
        message.chatId = send.chatId;
        message.clientMsgId = send.clientMsgId;
        message.outboundMessageId = jsonOptString(out, "message_id");
        message.senderId = jsonString(out, "sender_id");
        message.senderDisplayName = jsonOptString(out, "sender_display_name");
        // Falls back to the row's creation time when the JSON has no emitted time.
        message.emittedAt = jsonIntOr(out, "emitted_at", send.createdAt);
        message.mode = messageModeFromWire(jsonString(out, "mode"));
        if (const Json* fragments = jsonArray(out, "fragments")) message.fragments = fragmentsFromJson(*fragments);
        if (const Json* localPaths = jsonObject(out, "local_paths")) {
            // Puts each local file back on the fragment at the same position. A path whose
            // position no longer holds media is ignored.
            for (qsizetype i = 0; i < message.fragments.size(); ++i) {
                const std::optional<QString> path = jsonOptString(*localPaths, std::to_string(i));
                if (!path) continue;
                if (const MediaFragment* media = message.fragments[i].as<MediaFragment>()) {
                    MediaFragment withPath = *media;
                    withPath.localPath = *path;
                    message.fragments[i] = withPath;
                }
            }
        }
        if (const Json* mentions = jsonArray(out, "mentions")) {
            for (const Fragment& fragment : fragmentsFromJson(*mentions)) {
                if (const auto* mention = fragment.as<MentionFragment>()) message.mentions.push_back(*mention);
            }
        }
        if (const Json* reply = jsonObject(out, "reply")) message.replyTo = ReplyRef::fromJson(*reply);
        if (const Json* metadata = jsonObject(out, "metadata")) message.metadata = JsonValue(*metadata);
        // The status comes from the row's `failed` column and not from the JSON, so markFailed
        // need not rewrite the stored message.
        message.localStatus = send.failed ? LocalStatus::failed : LocalStatus::sending;
        send.message = std::move(message);
        send.toId = jsonString(out, "to_id");
        send.toType = jsonString(out, "to_type");
    } catch (...) {
        pendingSendLog().w(QStringLiteral("unreadable outgoing message trace=") + send.traceId, std::current_exception());
    }
    return send;
}

}  // namespace

PendingSendStore::PendingSendStore(DatabaseHandle db, std::shared_ptr<const Clock> clock)
    : m_db(std::move(db)), m_clock(std::move(clock)) {}

// Records the ids alone. Repeating a trace id updates its row and restarts its creation time,
// without touching a message already saved there.
QCoro::Task<void> PendingSendStore::insert(QString chatId, QString clientMsgId, QString traceId) {
    const SqlParams params{traceId, chatId, clientMsgId, m_clock->nowMs()};
    auto task = m_db->run([params](Conn& c) {
        c.exec(QStringLiteral("INSERT INTO optimistic_sends (trace_id, chat_id, client_msg_id, created_at) "
                              "VALUES (?, ?, ?, ?) ON CONFLICT (trace_id) DO UPDATE SET chat_id = excluded.chat_id, "
                              "client_msg_id = excluded.client_msg_id, created_at = excluded.created_at"),
               params);
    });
    co_await std::move(task);
}

// Stores the whole message so that it can be sent again later. On a repeated trace id the update
// leaves out created_at, so the send keeps its place in the lists, which sort by that time.
QCoro::Task<void> PendingSendStore::save(QString traceId, Message message, QString toId, QString toType,
                                         std::optional<QString> replacesClientMsgId) {
    const SqlParams params{traceId, message.chatId, message.clientMsgId.value_or(QString()), m_clock->nowMs(),
                           outboundJsonOf(message, toId, toType)};
    const QString chatId = message.chatId;
    auto task = m_db->transaction([params, chatId, replacesClientMsgId](Tx& tx) {
        // The replaced send is removed before the new row is written. In the other order, a resend
        // that keeps its client id would delete its own new row. Sharing a transaction means the
        // old send is not lost if the insert fails.
        if (replacesClientMsgId) {
            tx.exec(QStringLiteral("DELETE FROM optimistic_sends WHERE chat_id = ? AND client_msg_id = ?"),
                    {chatId, *replacesClientMsgId});
        }
        tx.exec(QStringLiteral("INSERT INTO optimistic_sends (trace_id, chat_id, client_msg_id, created_at, outbound_json) "
                               "VALUES (?, ?, ?, ?, ?) ON CONFLICT (trace_id) DO UPDATE SET chat_id = excluded.chat_id, "
                               "client_msg_id = excluded.client_msg_id, outbound_json = excluded.outbound_json"),
                params);
    });
    co_await std::move(task);
}

// Removes the row whether or not it has failed, unlike the lookups and complete, which skip failed
// sends.
QCoro::Task<qint64> PendingSendStore::deleteByTrace(QString traceId) {
    auto task = m_db->run([traceId](Conn& c) {
        return c.exec(QStringLiteral("DELETE FROM optimistic_sends WHERE trace_id = ?"), {traceId});
    });
    co_return co_await std::move(task);
}

// For callers that know the message but not its trace. The chat id is part of the match, so an
// equal client id in another chat is left alone.
QCoro::Task<qint64> PendingSendStore::deleteByClientMsgId(QString chatId, QString clientMsgId) {
    auto task = m_db->run([chatId, clientMsgId](Conn& c) {
        return c.exec(QStringLiteral("DELETE FROM optimistic_sends WHERE chat_id = ? AND client_msg_id = ?"),
                      {chatId, clientMsgId});
    });
    co_return co_await std::move(task);
}

QCoro::Task<qint64> PendingSendStore::markFailed(QString traceId) {
    auto task = m_db->run([traceId](Conn& c) {
        // The test on `failed` leaves a row that has already failed out of the update, so it is
        // not counted as changed a second time.
        return c.exec(QStringLiteral("UPDATE optimistic_sends SET failed = 1 WHERE trace_id = ? AND failed = 0"), {traceId});
    });
    co_return co_await std::move(task);
}

// Yields nothing for an unknown trace and for a failed send alike, so the caller cannot tell these
// apart from the result.
QCoro::Task<std::optional<QString>> PendingSendStore::lookupByTrace(QString traceId) {
    return firstPendingText(
        m_db, QStringLiteral("SELECT client_msg_id FROM optimistic_sends WHERE trace_id = ? AND failed = 0 LIMIT 1"),
        std::move(traceId));
}

QCoro::Task<std::optional<QString>> PendingSendStore::chatIdForTrace(QString traceId) {
    return firstPendingText(
        m_db, QStringLiteral("SELECT chat_id FROM optimistic_sends WHERE trace_id = ? AND failed = 0 LIMIT 1"),
        std::move(traceId));
}

// Clears sends whose message is already in `messages` under the same client id. With c1 and c2
// pending and only c1 stored in this chat, c1 goes and c2 stays. Failed sends are removed too when
// their message turns out to be stored.
QCoro::Task<qint64> PendingSendStore::gcResolved(QString chatId) {
    auto task = m_db->run([chatId](Conn& c) {
        return c.exec(
            QStringLiteral("DELETE FROM optimistic_sends WHERE chat_id = ? AND client_msg_id IN ("
                           "SELECT client_msg_id FROM messages WHERE chat_id = ? AND client_msg_id IS NOT NULL)"),
            {chatId, chatId});
    });
    co_return co_await std::move(task);
}

// Includes failed sends, whose messages come back with status failed. The trace id breaks ties, so
// sends created in the same millisecond keep a stable order.
QCoro::Task<QList<PendingSend>> PendingSendStore::forChat(QString chatId) {
    auto task = m_db->run([chatId](Conn& c) {
        return c.select(QStringLiteral("SELECT ") + kPendingSendColumns +
                            QStringLiteral(" WHERE chat_id = ? ORDER BY created_at, trace_id"),
                        {chatId}, readPendingSend);
    });
    co_return co_await std::move(task);
}

// Covers every chat but leaves out failed sends, oldest first.
QCoro::Task<QList<PendingSend>> PendingSendStore::pending() {
    auto task = m_db->run([](Conn& c) {
        return c.select(QStringLiteral("SELECT ") + kPendingSendColumns +
                            QStringLiteral(" WHERE failed = 0 ORDER BY created_at, trace_id"),
                        {}, readPendingSend);
    });
    co_return co_await std::move(task);
}

// Turns an acknowledged send into a stored message. It yields the send as it was recorded, with
// its message in the sent form when one was stored, or nothing when the trace is unknown or has
// failed. A repeated acknowledgement therefore finds no row and changes nothing.
QCoro::Task<std::optional<PendingSend>> PendingSendStore::complete(QString traceId, QString messageId) {
    auto task = m_db->transaction([traceId, messageId](Tx& tx) -> std::optional<PendingSend> {
        std::optional<PendingSend> send = tx.selectOne(
            QStringLiteral("SELECT ") + kPendingSendColumns + QStringLiteral(" WHERE trace_id = ? AND failed = 0"),
            {traceId}, readPendingSend);
        if (!send) return std::nullopt;
        // Without a readable message or a server id there is nothing to put into `messages`; the
        // pending row is still deleted below and the send returned.
        if (send->message && !messageId.isEmpty()) {
            Message sent = send->message->copyWith({.id = messageId, .localStatus = LocalStatus::sent});
            // The acknowledged id now stands in `id`, so the proposed one is dropped.
            sent.outboundMessageId.reset();
            // Uses the caller's transaction so that the stored message and the removal of the
            // pending row are committed together. A refusal is only logged: the row in `messages`
            // stays as it is, and the send still counts as complete.
            if (const std::optional<QString> reason = ChatMessageRepository::upsertFinalized(tx, sent)) {
                pendingSendLog().w(QStringLiteral("acknowledged send kept out id=") + messageId + QStringLiteral(": ") +
                                   *reason);
            }
            send->message = std::move(sent);
        }
        tx.exec(QStringLiteral("DELETE FROM optimistic_sends WHERE trace_id = ?"), {traceId});
        return send;
    });
    co_return co_await std::move(task);
}

}  // namespace ostrel
