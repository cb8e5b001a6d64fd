#include "app/core/db/chat_list_cache_repository.h"

#include "app/core/db/app_database.h"
#include "app/core/utils/display_name.h"
#include "app/framework/json/json.h"
#include "app/framework/time/clock.h"

#include <QDebug>
#include <QSet>
#include <QStringDecoder>
#include <QFuture>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <vector>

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

std::optional<ChatPeer> decodePeer(const QString& chatId, QByteArrayView text) {
    if (text.isEmpty()) return std::nullopt;
    try {
        const auto json = parseJson(text);
        if (!json) throw AppException(QStringLiteral("not JSON"));
        return ChatPeer::fromJson(*json);
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("[chats-cache] peer decode failed for ") + chatId + QStringLiteral(": ") +
                                  QString::fromUtf8(error.what());
        return std::nullopt;
    }
}

/// The chat and peer types of nearly every row, shared instead of allocated per row.
QString sharedWord(QByteArrayView text) {
    static const QString direct = QStringLiteral("direct");
    static const QString group = QStringLiteral("group");
    static const QString user = QStringLiteral("user");
    static const QString agent = QStringLiteral("agent");
    for (const QString* word : {&direct, &group, &user, &agent}) {
        if (text.size() == word->size() && QLatin1String(text.data(), text.size()) == *word) return *word;
    }
    return QString::fromUtf8(text);
}

/// The four fields of a stored peer, read from the JSON text without building a tree: a peer is
/// decoded for every cached row at each start. Anything ChatPeer::fromJson would refuse (or read
/// differently) fails here, and such a peer takes the long way through it.
class StoredPeerReader {
public:
    bool null() { return value(Kind::null); }
    bool boolean(bool) { return value(Kind::other); }
    bool number_integer(Json::number_integer_t) { return value(Kind::other); }
    bool number_unsigned(Json::number_unsigned_t) { return value(Kind::other); }
    bool number_float(Json::number_float_t, const Json::string_t&) { return value(Kind::other); }
    bool binary(Json::binary_t&) { return value(Kind::other); }
    bool string(Json::string_t& text) {
        if (m_depth == 1 && m_field >= 0) m_fields[m_field].text = QString::fromUtf8(text.data(), qsizetype(text.size()));
        return value(Kind::string);
    }
    bool start_object(std::size_t) { return open(); }
    bool start_array(std::size_t) { return m_depth > 0 && open(); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(Json::string_t& name) {
        if (m_depth != 1) return true;
        m_field = -1;
        for (int i = 0; i < 4; ++i) {
            if (name == kNames[i]) m_field = i;
        }
        return true;
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        return false;
    }

    /// The peer, when the text was an object whose fields have the types fromJson accepts.
    std::optional<ChatPeer> peer() const {
        const Field& id = m_fields[0];
        if (id.kind != Kind::string) return std::nullopt;
        for (int i = 1; i < 4; ++i) {
            if (m_fields[i].kind == Kind::other) return std::nullopt;
        }
        ChatPeer peer;
        peer.id = id.text;
        if (m_fields[1].kind == Kind::string) peer.nickname = sanitizeDisplayName(m_fields[1].text);
        if (m_fields[2].kind == Kind::string) peer.avatarUrl = m_fields[2].text;
        if (m_fields[3].kind == Kind::string) peer.type = m_fields[3].text;
        return peer;
    }

private:
    enum class Kind { absent, null, string, other };
    struct Field {
        Kind kind = Kind::absent;
        QString text;
    };
    static constexpr const char* kNames[4] = {"id", "nickname", "avatar_url", "type"};

    /// A value at the top level must be the object; one of its fields takes the kind of the value
    /// (a repeated key: the last one, as the tree would keep).
    bool value(Kind kind) {
        if (m_depth == 0) return false;
        if (m_depth == 1 && m_field >= 0) m_fields[m_field].kind = kind;
        return true;
    }
    bool open() {
        if (m_depth == 1 && m_field >= 0) m_fields[m_field].kind = Kind::other;
        if (m_depth == kJsonMaxDepth) return false;
        ++m_depth;
        return true;
    }
    bool close() {
        --m_depth;
        return true;
    }

    int m_depth = 0;
    int m_field = -1;
    Field m_fields[4];
};

/// Reads the peer when it is laid out exactly as this cache writes it, no whitespace and no escapes:
/// {"id":"…","nickname":"…","avatar_url":null or "…","type":"…"}. Nearly every stored peer is, and
/// this skips the JSON reader; any other text (or bytes that are not UTF-8) gets nothing here.
class CanonicalPeerReader {
public:
    explicit CanonicalPeerReader(QByteArrayView text) : m_text(text) {}

    std::optional<ChatPeer> read() {
        ChatPeer peer;
        QString nickname;
        if (!literal(R"({"id":")") || !string(peer.id) || !literal(R"(,"nickname":")") || !string(nickname))
            return std::nullopt;
        if (!literal(R"(,"avatar_url":null)")) {
            QString avatarUrl;
            if (!literal(R"(,"avatar_url":")") || !string(avatarUrl)) return std::nullopt;
            peer.avatarUrl = std::move(avatarUrl);
        }
        if (!literal(R"(,"type":")") || !string(peer.type, true) || !literal("}") || m_at != m_text.size())
            return std::nullopt;
        peer.nickname = sanitizeDisplayName(nickname);
        return peer;
    }

private:
    bool literal(QByteArrayView expected) {
        if (!m_text.sliced(m_at).startsWith(expected)) return false;
        m_at += expected.size();
        return true;
    }
    /// The characters up to the closing quote (the opening one already read); `word` for the few
    /// values most rows share.
    bool string(QString& out, bool word = false) {
        const qsizetype start = m_at;
        bool ascii = true;
        for (; m_at < m_text.size(); ++m_at) {
            const auto c = uchar(m_text[m_at]);
            if (c == '"') break;
            if (c == '\\' || c < 0x20) return false;
            if (c >= 0x80) ascii = false;
        }
        if (m_at == m_text.size()) return false;
        const QByteArrayView bytes = m_text.sliced(start, m_at - start);
        ++m_at;
        if (ascii) {
            out = word ? sharedWord(bytes) : QString::fromLatin1(bytes);
            return true;
        }
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        out = decoder.decode(bytes);
        return !decoder.hasError();
    }

    QByteArrayView m_text;
    qsizetype m_at = 0;
};

std::optional<ChatPeer> readStoredPeer(const QString& chatId, QByteArrayView text) {
    if (text.isEmpty()) return std::nullopt;
    if (std::optional<ChatPeer> peer = CanonicalPeerReader(text).read()) return peer;
    StoredPeerReader reader;
    if (Json::sax_parse(text.begin(), text.end(), &reader)) {
        if (std::optional<ChatPeer> peer = reader.peer()) return peer;
    }
    // Damaged or unusual: the full decoder says why, and drops it.
    return decodePeer(chatId, text);
}

/// Reads the columns of kColumns but the id from `row` (a SqlRawRow, or a CopiedChatRows::Row)
/// into `chat`, which has its id.
template <typename Row>
void readChatFields(const Row& row, Chat& chat) {
    chat.type = sharedWord(row.utf8(1));
    chat.title = row.text(2);
    chat.avatarUrl = row.text(3);
    chat.peer = readStoredPeer(chat.id, row.utf8(4));
    chat.createdAt = row.integer(5);
    chat.updatedAt = row.integer(6);
    chat.updatedAtRaw = row.optText(7);
    chat.unreadCount = row.integer(8);
    chat.lastMessageEmittedAt = row.integer(9);
    chat.lastMessagePreview = row.text(10);
}

Chat chatFromRow(const SqlRawRow& row) {
    Chat chat;
    chat.id = row.text(0);
    readChatFields(row, chat);
    return chat;
}

constexpr int kChatColumns = 11;
constexpr int kLastMessageColumn = 9;

/// The bytes of the cached rows as SQLite gave them, copied out while stepping, so the rows can be
/// decoded on other threads once the statement has moved on.
class CopiedChatRows {
    /// created_at, updated_at, unread_count, last_message_emitted_at.
    static constexpr int kIntegerColumns = (1 << 5) | (1 << 6) | (1 << 8) | (1 << 9);
    /// An integer column: its value in `value`. A text column: where its bytes start in m_bytes
    /// (`value`) and how many; `size` -1 for NULL.
    struct Column {
        qint64 value = 0;
        qsizetype size = 0;
    };
    std::vector<Column> m_columns;
    std::vector<char> m_bytes;

public:
    void reserve(qsizetype rows) {
        m_columns.reserve(size_t(rows) * kChatColumns);
        m_bytes.reserve(size_t(rows) * 160);
    }
    void add(const SqlRawRow& row) {
        for (int column = 0; column < kChatColumns; ++column) {
            Column copied;
            if (row.isNull(column)) {
                copied.size = -1;
            } else if (kIntegerColumns & (1 << column)) {
                copied.value = row.integer(column);
            } else {
                const QByteArrayView text = row.utf8(column);
                copied.value = qint64(m_bytes.size());
                copied.size = text.size();
                m_bytes.insert(m_bytes.end(), text.begin(), text.end());
            }
            m_columns.push_back(copied);
        }
    }
    qsizetype size() const { return qsizetype(m_columns.size() / kChatColumns); }

    /// One copied row, read like a SqlRawRow.
    class Row {
    public:
        Row(const CopiedChatRows& rows, qsizetype at) : m_rows(rows), m_first(size_t(at) * kChatColumns) {}
        qint64 integer(int column) const { return at(column).value; }
        QByteArrayView utf8(int column) const {
            const Column& copied = at(column);
            if (copied.size < 0) return {};
            return QByteArrayView(m_rows.m_bytes.data() + copied.value, copied.size);
        }
        QString text(int column) const { return QString::fromUtf8(utf8(column)); }
        std::optional<QString> optText(int column) const {
            if (at(column).size < 0) return std::nullopt;
            return text(column);
        }

    private:
        const Column& at(int column) const { return m_rows.m_columns[m_first + size_t(column)]; }
        const CopiedChatRows& m_rows;
        size_t m_first;
    };
};

/// Rows decoded per task: enough to outweigh handing the task to a thread.
constexpr qsizetype kRowsPerDecodeTask = 512;

/// Every cached row, straight from SQLite, shared and indexed, ready to be the list, in loadAll's
/// order. The table is read in its own order and sorted here: walking the index would cost a table
/// lookup per row. SQLite's walk is one thread's work, so the worker only copies the bytes out and
/// makes each row with its id; the rest of each row (strings, peer, names: most of the read) is
/// decoded on the thread pool meanwhile, while the worker sorts and builds the index, which read
/// nothing but the ids and times.
ChatRows selectAllChats(Conn& c) {
    const qint64 expectedRows =
        c.selectOne(QStringLiteral("SELECT count(*) FROM chats"), {}, [](const SqlRow& row) { return row.integer(0); })
            .value_or(0);
    // Sized once: growing megabytes of buffers row by row costs as much as the decoding saves.
    CopiedChatRows copied;
    copied.reserve(expectedRows);
    std::vector<std::shared_ptr<Chat>> made;
    made.reserve(size_t(expectedRows));
    c.forEachRaw(QStringLiteral("SELECT ") + kColumns + QStringLiteral(" FROM chats"), {},
                 [&copied, &made](const SqlRawRow& row) {
                     copied.add(row);
                     made.push_back(std::make_shared<Chat>());
                     made.back()->id = row.text(0);
                 });
    std::vector<qsizetype> starts;
    for (qsizetype start = 0; start < copied.size(); start += kRowsPerDecodeTask) starts.push_back(start);
    QFuture<void> decoding = QtConcurrent::map(starts, [&copied, &made](qsizetype start) {
        const qsizetype end = std::min(start + kRowsPerDecodeTask, copied.size());
        for (qsizetype i = start; i < end; ++i) readChatFields(CopiedChatRows::Row(copied, i), *made[size_t(i)]);
    });
    // The tasks read this frame's buffers: they finish before it goes, however it goes.
    const auto decoded = qScopeGuard([&decoding] { decoding.waitForFinished(); });
    // The index's order: newest last message first, then chat id descending as SQLite compares
    // text (the UTF-8 bytes).
    std::vector<qsizetype> order(made.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = qsizetype(i);
    std::sort(order.begin(), order.end(), [&copied](qsizetype a, qsizetype b) {
        const CopiedChatRows::Row rowA(copied, a);
        const CopiedChatRows::Row rowB(copied, b);
        const qint64 lastA = rowA.integer(kLastMessageColumn);
        const qint64 lastB = rowB.integer(kLastMessageColumn);
        if (lastA != lastB) return lastA > lastB;
        return rowA.utf8(0).compare(rowB.utf8(0)) > 0;
    });
    QList<ChatRows::Row> rows;
    rows.reserve(qsizetype(order.size()));
    for (const qsizetype i : order) rows.push_back(made[size_t(i)]);
    return ChatRows(std::move(rows));
}

}  // namespace

ChatListCacheRepository::ChatListCacheRepository(DatabaseHandle db, std::shared_ptr<const Clock> clock)
    : m_db(std::move(db)), m_clock(std::move(clock)) {}

QCoro::Task<ChatRows> ChatListCacheRepository::loadAll() {
    auto task = m_db->run([](Conn& c) { return selectAllChats(c); });
    co_return co_await std::move(task);
}

QCoro::Task<ChatRows> ChatListCacheRepository::loadNewest(int limit, QStringList alsoIds) {
    auto task = m_db->run([limit, alsoIds = std::move(alsoIds)](Conn& c) {
        QList<Chat> rows;
        c.forEachRaw(QStringLiteral("SELECT ") + kColumns +
                         QStringLiteral(" FROM chats ORDER BY last_message_emitted_at DESC, chat_id DESC LIMIT ?"),
                     {limit}, [&rows](const SqlRawRow& row) { rows.push_back(chatFromRow(row)); });
        if (alsoIds.isEmpty()) return ChatRows(rows);
        QSet<QString> have;
        for (const Chat& chat : rows) have.insert(chat.id);
        QStringList missing;
        for (const QString& id : alsoIds) {
            if (!have.contains(id)) missing.push_back(id);
        }
        forEachIdChunk(missing, [&c, &rows](const QStringList& chunk) {
            c.forEachRaw(QStringLiteral("SELECT ") + kColumns + QStringLiteral(" FROM chats WHERE chat_id IN (") +
                             sqlMarks(chunk.size()) + QLatin1Char(')'),
                         sqlParams(chunk), [&rows](const SqlRawRow& row) { rows.push_back(chatFromRow(row)); });
        });
        std::sort(rows.begin(), rows.end(), [](const Chat& a, const Chat& b) {
            if (a.lastMessageEmittedAt != b.lastMessageEmittedAt) return a.lastMessageEmittedAt > b.lastMessageEmittedAt;
            return a.id > b.id;
        });
        return ChatRows(rows);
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
