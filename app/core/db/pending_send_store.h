#pragma once

// Sends that wait for their acknowledgement (table `optimistic_sends`): which chat and client
// message id a trace id belongs to, so an answer finds its bubble even after a restart. A send of
// the timeline also keeps its whole outgoing message here (body, local paths of its attachments,
// proposed message id, addressee) from before the frame leaves until the acknowledgement stores it
// as a message, so a kill in between loses nothing: the next start shows it and sends it again, or
// shows it failed. A failed send stays until the user resends or deletes it.
#include "app/core/db/database_open.h"
#include "app/core/models/message.h"

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace ostrel {

class Clock;

/// One stored send.
struct PendingSend {
    QString traceId;
    QString chatId;
    QString clientMsgId;
    /// Milliseconds since the epoch, when the send was stored.
    qint64 createdAt = 0;
    /// The outgoing message, status sending (or failed); absent on rows that hold ids only.
    std::optional<Message> message;
    QString toId;
    QString toType;
    bool failed = false;
};

class PendingSendStore {
public:
    PendingSendStore(DatabaseHandle db, std::shared_ptr<const Clock> clock);

    /// Records a send now; a row of the same trace id is replaced.
    QCoro::Task<void> insert(QString chatId, QString clientMsgId, QString traceId);
    /// Records an outgoing message (its chat and client id are the message's) under `traceId` now,
    /// or updates the row of that trace with it, keeping its time. With `replacesClientMsgId`, the
    /// chat's row of that client id (the failed send this one resends) goes in the same transaction.
    QCoro::Task<void> save(QString traceId, Message message, QString toId, QString toType,
                           std::optional<QString> replacesClientMsgId = std::nullopt);
    QCoro::Task<qint64> deleteByTrace(QString traceId);
    QCoro::Task<qint64> deleteByClientMsgId(QString chatId, QString clientMsgId);
    /// Keeps the send as failed: it is no longer pending, and stays until resent or deleted.
    QCoro::Task<qint64> markFailed(QString traceId);
    /// The client message id of the send while it is pending.
    QCoro::Task<std::optional<QString>> lookupByTrace(QString traceId);
    /// The chat of the send while it is pending, so an acknowledgement or error reaches the right
    /// chat.
    QCoro::Task<std::optional<QString>> chatIdForTrace(QString traceId);
    /// Forgets the chat's sends whose message is stored already (same chat and client id);
    /// yields how many.
    QCoro::Task<qint64> gcResolved(QString chatId);
    /// The chat's stored sends, pending and failed, oldest first.
    QCoro::Task<QList<PendingSend>> forChat(QString chatId);
    /// Every send still pending, oldest first.
    QCoro::Task<QList<PendingSend>> pending();

    /// The acknowledgement of a pending send: in one transaction its message is stored under
    /// `messageId` with status sent and the row is removed. Yields the send with that message
    /// (the message absent on rows that hold ids only); nothing when the trace is not pending.
    QCoro::Task<std::optional<PendingSend>> complete(QString traceId, QString messageId);

private:
    DatabaseHandle m_db;
    std::shared_ptr<const Clock> m_clock;
};

}  // namespace ostrel
