/*
 * Runs the signed-in user's realtime connection: it feeds the socket client its token, device id
 * and sessions, mirrors the client's status into its own state and routes incoming envelopes to
 * handlers. connect() installs the handlers before the client connects, and every connected status
 * starts a fresh acknowledgement tracker, of which at most one kind exists at a time. Envelopes
 * pass through the offline sync to the registry, and handled ones come back through
 * recordDeliveries(), which drives the acknowledgements. Outgoing message sends are kept in flight
 * and replayed after a drop. Coroutines check an alive token, and often a generation number, after
 * waiting.
 */
#include "app/core/network/ws/ws_notifier.h"

#include "app/core/crypto/decrypt_pipeline.h"
#include "app/core/crypto/e2ee_policy.h"
#include "app/core/network/ws/cursor_ack_tracker.h"
#include "app/core/network/ws/dseq_ack_tracker.h"
#include "app/core/network/ws/realtime_handler_installer.h"
#include "app/core/network/ws/v1_ack_high_water_store.h"
#include "app/core/network/ws/ws_account_hooks.h"
#include "app/core/network/ws/ws_v2_client.h"
#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/chat_list_realtime_sink.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/e2ee_providers.h"
#include "app/core/providers/offline_sync_notifier.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/core/services/history_sync/history_sync_roles.h"
#include "app/core/services/platform/platform_services.h"
#include "app/framework/logging/logger.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/json/json.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"

namespace ostrel {

namespace {

const Logger wsNotifierLog(QStringLiteral("ws.notifier"));

/// The payload "message_id" when it is a string, read without complaint otherwise.
std::optional<QString> optionalMessageId(const Envelope& envelope) {
    return jsonOptString(envelope.payload.get(), "message_id");
}

}  // namespace

WsNotifier::WsNotifier(Ref ref) : Notifier(ref, WsConnState{}) {
    m_scheduler = *ref.read(schedulerProvider);
    m_userId = *ref.read(currentUserIdProvider);
    // Watched, not read: when the signed-in user changes, this notifier may be rebuilt before the
    // policy is, and would otherwise keep the previous user's policy, whose connect duty publishes
    // keys through a publication nobody else looks at and which never sees the device registered.
    m_policy = *ref.watch(e2eePolicyProvider);
    m_highWater = *ref.read(v1AckHighWaterStoreProvider);
    // Kept: the hint is switched off while the notifier is being disposed, when its Ref is inert.
    m_windowService = *ref.read(windowServiceProvider);

    WsV2Client::Options options;
    options.channelFactory = *ref.read(wsChannelFactoryProvider);
    options.tokenProvider = [this] { return tokenForConnect(); };
    options.deviceIdProvider = [this] { return deviceIdForConnect(); };
    options.policy = m_policy;
    m_decryptPipeline = *ref.read(decryptPipelineProvider);
    options.decryptPipeline = m_decryptPipeline;
    options.decryptedOnStore = [this](const QString& event) { return m_decryptedOnStore.contains(event); };
    // Read per frame, not once: a connection made before the user's database opened (or while it
    // was being reopened) would otherwise never decrypt.
    options.sessionManager = [this] { return sessionsForDecrypt(); };
    options.random = *ref.read(wsJitterSourceProvider);
    options.inbound = [this](Envelope&& envelope) { onIncoming(std::move(envelope)); };
    // Answers false once disposed or while no callback is set, so the client is not held back by a
    // missing check.
    options.inboundFull = [this] { return !m_disposed && m_inboundFull && m_inboundFull(); };
    m_client = std::make_unique<WsV2Client>(std::move(options), *m_scheduler);

    QObject::connect(m_client.get(), &WsV2Client::statusChanged, this, [this](WsConnStatus status) { onStatus(status); });
}

// dispose() may have run already; its m_disposed check then makes this second call do nothing.
WsNotifier::~WsNotifier() { dispose(); }

// Null once the Ref is unmounted, so every caller checks: tokenForConnect() gives no token,
// deviceIdForConnect() throws and handleAuthFailed() stops.
std::shared_ptr<WsAccountHooks> WsNotifier::account() const {
    if (!ref().mounted()) return nullptr;
    return *ref().read(wsAccountHooksProvider);
}

// ---- connection ---------------------------------------------------------------------------------

QCoro::Task<void> WsNotifier::connect() {
    const AliveToken alive = aliveToken();
    // A local copy keeps the policy alive across both waits, even if this notifier is destroyed
    // meanwhile. An exception from either policy step leaves connect() before the client is asked
    // to connect.
    const std::shared_ptr<E2EEPolicy> policy = m_policy;
    auto reconcile = policy->reconcileFromServer();
    co_await std::move(reconcile);
    if (!alive) co_return;
    auto prewarm = policy->prewarm();
    co_await std::move(prewarm);
    if (!alive || m_disposed) co_return;
    // Before the client connects, so the first frames of the connection already find their
    // handlers.
    installHandlers();
    auto attempt = m_client->connect();
    co_await std::move(attempt);
}

void WsNotifier::disconnect() {
    // Flushed while the connection is still there to carry the acknowledgements; after close()
    // they could not leave. Nothing is marked disposed, so connect() can be called again later.
    flushAcks();
    setNetworkActivity(false);
    m_client->close();
}

void WsNotifier::dispose() {
    if (m_disposed) return;
    // Set first, so that callbacks still to come return early. The status signal is disconnected
    // before close() for the same reason: closing must not run onStatus() on a notifier that is
    // being taken apart.
    m_disposed = true;
    QObject::disconnect(m_client.get(), nullptr, this, nullptr);
    setNetworkActivity(false);
    m_client->close();
    m_registry.reset();
    closeReplayWindow();
    if (m_dseq) m_dseq->dispose();
    m_cursorResendTimer.cancel();
}

bool WsNotifier::isConnected() const { return m_client->status() == WsConnStatus::connected; }

void WsNotifier::flushAcksOnResume() {
    if (isConnected()) flushAcks();
}

void WsNotifier::updateHistorySync(std::shared_ptr<HistorySyncPusherRole> pusher,
                                   std::shared_ptr<HistorySyncReceiverRole> receiver,
                                   std::shared_ptr<HistorySyncControllerRole> controller) {
    m_historyPusher = std::move(pusher);
    m_historyReceiver = std::move(receiver);
    m_historyController = std::move(controller);
}

QCoro::Task<std::optional<QString>> WsNotifier::tokenForConnect() {
    const AliveToken alive = aliveToken();
    const std::shared_ptr<WsAccountHooks> hooks = account();
    if (!hooks) {
        wsNotifierLog.w(QStringLiteral("access_token=<null>"));
        co_return std::nullopt;
    }
    try {
        // A failed refresh is logged and the token in memory is tried anyway, so a passing network
        // fault does not by itself prevent the connection attempt. A refusal is dealt with later,
        // by handleAuthFailed().
        auto refresh = hooks->ensureValidAccessToken();
        co_await std::move(refresh);
    } catch (...) {
        wsNotifierLog.w(QStringLiteral("proactive token refresh failed (using stored token): ") +
                 describeException(std::current_exception()));
    }
    // Checked before going on, since the notifier may have been destroyed during the refresh; the
    // attempt then gets no token.
    if (!alive) co_return std::nullopt;
    std::optional<QString> token = hooks->accessToken();
    if (!token) wsNotifierLog.w(QStringLiteral("access_token=<null>"));
    co_return token;
}

QCoro::Task<QString> WsNotifier::deviceIdForConnect() {
    // A copy: QCoro's promise moves from a co_returned lvalue.
    if (m_deviceId) co_return QString(*m_deviceId);
    const AliveToken alive = aliveToken();
    const std::shared_ptr<WsAccountHooks> hooks = account();
    // Throws rather than returning an empty id, so a caller cannot mistake a missing session for a
    // device id.
    if (!hooks) throw AppException(QStringLiteral("no signed-in session to read the device id from"));
    auto read = hooks->deviceId();
    const QString deviceId = co_await std::move(read);
    // The id is cached for later connections, and emitCursorAck() needs it to store the high-water
    // mark. If the notifier is gone the member must not be touched, but the caller still gets the
    // id.
    if (alive) m_deviceId = deviceId;
    co_return deviceId;
}

bool WsNotifier::needsPreparing(const Envelope& envelope) const {
    return m_decryptPipeline && !m_decryptPipeline->passesUnchanged(envelope);
}

QCoro::Task<PreparedFrame> WsNotifier::prepareForStore(Envelope envelope) {
    const std::shared_ptr<DecryptPipeline> pipeline = m_decryptPipeline;
    // Without a pipeline the envelope goes on unchanged; needsPreparing() answers false in the
    // same case.
    if (!pipeline) co_return PreparedFrame{std::move(envelope), nullptr};
    std::shared_ptr<SessionManager> sessions;
    // Sessions are fetched only for an envelope that carries ciphertext fragments. Others get a
    // null session manager and do not wait for the database to open.
    if (envelope.ciphertextFragments && !envelope.ciphertextFragments->isEmpty()) {
        auto reading = sessionsForDecrypt();
        sessions = co_await std::move(reading);
    }
    auto preparing = pipeline->prepare(std::move(envelope), std::move(sessions));
    co_return co_await std::move(preparing);
}

QCoro::Task<std::shared_ptr<SessionManager>> WsNotifier::sessionsForDecrypt() {
    const AliveToken alive = aliveToken();
    if (!ref().mounted()) co_return std::shared_ptr<SessionManager>();
    std::shared_ptr<SessionManager> sessions = *ref().read(sessionManagerProvider);
    // Returns at once when a session manager exists, or when the database is not loading and
    // waiting would not help. Otherwise it waits for the database to finish opening and reads the
    // provider again, as the manager may exist by then.
    if (sessions || !ref().read(appDatabaseProvider).isLoading()) co_return sessions;
    try {
        auto opening = ref().container().future(appDatabaseProvider);
        (void)co_await std::move(opening);
    } catch (...) {
        // A database that failed to open leaves the frame to the decrypt pipeline's placeholder.
    }
    // Both checks are repeated because the wait may have outlived the notifier or its Ref.
    if (!alive || !ref().mounted()) co_return std::shared_ptr<SessionManager>();
    co_return *ref().read(sessionManagerProvider);
}

// ---- status mirror ------------------------------------------------------------------------------

void WsNotifier::onStatus(WsConnStatus status) {
    if (m_disposed) return;
    // The new status is published before the side effects below, so listeners woken by them
    // already see it.
    setState(state().copyWith({.status = status}));
    switch (status) {
    case WsConnStatus::reconnecting:
        // Only a reconnecting status marks a drop, so a first connection triggers no reload or
        // replay. The mark outlasts statuses in between, such as connecting or authFailed, until
        // connected clears it.
        m_wasDropped = true;
        break;
    case WsConnStatus::connected:
        // Runs on each connected status, before the replay below, so that anything answering the
        // new connection meets this connection's tracker and not the previous one's.
        startTrackers();
        setNetworkActivity(true);
        // A successful connection earns a new forced refresh: the limit of one counts from the
        // last time the connection stood, not over the notifier's life.
        m_authRefreshAttempted = false;
        openReplayWindow();
        if (m_wasDropped) {
            m_wasDropped = false;
            reloadAfterReconnect();
            replayInflight();
        }
        break;
    case WsConnStatus::authFailed:
        fireAndForget(handleAuthFailed(), QStringLiteral("ws.notifier.authFailed"));
        break;
    default:
        break;
    }
}

void WsNotifier::reloadAfterReconnect() {
    if (!ref().mounted()) return;
    if (const auto chatList = *ref().read(chatListRealtimeSinkProvider)) {
        fireAndForget(chatList->load(), QStringLiteral("chatList.load"));
        fireAndForget(chatList->resyncReadsOnReconnect(), QStringLiteral("chatList.resyncReadsOnReconnect"));
    }
    if (const FriendRequestsReloader reload = *ref().read(friendRequestsReloaderProvider)) reload();
}

void WsNotifier::setNetworkActivity(bool active) {
    if (m_windowService)
        fireAndForget(m_windowService->setNetworkActivity(active), QStringLiteral("window.setNetworkActivity"));
}

QCoro::Task<void> WsNotifier::handleAuthFailed() {
    const AliveToken alive = aliveToken();
    const std::shared_ptr<WsAccountHooks> hooks = account();
    if (!hooks) co_return;
    // One forced refresh is allowed between two successful connections. The first authFailed
    // refreshes and reconnects; if that attempt ends in authFailed too, with no connected status
    // between, the block is skipped and the user is logged out. A refresh that throws or stores no
    // new token leads to the logout directly.
    if (!m_authRefreshAttempted) {
        m_authRefreshAttempted = true;
        bool refreshed = false;
        try {
            auto refresh = hooks->forceRefresh();
            refreshed = co_await std::move(refresh);
        } catch (...) {
            wsNotifierLog.w(QStringLiteral("authFailed: forced refresh failed"), std::current_exception());
        }
        if (!alive || m_disposed) co_return;
        if (refreshed) {
            wsNotifierLog.w(QStringLiteral("authFailed: forced refresh succeeded, reconnecting"));
            auto reconnect = connect();
            co_await std::move(reconnect);
            co_return;
        }
    }
    wsNotifierLog.w(QStringLiteral("authFailed: refresh exhausted — logging out"));
    auto logout = hooks->logout();
    co_await std::move(logout);
}

// ---- uplink -------------------------------------------------------------------------------------

UplinkOutcome WsNotifier::sendUplink(const Envelope& envelope) {
    // Only a message.send with a non-empty trace id can be replayed, because the trace id is the
    // key under which it is kept and later dropped.
    const bool tracked =
        envelope.event == QLatin1String("message.send") && envelope.traceId && !envelope.traceId->isEmpty();
    if (tracked) {
        const QString& trace = *envelope.traceId;
        // Stored before sending, so an envelope the client refuses is already waiting for the next
        // replay. One that was accepted stays too, until dropInflight() removes it, it is pushed
        // out by newer ones or its replays run out.
        m_inflight.insertAsNewest(trace, envelope);
        m_replayCounts.remove(trace);
        while (m_inflight.size() > inflightCapacity) {
            const QString oldest = m_inflight.oldestKey();
            m_inflight.remove(oldest);
            // Both containers are trimmed together; otherwise counts of evicted sends would pile
            // up.
            m_replayCounts.remove(oldest);
        }
    }
    // A refused send is reported as queued when it is tracked, since a later reconnection replays
    // it, and as failed when nothing keeps it.
    if (m_client->send(envelope)) return UplinkOutcome::sent;
    return tracked ? UplinkOutcome::queued : UplinkOutcome::failed;
}

// These frames bypass m_inflight, so a reconnection does not replay them.
void WsNotifier::sendUntracked(const QList<QByteArray>& frames) { m_client->sendAll(frames); }

void WsNotifier::trackOutbound(const Message& message) {
    // The client message id is the key, so a message without one cannot be found again and is not
    // kept.
    if (!message.clientMsgId || message.clientMsgId->isEmpty()) return;
    m_trackedOutbound.insertAsNewest(*message.clientMsgId, message);
    while (m_trackedOutbound.size() > trackedOutboundCapacity) m_trackedOutbound.remove(m_trackedOutbound.oldestKey());
}

std::optional<Message> WsNotifier::takeTrackedOutbound(const QString& clientMsgId) {
    return m_trackedOutbound.take(clientMsgId);
}

void WsNotifier::dropInflight(const QString& traceId) {
    m_inflight.remove(traceId);
    m_replayCounts.remove(traceId);
}

void WsNotifier::untrackInflight(const std::optional<QString>& chatId, const std::optional<QString>& messageId) {
    // Fallback for an error that names no trace: the in-flight sends are searched one by one for
    // the same chat and message id. With either id missing nothing is searched, and an envelope
    // without a message_id cannot match; both end in the warning below.
    if (chatId && messageId) {
        for (const auto& [trace, envelope] : m_inflight) {
            if (envelope.chatId != chatId || optionalMessageId(envelope) != messageId) continue;
            // Copied because dropInflight() removes the entry that `trace` refers to, and the log
            // line and the removal still need the key. The return right after it matters as well:
            // the loop must not go on over a changed container.
            const QString found = trace;
            wsNotifierLog.w(QStringLiteral("message.error without trace_id — untracked inflight send by (chat_id, message_id) "
                                    "trace=") +
                     found + QStringLiteral(" chat=") + *chatId + QStringLiteral(" message_id=") + *messageId);
            dropInflight(found);
            return;
        }
    }
    wsNotifierLog.w(QStringLiteral("message.error without trace_id and no (chat_id, message_id) match — inflight envelope may "
                            "be replayed until the give-up counter trips (chat=") +
             chatId.value_or(QString()) + QStringLiteral(" message_id=") + messageId.value_or(QString()) +
             QStringLiteral(" inflight=") + QString::number(m_inflight.size()) + QLatin1Char(')'));
}

void WsNotifier::replayInflight() {
    // Walks a separate list of keys, because dropInflight() below changes m_inflight during the
    // loop.
    for (const QString& trace : m_inflight.keys()) {
        const Envelope* envelope = m_inflight.find(trace);
        if (!envelope) continue;
        // A send that was never replayed has no count and starts at 1. With a limit of n,
        // reconnections 1 to n send it again and the next one drops it. The count rises whether or
        // not the client accepts the frame.
        const int attempt = m_replayCounts.value(trace) + 1;
        if (attempt > maxReplays) {
            wsNotifierLog.w(QStringLiteral("giving up on message.send trace=") + trace + QStringLiteral(" chat=") +
                     envelope->chatId.value_or(QString()) + QStringLiteral(" after %1 replays with no ack or error — "
                                                                           "dropping from the replay queue")
                                                                .arg(maxReplays));
            dropInflight(trace);
            continue;
        }
        m_replayCounts.insert(trace, attempt);
        // The pointer leads into m_inflight, so a copy is sent in case sending changes the map. It
        // goes straight to the client: sendUplink() would store it as new and clear its replay
        // count, and the limit would never be reached.
        const Envelope copy = *envelope;
        m_client->send(copy);
    }
}

// ---- inbound ------------------------------------------------------------------------------------

void WsNotifier::resumeInbound() { m_client->resumeInbound(); }

void WsNotifier::onIncoming(Envelope&& envelope) {
    if (m_disposed) return;
    // Each frame prolongs a window that is open but does not reopen one that has closed.
    if (m_replayWindowOpen) restartReplayWindowTimer();
    // Once installHandlers() has run, envelopes pass through the offline sync, which was given
    // dispatchToHandlers() as its way on. Before that they are dispatched directly.
    if (m_offlineSync)
        fireAndForget(m_offlineSync->observeLive(std::move(envelope)), QStringLiteral("ws.route"));
    else
        fireAndForget(dispatchToHandlers(std::move(envelope)), QStringLiteral("ws.route"));
}

QCoro::Task<void> WsNotifier::dispatchToHandlers(Envelope envelope) {
    // The cursor hears of the number on arrival, before any handler runs; record() follows only
    // when recordDeliveries() reports the envelope as handled. This method is no coroutine itself:
    // it hands back the registry's own task.
    if (m_cursor && envelope.seq) m_cursor->observe(*envelope.seq);
    return m_registry.dispatch(std::move(envelope));
}

void WsNotifier::installHandlers() {
    // connect() runs again after disconnects and forced refreshes; the handlers must not be
    // registered twice, nor the offline sync replaced.
    if (m_handlersRegistered) return;
    m_handlersRegistered = true;
    // An event without a handler still counts as delivered, so that its sequence number does not
    // hold back the acknowledgement of later ones.
    m_registry.setUnhandledCallback([this](const QString&, const Envelope& envelope) { recordDelivery(envelope); });
    m_offlineSync = std::make_unique<OfflineSyncNotifier>(
        [this](Envelope envelope) { return dispatchToHandlers(std::move(envelope)); },
        [this](const Envelope& envelope) { return m_client->send(envelope); },
        [this] {
            // Clears the remaining count even when the Ref is unmounted; only the chat list's
            // reload needs the Ref.
            setState(state().copyWith({.offlineRemaining = 0}));
            if (!ref().mounted()) return;
            if (const auto chatList = *ref().read(chatListRealtimeSinkProvider))
                fireAndForget(chatList->load(), QStringLiteral("chatList.load"));
        },
        [this](const Envelope& envelope) { recordDelivery(envelope); }, m_scheduler->clock());
    m_registry.on(QStringLiteral("offline.batch"), [this](Envelope e) { return onOfflineBatch(std::move(e)); });
    m_registry.on(QStringLiteral("offline.done"), [this](Envelope e) { return onOfflineDone(std::move(e)); });
    m_registry.on(QStringLiteral("replay.done"), [this](Envelope e) { return onReplayDone(std::move(e)); });
    m_registry.on(QStringLiteral("sync.mark"), [this](Envelope e) { return onSyncMark(std::move(e)); });
    if (ref().mounted()) {
        if (const auto installer = *ref().read(realtimeHandlerInstallerProvider)) installer->install(*this);
    }
}

QCoro::Task<void> WsNotifier::onOfflineBatch(Envelope envelope) {
    m_offlineCatchUp = true;
    setState(state().copyWith({.offlineRemaining = jsonIntOr(envelope.payload.get(), "remaining", 0)}));
    const AliveToken alive = aliveToken();
    // Remembered to tell, after the wait, whether the connection that brought this batch is still
    // the current one.
    const quint64 generation = m_cursorGeneration;
    // The service sends the next batch on "offline.ack" and deletes on the cursor acknowledgement:
    // the "offline.ack" leaves first, so the deletion does not hold up the next batch. Both wait
    // for the batch's commit. The service may have several batches out at once.
    ++m_batchesInHand;
    // The failure is kept and rethrown at the end, so the counter is lowered and finished work is
    // acknowledged even when the batch throws.
    std::exception_ptr failure;
    try {
        auto batch = m_offlineSync->onBatch(std::move(envelope));
        co_await std::move(batch);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) co_return;
    // A batch of an earlier connection holds nothing back any more.
    if (generation == m_cursorGeneration) {
        // startTrackers() sets the counter to 0, so lowering it for a batch from before a
        // reconnection would make it -1, and the next batch would then count as none in hand. With
        // two batches of the same connection out, the first to finish takes it from 2 to 1.
        --m_batchesInHand;
        m_client->flush();
        // What this batch stored is acknowledged now, even while a later batch is being handled.
        if (m_cursor) {
            if (const auto value = m_cursor->flush()) emitCursorAck(*value);
        }
    }
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> WsNotifier::onOfflineDone(Envelope envelope) {
    m_offlineCatchUp = false;
    m_offlineSync->onDone(envelope);
    if (ref().mounted()) {
        if (const auto chatList = *ref().read(chatListRealtimeSinkProvider)) chatList->onReplayDone();
    }
    co_return;
}

QCoro::Task<void> WsNotifier::onReplayDone(Envelope envelope) {
    closeReplayWindow();
    // Recorded before the flush, so the number this envelope carries can be part of the
    // acknowledgement that follows.
    recordDelivery(envelope);
    flushAcks();
    if (ref().mounted()) {
        if (const auto chatList = *ref().read(chatListRealtimeSinkProvider)) chatList->onReplayDone();
    }
    co_return;
}

QCoro::Task<void> WsNotifier::onSyncMark(Envelope envelope) {
    // Recording is the whole effect: the envelope matters here only for the numbers it carries.
    recordDelivery(envelope);
    co_return;
}

// ---- acknowledgements ---------------------------------------------------------------------------

void WsNotifier::recordDelivery(const Envelope& envelope) { recordDeliveries({&envelope}); }

void WsNotifier::recordDeliveries(const QList<const Envelope*>& envelopes) {
    if (m_disposed || envelopes.isEmpty()) return;
    // Message ids are reported to the offline sync in both acknowledgement modes, before the modes
    // part.
    if (m_offlineSync) {
        for (const Envelope* envelope : envelopes) {
            if (const auto messageId = optionalMessageId(*envelope)) m_offlineSync->markSeen(*messageId);
        }
    }
    if (m_dseq) {
        QList<std::pair<qint64, QString>> numbered;
        numbered.reserve(envelopes.size());
        for (const Envelope* envelope : envelopes) {
            // Envelopes without a dseq are left out, and one that names no epoch is counted under
            // the tracker's own. The numbers go to the tracker in a single call.
            if (envelope->dseq) numbered.push_back({*envelope->dseq, envelope->connectionEpoch.value_or(m_dseq->epoch())});
        }
        m_dseq->recordAll(numbered);
        return;
    }
    if (!m_cursor) return;
    // All numbers are recorded before the single flush, so a list of envelopes leads to at most
    // one cursor acknowledgement.
    for (const Envelope* envelope : envelopes) {
        if (envelope->seq) m_cursor->record(*envelope->seq);
    }
    // While an offline batch is in hand the numbers are recorded but not acknowledged here;
    // onOfflineBatch() flushes the cursor after its own "offline.ack" has left.
    if (m_batchesInHand > 0) return;
    if (const auto value = m_cursor->flush()) emitCursorAck(*value);
}

void WsNotifier::startTrackers() {
    m_dseq.reset();
    m_cursorResendTimer.cancel();
    m_batchesInHand = 0;
    // Makes work begun under the previous connection recognisable as stale: onOfflineBatch() and
    // seedCursor() compare their remembered value with this one.
    ++m_cursorGeneration;
    const auto& mode = m_client->ackMode();
    const auto& epoch = m_client->ackEpoch();
    // The dseq mode needs an epoch to acknowledge against; without one the cursor tracker below is
    // used, whatever the mode says.
    if (mode == QLatin1String("dseq") && epoch && !epoch->isEmpty()) {
        m_cursor.reset();
        m_dseq = std::make_unique<DseqAckTracker>(
            *epoch, [this](qint64 dseq, const QString& ackEpoch) { emitSyncAck(dseq, ackEpoch); }, *m_scheduler);
        return;
    }
    m_cursor = std::make_unique<CursorAckTracker>();
    // In cursor mode the generation moves twice, say from 4 to 6. Only equality is tested, so the
    // size of the step has no meaning.
    const quint64 generation = ++m_cursorGeneration;
    fireAndForget(seedCursor(generation), QStringLiteral("ws.seedCursor"));
    // Repeats the current position in case an earlier acknowledgement did not leave. Nothing is
    // sent while it is 0, and a repeat leaves the stored mark alone, as recordIfHigher() ignores
    // values that are not higher.
    m_cursorResendTimer = m_scheduler->periodic(cursorResendInterval, this, [this] {
        if (m_cursor && m_cursor->contiguous() > 0) emitCursorAck(m_cursor->contiguous());
    });
}

QCoro::Task<void> WsNotifier::seedCursor(quint64 generation) {
    const AliveToken alive = aliveToken();
    auto read = deviceIdForConnect();
    const QString deviceId = co_await std::move(read);
    // A reconnection during the wait has created another tracker with its own seeding task, or a
    // dseq tracker and no cursor at all; this older task must then leave it alone.
    if (!alive || generation != m_cursorGeneration || !m_cursor || !m_highWater) co_return;
    const std::optional<qint64> stored = m_highWater->read(m_userId, deviceId);
    // Without a positive stored mark the tracker keeps its unseeded start.
    if (stored && *stored > 0) m_cursor->seed(*stored);
}

void WsNotifier::emitSyncAck(qint64 dseq, const QString& epoch) {
    Envelope ack;
    ack.event = QStringLiteral("message.sync_ack");
    ack.traceId = QStringLiteral("sync-ack");
    ack.emittedAt = m_scheduler->nowMs();
    Json payload = Json::object();
    payload["dseq"] = dseq;
    payload["epoch"] = epoch;
    ack.payload = JsonValue(std::move(payload));
    m_client->send(ack);
}

void WsNotifier::emitCursorAck(qint64 seq) {
    Envelope ack;
    ack.event = QStringLiteral("message.cursor_ack");
    ack.traceId = QStringLiteral("cursor-ack");
    ack.emittedAt = m_scheduler->nowMs();
    Json payload = Json::object();
    payload["seq"] = seq;
    ack.payload = JsonValue(std::move(payload));
    // The mark claims what the service was told; an acknowledgement that never left is sent again
    // by the periodic re-send instead.
    if (!m_client->send(ack)) return;
    // Until the device id is known the acknowledgement still goes out, but no mark is stored,
    // since the id is part of its key.
    if (m_highWater && m_deviceId) m_highWater->recordIfHigher(m_userId, *m_deviceId, seq);
}

void WsNotifier::flushAcks() {
    // The dseq tracker sends through the callback it was built with, while the cursor only returns
    // a value, if it has one, for this method to send.
    if (m_dseq) {
        m_dseq->flushNow();
    } else if (m_cursor) {
        if (const auto value = m_cursor->flush()) emitCursorAck(*value);
    }
}

// ---- replay window ------------------------------------------------------------------------------

void WsNotifier::openReplayWindow() {
    m_replayWindowOpen = true;
    restartReplayWindowTimer();
}

void WsNotifier::restartReplayWindowTimer() {
    // A catch-up brings thousands of frames: each notes its time, and the one timer that runs
    // waits again for whatever is left of the window when it fires.
    m_replayWindowLastFrameMs = m_scheduler->nowMs();
    if (!m_replayWindowTimer.isActive()) armReplayWindowTimer(replayWindow);
}

void WsNotifier::armReplayWindowTimer(std::chrono::milliseconds delay) {
    m_replayWindowTimer = m_scheduler->singleShot(delay, this, [this] {
        // The quiet time is measured from the last frame, not from when the timer was armed. If
        // the window were 5,000 ms and the last frame came 2,000 ms ago, the window stays open and
        // the timer is armed for the remaining 3,000 ms.
        const qint64 quietMs = m_scheduler->nowMs() - m_replayWindowLastFrameMs;
        const qint64 windowMs = std::chrono::milliseconds(replayWindow).count();
        if (quietMs >= windowMs)
            m_replayWindowOpen = false;
        else
            armReplayWindowTimer(std::chrono::milliseconds(windowMs - quietMs));
    });
}

void WsNotifier::closeReplayWindow() {
    // With the flag down onIncoming() no longer restarts the timer, so the window stays closed
    // until the next connected status.
    m_replayWindowOpen = false;
    m_replayWindowTimer.cancel();
}

}  // namespace ostrel
