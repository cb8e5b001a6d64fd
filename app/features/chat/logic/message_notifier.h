#pragma once

// One open conversation's timeline: seeded from the local database, paged back on demand, and
// kept current by every live event of the chat (messages, acknowledgements, receipts, errors,
// reactions, streamed agent replies, final replies), with the user's own recall notices laid over
// it. The send and recall operations share the bookkeeping declared here.
#include "app/core/models/message.h"
#include "app/core/models/message_reaction.h"
#include "app/core/models/reply_ref.h"
#include "app/features/chat/logic/caption_content.h"
#include "app/framework/async/shared_completion.h"
#include "app/core/services/recall/recall_services.h"
#include "app/core/network/ws/chat_timeline_sink.h"
#include "app/features/chat/logic/message_state.h"
#include "app/features/chat/logic/outbound_orchestrator.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"
#include "app/framework/state/provider.h"
#include "app/framework/time/scheduler.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ChatMessageRepository;
class LiveChatSinkRegistry;
class OutboundDraft;
class OutboundAttachmentItem;
struct PendingSend;
class RecallTraceRegistry;
class TimelineUplink;

/// Moves a chat-list row's last message (chat id, emitted time, preview) after local deletions:
/// ChatListNotifier::setLastMessage of chatListProvider. Does nothing while empty.
using ChatLastMessageSetter = std::function<void(const QString& chatId, qint64 emittedAt, const QString& preview)>;
extern const Provider<ChatLastMessageSetter> chatLastMessageSetterProvider;

/// A reaction that never reached the connection; the optimistic change was undone.
class ReactionNotSentException : public AppException {
public:
    using AppException::AppException;
};

class MessageNotifier final : public Notifier<MessageState>, public ChatTimelineSink {
public:
    /// Yields the link preview a composed send waits for; empty when there is none.
    using LinkPreviewSource = std::function<QCoro::Task<std::optional<LinkPreviewFragment>>()>;
    /// Returns an audio file's duration in milliseconds; absent when it cannot be read.
    using AudioDurationProbe = std::function<QCoro::Task<std::optional<qint64>>(QString url)>;

    MessageNotifier(Ref ref, QString chatId);
    ~MessageNotifier() override;

    const QString& chatId() const { return m_chatId; }

    // ---- reads for other subsystems -----------------------------------------------------------

    std::optional<QString> pendingClientIdForTrace(const QString& traceId) const override;
    std::optional<Message> sealedMessageById(const QString& messageId) const override;
    std::optional<FailedSendReason> failedReasonFor(const QString& clientMsgId) const;
    /// Finishes once the first database load has finished or failed.
    QCoro::Task<void> whenSeeded() const;

    // ---- loading --------------------------------------------------------------------------

    /// What asking for the page before the loaded window came to.
    enum class OlderPage {
        /// Older messages came in; there may be more.
        loaded,
        /// The database has nothing older than what is loaded now (perhaps after loading the last
        /// few): the beginning of the chat's history.
        historyStart,
        /// Nothing was asked or read (no database, disposed, nothing to page back from yet, or
        /// the read failed): whether older messages exist is not known.
        notLoaded,
    };
    QCoro::Task<OlderPage> loadOlder();
    QCoro::Task<void> refreshFromDb() override;

    // ---- live events ----------------------------------------------------------------------

    QCoro::Task<void> onReceive(Envelope envelope) override;
    QCoro::Task<void> onReceiveBatch(QList<Envelope> envelopes) override;
    QCoro::Task<void> onAck(Envelope envelope) override;
    QCoro::Task<void> onAckOfStoredSend(Envelope envelope, QString clientMsgId) override;
    QCoro::Task<void> onDelivered(Envelope envelope) override;
    QCoro::Task<void> onMessageError(Envelope envelope) override;
    QCoro::Task<void> onReaction(Envelope envelope) override;
    QCoro::Task<void> onStreamStart(Envelope envelope) override;
    QCoro::Task<void> onStreamDelta(Envelope envelope) override;
    QCoro::Task<void> onStreamDone(Envelope envelope) override;
    QCoro::Task<void> onStreamFailed(Envelope envelope) override;
    QCoro::Task<void> onReply(Envelope envelope) override;
    /// Removes recalled messages; they are never merged back from the database.
    void dropMessagesLocally(const QSet<QString>& messageIds);

    // ---- user actions ---------------------------------------------------------------------

    /// Tapping the emoji the user already chose takes it back. Throws ReactionNotSentException
    /// (after undoing the optimistic change) when the frame could not be handed to the connection.
    QCoro::Task<void> sendReaction(QString targetMessageId, QString emoji);
    QCoro::Task<void> deleteMessages(QSet<QString> messageIds);
    QCoro::Task<void> clearAll();
    QCoro::Task<void> ensureAudioDuration(Message message);

    // ---- sending (message_notifier_send.cpp) ------------------------------------------------

    /// The send entries never throw: a failure turns the optimistic bubble failed.
    QCoro::Task<void> sendText(QString text, QString toId, QString toType, std::optional<ReplyRef> replyTo = std::nullopt);
    QCoro::Task<void> sendComposed(QList<Fragment> fragments, QList<MentionFragment> mentions, QString toId, QString toType,
                                   LinkPreviewSource linkPreview = {});
    QCoro::Task<void> sendSticker(QString packId, QString stickerId, QString toId, QString toType);
    QCoro::Task<void> sendImage(QByteArray bytes, QString localPath, QString mime, int width, int height,
                                CaptionContent caption, QString toId, QString toType);
    QCoro::Task<void> sendFile(QString fileName, QString localPath, QString mime, qint64 size, CaptionContent caption,
                               QString toId, QString toType);
    QCoro::Task<void> sendVoice(QByteArray bytes, QString mime, int durationSeconds, QString toId, QString toType);
    QCoro::Task<void> sendAttachments(QList<std::shared_ptr<const OutboundAttachmentItem>> items, CaptionContent caption,
                                      QString toId, QString toType);
    QCoro::Task<void> resendFailedMessage(QString clientMsgId, QString toId, QString toType);
    bool canResendFailed(const QString& clientMsgId) const;
    void deleteFailedMessage(const QString& clientMsgId);

    // ---- recall (message_notifier_recall.cpp) -------------------------------------------------

    /// How long a recall waits for the service's answer.
    static constexpr std::chrono::seconds recallAnswerTimeout{6};

    QCoro::Task<RecallOutcome> sendRecall(QString messageId);

    // ---- send bookkeeping ----------------------------------------------------------------------

    /// How long an own send waits for its acknowledgement before its bubble fails.
    static constexpr std::chrono::seconds ackTimeout{45};

    /// Shows the optimistic bubble of a send whose frame carries `traceId` and arms its
    /// acknowledgement timer; `ws` is the connection the frame went to.
    void trackPendingSend(const Message& bubble, const QString& traceId, std::shared_ptr<TimelineUplink> ws);

    void dispose();

private:
    struct RecallAttempt {
        QString messageId;
        SharedCompletion<RecallOutcome> waiter;
        TimerHandle watchdog;
    };

    QCoro::Task<void> seedFromRepo();
    void mergeSeeded(const QList<Message>& rows);
    /// Like mergeSeeded, and a row of an id already shown replaces its content.
    void mergeStored(const QList<Message>& rows);
    void markSeeded();
    QCoro::Task<void> runPendingSendGc();
    QCoro::Task<void> loadRecallNotices();
    void mergeNoticesIntoWindow();

    QCoro::Task<std::optional<QString>> lookupPendingClientMsgId(QString traceId);
    QCoro::Task<void> settleAck(Envelope envelope, std::optional<QString> storedClientMsgId);
    QCoro::Task<void> markPendingSendFailed(QString traceId);
    void refreshEncryptionStatus();
    void markOptimisticFailed(const QString& traceId, const QString& clientMsgId);
    static bool isMessageResendable(const Message& message);
    void completeRecall(const QString& traceId, RecallOutcome outcome);
    void disarmRecall(const QString& traceId);
    /// Taken before a recall goes out, since a successful recall purges the message.
    struct RecalledSnapshot {
        QString messageId;
        qint64 emittedAt = 0;
        std::optional<QString> text;
    };
    RecalledSnapshot snapshotForRecall(const QString& messageId) const;
    QCoro::Task<void> recordRecallNotice(RecalledSnapshot snapshot);
    QCoro::Task<bool> hasRecallTombstone(QString messageId);

    /// Whether every other member of a group has confirmed; fetches the details when not cached.
    QCoro::Task<bool> groupReceiptComplete(QString messageId, QString senderId, bool groupChat);
    /// Turns the item delivered unless it already is.
    void markDelivered(const QString& messageId);

    void applySlot(const MessageReaction& reaction);
    void recomputeReactions(const QString& messageId);
    void persistReaction(const MessageReaction& reaction);

    QCoro::Task<Message> mapAndStamp(Envelope envelope) const;
    /// False for a frame that reuses the id of someone else's message (another sender or chat):
    /// it must not take over that bubble. `earlierArrival`: the copy of that id an arrival earlier
    /// in the same batch brought, which stands before the timeline's own.
    bool mayTakeBubble(const Message& message, const Message* earlierArrival) const;
    void appendStreaming(const Message& message);
    bool isSealedInTimeline(const QString& id) const;
    void replaceByIdentity(const Message& old, const Message& replacement, const std::optional<QString>& trackId,
                           const std::optional<QString>& untrackId);
    /// Applies a delta to the tracked bubble, then any buffered deltas that now follow on.
    void applyDelta(const QString& id, qint64 sequence, const QList<Fragment>& delta);
    void flushBufferedDeltas(const QString& id);
    void applyAudioDuration(const QString& messageId, qint64 durationMs);
    void updateChatListLastMessage(const QString& preview, qint64 emittedAt);

    bool mounted() const { return aliveToken().alive(); }
    QString myUserId() const;
    std::shared_ptr<ChatMessageRepository> messageRepository() const;
    std::shared_ptr<TimelineUplink> uplink() const;
    Scheduler& scheduler() const;
    void publish(MessageState::Changes changes);

    // send pipeline (message_notifier_send.cpp)
    OutboundCommon newSendCommon(const QString& toId, const QString& toType) const;
    std::optional<ReplyRef> takeReplyDraft();
    /// `replacesClientMsgId`: the failed send this one resends, whose stored row goes with it.
    /// `after`: a send already under way whose frame must reach the connection before this one's.
    QCoro::Task<void> sendOutbound(std::shared_ptr<const OutboundDraft> outbound,
                                   std::optional<QString> replacesClientMsgId = std::nullopt,
                                   std::optional<QCoro::Task<void>> after = std::nullopt);
    using MediaDraft = std::function<std::shared_ptr<const OutboundDraft>(OutboundCommon common, CaptionContent caption)>;
    /// A media send built by `draft` with its caption; in a chat whose texts are encrypted the
    /// caption goes first as a text of its own instead, since media frames travel in plaintext.
    QCoro::Task<void> sendMedia(CaptionContent caption, QString toId, QString toType, MediaDraft draft);
    OutboundOrchestrator makeOrchestrator() const;
    void armAckTimeout(const QString& clientMsgId, const QString& traceId,
                       std::chrono::milliseconds after = ackTimeout);
    /// Hands a built send to the connection and arms its acknowledgement timer; throws when the
    /// frame could not be handed over.
    void sendToUplink(const Message& message, const Envelope& envelope, const QString& clientMsgId,
                      const QString& traceId);
    void applyAttachmentUploaded(const QString& clientMsgId, int index, const MediaFragment& fragment);
    void clearUploadProgress(const OutboundDraft& outbound);
    void moveChatListRow(qint64 emittedAt, const QList<Fragment>& fragments, std::optional<QString> chatType);
    /// Stores the outgoing message as pending before its frame may leave; a database failure is
    /// logged and the send goes on without it.
    QCoro::Task<void> storeOutgoing(QString traceId, Message message, QString toId, QString toType,
                                    std::optional<QString> replacesClientMsgId);
    /// Shows the chat's stored sends that have no bubble and whose message is not stored yet:
    /// failed ones failed, pending ones sending with the rest of their acknowledgement time.
    void mergePendingSends(const QList<PendingSend>& sends, const QList<Message>& storedPage);
    /// Keeps what a resend of a stored send with unfinished uploads needs, when its files are
    /// still there.
    void rememberStoredOutbound(const PendingSend& send);
    void seedOpenCache(std::shared_ptr<const OutboundDraft> outbound, const Message& message);
    QCoro::Task<void> resendUploaded(Message failed, QString toId, QString toType);

    QString m_chatId;
    SharedCompletion<void> m_seedDone;
    std::shared_ptr<LiveChatSinkRegistry> m_liveSinks;
    QHash<QString, TimerHandle> m_ackTimers;
    QHash<QString, std::shared_ptr<RecallAttempt>> m_recallAttempts;
    QSet<QString> m_recallsInFlight;
    std::shared_ptr<RecallTraceRegistry> m_recallTraces;
    /// Remembered by the send pipeline; used when disposing.
    std::shared_ptr<TimelineUplink> m_ws;
    QHash<QString, std::shared_ptr<const OutboundDraft>> m_outboundByClientId;
    QHash<QString, FailedSendReason> m_failedReasons;
    QHash<QString, QHash<QString, MessageReaction>> m_reactionSlots;
    QSet<QString> m_droppedIds;
    QList<Message> m_recallNoticeRows;
    QHash<QString, QSet<QString>> m_deliveredBy;
    /// Receipts that arrived while their own send still waited for its acknowledgement.
    QSet<QString> m_deliveredBeforeAck;
    /// Deltas that arrived ahead of a missing one, per stream, by sequence.
    QHash<QString, QMap<qint64, QList<Fragment>>> m_bufferedDeltas;
    bool m_disposed = false;

    static QSet<QString> s_audioDurationProbing;
};

/// One timeline per chat id, kept until its container goes or the member is invalidated.
extern const NotifierProviderFamily<MessageNotifier, QString> messageProvider;

/// How a voice message without a duration learns it: the platform's probe by default; finds
/// nothing without a platform service.
extern const Provider<MessageNotifier::AudioDurationProbe> audioDurationProbeProvider;

}  // namespace ostrel
