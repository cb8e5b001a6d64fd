/*
 * Keeps one row per message and reacting user, written through a single upsert statement that the
 * one-event and the batch path share, so the same ordering rule by emitted_at holds for both.
 * Reads return the rows as stored, removals included.
 */
#include "app/core/db/reaction_repository.h"

#include "app/core/db/app_database.h"

namespace ostrel {

ReactionRepository::ReactionRepository(DatabaseHandle db) : m_db(std::move(db)) {}

QCoro::Task<QList<MessageReaction>> ReactionRepository::forChat(QString chatId) {
    auto task = m_db->run([chatId](Conn& c) {
        return c.select(QStringLiteral("SELECT target_msg_id, reactor_user_id, chat_id, emoji, removed, emitted_at "
                                       "FROM message_reactions WHERE chat_id = ?"),
                        {chatId}, [](const SqlRow& r) {
                            MessageReaction reaction;
                            reaction.targetMessageId = r.text(0);
                            reaction.reactorUserId = r.text(1);
                            reaction.chatId = r.text(2);
                            reaction.emoji = r.text(3);
                            reaction.removed = r.boolean(4);
                            reaction.emittedAt = r.integer(5);
                            return reaction;
                        });
    });
    co_return co_await std::move(task);
}

namespace {

// The WHERE settles conflicts by time: with a stored emitted_at of 200, an event of 150 changes
// nothing, while one of 200 or 250 overwrites the row. A removal is stored as a row with removed =
// 1 instead of being deleted, so a late older event cannot bring the reaction back.
const QString kUpsertReaction = QStringLiteral(
    "INSERT INTO message_reactions (target_msg_id, reactor_user_id, chat_id, emoji, removed, "
    "emitted_at) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (target_msg_id, reactor_user_id) "
    "DO UPDATE SET chat_id = excluded.chat_id, emoji = excluded.emoji, "
    "removed = excluded.removed, emitted_at = excluded.emitted_at "
    "WHERE excluded.emitted_at >= message_reactions.emitted_at");

// The order must match the column list of kUpsertReaction, since its marks are bound by position.
SqlParams reactionParams(const MessageReaction& reaction) {
    return SqlParams{reaction.targetMessageId, reaction.reactorUserId,   reaction.chatId,
                     reaction.emoji,           reaction.removed ? 1 : 0, reaction.emittedAt};
}

}  // namespace

QCoro::Task<void> ReactionRepository::upsert(MessageReaction reaction) {
    const SqlParams params = reactionParams(reaction);
    auto task = m_db->run([params](Conn& c) { c.exec(kUpsertReaction, params); });
    co_await std::move(task);
}

QCoro::Task<void> ReactionRepository::upsertMany(QList<MessageReaction> reactions) {
    QList<SqlParams> rows;
    rows.reserve(reactions.size());
    for (const MessageReaction& reaction : reactions) rows.push_back(reactionParams(reaction));
    auto task = m_db->transaction([rows](Tx& tx) { tx.execMany(kUpsertReaction, rows); });
    co_await std::move(task);
}

// The stored times go with the rows, so an older event that arrives afterwards is inserted as new.
QCoro::Task<qint64> ReactionRepository::deleteForMessage(QString messageId) {
    if (messageId.isEmpty()) co_return 0;
    auto task = m_db->run([messageId](Conn& c) {
        return c.exec(QStringLiteral("DELETE FROM message_reactions WHERE target_msg_id = ?"), {messageId});
    });
    co_return co_await std::move(task);
}

}  // namespace ostrel
