#pragma once

// Sends that wait for their acknowledgement (table `optimistic_sends`): which chat and client
// message id a trace id belongs to, so an answer finds its bubble even after a restart.
#include "app/core/db/database_open.h"

#include <qcoro/qcorotask.h>
#include <QString>
#include <memory>
#include <optional>

namespace ostrel {

class Clock;

class PendingSendStore {
public:
    PendingSendStore(DatabaseHandle db, std::shared_ptr<const Clock> clock);

    /// Records a send now; a row of the same trace id is replaced.
    QCoro::Task<void> insert(QString chatId, QString clientMsgId, QString traceId);
    QCoro::Task<qint64> deleteByTrace(QString traceId);
    /// The client message id of the send.
    QCoro::Task<std::optional<QString>> lookupByTrace(QString traceId);
    /// The chat of the send, so an acknowledgement or error reaches the right chat.
    QCoro::Task<std::optional<QString>> chatIdForTrace(QString traceId);
    /// Forgets the chat's sends whose message is stored already (same chat and client id);
    /// yields how many.
    QCoro::Task<qint64> gcResolved(QString chatId);

private:
    DatabaseHandle m_db;
    std::shared_ptr<const Clock> m_clock;
};

}  // namespace ostrel
