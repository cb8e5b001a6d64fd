#pragma once

#include "app/core/crypto/decrypt_pipeline.h"
#include "app/core/models/message.h"
#include "app/core/network/ws/envelope.h"
#include "app/core/network/ws/handler_registry.h"
#include "app/core/network/ws/insertion_ordered_map.h"
#include "app/core/network/ws/ws_conn_state.h"
#include "app/framework/state/notifier.h"
#include "app/framework/time/scheduler.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class CursorAckTracker;
class DecryptPipeline;
class DseqAckTracker;
class E2EEPolicy;
class HistorySyncControllerRole;
class HistorySyncPusherRole;
class HistorySyncReceiverRole;
class OfflineSyncNotifier;
class SessionManager;
class V1AckHighWaterStore;
class WindowService;
class WsAccountHooks;
class WsV2Client;

/// What became of an uplink frame.
enum class UplinkOutcome {
    sent,
    /// Not sent now, but kept: a tracked "message.send" goes out again after the next reconnect.
    queued,
    /// Not sent and not kept: the caller must undo what it showed.
    failed,
};

/// Owns the signed-in user's realtime connection: mirrors its status for the user interface,
/// keeps the user's unanswered "message.send" frames and sends them again after a reconnect,
/// reacts to a refused token, and routes every inbound envelope to the handlers and the
/// acknowledgement trackers. Built per signed-in user by wsProvider; reads its collaborators from
/// the providers of its container.
class WsNotifier final : public Notifier<WsConnState> {
public:
    static constexpr int inflightCapacity = 256;
    static constexpr int trackedOutboundCapacity = 256;
    static constexpr int maxReplays = 3;
    static constexpr std::chrono::seconds replayWindow{5};
    static constexpr std::chrono::seconds cursorResendInterval{30};

    explicit WsNotifier(Ref ref);
    ~WsNotifier() override;

    /// Reconciles and prewarms the encryption policy (their failures propagate), installs the
    /// handlers once, then runs one connection attempt.
    QCoro::Task<void> connect();
    /// Flushes pending acknowledgements and closes the connection on purpose.
    void disconnect();
    /// Ends everything; the notifier is not used again.
    void dispose();

    bool isConnected() const;
    void flushAcksOnResume();
    void updateHistorySync(std::shared_ptr<HistorySyncPusherRole> pusher, std::shared_ptr<HistorySyncReceiverRole> receiver,
                           std::shared_ptr<HistorySyncControllerRole> controller);

    /// Sends a frame of the user. A "message.send" with a trace id is kept until the service
    /// answers it (or three replays went unanswered); every other frame is sent once or not at all.
    UplinkOutcome sendUplink(const Envelope& envelope);
    /// Sends encoded frames that need no tracking (receipts) in their order, handed to the network
    /// together.
    void sendUntracked(const QList<QByteArray>& frames);
    /// Remembers the optimistic message of a send under its client message id.
    void trackOutbound(const Message& message);
    /// Hands the tracked message of a client message id over, forgetting it.
    std::optional<Message> takeTrackedOutbound(const QString& clientMsgId);

    // ---- for the inbound handlers -------------------------------------------------------------

    HandlerRegistry& registry() { return m_registry; }
    /// Frames of `event` reach their handler undecrypted; it reads them with prepareForStore and
    /// decrypts them in the transaction that stores them.
    void decryptOnStore(const QString& event) { m_decryptedOnStore.insert(event); }
    /// While `full` answers true, later frames wait before their handlers (WsV2Client's
    /// inboundFull); the handlers call resumeInbound once they have room.
    void holdInboundWhile(std::function<bool()> full) { m_inboundFull = std::move(full); }
    void resumeInbound();
    /// Whether prepareForStore would change the frame: false for a frame that passes the decrypt
    /// pipeline as it is (no ciphertext), which then needs no preparing.
    bool needsPreparing(const Envelope& envelope) const;
    /// A frame of such an event, read as far as it can be before its session is.
    QCoro::Task<PreparedFrame> prepareForStore(Envelope envelope);
    /// A frame was finished (stored, set aside, or dropped on purpose): its number counts toward
    /// the acknowledgement and its message id is not handled again from an offline batch.
    void recordDelivery(const Envelope& envelope);
    /// recordDelivery for frames finished together: one acknowledgement covers them all.
    void recordDeliveries(const QList<const Envelope*>& envelopes);
    /// The service answered the send of `traceId`.
    void dropInflight(const QString& traceId);
    /// A "message.error" without trace id: the first inflight send of the chat with that message
    /// id is forgotten.
    void untrackInflight(const std::optional<QString>& chatId, const std::optional<QString>& messageId);
    bool isReplayWindowOpen() const { return m_replayWindowOpen; }
    bool isOfflineCatchUp() const { return m_offlineCatchUp; }
    /// Whether acknowledgements use per-device numbers on this connection.
    bool hasDseqTracker() const { return m_dseq != nullptr; }
    const QString& userId() const { return m_userId; }
    // Shared, so a role replaced by updateHistorySync lives on until a running push or store ends.
    std::shared_ptr<HistorySyncPusherRole> historySyncPusher() const { return m_historyPusher; }
    std::shared_ptr<HistorySyncReceiverRole> historySyncReceiver() const { return m_historyReceiver; }
    std::shared_ptr<HistorySyncControllerRole> historySyncController() const { return m_historyController; }

    /// For tests: the connection and the uplinks still waiting for an answer.
    WsV2Client& client() { return *m_client; }
    QList<QString> inflightTraces() const { return m_inflight.keys(); }

private:
    void onStatus(WsConnStatus status);
    void onIncoming(Envelope&& envelope);
    QCoro::Task<void> dispatchToHandlers(Envelope envelope);
    void installHandlers();
    QCoro::Task<void> onOfflineBatch(Envelope envelope);
    QCoro::Task<void> onOfflineDone(Envelope envelope);
    QCoro::Task<void> onReplayDone(Envelope envelope);
    QCoro::Task<void> onSyncMark(Envelope envelope);

    void startTrackers();
    QCoro::Task<void> seedCursor(quint64 generation);
    void emitSyncAck(qint64 dseq, const QString& epoch);
    void emitCursorAck(qint64 seq);
    void flushAcks();
    void openReplayWindow();
    void restartReplayWindowTimer();
    void armReplayWindowTimer(std::chrono::milliseconds delay);
    void closeReplayWindow();
    void replayInflight();
    QCoro::Task<void> handleAuthFailed();
    void setNetworkActivity(bool active);
    void reloadAfterReconnect();

    QCoro::Task<std::optional<QString>> tokenForConnect();
    QCoro::Task<QString> deviceIdForConnect();
    /// The user's encryption sessions for a frame being decrypted; waits while the user's database
    /// is still opening, so a message that arrives first is not turned into a placeholder.
    QCoro::Task<std::shared_ptr<SessionManager>> sessionsForDecrypt();
    std::shared_ptr<WsAccountHooks> account() const;

    std::shared_ptr<Scheduler> m_scheduler;
    QString m_userId;
    std::shared_ptr<E2EEPolicy> m_policy;
    std::shared_ptr<V1AckHighWaterStore> m_highWater;
    std::shared_ptr<WindowService> m_windowService;
    std::unique_ptr<WsV2Client> m_client;
    HandlerRegistry m_registry;
    std::shared_ptr<DecryptPipeline> m_decryptPipeline;
    QSet<QString> m_decryptedOnStore;
    std::function<bool()> m_inboundFull;
    std::unique_ptr<OfflineSyncNotifier> m_offlineSync;
    bool m_handlersRegistered = false;
    bool m_disposed = false;

    InsertionOrderedMap<QString, Envelope> m_inflight;
    QHash<QString, int> m_replayCounts;
    InsertionOrderedMap<QString, Message> m_trackedOutbound;

    bool m_wasDropped = false;
    bool m_authRefreshAttempted = false;
    bool m_replayWindowOpen = false;
    ScopedTimer m_replayWindowTimer;
    /// When the last frame arrived while the window was open.
    qint64 m_replayWindowLastFrameMs = 0;
    bool m_offlineCatchUp = false;
    /// Offline batches being handled: the cursor acknowledgement of their frames waits for the end
    /// of a batch (after its "offline.ack"), not one per stored frame.
    int m_batchesInHand = 0;

    std::unique_ptr<DseqAckTracker> m_dseq;
    std::unique_ptr<CursorAckTracker> m_cursor;
    quint64 m_cursorGeneration = 0;
    ScopedTimer m_cursorResendTimer;
    std::optional<QString> m_deviceId;

    std::shared_ptr<HistorySyncPusherRole> m_historyPusher;
    std::shared_ptr<HistorySyncReceiverRole> m_historyReceiver;
    std::shared_ptr<HistorySyncControllerRole> m_historyController;
};

}  // namespace ostrel
