#pragma once

// Per-user databases the benchmarks read: opened over a folder, and written once per process.
#include "app/core/db/app_database.h"
#include "app/framework/async/run_task.h"

#include <QStringList>
#include <QTemporaryDir>
#include <functional>

namespace ostrel::bench {

inline std::shared_ptr<AppDatabase> databaseIn(const QString& dir) {
    return AppDatabase::inDirectory([dir] { return dir; });
}

/// Stores message rows; each row holds, in order: id, chat_id, sender_id, sender_display_name,
/// emitted_at, mode, body_json, mentions_json, reply_json, client_msg_id, metadata_json, revoked.
inline void insertMessages(Tx& tx, const QList<SqlParams>& rows) {
    tx.execMany(QStringLiteral("INSERT INTO messages (id, chat_id, sender_id, sender_display_name, emitted_at, "
                               "mode, body_json, mentions_json, reply_json, client_msg_id, metadata_json, "
                               "revoked) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                rows);
}

/// Fills `db` with `chatCount` direct chats of `messagesPerChat` short text messages each, one
/// transaction; chat ids are "cnv_000000" upwards, the newest chat last, except that the first
/// chats take the ids of `knownIds` (chats the service knows, so that it does not refuse them).
inline void fillChatsWithMessages(const std::shared_ptr<AppDatabase>& db, int chatCount, int messagesPerChat,
                                  const QStringList& knownIds = {}) {
    auto fill = db->transaction([chatCount, messagesPerChat, knownIds](Tx& tx) {
        QList<SqlParams> chats;
        QList<SqlParams> messages;
        const qint64 base = 1767225600000;
        for (int c = 0; c < chatCount; ++c) {
            const QString chatId =
                c < knownIds.size() ? knownIds.at(c) : QStringLiteral("cnv_%1").arg(c, 6, 10, QLatin1Char('0'));
            const qint64 last = base + qint64(c) * 60000 + qint64(messagesPerChat) * 1000;
            const QString peer =
                QStringLiteral(R"({"id":"usr_%1","nickname":"Friend %1","avatar_url":null,"type":"user"})").arg(c);
            chats.push_back({chatId, QStringLiteral("direct"), QStringLiteral("Friend %1").arg(c), QString(), peer, base,
                             last, QString(), c % 7, last, QStringLiteral("See you tomorrow at the station"), base});
            for (int m = 0; m < messagesPerChat; ++m) {
                messages.push_back({QStringLiteral("msg-%1-%2").arg(c).arg(m), chatId,
                                    QStringLiteral("usr_%1").arg(m % 2 ? c : 0), QVariant(),
                                    base + qint64(c) * 60000 + m * 1000, QStringLiteral("normal"),
                                    QStringLiteral(R"({"fragments":[{"kind":"text","text":"Message %1 of a normal chat"}]})")
                                        .arg(m),
                                    QVariant(), QVariant(), QStringLiteral("cm-%1-%2").arg(c).arg(m), QVariant(), 0});
            }
        }
        tx.execMany(QStringLiteral("INSERT INTO chats (chat_id, type, title, avatar_url, peer_json, created_at, "
                                   "updated_at, updated_at_raw, unread_count, last_message_emitted_at, "
                                   "last_message_preview, cached_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                    chats);
        insertMessages(tx, messages);
    });
    runTask(std::move(fill), std::chrono::minutes(5));
}

/// A database in a temporary folder, written by `fill` when constructed and closed again; the
/// folder is removed with the object.
class DatabaseFixture {
public:
    explicit DatabaseFixture(const std::function<void(const std::shared_ptr<AppDatabase>&)>& fill) {
        auto db = databaseIn(m_dir.path());
        fill(db);
        runTask(db->close());
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

}  // namespace ostrel::bench
