// The handlers of the non-chat events of InboundDispatcher.
#include "app/core/network/ws/inbound_dispatcher.h"

#include "app/core/models/format_exception.h"
#include "app/core/network/ws/chat_timeline_sink.h"
#include "app/core/network/ws/notify_signal_router.h"
#include "app/core/network/ws/permission_requests.h"
#include "app/core/network/ws/recall_trace_registry.h"
#include "app/core/network/ws/ws_notifier.h"
#include "app/core/providers/chat_list_inbound_sink.h"
#include "app/core/providers/history_sync_providers.h"
#include "app/core/providers/inbound_service_providers.h"
#include "app/core/providers/presence_registry.h"
#include "app/core/providers/realtime_sink_providers.h"
#include "app/core/services/history_sync/history_sync_roles.h"
#include "app/core/services/notifications/notification_services.h"
#include "app/core/services/recall/local_recall_purger.h"
#include "app/framework/json/json.h"
#include "app/framework/logging/logger.h"
#include "app/framework/state/provider_container.h"

#include <QDebug>

namespace ostrel {

namespace {
const Logger inboundSideHandlersLog(QStringLiteral("ws.notifier"));
}

// Parameters are taken by value because a coroutine keeps its own copies of them, so the envelope
// is still there after a suspension. Without a dispatcher in the provider the frame has no effect.
QCoro::Task<void> InboundDispatcher::onPresence(Self self, Envelope envelope) {
    if (const auto dispatcher = *self->m_ref.read(presenceDispatcherProvider)) dispatcher->dispatch(envelope);
    co_return;
}

// Refreshes the chat list's copy of the chat first and then calls the conversation invalidator,
// which also runs when no chat list sink is present.
QCoro::Task<void> InboundDispatcher::onMetadataInvalidated(Self self, Envelope envelope) {
    // Both steps below are keyed by the chat, so a missing or empty id leaves nothing to refresh.
    if (!envelope.chatId || envelope.chatId->isEmpty()) co_return;
    const QString chatId = *envelope.chatId;
    if (const auto chatList = *self->m_ref.read(chatListInboundSinkProvider)) {
        auto task = chatList->refreshChatMetadata(chatId);
        co_await std::move(task);
        // The dispatcher may have gone away during the refresh, and the next line reads its m_ref.
        if (!self->alive()) co_return;
    }
    (*self->m_ref.read(conversationInvalidatorProvider))(chatId);
}

QCoro::Task<void> InboundDispatcher::onHistoryTransit(Self self, Envelope envelope) {
    // An empty own id is refused by itself below; otherwise a frame whose sender id is also empty
    // would compare equal and pass as the user's own.
    const QString me = self->m_ws->userId();
    // A missing sender and a sender without an id both end up as nullopt, which is unequal to
    // every QString, so such frames are refused too.
    const std::optional<QString> sender = envelope.sender ? envelope.sender->id : std::nullopt;
    // History moves only between the user's own devices: anyone else could plant or erase history.
    if (me.isEmpty() || sender != me) {
        inboundSideHandlersLog.w(QStringLiteral("history.transit from another account sender=") + sender.value_or(QString()) +
                 QStringLiteral(" — ignoring"));
        // The refused frame is still recorded, as handling it again would give the same answer.
        self->record(envelope);
        co_return;
    }
    const QString kind = jsonString(envelope.payload.get(), "kind");
    try {
        auto route = routeHistoryTransit(self, kind, envelope.payload, envelope.originDeviceId);
        co_await std::move(route);
    } catch (const FormatException&) {
        // A record that cannot be read now never will be: acknowledge it rather than have it
        // delivered again forever.
        inboundSideHandlersLog.w(QStringLiteral("history.transit: unreadable ") + kind + QStringLiteral(" record — ignoring"),
                 std::current_exception());
    } catch (...) {
        inboundSideHandlersLog.w(QStringLiteral("history.transit: handling ") + kind + QStringLiteral(" failed"), std::current_exception());
    }
    // Success and both catch blocks arrive here. The liveness check has to come before the record,
    // since routing may have suspended for a long time.
    if (!self->alive()) co_return;
    self->record(envelope);
}

// Picks the role by kind: requests and cancellations go to the pusher, messages to the receiver,
// progress and completion to the controller. A role that is not there is skipped without an error,
// and exceptions are left to onHistoryTransit, which logs them.
QCoro::Task<void> InboundDispatcher::routeHistoryTransit(Self self, QString kind, JsonValue payload,
                                                           std::optional<QString> originDeviceId) {
    // The reference stays usable across the awaits below because payload is a by-value parameter
    // and lives as long as the coroutine.
    const Json& record = payload.get();
    if (kind == historysynckind::request) {
        // Parsing comes before the role lookup, here and in the branches below, so an unreadable
        // record is reported even when no role is there to take it.
        const HistorySyncRequest request = HistorySyncRequest::fromJson(record);
        // The local shared_ptr keeps the pusher alive until the awaited call has finished, even if
        // the notifier lets go of it meanwhile.
        if (const std::shared_ptr<HistorySyncPusherRole> pusher = self->m_ws->historySyncPusher()) {
            auto push = pusher->onRequest(request, originDeviceId);
            co_await std::move(push);
        }
    } else if (kind == historysynckind::message) {
        const HistorySyncMessage message = HistorySyncMessage::fromJson(record);
        if (const std::shared_ptr<HistorySyncReceiverRole> receiver = self->m_ws->historySyncReceiver()) {
            auto store = receiver->onMessage(message);
            co_await std::move(store);
        }
    } else if (kind == historysynckind::progress) {
        const HistorySyncProgress progress = HistorySyncProgress::fromJson(record);
        if (const auto controller = self->m_ws->historySyncController()) controller->onProgress(progress);
    } else if (kind == historysynckind::done) {
        const HistorySyncDone done = HistorySyncDone::fromJson(record);
        // The controller hears of the end before the chat views are refreshed, so its state does
        // not wait for that refresh.
        if (const auto controller = self->m_ws->historySyncController()) controller->onDone(done);
        auto refresh = refreshSyncedChats(self);
        co_await std::move(refresh);
    } else if (kind == historysynckind::cancel) {
        // A cancellation is recognised by its kind alone; nothing is read from its record.
        if (const auto pusher = self->m_ws->historySyncPusher()) pusher->cancel();
    } else {
        inboundSideHandlersLog.w(QStringLiteral("history.transit: unknown kind=") + kind + QStringLiteral(" — ignoring"));
    }
}

// Asks the receiver which chats the sync touched and refreshes their views in one call. Nothing of
// the dispatcher is used after the await, so no liveness check follows it.
QCoro::Task<void> InboundDispatcher::refreshSyncedChats(Self self) {
    const std::shared_ptr<HistorySyncReceiverRole> receiver = self->m_ws->historySyncReceiver();
    if (!receiver) co_return;
    const QSet<QString> chatIds = receiver->takeTouchedChatIds();
    // A sync that touched no chat ends here, without the log line or a refresh.
    if (chatIds.isEmpty()) co_return;
    qDebug().noquote() << "history sync done — refreshing" << chatIds.size() << "chat view(s)";
    auto refreshing = refreshChatsStoredBehindViews(self->m_ref.container(), chatIds);
    co_await std::move(refreshing);
}

QCoro::Task<void> InboundDispatcher::onPermissionRequest(Self self, Envelope envelope) {
    // The missing chat id is only logged and the request goes on with an empty one. The holder
    // then still lists it in requests(), but pendingForChat returns nothing for an empty id, so no
    // single chat shows it.
    if (!envelope.chatId)
        inboundSideHandlersLog.w(QStringLiteral("permission.request without chat_id — the owner has no surface to answer it on, request "
                                "will expire trace=") +
                 envelope.traceId.value_or(QString()));
    // The provider holds a function that is called at this moment and may return null, in which
    // case the request goes nowhere. Payloads that do not parse are dealt with inside the holder.
    if (PermissionRequestNotifier* sink = (*self->m_ref.read(permissionRequestSinkProvider))())
        sink->applyRequestFromWire(envelope.chatId.value_or(QString()), envelope.payload);
    co_return;
}

QCoro::Task<void> InboundDispatcher::onPermissionResolved(Self self, Envelope envelope) {
    const std::optional<QString> requestId = jsonOptString(envelope.payload.get(), "request_id");
    // Requests are found by id alone, so a frame without one cannot name anything to close. An id
    // that is not open changes nothing in the holder, which makes a repeated frame harmless.
    if (!requestId) co_return;
    if (PermissionRequestNotifier* sink = (*self->m_ref.read(permissionRequestSinkProvider))()) sink->resolve(*requestId);
    co_return;
}

QCoro::Task<void> InboundDispatcher::onNotifySignal(Self self, Envelope envelope) {
    // Recorded before any check, so signals without a type and repeated ones are recorded as well.
    // It also means the dispatcher is not needed after the await at the end.
    self->record(envelope);
    const Json& payload = envelope.payload.get();
    const std::optional<QString> type = jsonOptString(payload, "type");
    if (!type) co_return;
    // The id may be empty: the router skips its user refresh and key reset then, while reloads
    // that need no id still run.
    const QString entityId = jsonString(payload, "entity_id");
    if (const std::optional<QString> eventId = jsonOptString(payload, "event_id")) {
        const auto dedup = *self->m_ref.read(notifyDedupProvider);
        // An event id that is not admitted stops the signal before it causes reloads. Signals
        // without an event id skip this check and are dispatched each time they arrive.
        if (dedup && !dedup->admit(*eventId)) co_return;
    }
    if (const auto router = *self->m_ref.read(notifySignalRouterProvider)) {
        auto task = router->dispatch(entityId, *type);
        co_await std::move(task);
    }
}

// Settles the user's own pending recall first, then has the purger apply the recall to the target
// message.
QCoro::Task<void> InboundDispatcher::onRecall(Self self, Envelope envelope) {
    const QString trace = envelope.traceId.value_or(QString());
    if (envelope.traceId) {
        // Confirmed before the ids are checked, so the waiting callback runs even if the frame is
        // dropped below. A trace that was not registered here, such as one from another user's
        // recall, is ignored by the registry.
        if (const auto traces = *self->m_ref.read(recallTraceRegistryProvider)) traces->confirm(*envelope.traceId);
    }
    const QString chatId = envelope.chatId.value_or(QString());
    const QString target = jsonString(envelope.payload.get(), "target_message_id");
    // Without both ids no message can be found, now or on a later delivery, so the frame is
    // recorded and dropped.
    if (chatId.isEmpty() || target.isEmpty()) {
        inboundSideHandlersLog.w(QStringLiteral("message.recall: missing chat_id/target_message_id trace=") + trace +
                 QStringLiteral(" — dropping"));
        self->record(envelope);
        co_return;
    }
    const auto purger = *self->m_ref.read(recallPurgerProvider);
    // Nothing has been removed at this point, so the frame is left unrecorded.
    if (!purger) co_return;
    // The purger records the frame itself, and only once the tombstone is committed.
    auto task = purger->applyRecall(envelope, chatId, target);
    co_await std::move(task);
}

}  // namespace ostrel
