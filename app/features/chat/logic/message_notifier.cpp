/*
 * Keeps the timeline of one chat: it loads stored messages, folds in live frames, follows sends
 * until they are acknowledged or fail, and merges reactions and recall notices. Seeding starts in
 * the constructor, and paging and deletion wait for it to end. A send is tied together by its
 * trace id, its client id and an ack timer, while dropped ids are remembered so that storage
 * cannot bring them back. Changes to the visible state go through publish(), which does nothing
 * after disposal. A coroutine that changes state after suspending first checks that the notifier
 * still exists.
 */
#include "app/features/chat/logic/message_notifier.h"

#include "app/core/crypto/e2ee_inbound_stamper.h"
#include "app/core/db/message_repository.h"
#include "app/core/db/pending_send_store.h"
#include "app/core/db/reaction_repository.h"
#include "app/core/db/recall_notice_repository.h"
#include "app/core/models/ask_marker.h"
#include "app/core/network/ws/inbound_message_mapper.h"
#include "app/core/network/ws/live_chat_sink_registry.h"
#include "app/core/network/ws/recall_trace_registry.h"
#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/message_repository_providers.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/services/platform/platform_services.h"
#include "app/core/providers/realtime_sink_providers.h"
#include "app/core/providers/repository_providers.h"
#include "app/core/text/preview_for_message.h"
#include "app/framework/logging/logger.h"
#include "app/features/chat/data/conversation_details_cache.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/network/ws/agent_ask_inbox_sink.h"
#include "app/features/chat/logic/recall_notice_row.h"
#include "app/features/chat/logic/stream_delta.h"
#include "app/features/chat/logic/timeline_uplink.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/json/json.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/time_providers.h"

#include "app/framework/async/event_loop.h"

#include <QDebug>

namespace ostrel {

namespace {

const Logger& chatLog() {
    static const Logger logger(QStringLiteral("chat"));
    return logger;
}

QString errorText(std::exception_ptr error) { return describeException(error); }

bool isDirectEnvelope(const Envelope& envelope) {
    return envelope.to && envelope.to->type == QLatin1String("direct");
}

QList<MessageReaction> slotsOf(const QHash<QString, MessageReaction>& slots) {
    QList<MessageReaction> list;
    list.reserve(slots.size());
    for (auto it = slots.cbegin(); it != slots.cend(); ++it) list.push_back(it.value());
    // Hash order is arbitrary: keep the summaries' order stable.
    std::sort(list.begin(), list.end(), [](const MessageReaction& a, const MessageReaction& b) {
        // The user id breaks ties, so two reactions with the same time keep the same order on
        // every rebuild.
        return std::pair(a.emittedAt, a.reactorUserId) < std::pair(b.emittedAt, b.reactorUserId);
    });
    return list;
}

}  // namespace

// Holds the ids of messages being probed at the moment. It is shared by all notifiers, so a second
// notifier for the same chat does not start a probe that is already running.
QSet<QString> MessageNotifier::s_audioDurationProbing;

namespace {

// Used when there is no platform service. It is a coroutine like the real probe, so the caller can
// await either one, and an empty result leaves the message unchanged.
QCoro::Task<std::optional<qint64>> probeNoAudioDuration(QString) { co_return std::nullopt; }

// Both parameters are taken by value, so the coroutine itself keeps the service and the URL alive
// until the probe ends.
QCoro::Task<std::optional<qint64>> probeAudioDurationWith(std::shared_ptr<PlatformService> platform, QString url) {
    co_return co_await platform->probeAudioDurationMs(url);
}

}  // namespace

const Provider<MessageNotifier::AudioDurationProbe> audioDurationProbeProvider{
    QStringLiteral("audioDurationProbeProvider"), [](Ref& ref) -> MessageNotifier::AudioDurationProbe {
        std::shared_ptr<PlatformService> platform = *ref.watch(platformServiceProvider);
        if (!platform) return probeNoAudioDuration;
        // The lambda only starts the coroutine and hands it copies. If it were a coroutine itself,
        // its capture would live in the lambda object, which may be gone when the probe resumes.
        return [platform](QString url) { return probeAudioDurationWith(platform, std::move(url)); };
    }};

MessageNotifier::MessageNotifier(Ref ref, QString chatId) : Notifier(std::move(ref)), m_chatId(std::move(chatId)) {
    const Ref& r = this->ref();
    m_liveSinks = *r.read(liveChatSinkRegistryProvider);
    if (m_liveSinks) {
        // Registered before seeding starts: ids dropped while the first page is still being read
        // land in m_droppedIds, and mergeSeeded then leaves those rows out.
        m_liveSinks->registerSink(m_chatId, this, [this](const QSet<QString>& ids) { dropMessagesLocally(ids); });
    }
    // Both this hook and the destructor end in dispose(), which acts only the first time.
    r.onDispose([this] { dispose(); });
    fireAndForget(seedFromRepo(), QStringLiteral("seed"));
}

MessageNotifier::~MessageNotifier() { dispose(); }

// ---- reads ----------------------------------------------------------------------------------

std::optional<QString> MessageNotifier::pendingClientIdForTrace(const QString& traceId) const {
    const auto it = state().pendingTraceToClient.constFind(traceId);
    if (it == state().pendingTraceToClient.constEnd()) return std::nullopt;
    return it.value();
}

// The streaming copy is preferred over the listed one. The result is a copy, so it stays valid
// when the state changes afterwards.
std::optional<Message> MessageNotifier::sealedMessageById(const QString& messageId) const {
    if (const Message* streamed = state().streamingById.find(messageId)) return *streamed;
    if (const Message* item = state().itemById(messageId)) return *item;
    return std::nullopt;
}

// Reasons are kept beside the state, not inside it. Code that fails a send therefore records the
// reason before the publish that shows the bubble as failed.
std::optional<FailedSendReason> MessageNotifier::failedReasonFor(const QString& clientMsgId) const {
    const auto it = m_failedReasons.constFind(clientMsgId);
    if (it == m_failedReasons.constEnd()) return std::nullopt;
    return it.value();
}

// Completes when seeding has ended, which is not the same as succeeded: it is also resolved after
// a read error and by dispose(). Callers must check afterwards whether the notifier is still
// usable.
QCoro::Task<void> MessageNotifier::whenSeeded() const {
    auto waiting = m_seedDone.wait();
    co_await waiting;
}

// ---- helpers --------------------------------------------------------------------------------

QString MessageNotifier::myUserId() const {
    // Callers have to treat an empty id as "no user", as sendReaction and recomputeReactions do.
    if (!mounted()) return {};
    return *ref().read(currentUserIdProvider);
}

std::shared_ptr<ChatMessageRepository> MessageNotifier::messageRepository() const {
    if (!mounted()) return nullptr;
    return *ref().read(chatMessageRepositoryProvider);
}

std::shared_ptr<TimelineUplink> MessageNotifier::uplink() const {
    if (!mounted()) return nullptr;
    return *ref().read(timelineUplinkProvider);
}

Scheduler& MessageNotifier::scheduler() const { return **ref().read(schedulerProvider); }

// The state is taken out, changed and put back, so references and pointers obtained from state()
// must not be used after this call. Build the new values completely before calling.
void MessageNotifier::publish(MessageState::Changes changes) {
    if (m_disposed) return;
    MessageState next = takeState();
    next.apply(std::move(changes));
    setState(std::move(next));
}

// Takes the envelope by value so that the coroutine owns it. Without a stamper, or after
// unmounting, the message is returned as mapped, without the encryption metadata.
QCoro::Task<Message> MessageNotifier::mapAndStamp(Envelope envelope) const {
    Message message = fromWire(envelope);
    if (!mounted()) co_return message;
    std::shared_ptr<E2eeInboundStamper> stamper = *ref().read(e2eeInboundStamperProvider);
    if (!stamper) co_return message;
    const bool direct = isDirectEnvelope(envelope);
    co_return stamper->stampE2eeMetadata(envelope, std::move(message), direct);
}

// ---- seeding and paging ---------------------------------------------------------------------

QCoro::Task<void> MessageNotifier::seedFromRepo() {
    const AliveToken alive = aliveToken();
    // With the database open already (a chat opened after the start), the newest page is asked
    // for at once: the worker reads it while the room builds its widgets, so it is there for the
    // room's first frame. The stored sends are asked for first, so a send acknowledged meanwhile
    // is in the page already; the worker runs its jobs in order.
    std::optional<QCoro::Task<QList<PendingSend>>> earlySends;
    std::optional<QCoro::Task<QList<Message>>> earlyPage;
    if (std::shared_ptr<ChatMessageRepository> repo = messageRepository()) {
        if (const std::shared_ptr<PendingSendStore> store = *ref().read(pendingSendStoreProvider))
            earlySends.emplace(store->forChat(m_chatId));
        earlyPage.emplace(repo->loadPage(m_chatId));
    }
    // Let the constructor return first: the container publishes the notifier before any state
    // change, and reads during construction stay out of the seeding's way.
    co_await nextTurn();
    if (!alive || m_disposed) co_return;

    try {
        ProviderContainer& container = ref().container();
        auto waiting = container.future(appDatabaseProvider);
        (void)co_await std::move(waiting);
    } catch (...) {
        if (alive) {
            chatLog().w(QStringLiteral("seed db-wait failed chat=%1 err=%2").arg(m_chatId, errorText(std::current_exception())));
            // A database that cannot be opened still ends seeding. Otherwise the state would never
            // become seeded, and loadOlder and deleteMessages would wait until disposal.
            markSeeded();
            m_seedDone.resolve();
        }
        co_return;
    }
    if (!alive || m_disposed) co_return;

    // Asked for again because the early attempt may have found no repository while the database
    // was still closed.
    std::shared_ptr<ChatMessageRepository> repo = messageRepository();
    if (repo) {
        try {
            // The stored sends first: one acknowledged meanwhile is then in the page already.
            QList<PendingSend> sends;
            if (earlySends) {
                sends = co_await std::move(*earlySends);
            } else if (!earlyPage) {
                // Reached only when there was no repository for the early requests either. If the
                // page was requested early but the sends were not, there was no store to ask then,
                // and the pending sends are skipped.
                if (const std::shared_ptr<PendingSendStore> store = *ref().read(pendingSendStoreProvider))
                    sends = co_await store->forChat(m_chatId);
            }
            if (!alive) co_return;
            QList<Message> rows;
            if (earlyPage) rows = co_await std::move(*earlyPage);
            else rows = co_await repo->loadPage(m_chatId);
            if (alive) {
                mergeSeeded(rows);
                // The page is passed as well as merged, because mergeSeeded leaves out dropped
                // rows. A stored send whose message is among those must not return as a pending
                // bubble.
                mergePendingSends(sends, rows);
                // Both jobs run detached, so neither delays the moment the chat counts as seeded.
                fireAndForget(loadRecallNotices(), QStringLiteral("recall_notices"));
                fireAndForget(runPendingSendGc(), QStringLiteral("pending_send_gc"));
            }
        } catch (...) {
            chatLog().w(QStringLiteral("seed failed chat=%1 err=%2").arg(m_chatId, errorText(std::current_exception())));
        }
    }
    if (!alive) co_return;
    // Published before the waiters are released, so that code resumed by the next line already
    // sees the seeded state. It also runs after a failed read.
    markSeeded();
    m_seedDone.resolve();

    // Reactions follow after the messages have been released, so a slow or failing read of them
    // does not hold up the timeline. applySlot ignores a stored reaction if a newer one arrived
    // live in the meantime.
    if (!repo || m_disposed) co_return;
    std::shared_ptr<ReactionRepository> reactions = *ref().read(reactionRepositoryProvider);
    if (!reactions) co_return;
    try {
        const QList<MessageReaction> rows = co_await reactions->forChat(m_chatId);
        if (!alive || m_disposed) co_return;
        for (const MessageReaction& reaction : rows) applySlot(reaction);
    } catch (...) {
        chatLog().w(QStringLiteral("seed reactions failed chat=%1 err=%2").arg(m_chatId, errorText(std::current_exception())));
    }
}

// Puts the stored page in front of whatever arrived during the read. On a shared id the item
// already shown wins: with c shown and a, b, c stored, only a and b are added.
void MessageNotifier::mergeSeeded(const QList<Message>& rows) {
    if (rows.isEmpty() || !mounted()) return;
    QSet<QString> present;
    for (const Message& m : state().items) present.insert(m.id);
    QList<Message> fresh;
    for (const Message& row : rows) {
        if (!present.contains(row.id) && !m_droppedIds.contains(row.id)) fresh.push_back(row);
    }
    if (fresh.isEmpty()) return;
    publish({.items = fresh + state().items});
}

// Shows again the sends a previous run left unsettled. A send is skipped when its client id is
// already on screen or in the stored page, since its message is then present under its server id
// or as a live bubble.
void MessageNotifier::mergePendingSends(const QList<PendingSend>& sends, const QList<Message>& storedPage) {
    if (sends.isEmpty() || !mounted()) return;
    QSet<QString> shown;
    for (const Message& m : state().items) {
        if (m.clientMsgId) shown.insert(*m.clientMsgId);
    }
    for (const Message& m : storedPage) {
        if (m.clientMsgId) shown.insert(*m.clientMsgId);
    }
    const qint64 now = scheduler().nowMs();
    const qint64 timeoutMs = std::chrono::milliseconds(ackTimeout).count();
    QList<Message> bubbles;
    QHash<QString, QString> traces = state().pendingTraceToClient;
    QList<QPair<PendingSend, qint64>> waiting;
    for (const PendingSend& send : sends) {
        if (!send.message || shown.contains(send.clientMsgId)) continue;
        // Remembered at once, so two stored entries with the same client id produce one bubble.
        shown.insert(send.clientMsgId);
        Message bubble = *send.message;
        const bool uploaded = isMessageResendable(bubble);
        rememberStoredOutbound(send);
        // A send that had already failed gets neither a trace entry nor a timer. If an
        // acknowledgement still arrives, settleAck can find the client id through the store.
        if (send.failed) {
            m_failedReasons.insert(send.clientMsgId,
                                   uploaded ? FailedSendReason::notDelivered : FailedSendReason::uploadFailed);
        } else {
            // An upload the last run did not finish will not finish now: fail it at once.
            traces.insert(send.traceId, send.clientMsgId);
            // The wait continues from the original send time. If the timeout were 30000 ms, a send
            // created 12000 ms ago would have 18000 ms left, and one created 40000 ms ago would
            // have 0 and fail below.
            waiting.push_back({send, uploaded ? std::max<qint64>(0, send.createdAt + timeoutMs - now) : 0});
        }
        bubbles.push_back(std::move(bubble));
    }
    if (bubbles.isEmpty()) return;
    // The bubbles must be in the state before the loop below, because markOptimisticFailed works
    // by changing items it finds there.
    publish({.appended = std::move(bubbles), .pendingTraceToClient = std::move(traces)});
    for (const auto& [send, remainingMs] : waiting) {
        if (remainingMs == 0) {
            markOptimisticFailed(send.traceId, send.clientMsgId);
        } else {
            armAckTimeout(send.clientMsgId, send.traceId, std::chrono::milliseconds(remainingMs));
        }
    }
}

void MessageNotifier::markSeeded() {
    if (!mounted() || state().seeded) return;
    publish({.seeded = true});
}

QCoro::Task<void> MessageNotifier::runPendingSendGc() {
    if (!mounted()) co_return;
    std::shared_ptr<PendingSendStore> store = *ref().read(pendingSendStoreProvider);
    if (!store) co_return;
    // Copied before suspending: this coroutine holds no alive token, so it must not read members
    // once the store call has returned.
    const QString chatId = m_chatId;
    const qint64 removed = co_await store->gcResolved(chatId);
    if (removed > 0) qDebug().noquote() << QStringLiteral("pending_send gc chat=%1 removed=%2").arg(chatId).arg(removed);
}

QCoro::Task<void> MessageNotifier::refreshFromDb() {
    const AliveToken alive = aliveToken();
    std::shared_ptr<ChatMessageRepository> repo = messageRepository();
    if (!repo) co_return;
    try {
        // Every page down to the oldest message shown: a row written behind the view may stand
        // anywhere in the loaded window, not only among the newest.
        std::optional<std::pair<qint64, QString>> oldestShown;
        for (const Message& m : state().items) {
            // Recall notices and items without an id do not mark a position the message store can
            // page to, so they do not set the lower bound.
            if (m.id.isEmpty() || isRecallNoticeRow(m)) continue;
            if (!oldestShown || std::pair(m.emittedAt, m.id) < *oldestShown) oldestShown = std::pair(m.emittedAt, m.id);
        }
        QList<Message> rows = co_await repo->loadPage(m_chatId);
        // Stops when the loaded rows reach the oldest shown message or the store runs out. A total
        // that is not a multiple of the page size means the last page was short: if pages held 50
        // rows, 50 + 20 = 70 would end the loop. The alive check stands first because the body
        // reads members.
        while (alive && oldestShown && rows.size() % ChatMessageRepository::pageSize == 0 && !rows.isEmpty() &&
               std::pair(rows.first().emittedAt, rows.first().id) > *oldestShown) {
            const QList<Message> older = co_await repo->loadPage(m_chatId, rows.first().emittedAt, rows.first().id);
            if (older.isEmpty()) break;
            rows = older + rows;
        }
        if (!alive) co_return;
        mergeStored(rows);
    } catch (...) {
        if (alive) chatLog().w(QStringLiteral("refreshFromDb failed chat=%1").arg(m_chatId), std::current_exception());
    }
    if (!alive || m_disposed) co_return;
    // Reactions written with those rows come along; a slot never goes back to an older event.
    std::shared_ptr<ReactionRepository> reactions = *ref().read(reactionRepositoryProvider);
    if (!reactions) co_return;
    try {
        const QList<MessageReaction> stored = co_await reactions->forChat(m_chatId);
        if (!alive || m_disposed) co_return;
        for (const MessageReaction& reaction : stored) applySlot(reaction);
    } catch (...) {
        if (alive) chatLog().w(QStringLiteral("refreshFromDb reactions failed chat=%1").arg(m_chatId), std::current_exception());
    }
}

// Brings stored rows into the loaded window: unknown ids are added, and known ones are replaced by
// the stored content. Dropped ids are skipped, and nothing is published when no row makes a
// difference.
void MessageNotifier::mergeStored(const QList<Message>& rows) {
    if (rows.isEmpty() || !mounted()) return;
    QHash<QString, qsizetype> shownAt;
    const QList<Message>& items = state().items;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (!items[i].id.isEmpty()) shownAt.insert(items[i].id, i);
    }
    // Changes go into a copy, while `items` keeps referring to the current state. Both have the
    // same order, so the positions in shownAt are valid for either.
    QList<Message> next = items;
    QList<Message> fresh;
    bool replaced = false;
    for (const Message& row : rows) {
        if (m_droppedIds.contains(row.id)) continue;
        const auto at = shownAt.constFind(row.id);
        if (at == shownAt.constEnd()) {
            fresh.push_back(row);
            continue;
        }
        // A stream still running here is newer than anything stored.
        const Message& shown = items[*at];
        if (shown.localStatus == LocalStatus::streaming) continue;
        // The stored content replaces what is shown (an undecryptable placeholder the history
        // sync brought the text of); how far the message came here stays.
        Message stored = row;
        stored.localStatus = shown.localStatus;
        stored.streaming = shown.streaming;
        // The client id must survive the replacement, because acknowledgements and timeouts find
        // their bubble by it.
        if (!stored.clientMsgId) stored.clientMsgId = shown.clientMsgId;
        if (stored == shown) continue;
        next[*at] = std::move(stored);
        replaced = true;
    }
    if (!replaced && fresh.isEmpty()) return;
    publish({.items = fresh + next});
}

// The result tells the caller whether to go on paging: `loaded` means there may be more,
// `historyStart` that the store has nothing older, and `notLoaded` that this call ended without
// completing a page, for example after an error or on an empty timeline.
QCoro::Task<MessageNotifier::OlderPage> MessageNotifier::loadOlder() {
    const AliveToken alive = aliveToken();
    co_await whenSeeded();
    if (!alive || m_disposed) co_return OlderPage::notLoaded;
    std::shared_ptr<ChatMessageRepository> repo = messageRepository();
    if (!repo || state().items.isEmpty()) co_return OlderPage::notLoaded;

    const QList<Message>& items = state().items;
    const Message* anchor = &items.first();
    for (const Message& m : items) {
        if (!isRecallNoticeRow(m)) {
            anchor = &m;
            break;
        }
    }
    // Only recall notices are loaded: there is no message to page back from.
    if (isRecallNoticeRow(*anchor)) co_return OlderPage::historyStart;
    // Copied out of the item, because the pointer leads into the state, which may change during
    // the read.
    qint64 beforeAt = anchor->emittedAt;
    QString beforeId = anchor->id;

    try {
        // A page of messages all deleted here shows nothing: the one before it is read, so that
        // paging never stops short of the beginning.
        for (;;) {
            const QList<Message> rows = co_await repo->loadPage(m_chatId, beforeAt, beforeId);
            if (!alive || m_disposed) co_return OlderPage::notLoaded;
            // A short page is the last one. Its rows are still published below, so `historyStart`
            // can come together with new messages.
            const bool last = rows.size() < ChatMessageRepository::pageSize;
            QList<Message> kept;
            for (const Message& row : rows) {
                if (!m_droppedIds.contains(row.id)) kept.push_back(row);
            }
            if (!kept.isEmpty()) {
                publish({.items = kept + state().items});
                // The window now reaches further back, so notices that were too old for it before
                // may have come into range.
                mergeNoticesIntoWindow();
            }
            if (last) co_return OlderPage::historyStart;
            if (!kept.isEmpty()) co_return OlderPage::loaded;
            // The page was full here, so it has a first row even though every row in it was
            // dropped.
            beforeAt = rows.first().emittedAt;
            beforeId = rows.first().id;
        }
    } catch (...) {
        if (alive) chatLog().w(QStringLiteral("loadOlder failed chat=%1 err=%2").arg(m_chatId, errorText(std::current_exception())));
    }
    co_return OlderPage::notLoaded;
}

// ---- recall notices -------------------------------------------------------------------------

QCoro::Task<void> MessageNotifier::loadRecallNotices() {
    const AliveToken alive = aliveToken();
    if (!mounted()) co_return;
    std::shared_ptr<RecallNoticeRepository> repo = *ref().read(recallNoticeRepositoryProvider);
    if (!repo) co_return;
    const QList<RecallNoticeRow> notices = co_await repo->forChat(m_chatId);
    if (!alive || m_disposed || notices.isEmpty()) co_return;
    const QString me = myUserId();
    QList<Message> rows;
    rows.reserve(notices.size());
    for (const RecallNoticeRow& n : notices)
        rows.push_back(buildRecallNoticeRow(m_chatId, n.emittedAt, n.messageId, n.recalledAt, me, n.originalText));
    // Kept for later, because notices older than the loaded window are added only when loadOlder
    // reaches their time.
    m_recallNoticeRows = rows;
    mergeNoticesIntoWindow();
}

// Adds the notices that are not older than the oldest loaded message. With messages at 100 and
// 200, a notice at 150 is added and one at 50 waits until an older page reaches back that far.
// With no messages loaded, every notice is added.
void MessageNotifier::mergeNoticesIntoWindow() {
    if (m_recallNoticeRows.isEmpty() || !mounted()) return;
    std::optional<qint64> floor;
    QSet<QString> present;
    for (const Message& m : state().items) {
        present.insert(m.id);
        if (isRecallNoticeRow(m)) continue;
        if (!floor || m.emittedAt < *floor) floor = m.emittedAt;
    }
    QList<Message> added;
    for (const Message& row : m_recallNoticeRows) {
        if (present.contains(row.id)) continue;
        if (!floor || row.emittedAt >= *floor) added.push_back(row);
    }
    if (added.isEmpty()) return;
    publish({.appended = std::move(added)});
}

// ---- live messages, acknowledgements, receipts, errors ---------------------------------------

QCoro::Task<void> MessageNotifier::onReceive(Envelope envelope) {
    const AliveToken alive = aliveToken();
    if (envelope.chatId.value_or(QString()) != m_chatId) co_return;
    auto mapping = mapAndStamp(std::move(envelope));
    Message message = co_await mapping;
    if (!alive || m_disposed || !mayTakeBubble(message, nullptr)) co_return;
    publish({.appended = QList<Message>{std::move(message)}});
}

// Collects the whole batch and publishes once, so a burst of frames causes one state change.
// Frames of other chats are skipped.
QCoro::Task<void> MessageNotifier::onReceiveBatch(QList<Envelope> envelopes) {
    const AliveToken alive = aliveToken();
    QList<Message> arrivals;
    arrivals.reserve(envelopes.size());
    QHash<QString, qsizetype> arrivalById;
    for (Envelope& envelope : envelopes) {
        if (envelope.chatId.value_or(QString()) != m_chatId) continue;
        auto mapping = mapAndStamp(std::move(envelope));
        Message message = co_await mapping;
        if (!alive || m_disposed) co_return;
        // Earlier messages of the batch are not in the state yet, so a repeated id has to be
        // checked against them here. An index is stored because a pointer would dangle when the
        // list grows.
        const qsizetype earlier = message.id.isEmpty() ? -1 : arrivalById.value(message.id, -1);
        if (!mayTakeBubble(message, earlier >= 0 ? &arrivals[earlier] : nullptr)) continue;
        if (!message.id.isEmpty()) arrivalById.insert(message.id, arrivals.size());
        arrivals.push_back(std::move(message));
    }
    if (!arrivals.isEmpty()) publish({.appended = std::move(arrivals)});
}

// A frame may reuse an id only if sender and chat match the message already holding it. This lets
// an echo or an update through but keeps another sender's frame from replacing the bubble.
// Messages without an id cannot collide and pass.
bool MessageNotifier::mayTakeBubble(const Message& message, const Message* earlierArrival) const {
    if (message.id.isEmpty()) return true;
    const Message* existing = earlierArrival ? earlierArrival : state().itemById(message.id);
    if (!existing || (existing->senderId == message.senderId && existing->chatId == message.chatId)) return true;
    chatLog().w(QStringLiteral("keep bubble: frame reuses id=%1 of another sender chat=%2").arg(message.id, m_chatId));
    return false;
}

// Finds the client id of a send that the in-memory trace map does not know, such as one restored
// as failed. A store error is logged and counts as not found.
QCoro::Task<std::optional<QString>> MessageNotifier::lookupPendingClientMsgId(QString traceId) {
    if (!mounted()) co_return std::nullopt;
    std::shared_ptr<PendingSendStore> store = *ref().read(pendingSendStoreProvider);
    if (!store) co_return std::nullopt;
    try {
        co_return co_await store->lookupByTrace(traceId);
    } catch (...) {
        chatLog().w(QStringLiteral("pending send lookup failed trace=%1").arg(traceId), std::current_exception());
        co_return std::nullopt;
    }
}

QCoro::Task<void> MessageNotifier::markPendingSendFailed(QString traceId) {
    if (!mounted()) co_return;
    std::shared_ptr<PendingSendStore> store = *ref().read(pendingSendStoreProvider);
    if (!store) co_return;
    (void)co_await store->markFailed(traceId);
}

// Exceptions end here, because this runs as the last step of settleAck and a failed refresh should
// not make a settled acknowledgement look like an error.
void MessageNotifier::refreshEncryptionStatus() {
    try {
        if (!mounted()) return;
        if (auto stamper = *ref().read(e2eeInboundStamperProvider)) stamper->invalidateAllBundles();
    } catch (...) {
        chatLog().w(QStringLiteral("encryption status refresh failed chat=%1").arg(m_chatId), std::current_exception());
    }
}

QCoro::Task<void> MessageNotifier::onAck(Envelope envelope) {
    auto settling = settleAck(std::move(envelope), std::nullopt);
    co_await std::move(settling);
}

// For a caller that already knows the client id: settleAck then needs neither the trace map nor
// the store lookup.
QCoro::Task<void> MessageNotifier::onAckOfStoredSend(Envelope envelope, QString clientMsgId) {
    auto settling = settleAck(std::move(envelope), std::move(clientMsgId));
    co_await std::move(settling);
}

// Gives the optimistic bubble its server id and marks it sent. The client id comes from the
// caller, the trace map or the store, in that order, and without one the frame is ignored. After
// the lookup there is no further suspension, so timer, trace entry and bubble change together.
QCoro::Task<void> MessageNotifier::settleAck(Envelope envelope, std::optional<QString> storedClientMsgId) {
    const AliveToken alive = aliveToken();
    if (!envelope.traceId) co_return;
    const QString trace = *envelope.traceId;
    // Recall requests are acknowledged on their own trace. They have to be sorted out first,
    // because they have no bubble to settle.
    if (m_recallAttempts.contains(trace)) {
        completeRecall(trace, RecallOutcome::ok);
        co_return;
    }
    const QString serverId = payloadMessageId(envelope);
    // Returning here ensures that no bubble is ever given an id with this prefix.
    if (serverId.startsWith(QLatin1String("rcl:"))) co_return;

    std::optional<QString> clientId = storedClientMsgId ? storedClientMsgId : pendingClientIdForTrace(trace);
    if (!clientId) {
        clientId = co_await lookupPendingClientMsgId(trace);
        if (!alive || m_disposed) co_return;
    }
    if (!clientId) co_return;

    // Removing the handle also marks the send as settled: the timeout callback checks for it and
    // then does nothing.
    m_ackTimers.take(*clientId).cancel();
    QHash<QString, QString> pending = state().pendingTraceToClient;
    pending.remove(trace);
    if (!serverId.isEmpty() && !state().itemById(serverId)) {
        // The usual case: the id is new to the timeline, so the bubble moves to its place under it
        // without renormalising (and copying) every item.
        QList<Message> settled;
        for (const Message& m : state().items) {
            if (m.clientMsgId == *clientId) settled.push_back(m.copyWith({.id = serverId, .localStatus = LocalStatus::sent}));
        }
        publish({.withoutClientMsgId = *clientId, .appended = std::move(settled), .pendingTraceToClient = std::move(pending)});
    } else {
        // Another copy of that id (the service's echo) is shown already: the timeline's rule for
        // repeated ids decides which stays.
        QList<Message> items = state().items;
        for (Message& m : items) {
            if (m.clientMsgId == *clientId) m = m.copyWith({.id = serverId, .localStatus = LocalStatus::sent});
        }
        publish({.items = std::move(items), .pendingTraceToClient = std::move(pending)});
    }
    // The bubble has its server id only from this point on, so a receipt that came too early is
    // applied now.
    if (m_deliveredBeforeAck.remove(serverId)) markDelivered(serverId);
    refreshEncryptionStatus();
}

// Decides whether a receipt completes delivery. A direct chat needs one, a group needs one from
// each other member, and those received so far are collected in m_deliveredBy. The member list
// comes from the cache, or for a group from the server if it is not cached.
QCoro::Task<bool> MessageNotifier::groupReceiptComplete(QString messageId, QString senderId, bool groupChat) {
    const AliveToken alive = aliveToken();
    std::shared_ptr<ConversationDetailsCache> cache = *ref().read(conversationDetailsCacheProvider);
    std::optional<ConversationDetails> details = cache ? cache->get(m_chatId) : std::nullopt;
    if (!details) {
        // Without the member list a group cannot tell the last receipt from the first; a direct
        // chat has only the one peer.
        if (!groupChat) co_return true;
        try {
            std::shared_ptr<ApiClient> api = *ref().read(apiClientProvider);
            if (api) {
                ConversationDetails fetched = co_await fetchConversationDetails(api, m_chatId);
                if (cache) cache->put(fetched);
                details = std::move(fetched);
            }
        } catch (...) {
            chatLog().w(QStringLiteral("receipt: details fetch failed chat=%1").arg(m_chatId), std::current_exception());
        }
        if (!alive || m_disposed) co_return false;
        if (!details) {
            // The member list is unknown, so the receipt is only recorded. It counts once a later
            // receipt finds the list.
            m_deliveredBy[messageId].insert(senderId);
            co_return false;
        }
    }
    if (!details->isGroup()) co_return true;
    const QString me = myUserId();
    QSet<QString> expected;
    for (const ConversationParticipant& p : details->participants) {
        if (p.userId != me && !p.userId.isEmpty()) expected.insert(p.userId);
    }
    if (expected.isEmpty()) co_return false;
    QSet<QString>& confirmed = m_deliveredBy[messageId];
    confirmed.insert(senderId);
    // True when the confirmed set includes every expected member. With members a and b, the
    // receipt from a gives false and the one from b gives true. Extra senders in the set do no
    // harm.
    co_return confirmed.contains(expected);
}

void MessageNotifier::markDelivered(const QString& messageId) {
    m_deliveredBy.remove(messageId);
    const Message* item = state().itemById(messageId);
    if (!item) {
        // Over a fast link the peer's receipt can overtake the acknowledgement that gives the
        // bubble its id: keep it for that acknowledgement.
        if (!state().pendingTraceToClient.isEmpty()) m_deliveredBeforeAck.insert(messageId);
        return;
    }
    // The status never moves backwards, so a repeated or late receipt causes no change and no
    // publish.
    if (isAtLeast(item->localStatus, LocalStatus::delivered)) return;
    QList<Message> items = state().items;
    for (Message& m : items) {
        if (m.id == messageId) {
            m = m.copyWith({.localStatus = LocalStatus::delivered});
            break;
        }
    }
    publish({.items = std::move(items)});
}

QCoro::Task<void> MessageNotifier::onDelivered(Envelope envelope) {
    const AliveToken alive = aliveToken();
    bool typeError = false;
    const QString messageId = payloadMessageId(envelope, &typeError);
    if (typeError || messageId.isEmpty()) co_return;
    const std::optional<QString> sender = envelope.sender ? envelope.sender->id : std::nullopt;
    if (!sender || !envelope.chatId) co_return;
    // Anything not clearly marked "direct", including a frame without a type, is treated as a
    // group and therefore needs the member list before it can complete.
    const QString chatType = envelope.chatType.value_or(envelope.to ? envelope.to->type : QString());
    const bool direct = chatType == QLatin1String("direct");
    const bool complete = co_await groupReceiptComplete(messageId, *sender, !direct);
    if (!alive || m_disposed || !complete) co_return;
    markDelivered(messageId);
}

// The common end of a send that timed out, was refused or could not be resumed. It stops the
// timer, tells the uplink to drop the frame, marks the bubble and forgets the trace. The uplink
// given with the latest tracked send is preferred over the current one.
void MessageNotifier::markOptimisticFailed(const QString& traceId, const QString& clientMsgId) {
    m_ackTimers.take(clientMsgId).cancel();
    std::shared_ptr<TimelineUplink> ws = m_ws ? m_ws : uplink();
    if (ws) ws->dropInflight(traceId);
    QList<Message> items = state().items;
    bool reasonRecorded = false;
    for (Message& m : items) {
        if (m.clientMsgId != clientMsgId) continue;
        // The reason is taken from the first bubble with this client id and recorded once. If no
        // bubble matches, no reason is stored, but the trace is still removed.
        if (!reasonRecorded) {
            m_failedReasons.insert(clientMsgId, isMessageResendable(m) ? FailedSendReason::notDelivered
                                                                       : FailedSendReason::uploadFailed);
            reasonRecorded = true;
        }
        m = m.copyWith({.localStatus = LocalStatus::failed});
    }
    QHash<QString, QString> pending = state().pendingTraceToClient;
    pending.remove(traceId);
    publish({.items = std::move(items), .pendingTraceToClient = std::move(pending)});
    // The failed send stays stored until it is resent or deleted: a restart shows it again.
    fireAndForget(markPendingSendFailed(traceId), QStringLiteral("pending_send_fail"));
}

// An empty media URL means the upload did not finish, so sending the message again as it stands
// would not work. A message without media is always resendable.
bool MessageNotifier::isMessageResendable(const Message& message) {
    for (const Fragment& f : message.fragments) {
        if (const MediaFragment* media = f.as<MediaFragment>(); media && media->url.isEmpty()) return false;
    }
    return true;
}

QCoro::Task<void> MessageNotifier::onMessageError(Envelope envelope) {
    const AliveToken alive = aliveToken();
    if (!envelope.traceId) co_return;
    const QString trace = *envelope.traceId;
    const QString code = jsonString(*envelope.payload, "code");
    const QString reason = jsonString(*envelope.payload, "reason");
    chatLog().w(QStringLiteral("message.error trace=%1 chat=%2 code=%3 reason=%4").arg(trace, m_chatId, code, reason));
    if (m_recallAttempts.contains(trace)) {
        // Any code other than the two below, including an absent one, is reported as "not
        // allowed".
        RecallOutcome outcome = RecallOutcome::notAllowed;
        if (code == QLatin1String("recall_window_expired")) outcome = RecallOutcome::windowExpired;
        if (code == QLatin1String("recall_rate_limited")) outcome = RecallOutcome::rateLimited;
        completeRecall(trace, outcome);
        co_return;
    }
    std::optional<QString> clientId = pendingClientIdForTrace(trace);
    if (!clientId) {
        clientId = co_await lookupPendingClientMsgId(trace);
        if (!alive || m_disposed) co_return;
    }
    if (!clientId) {
        qDebug().noquote() << QStringLiteral("message.error trace=%1 has no local bubble — drop").arg(trace);
        co_return;
    }
    markOptimisticFailed(trace, *clientId);
}

// Shows the bubble and registers its trace in one change, so an acknowledgement cannot find one
// without the other. A bubble without a client id is ignored, since nothing could settle it later.
void MessageNotifier::trackPendingSend(const Message& bubble, const QString& traceId, std::shared_ptr<TimelineUplink> ws) {
    if (m_disposed || !bubble.clientMsgId) return;
    const QString clientId = *bubble.clientMsgId;
    if (ws) m_ws = std::move(ws);
    QHash<QString, QString> pending = state().pendingTraceToClient;
    pending.insert(traceId, clientId);
    publish({.appended = QList<Message>{bubble}, .pendingTraceToClient = std::move(pending)});
    // Tracking the same client id again, as after a resend, replaces the old timer, so the new
    // attempt gets the full waiting time.
    m_ackTimers.take(clientId).cancel();
    m_ackTimers.insert(clientId, scheduler().singleShot(ackTimeout, this, [this, traceId, clientId] {
        // The handle stays in the map only while the send is open. If it has been taken out, the
        // send was settled in some other way and must not be failed now.
        if (!m_ackTimers.contains(clientId) || m_disposed) return;
        chatLog().w(QStringLiteral("ack timeout trace=%1 chat=%2").arg(traceId, m_chatId));
        markOptimisticFailed(traceId, clientId);
    }));
}

// ---- recall bookkeeping -----------------------------------------------------------------------

void MessageNotifier::disarmRecall(const QString& traceId) {
    // Taking the attempt out of the map first makes a second call for the same trace return at
    // once.
    const std::shared_ptr<RecallAttempt> attempt = m_recallAttempts.take(traceId);
    if (!attempt) return;
    attempt->watchdog.cancel();
    m_recallsInFlight.remove(attempt->messageId);
    if (m_recallTraces) m_recallTraces->remove(traceId);
}

// The waiter is resolved last, when the watchdog, the in-flight mark and the trace entry are gone,
// so the code it resumes can start another recall. The local pointer keeps the attempt alive after
// it leaves the map.
void MessageNotifier::completeRecall(const QString& traceId, RecallOutcome outcome) {
    const std::shared_ptr<RecallAttempt> attempt = m_recallAttempts.value(traceId);
    if (!attempt) return;
    disarmRecall(traceId);
    attempt->waiter.resolve(outcome);
}

// ---- reactions ------------------------------------------------------------------------------

QCoro::Task<void> MessageNotifier::onReaction(Envelope envelope) {
    const std::optional<MessageReaction> reaction = reactionFromWire(envelope);
    if (!reaction || m_disposed) co_return;
    applySlot(*reaction);
    persistReaction(*reaction);
}

void MessageNotifier::persistReaction(const MessageReaction& reaction) {
    if (!mounted()) return;
    if (std::shared_ptr<ReactionRepository> repo = *ref().read(reactionRepositoryProvider))
        fireAndForget(repo->upsert(reaction), QStringLiteral("reaction_persist"));
}

// Holds one slot per message and reactor, where the newest event wins. With a slot at time 200, an
// event at 150 is ignored, while one at 200 or later replaces it.
void MessageNotifier::applySlot(const MessageReaction& reaction) {
    QHash<QString, MessageReaction>& slots = m_reactionSlots[reaction.targetMessageId];
    const auto existing = slots.constFind(reaction.reactorUserId);
    if (existing != slots.constEnd() && existing->emittedAt > reaction.emittedAt) return;
    // A removal is stored like any other event rather than erasing the slot. Its time then keeps
    // an older reaction that arrives late from reappearing.
    slots.insert(reaction.reactorUserId, reaction);
    recomputeReactions(reaction.targetMessageId);
}

// Rebuilds both views of a message's reactions, the summaries and the user's own emoji, from its
// slots. Empty results remove the key, so an absent entry means there is no reaction.
void MessageNotifier::recomputeReactions(const QString& messageId) {
    const QString me = myUserId();
    const QHash<QString, MessageReaction> slots = m_reactionSlots.value(messageId);
    const QList<ReactionSummary> summaries = aggregateReactions(slotsOf(slots), me);
    QHash<QString, QList<ReactionSummary>> byMsg = state().reactionsByMsg;
    if (summaries.isEmpty()) {
        byMsg.remove(messageId);
    } else {
        byMsg.insert(messageId, summaries);
    }
    QHash<QString, QString> mine = state().myReactionByMsg;
    const auto own = slots.constFind(me);
    if (me.isEmpty() || own == slots.constEnd() || own->removed || own->emoji.isEmpty()) {
        mine.remove(messageId);
    } else {
        mine.insert(messageId, own->emoji);
    }
    publish({.reactionsByMsg = std::move(byMsg), .myReactionByMsg = std::move(mine)});
}

// Toggles the user's reaction: choosing the emoji already set removes it, and another one replaces
// it. The change is shown at once, stored only after the frame was sent, and rolled back before
// the exception reaches the caller if sending fails.
QCoro::Task<void> MessageNotifier::sendReaction(QString targetMessageId, QString emoji) {
    const QString me = myUserId();
    if (me.isEmpty() || m_disposed) co_return;
    const bool removing = state().myReactionByMsg.value(targetMessageId) == emoji;
    MessageReaction reaction;
    reaction.targetMessageId = targetMessageId;
    reaction.reactorUserId = me;
    reaction.chatId = m_chatId;
    reaction.emoji = removing ? QString() : emoji;
    reaction.removed = removing;
    reaction.emittedAt = scheduler().nowMs();
    // Read before applySlot overwrites the slot, because the rollback needs the earlier value,
    // including the case where there was none.
    const std::optional<MessageReaction> previous = [&]() -> std::optional<MessageReaction> {
        const auto slots = m_reactionSlots.constFind(targetMessageId);
        if (slots == m_reactionSlots.constEnd()) return std::nullopt;
        const auto own = slots->constFind(me);
        if (own == slots->constEnd()) return std::nullopt;
        return *own;
    }();
    applySlot(reaction);

    Envelope frame;
    frame.version = QStringLiteral("2");
    frame.event = QStringLiteral("message.reaction");
    frame.emittedAt = reaction.emittedAt;
    frame.chatId = m_chatId;
    frame.payload = JsonValue(Json{{"target_message_id", targetMessageId}, {"emoji", reaction.emoji}, {"removed", removing}});

    std::exception_ptr failure;
    try {
        std::shared_ptr<TimelineUplink> ws = uplink();
        // A reaction is not kept for replay: unless it left now, it never leaves.
        if (!ws || ws->send(frame) != UplinkOutcome::sent)
            throw ReactionNotSentException(QStringLiteral("reaction not sent: the connection is down"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        persistReaction(reaction);
        co_return;
    }
    if (mounted() && !m_disposed) {
        // Restored directly instead of through applySlot, which would refuse the previous reaction
        // because it is older than the one being undone.
        QHash<QString, MessageReaction>& slots = m_reactionSlots[targetMessageId];
        if (previous) {
            slots.insert(me, *previous);
        } else {
            slots.remove(me);
        }
        recomputeReactions(targetMessageId);
    }
    std::rethrow_exception(failure);
}

// ---- recall drops, deletion, clearing -----------------------------------------------------------

void MessageNotifier::dropMessagesLocally(const QSet<QString>& messageIds) {
    if (messageIds.isEmpty()) return;
    // Recorded before any early return, even for ids that are not loaded: a later page or refresh
    // may bring those rows, and this set keeps them out.
    m_droppedIds.unite(messageIds);
    if (!mounted() || m_disposed) return;
    QList<Message> kept;
    for (const Message& m : state().items) {
        if (!messageIds.contains(m.id)) kept.push_back(m);
    }
    bool hadReactions = false;
    for (const QString& id : messageIds) {
        hadReactions = hadReactions || state().reactionsByMsg.contains(id) || state().myReactionByMsg.contains(id);
    }
    if (kept.size() == state().items.size() && !hadReactions) return;
    QHash<QString, QList<ReactionSummary>> byMsg = state().reactionsByMsg;
    QHash<QString, QString> mine = state().myReactionByMsg;
    for (const QString& id : messageIds) {
        m_reactionSlots.remove(id);
        byMsg.remove(id);
        mine.remove(id);
    }
    publish({.items = std::move(kept), .reactionsByMsg = std::move(byMsg), .myReactionByMsg = std::move(mine)});
    qDebug().noquote() << QStringLiteral("recall: dropped %1 msg(s) from memory chat=%2").arg(messageIds.size()).arg(m_chatId);
}

void MessageNotifier::updateChatListLastMessage(const QString& preview, qint64 emittedAt) {
    if (!mounted()) return;
    if (const auto setter = *ref().read(chatLastMessageSetterProvider)) setter(m_chatId, emittedAt, preview);
}

QCoro::Task<void> MessageNotifier::deleteMessages(QSet<QString> messageIds) {
    const AliveToken alive = aliveToken();
    // Messages without a server id share the empty id, so leaving it in the set would delete all
    // of them.
    messageIds.remove(QString());
    if (messageIds.isEmpty()) co_return;
    // A page read before the deletion but merged after it would put the deleted messages back, so
    // seeding has to end first.
    co_await whenSeeded();
    if (!alive || m_disposed) co_return;

    std::shared_ptr<ChatMessageRepository> repo = messageRepository();
    bool newestDeleted = false;
    if (repo) {
        try {
            // Asked before deleting, because afterwards the store can no longer tell whether the
            // newest message was among them. If the read fails, the deletion goes on and only the
            // chat list entry is left as it is.
            const std::optional<Message> latest = co_await repo->latestMessage(m_chatId);
            newestDeleted = latest && messageIds.contains(latest->id);
        } catch (...) {
            chatLog().w(QStringLiteral("latestMessage failed chat=%1").arg(m_chatId), std::current_exception());
        }
        if (!alive || m_disposed) co_return;
    }

    QSet<QString> askIds;
    QList<Message> kept;
    for (const Message& m : state().items) {
        if (!messageIds.contains(m.id)) {
            kept.push_back(m);
            continue;
        }
        for (const Fragment& f : m.fragments) {
            const TextFragment* text = f.as<TextFragment>();
            // The plain search is a cheap filter, so the marker parser runs only on text that can
            // contain one.
            if (!text || !text->text.contains(QLatin1String("[ostrel:ask"))) continue;
            if (const auto marker = parseAskMarker(text->text)) askIds.insert(marker->id);
        }
    }
    publish({.items = std::move(kept)});
    if (!askIds.isEmpty()) {
        // Asks belonging to deleted messages are resolved in the inbox too, otherwise it would
        // keep entries whose message is gone.
        const AgentAskSink asks = *ref().read(agentAskSinkProvider);
        if (AgentAskInboxSink* inbox = asks ? asks() : nullptr) {
            for (const QString& askId : askIds) inbox->resolveAsk(askId);
        }
    }

    if (repo) {
        const QString chatId = m_chatId;
        (void)co_await repo->deleteByIds(chatId, messageIds);
        if (newestDeleted && alive && !m_disposed) {
            const std::optional<Message> latest = co_await repo->latestMessage(chatId);
            if (alive && !m_disposed) {
                if (latest) {
                    updateChatListLastMessage(previewForMessage(latest->fragments, latest->metadata), latest->emittedAt);
                } else {
                    // An empty preview with time 0 is what the chat list receives when no message
                    // is left, here and in clearAll.
                    updateChatListLastMessage(QString(), 0);
                }
            }
        }
    }
    chatLog().w(QStringLiteral("deleted %1 msg(s) chat=%2").arg(messageIds.size()).arg(m_chatId));
}

QCoro::Task<void> MessageNotifier::clearAll() {
    const AliveToken alive = aliveToken();
    if (m_disposed) co_return;
    publish({.items = QList<Message>{}});
    // Stored outbound copies and failure reasons belong to the bubbles just removed, so they are
    // discarded with them.
    m_outboundByClientId.clear();
    m_failedReasons.clear();
    // The asks carried by the cleared messages can no longer be answered from this chat.
    if (const AgentAskSink asks = *ref().read(agentAskSinkProvider)) {
        if (AgentAskInboxSink* inbox = asks()) inbox->clearForChat(m_chatId);
    }
    std::shared_ptr<ChatMessageRepository> repo = messageRepository();
    if (repo) {
        (void)co_await repo->deleteByChatId(m_chatId);
        if (alive && !m_disposed) updateChatListLastMessage(QString(), 0);
    }
    qDebug().noquote() << QStringLiteral("cleared all msgs chat=%1").arg(m_chatId);
}

// ---- audio durations ------------------------------------------------------------------------

QCoro::Task<void> MessageNotifier::ensureAudioDuration(Message message) {
    const AliveToken alive = aliveToken();
    const MediaFragment* audio = nullptr;
    for (const Fragment& f : message.fragments) {
        if (const MediaFragment* media = f.as<MediaFragment>(); media && media->kind == QLatin1String("audio")) {
            audio = media;
            break;
        }
    }
    // Only the first audio fragment is examined. A duration that is absent, zero or negative
    // counts as unknown, and without a URL there is nothing to probe.
    if (!audio || audio->url.isEmpty() || audio->duration.value_or(0) > 0) co_return;
    if (s_audioDurationProbing.contains(message.id)) co_return;
    // The mark must be removed on every path, or the message could not be probed again while the
    // program runs. That is why a probe error is caught below, and why the removal happens even
    // when this notifier is gone.
    s_audioDurationProbing.insert(message.id);
    const QString id = message.id;
    const QString url = audio->url;
    std::optional<qint64> ms;
    try {
        const AudioDurationProbe probe = *ref().read(audioDurationProbeProvider);
        QCoro::Task<std::optional<qint64>> probing = probe(url);
        ms = co_await std::move(probing);
    } catch (...) {
        ms.reset();
    }
    if (ms && *ms > 0 && alive && !m_disposed) applyAudioDuration(id, *ms);
    s_audioDurationProbing.remove(id);
}

// Fills in the duration of each audio fragment that has none and leaves known durations alone. It
// works on copies, because `item` points into the state, and then stores the message so that a
// later load does not need the probe.
void MessageNotifier::applyAudioDuration(const QString& messageId, qint64 durationMs) {
    const Message* item = state().itemById(messageId);
    if (!item) return;
    QList<Fragment> fragments = item->fragments;
    for (Fragment& f : fragments) {
        const MediaFragment* media = f.as<MediaFragment>();
        if (media && media->kind == QLatin1String("audio") && media->duration.value_or(0) <= 0) {
            MediaFragment copy = *media;
            copy.duration = durationMs;
            f = copy;
        }
    }
    const Message updated = item->copyWith({.fragments = fragments});
    QList<Message> items = state().items;
    for (Message& m : items) {
        if (m.id == messageId) m = updated;
    }
    publish({.items = std::move(items)});
    if (std::shared_ptr<ChatMessageRepository> repo = messageRepository())
        fireAndForget(repo->upsertFinalized(updated), QStringLiteral("audio_duration_backfill"));
}

// ---- lifecycle ------------------------------------------------------------------------------

void MessageNotifier::dispose() {
    if (m_disposed) return;
    // Set before the cleanup, so that code woken by the steps below sees a disposed notifier and
    // publish() no longer has any effect.
    m_disposed = true;
    if (m_liveSinks) m_liveSinks->unregisterSink(m_chatId, this);
    if (m_ws && !m_ackTimers.isEmpty()) {
        for (auto it = state().pendingTraceToClient.cbegin(); it != state().pendingTraceToClient.cend(); ++it) {
            // Only sends whose timer is still armed are withdrawn from the uplink. They are not
            // marked failed in the store, so mergePendingSends can pick them up when the chat is
            // opened again.
            if (m_ackTimers.contains(it.value())) m_ws->dropInflight(it.key());
        }
    }
    for (TimerHandle& timer : m_ackTimers) timer.cancel();
    m_ackTimers.clear();
    // The map is emptied before the waiters are resolved, so code they resume cannot alter the map
    // during this loop.
    const auto attempts = std::exchange(m_recallAttempts, {});
    for (auto it = attempts.cbegin(); it != attempts.cend(); ++it) {
        it.value()->watchdog.cancel();
        if (m_recallTraces) m_recallTraces->remove(it.key());
        it.value()->waiter.resolve(RecallOutcome::noAnswer);
    }
    m_recallsInFlight.clear();
    // Releases anyone still waiting for seeding, who then finds the notifier disposed.
    m_seedDone.resolve();
}

// ---- provider ---------------------------------------------------------------------------------

const Provider<ChatLastMessageSetter> chatLastMessageSetterProvider{
    QStringLiteral("chatLastMessageSetterProvider"), [](Ref& ref) {
        // The setter can outlive this callback, so it keeps its own copy of the Ref and checks
        // that it is still mounted on each call.
        const Ref held = ref;
        return ChatLastMessageSetter([held](const QString& chatId, qint64 emittedAt, const QString& preview) {
            if (held.mounted()) held.read(chatListProvider).setLastMessage(chatId, emittedAt, preview);
        });
    }};

const NotifierProviderFamily<MessageNotifier, QString> messageProvider{
    QStringLiteral("messageProvider"), [](Ref& ref, const QString& chatId) {
        // Per signed-in user: another account gets new timelines over its own database.
        (void)ref.watch(currentUserIdProvider);
        return std::make_unique<MessageNotifier>(ref, chatId);
    }};

}  // namespace ostrel
