#include "app/core/network/ws/inbound_dispatcher.h"

#include "app/core/crypto/e2ee_decrypt_pipeline.h"
#include "app/core/crypto/e2ee_inbound_stamper.h"
#include "app/core/crypto/session_manager.h"
#include "app/core/db/app_database.h"
#include "app/core/db/message_repository.h"
#include "app/core/db/pending_send_store.h"
#include "app/core/db/quarantined_frame_repository.h"
#include "app/core/db/read_cursor_repository.h"
#include "app/core/db/recall_tombstone_repository.h"
#include "app/core/models/ask_marker.h"
#include "app/core/network/api_client.h"
#include "app/core/network/api_exception.h"
#include "app/core/network/ws/agent_ask_inbox_sink.h"
#include "app/core/network/ws/chat_timeline_sink.h"
#include "app/core/network/ws/inbound_message_mapper.h"
#include "app/core/network/ws/incoming_notify_gate.h"
#include "app/core/network/ws/recall_trace_registry.h"
#include "app/core/network/ws/ws_notifier.h"
#include "app/core/network/ws/ws_v2_client.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/chat_list_inbound_sink.h"
#include "app/core/providers/chat_ui_state_providers.h"
#include "app/core/providers/inbound_service_providers.h"
#include "app/core/providers/message_repository_providers.h"
#include "app/core/providers/realtime_sink_providers.h"
#include "app/core/providers/repository_providers.h"
#include "app/core/providers/session_providers.h"
#include "app/core/providers/typing_notifier.h"
#include "app/core/providers/user_block_prefs_notifier.h"
#include "app/core/providers/user_cache.h"
#include "app/core/services/device/device_services.h"
#include "app/core/services/notifications/notification_services.h"
#include "app/core/services/recall/local_recall_purger.h"
#include "app/core/text/preview_for_message.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/pass_budget.h"
#include "app/framework/async/release_on_pool.h"
#include "app/framework/json/json.h"
#include "app/framework/logging/logger.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/clock.h"
#include "app/framework/time/time_providers.h"

#include <QCoreApplication>
#include <QDateTime>
#include <algorithm>
#include <deque>
#include <functional>
#include <tuple>

namespace ostrel {

namespace {

const Logger inboundDispatcherLog(QStringLiteral("ws.notifier"));

/// The code of a conversation request whose conversation no longer exists for the user.
constexpr int kConversationGoneCode = 19001;

/// The metadata kinds the service itself stamps on group records and permission results.
const QSet<QString>& serviceSystemKinds() {
    static const QSet<QString> kinds{
        QStringLiteral("member_joined"),        QStringLiteral("member_left"),         QStringLiteral("member_removed"),
        QStringLiteral("group_created"),        QStringLiteral("group_renamed"),       QStringLiteral("group_avatar_changed"),
        QStringLiteral("admin_appointed"),      QStringLiteral("admin_revoked"),       QStringLiteral("announcement_added"),
        QStringLiteral("announcement_updated"), QStringLiteral("announcement_removed"), QStringLiteral("permission_result"),
    };
    return kinds;
}

QString messageIdOf(const Envelope& envelope) { return jsonString(envelope.payload.get(), "message_id"); }

std::optional<QString> senderIdOf(const Envelope& envelope) {
    if (envelope.sender && envelope.sender->id && !envelope.sender->id->isEmpty()) return envelope.sender->id;
    return std::nullopt;
}

std::optional<QString> chatTypeOf(const Envelope& envelope) {
    if (envelope.chatType) return envelope.chatType;
    if (envelope.to && !envelope.to->type.isEmpty()) return envelope.to->type;
    return std::nullopt;
}

QString describe(std::exception_ptr error) { return describeException(error); }

/// Whether a message may open or close an agent's ask: nearly none does, and the markers' work
/// would otherwise start for every message of a catch-up.
bool carriesAskMarker(const Message& message) {
    return std::any_of(message.fragments.cbegin(), message.fragments.cend(), [](const Fragment& fragment) {
        const auto* text = fragment.as<TextFragment>();
        return text && text->text.contains(QLatin1String("[ostrel:ask"));
    });
}

}  // namespace

QString wireName(ChatWireEvent event) {
    switch (event) {
    case ChatWireEvent::send: return QStringLiteral("message.send");
    case ChatWireEvent::ack: return QStringLiteral("message.ack");
    case ChatWireEvent::error: return QStringLiteral("message.error");
    case ChatWireEvent::delivered: return QStringLiteral("message.delivered");
    case ChatWireEvent::reply: return QStringLiteral("message.reply");
    case ChatWireEvent::streamStart: return QStringLiteral("message.created");
    case ChatWireEvent::streamDelta: return QStringLiteral("message.add");
    case ChatWireEvent::streamDone: return QStringLiteral("message.done");
    case ChatWireEvent::streamFailed: return QStringLiteral("message.failed");
    case ChatWireEvent::typingUpdate: return QStringLiteral("typing.update");
    case ChatWireEvent::reaction: return QStringLiteral("message.reaction");
    case ChatWireEvent::historyTruncated: return QStringLiteral("history.truncated");
    case ChatWireEvent::read: return QStringLiteral("message.read");
    }
    return {};
}

Envelope withTrustedMetadata(Envelope envelope, const QString& myUserId) {
    const std::optional<QString> sender = senderIdOf(envelope);
    // The user's own devices (history sync included) may say anything about their own messages.
    if (sender && !myUserId.isEmpty() && *sender == myUserId) return envelope;
    const Json& payload = envelope.payload.get();
    const auto it = payload.find("metadata");
    if (it == payload.end()) return envelope;
    const Json* decrypted = jsonObject(payload, "_metadata");
    const bool wasEncrypted = decrypted && jsonBool(*decrypted, "e2ee_encrypted");
    const bool serviceRecord = it->is_object() && !wasEncrypted && serviceSystemKinds().contains(jsonString(*it, "kind"));
    if (serviceRecord) return envelope;
    Json cleaned = payload;
    cleaned.erase("metadata");
    return envelope.copyWith(std::move(cleaned));
}

InboundDispatcher::InboundDispatcher(Ref ref, WsNotifier& ws)
    : m_ref(std::move(ref)), m_ws(&ws), m_alive(ws.aliveToken()) {}

bool InboundDispatcher::replaying() const { return m_ws->isOfflineCatchUp() || m_ws->isReplayWindowOpen(); }

void InboundDispatcher::record(const Envelope& envelope) {
    if (alive()) m_ws->recordDelivery(envelope);
}

void InboundDispatcher::install() {
    HandlerRegistry& registry = m_ws->registry();
    const Self self = shared_from_this();
    if (const auto purger = *m_ref.read(recallPurgerProvider)) {
        std::weak_ptr<InboundDispatcher> weak = self;
        purger->setDeliveryCallback([weak](const Envelope& frame) {
            if (auto d = weak.lock()) d->record(frame);
        });
    }
    // Received messages are decrypted in the transaction that stores them: a catch-up commits the
    // sessions of a whole batch with its messages, and a session never moves past a message that
    // was not stored.
    m_ws->decryptOnStore(wireName(ChatWireEvent::send));
    // A whole batch waiting behind the one being stored is as far ahead as handling goes: the
    // frames after it wait in the connection's chain until the worker takes that batch.
    std::weak_ptr<InboundDispatcher> weakSelf = self;
    m_ws->holdInboundWhile([weakSelf] {
        const Self dispatcher = weakSelf.lock();
        return dispatcher && !dispatcher->m_batches.empty() && dispatcher->m_batches.front()->arrivals.size() >= maxBatch;
    });
    for (const ChatWireEvent event : allChatWireEvents) {
        const QString name = wireName(event);
        // The transport's defaults (if any) give way to the full handlers.
        registry.off(name);
        registry.on(name, [self, event](Envelope envelope) { return self->dispatchChatEvent(event, std::move(envelope)); });
    }
    registry.off(QStringLiteral("history.truncated"));
    registry.on(QStringLiteral("history.truncated"), [self](Envelope e) { return onHistoryTruncated(self, std::move(e)); });
    registry.on(QStringLiteral("presence.snapshot"), [self](Envelope e) { return onPresence(self, std::move(e)); });
    registry.on(QStringLiteral("presence.update"), [self](Envelope e) { return onPresence(self, std::move(e)); });
    registry.on(QStringLiteral("chat.metadata.invalidated"),
                [self](Envelope e) { return onMetadataInvalidated(self, std::move(e)); });
    registry.on(QStringLiteral("history.transit"), [self](Envelope e) { return onHistoryTransit(self, std::move(e)); });
    registry.on(QStringLiteral("permission.request"), [self](Envelope e) { return onPermissionRequest(self, std::move(e)); });
    registry.on(QStringLiteral("permission.resolved"),
                [self](Envelope e) { return onPermissionResolved(self, std::move(e)); });
    registry.on(QStringLiteral("notify.signal"), [self](Envelope e) { return onNotifySignal(self, std::move(e)); });
    registry.on(QStringLiteral("message.recall"), [self](Envelope e) { return onRecall(self, std::move(e)); });
}

void InboundHandlerInstaller::install(WsNotifier& notifier) {
    auto dispatcher = std::make_shared<InboundDispatcher>(m_ref, notifier);
    dispatcher->install();
    (*m_ref.read(pendingSendResumptionProvider))(m_ref, notifier);
}

// Not a coroutine: a frame goes straight on to its handler's task, without a frame of its own.
QCoro::Task<void> InboundDispatcher::dispatchChatEvent(ChatWireEvent event, Envelope envelope) {
    const auto chatList = *m_ref.read(chatListInboundSinkProvider);
    if (envelope.chatId && chatList && chatList->isChatDeleted(*envelope.chatId))
        return routeToDeletedChat(shared_from_this(), event, std::move(envelope));
    return routeChatEvent(shared_from_this(), event, std::move(envelope));
}

QCoro::Task<void> InboundDispatcher::routeToDeletedChat(Self self, ChatWireEvent event, Envelope envelope) {
    if (event != ChatWireEvent::send) {
        self->record(envelope);
        co_return;
    }
    // A new message proves the chat is alive: a chat wrongly marked deleted must not swallow
    // its messages (they would be acknowledged and lost for good).
    if (const auto chatList = *self->m_ref.read(chatListInboundSinkProvider)) {
        auto restore = chatList->restoreDeletedChat(*envelope.chatId);
        co_await std::move(restore);
        if (!self->alive()) co_return;
    }
    auto task = routeChatEvent(self, event, std::move(envelope));
    co_await std::move(task);
}

QCoro::Task<void> InboundDispatcher::routeChatEvent(Self self, ChatWireEvent event, Envelope envelope) {
    switch (event) {
    case ChatWireEvent::send: return onSend(std::move(self), std::move(envelope));
    case ChatWireEvent::ack: return onAck(std::move(self), std::move(envelope));
    case ChatWireEvent::error: return onError(std::move(self), std::move(envelope));
    case ChatWireEvent::reply: return onReply(std::move(self), std::move(envelope));
    case ChatWireEvent::streamDone: return onStreamDone(std::move(self), std::move(envelope));
    case ChatWireEvent::read: return onRead(std::move(self), std::move(envelope));
    case ChatWireEvent::historyTruncated: return onHistoryTruncated(std::move(self), std::move(envelope));
    default: return routeToTimeline(std::move(self), event, std::move(envelope));
    }
}

QCoro::Task<void> InboundDispatcher::routeToTimeline(Self self, ChatWireEvent event, Envelope envelope) {
    switch (event) {
    case ChatWireEvent::typingUpdate:
        self->m_ref.read(typingStatusProvider).apply(envelope);
        co_return;
    case ChatWireEvent::reaction:
        if (!envelope.chatId) {
            inboundDispatcherLog.w(QStringLiteral("route message.reaction: missing chat_id trace=") + envelope.traceId.value_or(QString()) +
                     QStringLiteral(" — drop"));
            co_return;
        }
        break;
    case ChatWireEvent::delivered:
    case ChatWireEvent::streamStart:
    case ChatWireEvent::streamDelta:
    case ChatWireEvent::streamFailed:
        if (!envelope.chatId) co_return;
        break;
    default:  // events with a handler of their own
        co_return;
    }
    ChatTimelineSink* timeline = (*self->m_ref.read(chatMessageSinkResolverProvider))(*envelope.chatId);
    if (!timeline) co_return;
    QCoro::Task<void> task = [&]() -> QCoro::Task<void> {
        switch (event) {
        case ChatWireEvent::reaction: return timeline->onReaction(envelope);
        case ChatWireEvent::delivered: return timeline->onDelivered(envelope);
        case ChatWireEvent::streamStart: return timeline->onStreamStart(envelope);
        case ChatWireEvent::streamDelta: return timeline->onStreamDelta(envelope);
        default: return timeline->onStreamFailed(envelope);
        }
    }();
    co_await std::move(task);
}

QCoro::Task<QString> InboundDispatcher::myDeviceId() {
    // A copy: QCoro's co_return would move the cached id out of the member.
    if (m_myDeviceId) co_return QString(*m_myDeviceId);
    QString id;
    if (const auto device = *m_ref.read(deviceIdentityProvider)) {
        auto task = device->getDeviceId();
        id = co_await std::move(task);
    }
    m_myDeviceId = id;
    co_return id;
}

bool InboundDispatcher::mayBeRecalled(const Envelope& envelope) const {
    const auto tombstones = *m_ref.read(recallTombstoneRepositoryProvider);
    return tombstones && tombstones->containsNow(messageIdOf(envelope)).value_or(true);
}

QCoro::Task<bool> InboundDispatcher::dropIfRecalled(Self self, Envelope envelope, std::shared_ptr<const SealedFrame> sealed) {
    const QString messageId = messageIdOf(envelope);
    if (messageId.isEmpty()) co_return false;
    const auto tombstones = *self->m_ref.read(recallTombstoneRepositoryProvider);
    if (!tombstones) co_return false;
    auto task = tombstones->contains(messageId);
    if (!co_await std::move(task)) co_return false;
    qDebug().noquote() << "drop recalled message chat=" + *envelope.chatId + " id=" + messageId;
    auto passing = passOver(self, std::move(envelope), std::move(sealed));
    co_await std::move(passing);
    co_return true;
}

bool InboundDispatcher::fromBlockedPeer(const Envelope& envelope) const {
    return incomingBlockedForNotification(*m_ref.read(blockedUserIdsProvider), chatTypeOf(envelope),
                                          senderIdOf(envelope).value_or(QString()));
}

QCoro::Task<void> InboundDispatcher::passOver(Self self, Envelope envelope, std::shared_ptr<const SealedFrame> sealed) {
    if (!sealed) {
        self->record(envelope);
        co_return;
    }
    if (!self->alive()) co_return;
    // The session moves past it as past any other message of its chain.
    Arrival arrival;
    arrival.envelope = std::move(envelope);
    arrival.sealed = std::move(sealed);
    arrival.persist = false;
    arrival.toTimeline = false;
    arrival.shown = false;
    auto storing = storeInBatch(self, std::move(arrival));
    co_await std::move(storing);
}

QCoro::Task<void> InboundDispatcher::onSend(Self self, Envelope envelope) {
    if (!envelope.chatId) co_return;
    const QString chatId = *envelope.chatId;
    // Read once, as the frame arrives: a catch-up's "replay.done" is handled while the frames
    // ahead of it still wait for their batch, and they stay part of the catch-up (no sound, no
    // notification, no watermark read).
    const bool replay = self->replaying();
    std::shared_ptr<const SealedFrame> sealed;
    // A frame without ciphertext is kept as it came: nothing to prepare, nothing to copy.
    if (self->m_ws->needsPreparing(envelope)) {
        auto preparing = self->m_ws->prepareForStore(std::move(envelope));
        PreparedFrame prepared = co_await std::move(preparing);
        if (!self->alive()) co_return;
        envelope = std::move(prepared.envelope);
        sealed = std::move(prepared.sealed);
    }
    if (self->mayBeRecalled(envelope)) {
        auto drop = dropIfRecalled(self, envelope, sealed);
        if (co_await std::move(drop)) co_return;
        if (!self->alive()) co_return;
    }
    // The service stops these already; one that still comes (sent before the block reached it)
    // reaches neither the cache nor an open chat.
    if (self->fromBlockedPeer(envelope)) {
        auto passing = passOver(self, std::move(envelope), std::move(sealed));
        co_await std::move(passing);
        co_return;
    }
    const QString me = self->m_ws->userId();
    envelope = withTrustedMetadata(std::move(envelope), me);

    const bool direct = envelope.to && envelope.to->type == QLatin1String("direct");
    // A sealed message is read by its batch; until then only its ids count.
    Message message = fromWire(envelope);
    if (!sealed) {
        if (const auto stamper = *self->m_ref.read(e2eeInboundStamperProvider))
            message = stamper->stampE2eeMetadata(envelope, std::move(message), direct);
    }

    const std::optional<QString> sender = senderIdOf(envelope);
    bool ownEcho = false;
    if (!me.isEmpty() && sender == me && envelope.originDeviceId) {
        auto task = self->myDeviceId();
        const QString mine = co_await std::move(task);
        if (!self->alive()) co_return;
        ownEcho = *envelope.originDeviceId != mine;
    }
    const auto chatList = *self->m_ref.read(chatListInboundSinkProvider);
    const bool muted = chatList && chatList->isChatMuted(chatId);
    const std::optional<QString> chatType = chatTypeOf(envelope);
    const bool blocked =
        incomingBlockedForNotification(*self->m_ref.read(blockedUserIdsProvider), chatType, sender.value_or(QString()));
    const bool fromOther = sender && *sender != me;

    // Decryption changes only the payload.
    const qint64 emittedAt = envelope.emittedAt;
    Arrival arrival;
    // The batch hands the envelope on to the timeline, and the message back as it finished it.
    arrival.envelope = std::move(envelope);
    arrival.message = std::move(message);
    // In v1 mode the user's own send from this device was stored when it was acknowledged.
    arrival.persist = self->m_ws->hasDseqTracker() || me.isEmpty() || sender != me || ownEcho;
    arrival.senderId = sender.value_or(QString());
    arrival.chatType = chatType;
    arrival.isReplay = replay;
    arrival.sealed = std::move(sealed);
    arrival.direct = direct;
    arrival.receipt = true;
    // Whether the message is news comes from its own upsert, which looks for the stored row
    // anyway: no separate trip to the database worker ahead of the batch.
    bool alreadyStored = false;
    {
        auto task = storeInBatch(self, std::move(arrival));
        Stored stored = co_await std::move(task);
        message = std::move(stored.message);
        alreadyStored = stored.storedBefore;
    }
    if (!self->alive()) co_return;
    if (sender) self->m_ref.read(typingStatusProvider).endTyping(chatId, *sender);

    qint64 watermark = 0;
    if (!replay && fromOther) {
        if (const auto cursors = *self->m_ref.read(chatCursorRepositoryProvider)) {
            try {
                auto task = cursors->readWatermark(chatId);
                watermark = co_await std::move(task);
            } catch (...) {
                watermark = 0;
            }
            if (!self->alive()) co_return;
        }
    }
    const bool notify = shouldNotifyIncomingMessage(alreadyStored, blocked, replay, sender,
                                                    me.isEmpty() ? std::nullopt : std::optional<QString>(me),
                                                    emittedAt, muted, watermark);
    if (notify) {
        const std::optional<QString> active = *self->m_ref.read(activeChatProvider);
        if (active != chatId) {
            if (const auto sound = *self->m_ref.read(notificationSoundServiceProvider))
                fireAndForget(sound->playIncomingMessageSound(), QStringLiteral("incoming sound"));
        }
        if (const auto desktop = *self->m_ref.read(desktopMessageNotificationServiceProvider)) {
            QString title;
            if (const auto list = *self->m_ref.read(chatListInboundSinkProvider)) {
                if (const auto row = list->chatRow(chatId)) {
                    title = row->title;
                    if (title.isEmpty() && row->peer) title = row->peer->nickname;
                }
            }
            fireAndForget(desktop->showIncoming(previewForMessage(message.fragments, message.metadata), chatId, title),
                          QStringLiteral("desktop notification"));
        }
    }
    if (carriesAskMarker(message))
        fireAndForget(applyAskMarkers(self, sender.value_or(QString()), emittedAt, message), QStringLiteral("ask markers"));
}

QCoro::Task<void> InboundDispatcher::onReply(Self self, Envelope envelope) {
    if (!envelope.chatId) co_return;
    const QString chatId = *envelope.chatId;
    // As in onSend: part of a catch-up or not as it arrives, whatever is handled meanwhile.
    const bool replay = self->replaying();
    if (self->mayBeRecalled(envelope)) {
        auto drop = dropIfRecalled(self, envelope);
        if (co_await std::move(drop)) co_return;
        if (!self->alive()) co_return;
    }
    if (self->fromBlockedPeer(envelope)) {
        self->record(envelope);
        co_return;
    }
    envelope = withTrustedMetadata(std::move(envelope), self->m_ws->userId());
    {
        ChatTimelineSink* timeline = (*self->m_ref.read(chatMessageSinkResolverProvider))(chatId);
        if (timeline) {
            auto task = timeline->onReply(envelope);
            co_await std::move(task);
        }
    }
    if (!self->alive()) co_return;
    const bool direct = envelope.to && envelope.to->type == QLatin1String("direct");
    Message message = fromWire(envelope);
    if (const auto stamper = *self->m_ref.read(e2eeInboundStamperProvider))
        message = stamper->stampE2eeMetadata(envelope, std::move(message), direct);
    const auto repo = *self->m_ref.read(chatMessageRepositoryProvider);
    if (jsonBool(envelope.payload.get(), "stream_merged") && repo && !message.id.isEmpty()) {
        bool exists = false;
        try {
            auto task = repo->existsById(message.id);
            exists = co_await std::move(task);
        } catch (...) {
            exists = false;
        }
        if (!self->alive()) co_return;
        if (exists) {
            qDebug().noquote() << "skip provisional stream_merged overwrite id=" + message.id;
            self->sendDeliveryReceipt(envelope, true);
            self->record(envelope);
            co_return;
        }
    }
    Arrival arrival;
    arrival.senderId = senderIdOf(envelope).value_or(QString());
    arrival.chatType = chatTypeOf(envelope);
    arrival.envelope = std::move(envelope);
    arrival.message = std::move(message);
    arrival.toTimeline = false;
    arrival.isReplay = replay;
    arrival.receipt = true;
    const QString sender = arrival.senderId;
    auto task = storeInBatch(self, std::move(arrival));
    co_await std::move(task);
    if (self->alive() && !sender.isEmpty()) self->m_ref.read(typingStatusProvider).endTyping(chatId, sender);
}

QCoro::Task<void> InboundDispatcher::onAck(Self self, Envelope envelope) {
    if (envelope.traceId) self->m_ws->dropInflight(*envelope.traceId);
    const QString messageId = messageIdOf(envelope);
    std::optional<QString> chatId;
    std::optional<PendingSend> completed;
    if (envelope.traceId) {
        if (const auto traces = *self->m_ref.read(recallTraceRegistryProvider)) chatId = traces->chatFor(*envelope.traceId);
        const auto pending = chatId ? nullptr : *self->m_ref.read(pendingSendStoreProvider);
        if (pending) {
            // The sender's own copy is stored, and the send forgotten, before its bubble shows
            // sent: a kill after that point leaves nothing to send again and nothing missing.
            try {
                auto task = pending->complete(*envelope.traceId, messageId);
                completed = co_await std::move(task);
            } catch (...) {
                inboundDispatcherLog.w(QStringLiteral("acknowledged send not stored trace=") + *envelope.traceId, std::current_exception());
            }
            if (!self->alive()) co_return;
            if (completed) chatId = completed->chatId;
        }
    }
    if (!chatId) chatId = *self->m_ref.read(activeChatProvider);
    if (!chatId || chatId->isEmpty()) co_return;
    ChatTimelineSink* timeline = (*self->m_ref.read(chatMessageSinkResolverProvider))(*chatId);
    std::optional<QString> clientId;
    if (completed) clientId = completed->clientMsgId;
    if (timeline) {
        if (!clientId && envelope.traceId) clientId = timeline->pendingClientIdForTrace(*envelope.traceId);
        auto task = completed ? timeline->onAckOfStoredSend(envelope, completed->clientMsgId) : timeline->onAck(envelope);
        co_await std::move(task);
        if (!self->alive()) co_return;
    }
    if (!clientId || messageId.isEmpty()) co_return;
    std::optional<Message> tracked = self->m_ws->takeTrackedOutbound(*clientId);
    // Sends stored with their message are complete; the others keep only the connection's copy.
    if (!tracked || (completed && completed->message)) co_return;
    Message stored = tracked->copyWith({.id = messageId, .localStatus = LocalStatus::sent});
    auto task = persist(self, std::move(stored));
    co_await std::move(task);
}

QCoro::Task<InboundDispatcher::TraceChat> InboundDispatcher::chatOfTrace(Self self, QString traceId, bool logFailure) {
    TraceChat traced;
    if (const auto traces = *self->m_ref.read(recallTraceRegistryProvider)) traced.chatId = traces->chatFor(traceId);
    if (traced.chatId) co_return traced;
    const auto pending = *self->m_ref.read(pendingSendStoreProvider);
    if (!pending) co_return traced;
    try {
        auto task = pending->chatIdForTrace(traceId);
        traced.chatId = co_await std::move(task);
    } catch (...) {
        if (logFailure) inboundDispatcherLog.w(QStringLiteral("chatIdForTrace failed trace=") + traceId, std::current_exception());
    }
    traced.dispatcherGone = !self->alive();
    co_return traced;
}

QCoro::Task<void> InboundDispatcher::onError(Self self, Envelope envelope) {
    const Json& payload = envelope.payload.get();
    if (envelope.traceId)
        self->m_ws->dropInflight(*envelope.traceId);
    else
        self->m_ws->untrackInflight(envelope.chatId, jsonOptString(payload, "message_id"));
    std::optional<QString> chatId;
    if (envelope.chatId && !envelope.chatId->isEmpty()) {
        chatId = envelope.chatId;
    } else if (envelope.traceId) {
        auto lookup = chatOfTrace(self, *envelope.traceId, false);
        const TraceChat traced = co_await std::move(lookup);
        if (traced.dispatcherGone) co_return;
        chatId = traced.chatId;
        if (!chatId) chatId = *self->m_ref.read(activeChatProvider);
    } else {
        chatId = envelope.chatId ? envelope.chatId : *self->m_ref.read(activeChatProvider);
    }
    const QString code = jsonString(payload, "code");
    inboundDispatcherLog.w(QStringLiteral("route message.error trace=") + envelope.traceId.value_or(QString()) + QStringLiteral(" chat=") +
             chatId.value_or(QString()) + QStringLiteral(" code=") + code + QStringLiteral(" reason=") +
             jsonString(payload, "reason"));
    if (!chatId || chatId->isEmpty()) co_return;
    if (ChatTimelineSink* timeline = (*self->m_ref.read(chatMessageSinkResolverProvider))(*chatId)) {
        auto task = timeline->onMessageError(envelope);
        co_await std::move(task);
        if (!self->alive()) co_return;
    }
    // Deleting a chat wipes its rows: only the frame's own chat id may name it (a fallback to the
    // open chat could name the wrong one), and only once the service confirms the chat is gone.
    if (code == QLatin1String("chat_not_found") && envelope.chatId && !envelope.chatId->isEmpty()) {
        auto task = markDeletedWhenGone(self, *envelope.chatId);
        co_await std::move(task);
    }
}

QCoro::Task<void> InboundDispatcher::markDeletedWhenGone(Self self, QString chatId) {
    const auto api = *self->m_ref.read(apiClientProvider);
    if (!api) co_return;
    bool gone = false;
    try {
        auto task = api->get(QStringLiteral("/conversations/") + chatId);
        co_await std::move(task);
    } catch (const ApiException& error) {
        // The service says "gone" with code 19001 inside its reply; a bare 404 means the same.
        gone = error.code() == kConversationGoneCode || error.code() == 404;
    } catch (const TransportException& error) {
        gone = error.httpStatus() == 404;
    } catch (...) {
        gone = false;
    }
    if (!self->alive()) co_return;
    if (!gone) {
        inboundDispatcherLog.w(QStringLiteral("chat_not_found for chat=") + chatId + QStringLiteral(" not confirmed — keeping it"));
        co_return;
    }
    if (const auto chatList = *self->m_ref.read(chatListInboundSinkProvider)) {
        auto task = chatList->markChatDeleted(chatId);
        co_await std::move(task);
    }
}

QCoro::Task<void> InboundDispatcher::onStreamDone(Self self, Envelope envelope) {
    if (!envelope.chatId) co_return;
    const QString chatId = *envelope.chatId;
    ChatTimelineSink* timeline = (*self->m_ref.read(chatMessageSinkResolverProvider))(chatId);
    if (!timeline) co_return;
    {
        auto task = timeline->onStreamDone(envelope);
        co_await std::move(task);
        if (!self->alive()) co_return;
    }
    const QString id = messageIdOf(envelope);
    if (id.isEmpty()) co_return;
    timeline = (*self->m_ref.read(chatMessageSinkResolverProvider))(chatId);
    std::optional<Message> sealed = timeline ? timeline->sealedMessageById(id) : std::nullopt;
    if (!sealed) {
        inboundDispatcherLog.w(QStringLiteral("message.done id=") + id + QStringLiteral(" no merged bubble found; skipping persist"));
        co_return;
    }
    Message stored = sealed->copyWith({.localStatus = LocalStatus::sent, .streaming = StreamingState{}});
    {
        auto task = persist(self, stored);
        co_await std::move(task);
        if (!self->alive()) co_return;
    }
    const QString sender = senderIdOf(envelope).value_or(stored.senderId);
    auto update = updateChatList(self, chatId, stored.emittedAt, previewForMessage(stored.fragments, stored.metadata),
                                 sender, chatTypeOf(envelope), stored.mentions);
    co_await std::move(update);
}

QCoro::Task<void> InboundDispatcher::onRead(Self self, Envelope envelope) {
    if (!envelope.chatId) {
        inboundDispatcherLog.w(QStringLiteral("route message.read: missing chat_id trace=") + envelope.traceId.value_or(QString()) +
                 QStringLiteral(" — drop"));
        co_return;
    }
    const qint64 readAt = jsonIntOr(envelope.payload.get(), "last_read_emitted_at", 0);
    if (readAt <= 0) co_return;
    if (const auto chatList = *self->m_ref.read(chatListInboundSinkProvider)) {
        auto task = chatList->applyRemoteRead(*envelope.chatId, readAt);
        co_await std::move(task);
    }
}

QCoro::Task<void> InboundDispatcher::onHistoryTruncated(Self, Envelope envelope) {
    const Json& payload = envelope.payload.get();
    const auto it = payload.find("oldest_seq");
    const QString value = it == payload.end() ? QStringLiteral("null") : QString::fromStdString(it->dump());
    inboundDispatcherLog.w(QStringLiteral("history.truncated oldest_seq=") + value + QStringLiteral(" — server pruned older history"));
    co_return;
}

void InboundDispatcher::sendDeliveryReceipt(const Envelope& envelope, bool storedBefore) {
    queueDeliveryReceipt(envelope, storedBefore);
    sendReceiptsLater();
}

void InboundDispatcher::queueDeliveryReceipt(const Envelope& envelope, bool storedBefore) {
    const std::optional<QString> sender = senderIdOf(envelope);
    const QString me = m_ws->userId();
    const QString messageId = messageIdOf(envelope);
    if (!sender || me.isEmpty() || *sender == me || messageId.isEmpty() || !envelope.chatId) return;
    // The service's own rows (group events, permission receipts) have no author to tell.
    if (envelope.sender->type == QLatin1String("system")) return;
    if (m_ws->isReplayWindowOpen() && storedBefore) return;
    const qint64 now = (*m_ref.read(clockProvider))->nowMs();
    Envelope receipt;
    receipt.event = QStringLiteral("message.delivered");
    receipt.traceId = QStringLiteral("delivered-") + envelope.traceId.value_or(messageId);
    receipt.emittedAt = now;
    receipt.chatId = envelope.chatId;
    receipt.to = ChatRef{*sender, envelope.to && !envelope.to->type.isEmpty() ? envelope.to->type : QStringLiteral("direct")};
    m_receipts.push_back(encodeDeliveryReceipt(receipt, messageId, now));
}

void InboundDispatcher::sendReceiptsLater() {
    if (m_receipts.isEmpty() || m_receiptsPosted) return;
    m_receiptsPosted = true;
    // Nothing waits for a receipt: they leave after whatever this turn sends, so a catch-up
    // batch's "offline.ack" reaches the service ahead of its receipts.
    std::weak_ptr<InboundDispatcher> weak = weak_from_this();
    postMicrotask(m_ws, [weak] {
        if (const auto self = weak.lock(); self && self->alive()) {
            self->m_receiptsPosted = false;
            self->m_ws->sendUntracked(std::exchange(self->m_receipts, {}));
        }
    });
}

QCoro::Task<bool> InboundDispatcher::persist(Self self, Message message) {
    const auto repo = *self->m_ref.read(chatMessageRepositoryProvider);
    if (!repo) co_return false;
    try {
        auto task = repo->upsertFinalized(message);
        const UpsertOutcome outcome = co_await std::move(task);
        // A copy kept out (placeholder, older copy, another chat or sender) was refused on purpose
        // and would be refused again: the frame is handled.
        (void)outcome;
        co_return true;
    } catch (...) {
        inboundDispatcherLog.e(QStringLiteral("db upsert failed id=") + message.id, std::current_exception());
        co_return false;
    }
}

namespace {

/// Waits for an arrival batch to be finished; its handle is resumed by releaseBatch.
template <typename Batch>
struct ArrivalBatchAwaiter {
    Batch& batch;
    bool await_ready() const noexcept { return batch.finished; }
    void await_suspend(std::coroutine_handle<> handle) { batch.waiting.push_back(handle); }
    void await_resume() const noexcept {}
};

/// Handlers whose batch is finished, resumed in their order a slice per pass (see PassBudget). Each one's tail (its frame recorded, its message let go) is short, but a batch of
/// 256 resumed in one queued call held the loop for milliseconds beside the socket's decoding, the
/// batch's showing and the paint of the same pass. One queue for every batch keeps the order
/// across batches, and work queued behind a batch's handlers runs after the last of them.
struct ReleasedHandlers {
    std::deque<std::function<void()>> queue;
    bool queued = false;
    PassBudget::Share share{PassBudget::kBatchNs};
};
/// Never destroyed: what waits at exit would otherwise be torn down after the application.
ReleasedHandlers& releasedHandlers = *new ReleasedHandlers;

void resumeReleasedHandlers() {
    releasedHandlers.queued = false;
    while (!releasedHandlers.queue.empty()) {
        if (!releasedHandlers.share.hasRoom()) {
            releasedHandlers.queued = true;
            QMetaObject::invokeMethod(QCoreApplication::instance(), [] { resumeReleasedHandlers(); }, Qt::QueuedConnection);
            return;
        }
        const std::function<void()> next = std::move(releasedHandlers.queue.front());
        releasedHandlers.queue.pop_front();
        next();
    }
}

/// Runs `work` on a later turn, after every handler released before it.
void afterReleasedHandlers(std::function<void()> work) {
    releasedHandlers.queue.push_back(std::move(work));
    if (releasedHandlers.queued) return;
    releasedHandlers.queued = true;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { resumeReleasedHandlers(); }, Qt::QueuedConnection);
}

}  // namespace

QCoro::Task<InboundDispatcher::Stored> InboundDispatcher::storeInBatch(Self self, Arrival arrival) {
    if (self->m_batches.empty() || self->m_batches.back()->arrivals.size() >= maxBatch) {
        // Behind a full batch more are waiting: room for a whole one at once, rather than moving
        // the arrivals at each growth of the list.
        const bool backlog = !self->m_batches.empty();
        self->m_batches.push_back(std::make_shared<ArrivalBatch>());
        if (backlog) self->m_batches.back()->arrivals.reserve(maxBatch);
    }
    const std::shared_ptr<ArrivalBatch> batch = self->m_batches.back();
    const qsizetype index = batch->arrivals.size();
    batch->arrivals.push_back(std::move(arrival));
    if (!self->m_batchesRunning) {
        self->m_batchesRunning = true;
        fireAndForget(runBatches(self), QStringLiteral("inbound batch"));
    }
    ArrivalBatchAwaiter<ArrivalBatch> waiting{*batch};
    co_await waiting;
    // The batch is finished: each frame's handler takes its own message back, once.
    Arrival& finished = batch->arrivals[index];
    co_return Stored{std::move(finished.message), finished.storedBefore};
}

void InboundDispatcher::releaseBatch(const std::shared_ptr<ArrivalBatch>& batch) {
    batch->finished = true;
    // Resumed from the next turn on, in their order (see resumeReleasedHandlers).
    for (const std::coroutine_handle<> handle : std::exchange(batch->waiting, {}))
        afterReleasedHandlers([batch, handle] { handle.resume(); });
}

QCoro::Task<void> InboundDispatcher::runBatches(Self self) {
    // The frames handled in this turn join the first batch; later ones gather while it is stored.
    co_await nextTurn();
    std::shared_ptr<ArrivalBatch> batch;
    std::optional<QCoro::Task<BatchErrors>> storing;
    while (batch || !self->m_batches.empty()) {
        if (!batch) {
            batch = self->m_batches.front();
            self->m_batches.pop_front();
            storing.emplace(storeAnyBatch(self, batch->arrivals));
            if (self->alive()) self->m_ws->resumeInbound();
        }
        std::shared_ptr<ArrivalBatch> next;
        std::optional<QCoro::Task<BatchErrors>> nextStoring;
        try {
            const BatchErrors errors = co_await std::move(*storing);
            // The next batch goes to the worker now, before this one's acknowledgements and views,
            // so the two threads work at once; it reads the sessions and prekeys this one left.
            // Acknowledgements still follow each batch's commit, in order.
            if (self->alive() && !self->m_batches.empty()) {
                next = self->m_batches.front();
                self->m_batches.pop_front();
                nextStoring.emplace(storeAnyBatch(self, next->arrivals));
                self->m_ws->resumeInbound();
            }
            auto task = finishBatch(self, batch->arrivals, errors);
            co_await std::move(task);
            WsV2Client::holdHeapTrim();
        } catch (...) {
            inboundDispatcherLog.e(QStringLiteral("inbound batch failed"), std::current_exception());
        }
        releaseBatch(batch);
        // Queued behind the handlers' resumption: in v1 the last of a batch's handlers sends its
        // "offline.ack", which must reach the service ahead of the batch's receipts.
        afterReleasedHandlers([weak = std::weak_ptr<InboundDispatcher>(self)] {
            if (const auto dispatcher = weak.lock(); dispatcher && dispatcher->alive()) dispatcher->sendReceiptsLater();
        });
        batch = std::move(next);
        storing = std::move(nextStoring);
    }
    self->m_batchesRunning = false;
}

QCoro::Task<InboundDispatcher::BatchErrors> InboundDispatcher::storeAnyBatch(Self self, QList<Arrival>& arrivals) {
    const bool sealed = std::any_of(arrivals.cbegin(), arrivals.cend(), [](const Arrival& a) { return a.sealed != nullptr; });
    auto storing = sealed ? storeSealedBatch(self, arrivals) : storeBatch(self, arrivals);
    co_return co_await std::move(storing);
}

QCoro::Task<void> InboundDispatcher::finishBatch(Self self, QList<Arrival>& arrivals, BatchErrors errors) {
    if (!self->alive()) co_return;
    // Acknowledged only once stored: the commit above is on disk, or the frame is set aside.
    QList<const Envelope*> finished;
    finished.reserve(arrivals.size());
    for (qsizetype i = 0; i < arrivals.size(); ++i) {
        const Envelope& envelope = std::as_const(arrivals)[i].envelope;
        if (!errors[i]) {
            finished.push_back(&envelope);
            continue;
        }
        if (!self->m_ws->hasDseqTracker()) continue;
        auto task = quarantine(self, envelope, *errors[i]);
        const bool quarantined = co_await std::move(task);
        if (!self->alive()) co_return;
        if (quarantined) finished.push_back(&envelope);
    }
    self->m_ws->recordDeliveries(finished);
    // The rest a slice per pass, beside the socket's decoding and the chain: a batch of 256
    // finished in one go held the loop for several milliseconds.
    PassBudget::Share share(PassBudget::kBatchNs);
    for (const Arrival& arrival : std::as_const(arrivals)) {
        if (!share.hasRoom()) {
            co_await nextTurn();
            if (!self->alive()) co_return;
        }
        if (arrival.receipt) self->queueDeliveryReceipt(arrival.envelope, arrival.storedBefore);
    }
    auto showing = showBatch(self, arrivals, share);
    co_await std::move(showing);
}

namespace {

/// A sealed message whose decryption failed, marked as a placeholder whatever stamped it: it must
/// never take the place of a stored copy of the message.
Message markedUnreadable(Message message) {
    if (isUndecryptedPlaceholder(message)) return message;
    Json metadata = message.metadata && message.metadata->get().is_object() ? message.metadata->get() : Json::object();
    metadata["decrypt_failed"] = true;
    message.metadata = JsonValue(std::move(metadata));
    return message;
}

/// The errors of a batch's messages from what their upsert reported, by arrival.
void noteUpsertErrors(QList<std::optional<QString>>& errors, const QList<qsizetype>& stored,
                      const QList<ChatMessageRepository::BatchUpsert>& results, const std::optional<QString>& batchError) {
    for (qsizetype k = 0; k < stored.size(); ++k) errors[stored[k]] = batchError ? batchError : results.value(k).error;
}

}  // namespace

QCoro::Task<std::shared_ptr<ChatMessageRepository>> InboundDispatcher::messageStore(Self self) {
    if (auto repo = *self->m_ref.read(chatMessageRepositoryProvider)) co_return repo;
    // The connection is often up, and a catch-up coming in, before the database has opened. A
    // frame that found no store would stay unacknowledged, and every frame after it with it, until
    // the connection ends: the batch waits for the database instead (the frames behind it wait in
    // the connection's chain).
    if (!self->m_ref.read(appDatabaseProvider).isLoading()) co_return std::shared_ptr<ChatMessageRepository>();
    try {
        auto opening = self->m_ref.container().future(appDatabaseProvider);
        (void)co_await std::move(opening);
    } catch (...) {
        // A database that failed to open leaves the frames unstored, as without one.
    }
    if (!self->alive()) co_return std::shared_ptr<ChatMessageRepository>();
    co_return *self->m_ref.read(chatMessageRepositoryProvider);
}

QCoro::Task<InboundDispatcher::BatchErrors> InboundDispatcher::storeBatch(Self self, QList<Arrival>& arrivals) {
    BatchErrors errors(arrivals.size());
    QList<Message> messages;
    QList<qsizetype> stored;
    messages.reserve(arrivals.size());
    stored.reserve(arrivals.size());
    for (qsizetype i = 0; i < arrivals.size(); ++i) {
        if (!arrivals[i].persist) continue;
        messages.push_back(arrivals[i].message);
        stored.push_back(i);
    }
    if (messages.isEmpty()) co_return errors;
    auto finding = messageStore(self);
    const std::shared_ptr<ChatMessageRepository> repo = co_await std::move(finding);
    if (!self->alive()) co_return errors;
    QList<ChatMessageRepository::BatchUpsert> results;
    std::optional<QString> batchError;
    if (!repo) {
        batchError = QStringLiteral("no message store");
    } else {
        try {
            auto task = repo->upsertFinalizedBatch(messages);
            results = co_await std::move(task);
        } catch (...) {
            batchError = describe(std::current_exception());
        }
    }
    noteUpsertErrors(errors, stored, results, batchError);
    for (qsizetype k = 0; k < stored.size(); ++k) {
        Arrival& arrival = arrivals[stored[k]];
        if (!errors[stored[k]]) {
            arrival.storedBefore = results[k].storedBefore;
        } else if (repo) {
            inboundDispatcherLog.e(QStringLiteral("db upsert failed id=") + arrival.message.id + QStringLiteral(": ") + *errors[stored[k]]);
        }
    }
    co_return errors;
}

QCoro::Task<InboundDispatcher::BatchErrors> InboundDispatcher::storeSealedBatch(Self self, QList<Arrival>& arrivals) {
    BatchErrors errors(arrivals.size());
    // One database holds the messages and the sessions; a frame sealed against another one (the
    // user's database was reopened meanwhile) is not read.
    std::shared_ptr<SessionManager> sessions;
    for (const Arrival& arrival : arrivals) {
        if (arrival.sealed && !sessions) sessions = arrival.sealed->sessions;
    }
    struct Input {
        Envelope envelope;
        Message message;
        std::shared_ptr<const SealedFrame> sealed;
        std::optional<SessionManager::DecryptKeys> keys;
        bool direct = false;
        bool persist = true;
    };
    QList<Input> inputs;
    inputs.reserve(arrivals.size());
    // A fragment of a running session needs only the device's identity: read once per batch. A
    // fragment that starts a session reads its prekeys each.
    std::optional<SessionManager::DecryptKeys> sessionKeys;
    for (const Arrival& arrival : arrivals) {
        Input input{arrival.envelope, arrival.message, arrival.sealed, std::nullopt, arrival.direct, arrival.persist};
        if (input.sealed && input.sealed->sessions == sessions) {
            const bool starts = input.sealed->fragment.x3dh.has_value();
            if (!starts && sessionKeys) {
                input.keys = sessionKeys;
            } else {
                // The device keys come from the key store, which is never read inside a transaction.
                try {
                    auto reading = sessions->keysFor(input.sealed->fragment);
                    input.keys = co_await std::move(reading);
                    if (!starts) sessionKeys = input.keys;
                } catch (...) {
                    SealedFrame::reportFailure(std::current_exception());
                }
                if (!self->alive()) co_return errors;
            }
        }
        inputs.push_back(std::move(input));
    }

    struct Output {
        QList<Envelope> envelopes;
        QList<Message> messages;
        QList<std::exception_ptr> failures;
        QList<qint64> usedOpkIds;
        QList<qsizetype> stored;
        /// The chat list's line of each message.
        QList<QString> previews;
        /// The messages stored, in `stored`'s order.
        QList<Message> storedMessages;
        QList<ChatMessageRepository::BatchUpsert> results;
    };
    const auto stamper = *self->m_ref.read(e2eeInboundStamperProvider);
    const QString me = self->m_ws->userId();
    // Runs on the database worker: everything it calls touches only its own values. The inputs go
    // with it and are let go of there.
    auto job = [inputs = std::move(inputs), sessions, stamper, me](Tx& tx) {
        Output out;
        out.failures.resize(inputs.size());
        out.envelopes.reserve(inputs.size());
        out.messages.reserve(inputs.size());
        out.previews.reserve(inputs.size());
        SessionManager::TxSessions open;
        QList<Message> toStore;
        toStore.reserve(inputs.size());
        for (qsizetype i = 0; i < inputs.size(); ++i) {
            const Input& input = inputs[i];
            Envelope envelope = input.envelope;
            Message message = input.message;
            if (input.sealed) {
                try {
                    if (!input.keys) throw DecryptFailed(QStringLiteral("device keys unavailable"));
                    const SessionManager::Decrypted decrypted =
                        sessions->decryptInTransaction(tx, open, input.sealed->session, input.sealed->fragment, *input.keys);
                    if (decrypted.usedOpkId) out.usedOpkIds.push_back(*decrypted.usedOpkId);
                    envelope = input.sealed->opened(input.envelope, decrypted.plaintext);
                } catch (...) {
                    out.failures[i] = std::current_exception();
                    envelope = input.sealed->unreadable(input.envelope);
                }
                envelope = withTrustedMetadata(std::move(envelope), me);
                message = fromWire(envelope);
                if (stamper) message = stamper->stampEncrypted(envelope, std::move(message), input.direct);
                if (out.failures[i]) message = markedUnreadable(std::move(message));
            }
            if (input.persist) {
                toStore.push_back(message);
                out.stored.push_back(i);
            }
            // Read here rather than in the reply, which holds the UI thread.
            out.previews.push_back(previewForMessage(message.fragments, message.metadata));
            out.envelopes.push_back(std::move(envelope));
            out.messages.push_back(std::move(message));
        }
        sessions->saveSessions(tx, open);
        out.results = ChatMessageRepository::upsertFinalizedBatch(tx, toStore);
        out.storedMessages = std::move(toStore);
        return out;
    };
    Output out;
    std::optional<QString> batchError;
    try {
        auto task = sessions->database()->transaction(std::move(job));
        out = co_await std::move(task);
    } catch (...) {
        batchError = describe(std::current_exception());
    }
    if (!self->alive()) co_return errors;

    if (batchError) {
        // Nothing was stored and no session moved: the sealed frames show as unreadable, and each
        // frame that needed the transaction waits for its next delivery (or is set aside).
        inboundDispatcherLog.e(QStringLiteral("inbound batch not stored: ") + *batchError);
        for (qsizetype i = 0; i < arrivals.size(); ++i) {
            Arrival& arrival = arrivals[i];
            if (!arrival.persist && !arrival.sealed) continue;
            errors[i] = batchError;
            if (!arrival.sealed) continue;
            arrival.envelope = withTrustedMetadata(arrival.sealed->unreadable(arrival.envelope), me);
            arrival.message = fromWire(arrival.envelope);
            if (stamper) arrival.message = stamper->stampEncrypted(arrival.envelope, std::move(arrival.message), arrival.direct);
        }
        co_return errors;
    }

    // The one-time prekeys of sessions that started here leave the key store only now.
    for (const qint64 opkId : out.usedOpkIds) {
        auto removal = sessions->finishDecrypt(SessionManager::Decrypted{{}, opkId});
        co_await std::move(removal);
    }
    for (qsizetype i = 0; i < arrivals.size(); ++i) {
        if (out.failures[i]) SealedFrame::reportFailure(out.failures[i]);
        std::swap(arrivals[i].envelope, out.envelopes[i]);
        std::swap(arrivals[i].message, out.messages[i]);
        arrivals[i].preview = std::move(out.previews[i]);
    }
    ChatMessageRepository::logKeptOut(out.storedMessages, out.results);
    // What the frames read before (their sealed payloads) and the stored copies: thousands of
    // blocks, freed on a pool thread rather than in the reply that finishes the batch.
    releaseOnPool(std::make_tuple(std::move(out.envelopes), std::move(out.messages), std::move(out.storedMessages)));
    noteUpsertErrors(errors, out.stored, out.results, std::nullopt);
    for (qsizetype k = 0; k < out.stored.size(); ++k) {
        Arrival& arrival = arrivals[out.stored[k]];
        if (!errors[out.stored[k]]) {
            arrival.storedBefore = out.results[k].storedBefore;
            // A copy of a stored message, delivered again because its acknowledgement never left
            // (the app died after the commit): its session is past it, so it reads as the
            // placeholder, which the store kept out. The views have the stored message already.
            if (out.failures[out.stored[k]] && out.results[k].outcome == UpsertOutcome::keptOut) arrival.shown = false;
        } else {
            inboundDispatcherLog.e(QStringLiteral("db upsert failed id=") + arrival.message.id + QStringLiteral(": ") +
                                   *errors[out.stored[k]]);
        }
    }
    co_return errors;
}

QCoro::Task<void> InboundDispatcher::showBatch(Self self, QList<Arrival>& arrivals, PassBudget::Share& share) {
    QList<QString> chatOrder;
    QHash<QString, QList<Envelope>> byChat;
    QList<IncomingChatMessage> incoming;
    incoming.reserve(arrivals.size());
    for (Arrival& arrival : arrivals) {
        if (!arrival.shown) continue;
        const QString chatId = *arrival.envelope.chatId;
        IncomingChatMessage m;
        m.chatId = chatId;
        m.emittedAtMs = arrival.envelope.emittedAt;
        m.preview = arrival.preview ? *std::move(arrival.preview) : previewForMessage(arrival.message.fragments, arrival.message.metadata);
        m.senderId = arrival.senderId;
        m.mentions = arrival.message.mentions;
        m.chatType = arrival.chatType;
        m.isReplay = arrival.isReplay;
        incoming.push_back(std::move(m));
        if (arrival.toTimeline) {
            auto entry = byChat.find(chatId);
            if (entry == byChat.end()) {
                chatOrder.push_back(chatId);
                entry = byChat.insert(chatId, {});
            }
            // Nothing reads the envelope after the timeline.
            entry->push_back(std::move(arrival.envelope));
        }
    }
    for (const QString& chatId : chatOrder) {
        if (!share.hasRoom()) {
            co_await nextTurn();
            if (!self->alive()) co_return;
        }
        ChatTimelineSink* timeline = (*self->m_ref.read(chatMessageSinkResolverProvider))(chatId);
        if (!timeline) continue;
        try {
            auto task = timeline->onReceiveBatch(byChat.take(chatId));
            co_await std::move(task);
        } catch (...) {
            inboundDispatcherLog.e(QStringLiteral("timeline update failed chat=") + chatId, std::current_exception());
        }
        if (!self->alive()) co_return;
    }
    // The envelopes of the chats without an open timeline (most of a catch-up's): their payloads
    // and strings are thousands of blocks, whose freeing here took a third of the batch's showing.
    releaseOnPool(std::move(byChat));
    if (!share.hasRoom()) {
        co_await nextTurn();
        if (!self->alive()) co_return;
    }
    const auto chatList = *self->m_ref.read(chatListInboundSinkProvider);
    if (!chatList) co_return;
    const std::optional<QString> active = *self->m_ref.read(activeChatProvider);
    for (const IncomingChatMessage& m : incoming) {
        if (m.chatId != active) continue;
        auto task = markOpenChatRead(self, m.chatId);
        co_await std::move(task);
        if (!self->alive()) co_return;
        break;
    }
    auto task = chatList->onIncomingMessages(std::move(incoming));
    co_await std::move(task);
}

QCoro::Task<bool> InboundDispatcher::quarantine(Self self, Envelope envelope, QString error) {
    const auto store = *self->m_ref.read(quarantinedFrameRepositoryProvider);
    const std::optional<QString> epoch = envelope.connectionEpoch;
    if (!store || !envelope.dseq || !epoch) co_return false;
    QuarantinedFrame frame;
    frame.epoch = *epoch;
    frame.dseq = *envelope.dseq;
    frame.raw = dumpJson(envelope.toJson());
    frame.error = error.isEmpty() ? QStringLiteral("unknown error") : error;
    frame.messageId = jsonOptString(envelope.payload.get(), "message_id");
    try {
        auto task = store->quarantine(frame);
        co_await std::move(task);
    } catch (...) {
        inboundDispatcherLog.e(QStringLiteral("quarantine insert failed epoch=") + *epoch + QStringLiteral(" dseq=") +
                     QString::number(*envelope.dseq),
                 std::current_exception());
        co_return false;
    }
    inboundDispatcherLog.w(QStringLiteral("quarantined poison frame epoch=") + *epoch + QStringLiteral(" dseq=") +
             QString::number(*envelope.dseq) + QStringLiteral(" event=") + envelope.event);
    co_return true;
}

QCoro::Task<void> InboundDispatcher::updateChatList(Self self, QString chatId, qint64 emittedAt, QString preview,
                                                    QString senderId, std::optional<QString> chatType,
                                                    QList<MentionFragment> mentions) {
    const auto chatList = *self->m_ref.read(chatListInboundSinkProvider);
    if (!chatList) co_return;
    if (*self->m_ref.read(activeChatProvider) == chatId) {
        auto task = markOpenChatRead(self, chatId);
        co_await std::move(task);
        if (!self->alive()) co_return;
    }
    auto task = chatList->onIncomingMessage(chatId, emittedAt, preview, senderId, mentions, chatType, self->replaying());
    co_await std::move(task);
}

QCoro::Task<void> InboundDispatcher::markOpenChatRead(Self self, QString chatId) {
    const auto chatList = *self->m_ref.read(chatListInboundSinkProvider);
    if (!chatList || !(*self->m_ref.read(appInForegroundProvider))()) co_return;
    auto task = chatList->markChatRead(chatId);
    co_await std::move(task);
}

QCoro::Task<void> InboundDispatcher::applyAskMarkers(Self self, QString sender, qint64 emittedAt, Message message) {
    AgentAskInboxSink* inbox = (*self->m_ref.read(agentAskSinkProvider))();
    if (!inbox || message.chatId.isEmpty()) co_return;
    const QString me = self->m_ws->userId();
    for (const Fragment& fragment : message.fragments) {
        const auto* text = fragment.as<TextFragment>();
        if (!text || !text->text.contains(QStringLiteral("[ostrel:ask"))) continue;
        if (const auto reply = parseAskReplyMarker(text->text); reply && inbox->isPending(reply->id)) {
            // Only the user or the agent that asked may close an ask.
            const QString asker = self->m_askers.value(reply->id);
            if ((!me.isEmpty() && sender == me) || (!asker.isEmpty() && sender == asker)) {
                inbox->resolveAsk(reply->id);
                self->m_askers.remove(reply->id);
            }
        }
        const auto ask = parseAskMarker(text->text);
        if (!ask || sender.isEmpty()) continue;
        // An ask may only come from one of the user's own agents.
        const auto cache = *self->m_ref.read(userCacheProvider);
        if (!cache || me.isEmpty()) continue;
        bool mine = false;
        if (const auto profile = cache->peekProfile(sender)) {
            mine = profile->isMyAgent(me);
        } else {
            try {
                auto task = cache->fetchProfile(sender);
                const UserProfile profile = co_await std::move(task);
                mine = profile.isMyAgent(me);
            } catch (...) {
                mine = false;
            }
            if (!self->alive()) co_return;
            inbox = (*self->m_ref.read(agentAskSinkProvider))();
            if (!inbox) co_return;
        }
        if (!mine) continue;
        const qint64 ttlMs = std::chrono::duration_cast<std::chrono::milliseconds>(ask->ttl).count();
        inbox->noteAsk(ask->id, message.chatId, emittedAt + ttlMs);
        self->m_askers.insert(ask->id, sender);
    }
}

}  // namespace ostrel
