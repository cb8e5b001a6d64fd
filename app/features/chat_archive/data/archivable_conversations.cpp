/*
 * Runs the archive's queries against the chats and messages tables, each as a job handed to the
 * database with its arguments copied in. The listing joins both tables and turns each row into an
 * offered chat, filling gaps from remarks and peer JSON. Message rows are read in cursor order;
 * the loader wraps that read, drops recalled messages and returns the cursor for the next call,
 * which a caller repeats until no cursor comes back. The last two functions look up stored ids and
 * add a missing chat row.
 */
#include "app/features/chat_archive/data/archivable_conversations.h"

#include "app/core/db/app_database.h"
#include "app/core/db/recall_tombstone_repository.h"
#include "app/core/db/sql_conn.h"
#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/framework/json/json.h"

namespace ostrel {

namespace {

QString lastSix(const QString& text) { return text.size() <= 6 ? text : text.right(6); }

// A missing peer, a missing key and a value that is not a string all come back as an empty string,
// so callers need just one test.
QString trimmedPeerString(const std::optional<Json>& peer, std::string_view key) {
    if (!peer) return {};
    const auto it = peer->find(key);
    if (it == peer->end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>()).trimmed();
}

// The inner join already leaves out chats without messages. The columns are read by position in
// the provider below, so their order here must match the indexes there.
const QString kListingSql = QStringLiteral(
    "SELECT c.chat_id AS chat_id, c.type AS type, c.title AS title, c.avatar_url AS avatar_url, c.peer_json AS peer_json, "
    "COUNT(m.id) AS n FROM chats c JOIN messages m ON m.chat_id = c.chat_id GROUP BY c.chat_id HAVING n > 0 "
    "ORDER BY n DESC");

}  // namespace

// The title is the first that is not empty of row title, remark, nickname and the id's last six
// characters. A chat "c-12345678" with none of the first three is titled "345678".
ArchivableChat archivableChatFrom(const QString& avatarUrl, const QString& chatId, const QString& peerJson,
                                  const QString& title, const QString& type, qint64 messageCount,
                                  const QHash<QString, QString>& remarks) {
    std::optional<Json> peer;
    if (!peerJson.isEmpty()) peer = parseJsonObject(peerJson.toUtf8());
    ArchivableChat chat;
    chat.chatId = chatId;
    chat.type = type;
    chat.messageCount = messageCount;
    // Remarks are keyed by a person's id, so a group is not looked up. For other chats an id
    // without a remark gives an empty string and the choice moves on.
    const QString remark = type == QLatin1String("group") ? QString() : remarks.value(trimmedPeerString(peer, "id"));
    if (!title.isEmpty()) {
        chat.title = title;
    } else if (!remark.isEmpty()) {
        chat.title = remark;
    } else if (const QString nickname = trimmedPeerString(peer, "nickname"); !nickname.isEmpty()) {
        chat.title = nickname;
    } else {
        chat.title = lastSix(chatId);
    }
    chat.avatarUrl = !avatarUrl.isEmpty() ? avatarUrl : trimmedPeerString(peer, "avatar_url");
    chat.isAgent = peer && trimmedPeerString(peer, "type") == QLatin1String("agent");
    return chat;
}

const FutureProvider<QList<ArchivableChat>> archivableConversationsProvider{
    QStringLiteral("archivableConversationsProvider"), [](Ref ref) -> QCoro::Task<QList<ArchivableChat>> {
        const DatabaseHandle db = currentDatabase(ref.watch(appDatabaseProvider));
        // Having no database is treated as having no chats, not as an error.
        if (!db) co_return QList<ArchivableChat>{};
        // The user's own names for friends title their chats here as in the chat list.
        const QHash<QString, QString> remarks = *ref.watch(friendRemarkProvider);
        auto listing = db->run([remarks](Conn& conn) {
            QList<ArchivableChat> chats;
            // The indexes follow kListingSql, while the arguments follow archivableChatFrom:
            // avatar (3) comes first, then id (0), peer JSON (4), title (2), type (1) and count
            // (5).
            conn.forEach(kListingSql, {}, [&](const SqlRow& row) {
                chats.push_back(archivableChatFrom(row.text(3), row.text(0), row.text(4), row.text(2), row.text(1),
                                                   row.integer(5), remarks));
            });
            return chats;
        });
        co_return co_await std::move(listing);
    }};

// Messages may share a send time, so the id breaks the tie. After the cursor (1000, "b"), the row
// (1000, "a") is skipped while (1000, "c") and (1001, "a") follow. With the time alone, a page
// ending between two such rows would lose or repeat one.
QCoro::Task<QList<MessageRow>> loadArchiveRows(DatabaseHandle db, QString chatId, std::optional<ArchiveRowCursor> after,
                                               int limit) {
    auto reading = db->run([chatId, after, limit](Conn& conn) {
        // The cursor pair walks the (chat_id, emitted_at, id) index, so each page costs its own
        // rows, never an offset's worth of skipped ones.
        const QString sql = QStringLiteral("SELECT ") + messageRowColumns() +
                            (after ? QStringLiteral(" FROM messages WHERE chat_id = ? AND (emitted_at > ? OR "
                                                    "(emitted_at = ? AND id > ?)) ORDER BY emitted_at ASC, id ASC LIMIT ?")
                                   : QStringLiteral(" FROM messages WHERE chat_id = ? ORDER BY emitted_at ASC, id ASC LIMIT ?"));
        // The cursor's time is bound twice, once for the later rows and once for those with an
        // equal time; the order must match the question marks.
        const SqlParams params = after ? SqlParams{chatId, after->emittedAt, after->emittedAt, after->id, limit}
                                       : SqlParams{chatId, limit};
        QList<MessageRow> rows;
        conn.forEach(sql, params, [&](const SqlRow& row) { rows.push_back(MessageRow::read(row)); });
        return rows;
    });
    co_return co_await std::move(reading);
}

// The returned coroutine reads `db` and `tombstones` from the loader object, so the loader has to
// stay alive until each task it started has finished.
ArchiveRowLoader archiveRowLoader(DatabaseHandle db, std::shared_ptr<RecallTombstoneRepository> tombstones) {
    return [db, tombstones](QString chatId, std::optional<ArchiveRowCursor> after) -> QCoro::Task<ArchiveRowPage> {
        auto loading = loadArchiveRows(db, chatId, after, kArchiveRowPageSize);
        QList<MessageRow> rows = co_await std::move(loading);
        ArchiveRowPage page;
        // Taken from the rows as read, before the loop filters and moves them, so recalled
        // messages neither end the paging early nor shift the cursor. A full page always promises
        // another: 1000 rows give two pages of 500 and then an empty one without a cursor.
        if (rows.size() >= kArchiveRowPageSize) page.next = ArchiveRowCursor{rows.last().emittedAt, rows.last().id};
        page.rows.reserve(rows.size());
        for (MessageRow& row : rows) {
            bool recalled = false;
            // Without a repository nothing is filtered. Otherwise an answer available at once is
            // used, and only when there is none does the loop wait for contains().
            if (tombstones) {
                if (const std::optional<bool> now = tombstones->containsNow(row.id)) {
                    recalled = *now;
                } else {
                    auto checking = tombstones->contains(row.id);
                    recalled = co_await std::move(checking);
                }
            }
            if (!recalled) page.rows.push_back(std::move(row));
        }
        co_return page;
    };
}

// The ids are queried in chunks, each with as many marks as it has ids, because SQLite limits the
// parameters of one statement. The set joins the results, and an id given twice appears once.
QCoro::Task<QSet<QString>> archiveStoredMessageIds(DatabaseHandle db, QStringList ids) {
    auto reading = db->run([ids](Conn& conn) {
        QSet<QString> stored;
        forEachIdChunk(ids, [&](const QStringList& chunk) {
            conn.forEach(QStringLiteral("SELECT id FROM messages WHERE id IN (") + sqlMarks(chunk.size()) + QLatin1Char(')'),
                         sqlParams(chunk), [&](const SqlRow& row) { stored.insert(row.text(0)); });
        });
        return stored;
    });
    co_return co_await std::move(reading);
}

// The lookup and the insert run in the same job. The insert does not name peer_json, so that
// column is left to the table's default.
QCoro::Task<void> ensureChatRow(DatabaseHandle db, QString avatarUrl, QString chatId, QString title, QString type,
                                qint64 nowMs) {
    auto writing = db->run([=](Conn& conn) {
        const auto existing = conn.selectOne(QStringLiteral("SELECT 1 FROM chats WHERE chat_id = ? LIMIT 1"), {chatId},
                                             [](const SqlRow&) { return true; });
        if (existing) return;
        conn.exec(QStringLiteral("INSERT INTO chats (chat_id, type, title, avatar_url, cached_at) VALUES (?, ?, ?, ?, ?)"),
                  {chatId, type, title, avatarUrl, nowMs});
    });
    co_await std::move(writing);
}

}  // namespace ostrel
