#include "app/core/db/pending_send_store.h"

#include "app/core/db/app_database.h"
#include "app/framework/time/clock.h"

namespace ostrel {

namespace {

QCoro::Task<std::optional<QString>> firstText(DatabaseHandle db, QString sql, QString traceId) {
    auto task = db->run(
        [sql, traceId](Conn& c) { return c.selectOne(sql, {traceId}, [](const SqlRow& r) { return r.text(0); }); });
    co_return co_await std::move(task);
}

}  // namespace

PendingSendStore::PendingSendStore(DatabaseHandle db, std::shared_ptr<const Clock> clock)
    : m_db(std::move(db)), m_clock(std::move(clock)) {}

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

QCoro::Task<qint64> PendingSendStore::deleteByTrace(QString traceId) {
    auto task = m_db->run([traceId](Conn& c) {
        return c.exec(QStringLiteral("DELETE FROM optimistic_sends WHERE trace_id = ?"), {traceId});
    });
    co_return co_await std::move(task);
}

QCoro::Task<std::optional<QString>> PendingSendStore::lookupByTrace(QString traceId) {
    return firstText(m_db, QStringLiteral("SELECT client_msg_id FROM optimistic_sends WHERE trace_id = ? LIMIT 1"),
                     std::move(traceId));
}

QCoro::Task<std::optional<QString>> PendingSendStore::chatIdForTrace(QString traceId) {
    return firstText(m_db, QStringLiteral("SELECT chat_id FROM optimistic_sends WHERE trace_id = ? LIMIT 1"),
                     std::move(traceId));
}

QCoro::Task<qint64> PendingSendStore::gcResolved(QString chatId) {
    auto task = m_db->run([chatId](Conn& c) {
        return c.exec(
            QStringLiteral("DELETE FROM optimistic_sends WHERE chat_id = ? AND client_msg_id IN ("
                           "SELECT client_msg_id FROM messages WHERE chat_id = ? AND client_msg_id IS NOT NULL)"),
            {chatId, chatId});
    });
    co_return co_await std::move(task);
}

}  // namespace ostrel
