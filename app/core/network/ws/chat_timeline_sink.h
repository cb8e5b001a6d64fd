#pragma once

// Implemented by the chat's MessageNotifier (the timeline state holder of one chat); app/main
// installs the resolver that finds it (chatMessageSinkResolverProvider). The realtime layer
// reaches an open or freshly created timeline only through this surface.

#include "app/core/models/message.h"
#include "app/core/network/ws/envelope.h"

#include <QList>
#include <QSet>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// The live events of one chat's timeline and the reads the inbound handlers need from it.
/// Every `on…` handler takes the realtime envelope as delivered; the caller awaits each one.
class ChatTimelineSink {
public:
    virtual ~ChatTimelineSink() = default;

    virtual QCoro::Task<void> onReceive(Envelope envelope) = 0;
    /// The messages of one catch-up batch for this chat, in arrival order: one change of the
    /// timeline for all of them. By default each goes through onReceive.
    virtual QCoro::Task<void> onReceiveBatch(QList<Envelope> envelopes) {
        for (Envelope& envelope : envelopes) {
            auto task = onReceive(std::move(envelope));
            co_await std::move(task);
        }
    }
    /// The acknowledgement of an own send, found through its trace. The send's stored row is not
    /// the timeline's to remove: the transaction that stores the acknowledged message does that.
    virtual QCoro::Task<void> onAck(Envelope envelope) = 0;
    /// The acknowledgement of the own send `clientMsgId`, whose stored row the acknowledgement's
    /// transaction has just removed along with storing its message (so the trace no longer finds
    /// it there). By default the plain acknowledgement.
    virtual QCoro::Task<void> onAckOfStoredSend(Envelope envelope, QString clientMsgId) {
        (void)clientMsgId;
        return onAck(std::move(envelope));
    }
    virtual QCoro::Task<void> onDelivered(Envelope envelope) = 0;
    virtual QCoro::Task<void> onMessageError(Envelope envelope) = 0;
    virtual QCoro::Task<void> onReaction(Envelope envelope) = 0;
    virtual QCoro::Task<void> onStreamStart(Envelope envelope) = 0;
    virtual QCoro::Task<void> onStreamDelta(Envelope envelope) = 0;
    virtual QCoro::Task<void> onStreamDone(Envelope envelope) = 0;
    virtual QCoro::Task<void> onStreamFailed(Envelope envelope) = 0;
    virtual QCoro::Task<void> onReply(Envelope envelope) = 0;

    /// The client message id of the own send waiting for the answer to `traceId`.
    virtual std::optional<QString> pendingClientIdForTrace(const QString& traceId) const = 0;
    /// The finished streamed reply with that id, else the timeline item with that id.
    virtual std::optional<Message> sealedMessageById(const QString& messageId) const = 0;
    /// Reloads the timeline from the local database.
    virtual QCoro::Task<void> refreshFromDb() = 0;
};

}  // namespace ostrel
