/*
 * Connects the message events of the user's connection to storage and to the tracking of sent
 * frames. Inbound messages are stored first and recorded for acknowledgement only when the store
 * reports success. Answers to the user's own frames end the tracking of the frame they name.
 */
#include "app/core/network/ws/realtime_handler_installer.h"

#include "app/core/network/ws/ws_notifier.h"
#include "app/framework/logging/logger.h"
#include "app/framework/json/json.h"

namespace ostrel {

namespace {

const Logger realtimeHandlerInstallerLog(QStringLiteral("ws.handlers"));

QCoro::Task<void> storeThenRecord(WsNotifier* notifier, std::shared_ptr<InboundFrameStore> store, Envelope envelope) {
    if (!store || !envelope.chatId) co_return;
    // Taken before the await because notifier is a raw pointer and may be destroyed while the
    // store works.
    const AliveToken alive = notifier->aliveToken();
    // Stays false when the store throws, so a failed write is logged and then left unrecorded like
    // a refused one.
    bool stored = false;
    try {
        auto task = store->store(envelope);
        stored = co_await std::move(task);
    } catch (...) {
        realtimeHandlerInstallerLog.e(QStringLiteral("db upsert failed id=") + jsonString(envelope.payload.get(), "message_id"),
                 std::current_exception());
    }
    if (!alive) co_return;
    // Only a kept frame may be acknowledged: the service forgets what is acknowledged.
    if (stored) notifier->recordDelivery(envelope);
}

QCoro::Task<void> onAck(WsNotifier* notifier, Envelope envelope) {
    if (envelope.traceId) notifier->dropInflight(*envelope.traceId);
    co_return;
}

QCoro::Task<void> onError(WsNotifier* notifier, Envelope envelope) {
    const Json& payload = envelope.payload.get();
    realtimeHandlerInstallerLog.w(QStringLiteral("route message.error trace=") + envelope.traceId.value_or(QString()) +
             QStringLiteral(" chat=") + envelope.chatId.value_or(QString()) + QStringLiteral(" code=") +
             jsonString(payload, "code") + QStringLiteral(" reason=") + jsonString(payload, "reason"));
    // The trace id names the sent frame directly; without it the chat and message ids are used to
    // find it.
    if (envelope.traceId)
        notifier->dropInflight(*envelope.traceId);
    else
        notifier->untrackInflight(envelope.chatId, jsonOptString(payload, "message_id"));
    co_return;
}

}  // namespace

TransportHandlerInstaller::TransportHandlerInstaller(std::shared_ptr<InboundFrameStore> store)
    : m_store(std::move(store)) {}

void TransportHandlerInstaller::install(WsNotifier& notifier) {
    WsNotifier* target = &notifier;
    const std::shared_ptr<InboundFrameStore> store = m_store;
    // The handlers capture the store and not the installer, which may therefore be gone when they
    // run. The lambda only starts the coroutine and passes its captures as parameters, so the
    // coroutine does not depend on the lambda staying alive.
    auto storeHandler = [target, store](Envelope envelope) { return storeThenRecord(target, store, std::move(envelope)); };
    notifier.registry().on(QStringLiteral("message.send"), storeHandler);
    notifier.registry().on(QStringLiteral("message.reply"), storeHandler);
    notifier.registry().on(QStringLiteral("message.ack"),
                           [target](Envelope envelope) { return onAck(target, std::move(envelope)); });
    notifier.registry().on(QStringLiteral("message.error"),
                           [target](Envelope envelope) { return onError(target, std::move(envelope)); });
}

}  // namespace ostrel
