#pragma once

#include "app/core/models/message.h"
#include "app/core/network/ws/envelope.h"
#include "app/core/network/ws/fragment/fragment.h"
#include "app/core/network/ws/realtime_handler_installer.h"
#include "app/framework/async/alive.h"
#include "app/framework/async/pass_budget.h"
#include "app/framework/state/ref.h"

#include <QHash>
#include <QList>
#include <QString>
#include <coroutine>
#include <deque>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

namespace ostrel {

class ChatMessageRepository;
class WsNotifier;
struct Message;
struct SealedFrame;

/// The chat events with their wire names.
enum class ChatWireEvent {
    send,
    ack,
    error,
    delivered,
    reply,
    streamStart,
    streamDelta,
    streamDone,
    streamFailed,
    typingUpdate,
    reaction,
    historyTruncated,
    read,
};

QString wireName(ChatWireEvent event);
inline constexpr ChatWireEvent allChatWireEvents[] = {
    ChatWireEvent::send,         ChatWireEvent::ack,          ChatWireEvent::error,      ChatWireEvent::delivered,
    ChatWireEvent::reply,        ChatWireEvent::streamStart,  ChatWireEvent::streamDelta, ChatWireEvent::streamDone,
    ChatWireEvent::streamFailed, ChatWireEvent::typingUpdate, ChatWireEvent::reaction,   ChatWireEvent::historyTruncated,
    ChatWireEvent::read,
};

/// What "message.send" and "message.reply" frames from other users may carry as metadata: the
/// service's own system records. Everything else claimed by another sender is dropped, and a
/// decrypted payload keeps none (the service cannot have stamped inside the ciphertext).
Envelope withTrustedMetadata(Envelope envelope, const QString& myUserId);

/// The handlers of every inbound event of the user's connection beyond the transport's own. One
/// per WsNotifier; collaborators are read from the container at the moment they are needed.
class InboundDispatcher : public std::enable_shared_from_this<InboundDispatcher> {
public:
    /// The most messages stored in one transaction and shown in one change of the views: a batch
    /// finishes in one short turn of the event loop.
    static constexpr qsizetype maxBatch = 256;

    InboundDispatcher(Ref ref, WsNotifier& ws);

    void install();

    QCoro::Task<void> dispatchChatEvent(ChatWireEvent event, Envelope envelope);

private:
    using Self = std::shared_ptr<InboundDispatcher>;

    /// The chat event's handler, without a coroutine frame of its own for the events that have one.
    static QCoro::Task<void> routeChatEvent(Self self, ChatWireEvent event, Envelope envelope);
    /// An event of a chat marked deleted: a new message restores the chat, anything else is only
    /// recorded.
    static QCoro::Task<void> routeToDeletedChat(Self self, ChatWireEvent event, Envelope envelope);
    /// The events served by the chat's open timeline alone.
    static QCoro::Task<void> routeToTimeline(Self self, ChatWireEvent event, Envelope envelope);
    static QCoro::Task<void> onSend(Self self, Envelope envelope);
    static QCoro::Task<void> onAck(Self self, Envelope envelope);
    static QCoro::Task<void> onError(Self self, Envelope envelope);
    static QCoro::Task<void> onReply(Self self, Envelope envelope);
    static QCoro::Task<void> onStreamDone(Self self, Envelope envelope);
    static QCoro::Task<void> onRead(Self self, Envelope envelope);
    static QCoro::Task<void> onHistoryTruncated(Self self, Envelope envelope);
    static QCoro::Task<void> onPresence(Self self, Envelope envelope);
    static QCoro::Task<void> onMetadataInvalidated(Self self, Envelope envelope);
    static QCoro::Task<void> onHistoryTransit(Self self, Envelope envelope);
    /// Hands one of the user's own history-sync records to its role; throws FormatException for
    /// a record that cannot be read.
    static QCoro::Task<void> routeHistoryTransit(Self self, QString kind, JsonValue payload,
                                                 std::optional<QString> originDeviceId);
    static QCoro::Task<void> onPermissionRequest(Self self, Envelope envelope);
    static QCoro::Task<void> onPermissionResolved(Self self, Envelope envelope);
    static QCoro::Task<void> onNotifySignal(Self self, Envelope envelope);
    static QCoro::Task<void> onRecall(Self self, Envelope envelope);

    /// False when the frame's message is known not to be recalled without waiting; dropIfRecalled
    /// needs to look otherwise.
    bool mayBeRecalled(const Envelope& envelope) const;
    /// Records and drops a message the user's side recalled already; true when it was dropped.
    static QCoro::Task<bool> dropIfRecalled(Self self, Envelope envelope,
                                            std::shared_ptr<const SealedFrame> sealed = nullptr);
    /// Whether the frame is a message in a direct chat from someone the user blocked.
    bool fromBlockedPeer(const Envelope& envelope) const;
    /// Records a message that is neither stored, shown nor receipted. A sealed frame still goes
    /// through a batch for its session, and is recorded once that committed.
    static QCoro::Task<void> passOver(Self self, Envelope envelope, std::shared_ptr<const SealedFrame> sealed = nullptr);
    /// queueDeliveryReceipt, then sendReceiptsLater.
    void sendDeliveryReceipt(const Envelope& envelope, bool storedBefore);
    /// Adds the message's receipt, if one is due, to those waiting to leave. `storedBefore`: the
    /// message was in the database before this frame stored it (a receipt went out for it then).
    void queueDeliveryReceipt(const Envelope& envelope, bool storedBefore);
    /// The waiting receipts leave on the next turn, after whatever this turn sends.
    void sendReceiptsLater();
    /// The chat an uplink frame's trace belongs to, as the recall trace registry or else the
    /// pending-send store knows it.
    struct TraceChat {
        std::optional<QString> chatId;
        /// The dispatcher went away while the store was asked.
        bool dispatcherGone = false;
    };
    static QCoro::Task<TraceChat> chatOfTrace(Self self, QString traceId, bool logFailure);
    /// A received message of "message.send" or "message.reply" on its way to the database and
    /// the views, together with the others that arrive meanwhile.
    struct Arrival {
        Envelope envelope;
        Message message;
        /// False for the user's own send from this device in v1 mode: only recorded.
        bool persist = true;
        /// "message.send" goes to its chat's open timeline with its batch; a reply reached it before.
        bool toTimeline = true;
        QString senderId;
        std::optional<QString> chatType;
        bool isReplay = false;
        /// Filled by the batch: a row with this id was stored before it.
        bool storedBefore = false;
        /// Decrypted by the batch, in its transaction; `envelope` and `message` are then replaced
        /// by what it read.
        std::shared_ptr<const SealedFrame> sealed;
        bool direct = false;
        /// False for a frame that only passes through for its session: nothing is shown.
        bool shown = true;
        /// A delivery receipt goes out for it once its batch is finished.
        bool receipt = false;
        /// Its chat list line, when the batch read it already (a sealed batch does, on the
        /// database worker).
        std::optional<QString> preview;
    };
    struct ArrivalBatch {
        QList<Arrival> arrivals;
        bool finished = false;
        /// The handlers of its arrivals, resumed together (in their order) once it is finished.
        std::vector<std::coroutine_handle<>> waiting;
    };
    /// Stores the message with the others that arrive meanwhile (one transaction), then records
    /// the frames, sends their receipts, tells each open timeline and the chat list once for the
    /// whole batch; in "dseq" mode a frame that cannot be stored is quarantined and recorded
    /// instead. Yields the message as the batch finished it (decrypted, for a sealed frame), and
    /// whether a row with its id was stored before; the frame's handler goes on once its batch is
    /// finished.
    struct Stored {
        Message message;
        bool storedBefore = false;
    };
    static QCoro::Task<Stored> storeInBatch(Self self, Arrival arrival);
    /// Marks the batch finished and resumes its handlers on the next turn.
    static void releaseBatch(const std::shared_ptr<ArrivalBatch>& batch);
    static QCoro::Task<void> runBatches(Self self);
    /// What storing a batch did with each arrival: the reason it stays out of the database, or
    /// nothing when it was stored (or had nothing to store).
    using BatchErrors = QList<std::optional<QString>>;
    static QCoro::Task<BatchErrors> storeAnyBatch(Self self, QList<Arrival>& arrivals);
    /// After the batch's commit: records (acknowledges) the frames, sets aside those that could not
    /// be stored, queues their receipts and shows the batch. The timelines take the envelopes over.
    static QCoro::Task<void> finishBatch(Self self, QList<Arrival>& arrivals, BatchErrors errors);
    static QCoro::Task<BatchErrors> storeBatch(Self self, QList<Arrival>& arrivals);
    /// The message store; while the user's database is still opening, the store once it is open
    /// (null when it failed to open, or there is none).
    static QCoro::Task<std::shared_ptr<ChatMessageRepository>> messageStore(Self self);
    /// storeBatch for a batch with sealed frames: they are decrypted in the transaction that stores
    /// the messages, each session written once.
    static QCoro::Task<BatchErrors> storeSealedBatch(Self self, QList<Arrival>& arrivals);
    /// Tells the open timelines and the chat list, a slice per pass (`share`).
    static QCoro::Task<void> showBatch(Self self, QList<Arrival>& arrivals, PassBudget::Share& share);
    static QCoro::Task<bool> persist(Self self, Message message);
    static QCoro::Task<bool> quarantine(Self self, Envelope envelope, QString error);
    static QCoro::Task<void> updateChatList(Self self, QString chatId, qint64 emittedAt, QString preview,
                                            QString senderId, std::optional<QString> chatType,
                                            QList<MentionFragment> mentions);
    /// Marks the open chat read first when the app is in front, as every chat-list update does.
    static QCoro::Task<void> markOpenChatRead(Self self, QString chatId);
    static QCoro::Task<void> applyAskMarkers(Self self, QString senderId, qint64 emittedAt, Message message);
    static QCoro::Task<void> markDeletedWhenGone(Self self, QString chatId);
    static QCoro::Task<void> refreshSyncedChats(Self self);
    QCoro::Task<QString> myDeviceId();

    bool alive() const { return m_alive.alive(); }
    bool replaying() const;
    void record(const Envelope& envelope);

    Ref m_ref;
    WsNotifier* m_ws;
    AliveToken m_alive;
    std::optional<QString> m_myDeviceId;
    /// Who raised each open ask, so only the asker or the user can close it.
    QHash<QString, QString> m_askers;
    /// Batches waiting to be stored, oldest first; the last one takes new arrivals until full.
    std::deque<std::shared_ptr<ArrivalBatch>> m_batches;
    bool m_batchesRunning = false;
    /// Receipts (their frames' text) waiting for the end of this turn.
    QList<QByteArray> m_receipts;
    bool m_receiptsPosted = false;
};

/// Installs InboundDispatcher's handlers; the application entry puts it in
/// realtimeHandlerInstallerProvider.
class InboundHandlerInstaller final : public RealtimeHandlerInstaller {
public:
    explicit InboundHandlerInstaller(Ref ref) : m_ref(std::move(ref)) {}
    void install(WsNotifier& notifier) override;

private:
    Ref m_ref;
};

}  // namespace ostrel
