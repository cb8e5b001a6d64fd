/*
 * Looks conversations up together with their members, and finds or creates the direct chat of two
 * users. Lookups go through a memo in find() that is tied to the store's version of its
 * conversations; a miss falls through to one joined query in read(). ensureDirectChat() works on
 * the database alone and leaves the memo as it is, so find() depends on the store's version moving
 * to notice a chat created after it was looked up. parseDirectChatPairs() stands apart and only
 * turns text into user pairs.
 */
#include "service/realtime/chat_directory.h"

#include "app/framework/time/clock.h"
#include "service/service_error.h"
#include "service/store/ordered_id.h"
#include "service/store/service_store.h"

namespace ostrel::service {

ChatDirectory::ChatDirectory(ServiceStore& store, const Clock& clock) : m_store(store), m_clock(clock) {}

namespace {

// Enough for every chat a busy catch-up touches; the memo starts again past it.
constexpr qsizetype kChatMemoCapacity = 4096;

}  // namespace

std::optional<ChatInfo> ChatDirectory::find(const QString& chatId) {
    if (m_readVersion != m_store.chatsVersion() || m_read.size() >= kChatMemoCapacity) {
        m_read.clear();
        // Taken before read() runs its query: should the conversations change in between, the
        // versions differ at the next call and the memo is dropped.
        m_readVersion = m_store.chatsVersion();
    }
    if (const auto it = m_read.constFind(chatId); it != m_read.constEnd()) return *it;
    std::optional<ChatInfo> chat = read(chatId);
    // A chat that was not found is remembered too, as nullopt, so asking again for an unknown id
    // costs no query.
    m_read.insert(chatId, chat);
    return chat;
}

std::optional<ChatInfo> ChatDirectory::read(const QString& chatId) {
    // The LEFT JOIN keeps a chat without members: it comes back as one row with a null user_id and
    // ends as a ChatInfo with an empty member list, while an unknown chat gives no row at all.
    const auto rows = m_store.query(QStringLiteral("SELECT c.type, m.user_id FROM conversations c"
                                                   " LEFT JOIN conversation_members m ON m.conversation_id = c.id"
                                                   " WHERE c.id = ? ORDER BY m.joined_at, m.user_id"),
                                    {chatId});
    if (rows.isEmpty()) return std::nullopt;
    ChatInfo chat{.id = chatId, .type = rows.first().value(QStringLiteral("type")).toString(), .memberIds = {}};
    for (const QVariantMap& row : rows) {
        const QVariant member = row.value(QStringLiteral("user_id"));
        if (!member.isNull()) chat.memberIds.append(member.toString());
    }
    return chat;
}

QString ChatDirectory::ensureDirectChat(const QString& userA, const QString& userB) {
    if (userA.isEmpty() || userB.isEmpty() || userA == userB)
        throw ServiceError(QStringLiteral("a direct chat needs two different users"));

    QString chatId;
    // The lookup and the three inserts share one transaction, so a chat is not left behind with
    // only one of its members. The early return inside leaves just the lambda.
    m_store.transaction([&] {
        // Each join demands one of the users as a member, so (a, b) and (b, a) find the same chat.
        const auto existing = m_store.query(
            QStringLiteral("SELECT c.id FROM conversations c"
                           " JOIN conversation_members a ON a.conversation_id = c.id AND a.user_id = ?"
                           " JOIN conversation_members b ON b.conversation_id = c.id AND b.user_id = ?"
                           " WHERE c.type = 'direct' LIMIT 1"),
            {userA, userB});
        if (!existing.isEmpty()) {
            chatId = existing.first().value(QStringLiteral("id")).toString();
            return;
        }
        // Both members get the same joined_at, so read() lists them by user id.
        const qint64 now = m_clock.nowMs();
        chatId = QStringLiteral("cnv_") + orderedUlid(m_clock);
        m_store.exec(QStringLiteral("INSERT INTO conversations (id, type, created_at) VALUES (?, 'direct', ?)"),
                     {chatId, now});
        for (const QString& user : {userA, userB})
            m_store.exec(QStringLiteral("INSERT INTO conversation_members (conversation_id, user_id, joined_at)"
                                        " VALUES (?, ?, ?)"),
                         {chatId, user, now});
    });
    return chatId;
}

std::optional<QList<QPair<QString, QString>>> parseDirectChatPairs(const QString& text) {
    QList<QPair<QString, QString>> pairs;
    for (const QString& item : text.split(QLatin1Char(','))) {
        // Blank items are skipped, so an empty text gives an empty list rather than nullopt, and a
        // trailing comma does no harm.
        if (item.trimmed().isEmpty()) continue;
        const QStringList users = item.split(QLatin1Char(':'));
        // One bad item rejects the whole text: "a:b,c" yields nullopt, not the pair before it.
        // Empty parts count, so "a:b:" has three and is refused here, while ":b" has two and falls
        // to the check below.
        if (users.size() != 2) return std::nullopt;
        const QString a = users[0].trimmed();
        const QString b = users[1].trimmed();
        if (a.isEmpty() || b.isEmpty() || a == b) return std::nullopt;
        pairs.append({a, b});
    }
    return pairs;
}

}  // namespace ostrel::service
