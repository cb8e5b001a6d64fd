#pragma once

#include "app/core/network/ws/envelope.h"
#include "app/framework/async/alive.h"

#include <QHash>
#include <QString>
#include <functional>
#include <list>
#include <qcoro/qcorotask.h>

namespace ostrel {

class Clock;

/// Consumes the offline catch-up of the v1 mode: the "offline.batch" frames whose items are the
/// frames the device missed, handled strictly one after another and acknowledged per batch.
///
/// It remembers the message ids of frames already finished (stored, set aside, or dropped on
/// purpose), so a batch item repeating one of them is not handled twice; it is only recorded for
/// acknowledgement. An id is remembered when its frame is finished, never when it merely arrived:
/// a frame whose storing failed must be handled again when the service repeats it.
class OfflineSyncNotifier {
public:
    static constexpr int seenCapacity = 5000;

    using DispatchFn = std::function<QCoro::Task<void>(Envelope envelope)>;
    using SendFn = std::function<bool(const Envelope& envelope)>;
    /// Records a frame for acknowledgement (and, through the owner, marks its id seen).
    using RecordFn = std::function<void(const Envelope& envelope)>;

    OfflineSyncNotifier(DispatchFn dispatch, SendFn send, std::function<void()> onComplete, RecordFn record,
                        const Clock& clock);

    /// A live frame: dispatched whether or not its id was seen. A payload "message_id" that is
    /// not a string throws FormatException before anything is dispatched.
    QCoro::Task<void> observeLive(Envelope envelope);
    /// "offline.batch": every item in order, each awaited, then "offline.ack". A malformed batch or
    /// item throws at that point; the batch is then not acknowledged.
    QCoro::Task<void> onBatch(Envelope envelope);
    /// "offline.done".
    void onDone(const Envelope& envelope);

    void markSeen(const QString& messageId);
    bool hasSeen(const QString& messageId) const { return m_seenIndex.contains(messageId); }

    /// The payload "message_id" when it is a string; nothing when absent or null. Any other JSON
    /// type throws FormatException.
    static std::optional<QString> messageIdOf(const Envelope& envelope);

private:
    DispatchFn m_dispatch;
    SendFn m_send;
    std::function<void()> m_onComplete;
    RecordFn m_record;
    const Clock& m_clock;
    std::list<QString> m_seenOrder;
    QHash<QString, std::list<QString>::iterator> m_seenIndex;
    AliveFlag m_alive;
};

}  // namespace ostrel
