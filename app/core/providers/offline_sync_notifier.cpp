#include "app/core/providers/offline_sync_notifier.h"

#include "app/core/models/format_exception.h"
#include "app/framework/json/json.h"
#include "app/framework/time/clock.h"

#include <exception>
#include <vector>

namespace ostrel {

OfflineSyncNotifier::OfflineSyncNotifier(DispatchFn dispatch, SendFn send, std::function<void()> onComplete,
                                         RecordFn record, const Clock& clock)
    : m_dispatch(std::move(dispatch)),
      m_send(std::move(send)),
      m_onComplete(std::move(onComplete)),
      m_record(std::move(record)),
      m_clock(clock) {}

std::optional<QString> OfflineSyncNotifier::messageIdOf(const Envelope& envelope) {
    const Json& payload = envelope.payload.get();
    const auto it = payload.find("message_id");
    if (it == payload.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw FormatException(QStringLiteral("payload \"message_id\" is not a string"));
    return it->get<QString>();
}

namespace {

QCoro::Task<void> failedLiveFrame(std::exception_ptr error) {
    std::rethrow_exception(error);
    co_return;
}

}  // namespace

// Not a coroutine itself: a live frame goes straight on to its handler's task, without a frame of
// its own per message.
QCoro::Task<void> OfflineSyncNotifier::observeLive(Envelope envelope) {
    try {
        (void)messageIdOf(envelope);
    } catch (...) {
        return failedLiveFrame(std::current_exception());
    }
    return m_dispatch(std::move(envelope));
}

QCoro::Task<void> OfflineSyncNotifier::onBatch(Envelope envelope) {
    const Json& payload = envelope.payload.get();
    const auto batchId = payload.find("batch_id");
    if (batchId == payload.end() || !batchId->is_number())
        throw FormatException(QStringLiteral("offline.batch: \"batch_id\" must be a number"));
    const Json batchIdValue = *batchId;
    // Items the fast reader read come as envelopes; otherwise each is read here, and the batch
    // stops at the first one that is not an envelope. Reading has no effect, so reading them all
    // before the first is dispatched changes nothing.
    QList<Envelope> items;
    std::exception_ptr failure;
    if (envelope.offlineItems) {
        items = std::move(*envelope.offlineItems);
    } else {
        const Json* list = jsonArray(payload, "items");
        if (!list) throw FormatException(QStringLiteral("offline.batch: \"items\" must be an array"));
        items.reserve(qsizetype(list->size()));
        try {
            for (const Json& item : *list) {
                if (!item.is_object()) throw FormatException(QStringLiteral("offline.batch: an item is not an object"));
                items.push_back(Envelope::fromJson(item));
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    const AliveToken alive = m_alive.token();
    // Every item's handler starts in order, like live frames, and the batch is acknowledged once
    // all of them finished: their messages are stored together instead of one by one.
    std::vector<QCoro::Task<void>> handling;
    handling.reserve(std::size_t(items.size()));
    // Moved out one by one; the list is copied first only while another copy of the frame holds it.
    for (Envelope& frame : items) {
        std::optional<QString> messageId;
        try {
            messageId = messageIdOf(frame);
        } catch (...) {
            failure = std::current_exception();
            break;
        }
        if (messageId && hasSeen(*messageId)) {
            // Finished before (live, or in an earlier batch): only its number is still owed.
            m_record(frame);
            continue;
        }
        handling.push_back(m_dispatch(std::move(frame)));
        if (!alive) co_return;
    }
    items.clear();
    for (QCoro::Task<void>& task : handling) {
        co_await std::move(task);
        if (!alive) co_return;
    }
    if (failure) std::rethrow_exception(failure);
    Envelope ack;
    ack.event = QStringLiteral("offline.ack");
    ack.emittedAt = m_clock.nowMs();
    Json ackPayload = Json::object();
    ackPayload["batch_id"] = batchIdValue;
    ack.payload = JsonValue(std::move(ackPayload));
    m_send(ack);
}

void OfflineSyncNotifier::onDone(const Envelope&) {
    if (m_onComplete) m_onComplete();
}

void OfflineSyncNotifier::markSeen(const QString& messageId) {
    if (m_seenIndex.contains(messageId)) return;
    m_seenOrder.push_back(messageId);
    m_seenIndex.insert(messageId, std::prev(m_seenOrder.end()));
    while (m_seenOrder.size() > std::size_t(seenCapacity)) {
        m_seenIndex.remove(m_seenOrder.front());
        m_seenOrder.pop_front();
    }
}

}  // namespace ostrel
