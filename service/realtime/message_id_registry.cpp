/*
 * Binds each message id to the chat and sender that first used it, and tells new messages from
 * repeats and clashes. claim() searches by the proposed id or, when there is none, by the sender's
 * trace id, and writes a row only if the search found nothing. Later claims are judged against
 * that row.
 */
#include "service/realtime/message_id_registry.h"

#include "app/framework/time/clock.h"
#include "service/store/ordered_id.h"
#include "service/store/service_store.h"

namespace ostrel::service {

namespace {

// An empty trace id is stored as null, like a missing one, which matches claim() not searching by
// an empty trace.
QVariant nullable(const std::optional<QString>& value) {
    return value && !value->isEmpty() ? QVariant(*value) : QVariant(QMetaType::fromType<QString>());
}

}  // namespace

MessageIdRegistry::MessageIdRegistry(ServiceStore& store, const Clock& clock) : m_store(store), m_clock(clock) {}

MessageIdClaim MessageIdRegistry::claim(const std::optional<QString>& proposedId, const QString& chatId,
                                        const QString& senderId, const std::optional<QString>& traceId) {
    using Outcome = MessageIdClaim::Outcome;
    if (proposedId) {
        const auto rows = m_store.query(
            QStringLiteral("SELECT chat_id, sender_id FROM ws_message_ids WHERE message_id = ?"), {*proposedId});
        if (!rows.isEmpty()) {
            // Both must match: the same sender reusing an id in another chat is a conflict, not a
            // repeat.
            const bool same = rows.first().value(QStringLiteral("chat_id")).toString() == chatId &&
                              rows.first().value(QStringLiteral("sender_id")).toString() == senderId;
            return {same ? Outcome::repeat : Outcome::conflict, *proposedId};
        }
    } else if (traceId && !traceId->isEmpty()) {
        // The chat is part of the search, so one trace id used in two chats gets two message ids.
        const auto rows = m_store.query(QStringLiteral("SELECT message_id FROM ws_message_ids"
                                                       " WHERE sender_id = ? AND trace_id = ? AND chat_id = ?"),
                                        {senderId, *traceId, chatId});
        if (!rows.isEmpty()) return {Outcome::repeat, rows.first().value(QStringLiteral("message_id")).toString()};
    }

    // A message with neither an id nor a trace id leaves nothing to recognise it by, so it is
    // fresh each time it arrives.
    const QString messageId = proposedId ? *proposedId : QStringLiteral("msg-") + orderedUlid(m_clock);
    m_store.exec(QStringLiteral("INSERT INTO ws_message_ids (message_id, chat_id, sender_id, trace_id, created_at)"
                                " VALUES (?, ?, ?, ?, ?)"),
                 {messageId, chatId, senderId, nullable(traceId), m_clock.nowMs()});
    return {Outcome::fresh, messageId};
}

}  // namespace ostrel::service
