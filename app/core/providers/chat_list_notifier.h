#pragma once

// The signed-in user's conversations: the cached list at start, the service's pages, the unread
// counts, mentions, times and previews of the local message database, live updates from the
// connection and the timeline, read marks sent to the user's other devices, and the pinned,
// hidden, muted, deleted and purged sets kept on the device and (the first three) on the service.
#include "app/core/models/user.h"
#include "app/core/providers/chat_list_inbound_sink.h"
#include "app/core/providers/chat_list_uplink.h"
#include "app/core/providers/chat_list_state.h"
#include "app/framework/state/notifier.h"
#include "app/framework/time/scheduler.h"

#include <QHash>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class ChatCursorRepository;
class ChatListCacheRepository;
class ChatLocalPrefs;
class ChatRepository;
class ConvPrefsSyncRepository;

class ChatListNotifier final : public Notifier<ChatListState>, public ChatListInboundSink {
public:
    static constexpr int pageSize = 30;
    static constexpr int deletedChatsCap = 1000;
    static constexpr std::chrono::milliseconds readWindow{2000};
    /// Cached rows a start shows before the rest of the cache is read.
    static constexpr int firstScreenRows = 40;
    /// How long the last-message changes of incoming messages gather before they are written to
    /// the cache together, so no cache write sits in front of the reads a message waits for.
    static constexpr std::chrono::milliseconds cacheWriteDelay{250};

    struct Deps {
        /// Empty while signed out.
        QString userId;
        std::shared_ptr<ChatRepository> chats;
        /// The next five may be null (no database, no service copy of a set).
        std::shared_ptr<ChatCursorRepository> cursors;
        std::shared_ptr<ChatListCacheRepository> cache;
        std::shared_ptr<ConvPrefsSyncRepository> pinnedSync;
        std::shared_ptr<ConvPrefsSyncRepository> hiddenSync;
        std::shared_ptr<ConvPrefsSyncRepository> mutedSync;
        std::shared_ptr<ChatLocalPrefs> localPrefs;
        /// Null while there is no connection.
        std::shared_ptr<ChatListUplink> uplink;
        std::shared_ptr<Scheduler> scheduler;
        /// Forgets a user's cached profile so the next display fetches it again.
        std::function<void(const QString& userId)> expireProfile;
        std::function<std::optional<SessionPeer>(const QString& userId)> peekUser;
        /// Deletes the chat's stored messages; absent without a database.
        std::function<QCoro::Task<void>(QString chatId)> deleteChatMessages;
        /// Drops the chat's open agent asks.
        std::function<void(const QString& chatId)> clearPendingAsks;
    };

    /// Starts hydrating the sets from the device (then merging them with the service) and the
    /// rows from the cache. Loading the first page is the provider's call.
    ChatListNotifier(Ref ref, Deps deps);
    ~ChatListNotifier() override;

    const QString& userId() const { return m_deps.userId; }

    // ---- the list --------------------------------------------------------------------------

    QCoro::Task<void> load() override;
    QCoro::Task<void> loadMore();
    QCoro::Task<void> refreshChatMetadata(QString chatId) override;
    QCoro::Task<void> markChatDeleted(QString chatId) override;
    void removeChat(const QString& chatId);
    QCoro::Task<void> onIncomingMessage(QString chatId, qint64 emittedAtMs, QString preview, QString senderId,
                                        QList<MentionFragment> mentions = {},
                                        std::optional<QString> chatType = std::nullopt,
                                        bool isReplay = false) override;
    /// One change of the list (and one cache write per chat) for a whole batch of messages.
    QCoro::Task<void> onIncomingMessages(QList<IncomingChatMessage> messages) override;
    void setLastMessage(const QString& chatId, qint64 emittedAtMs, const QString& preview);
    QCoro::Task<void> recomputeAfterRecall(QString chatId) override;
    QCoro::Task<void> recomputePreviews();
    QCoro::Task<void> reconcileGroupMembership(QString chatId) override;
    void onReplayDone() override;
    QCoro::Task<void> replayDone();

    // ---- reading --------------------------------------------------------------------------

    QCoro::Task<void> markChatRead(QString chatId) override;
    QCoro::Task<void> applyRemoteRead(QString chatId, qint64 readAtMs) override;
    QCoro::Task<void> resyncReadsOnReconnect() override;
    QCoro::Task<void> markAllRead();

    // ---- placeholders and direct chats ------------------------------------------------------

    void ensureChatPresent(const QString& chatId, bool isAgent = false, const QString& name = {},
                           const std::optional<QString>& peerId = std::nullopt);
    std::optional<QString> findChatIdByPeer(const QString& peerUserId) const;
    /// Gives the direct chats with `userId` the name and picture just learned of that user, so
    /// what the list is searched by and titled with is the name its rows show.
    void followPeer(const QString& userId, const SessionPeer& peer);

    // ---- the sets -------------------------------------------------------------------------

    QCoro::Task<void> togglePin(QString chatId);
    QCoro::Task<void> toggleMute(QString chatId);
    QCoro::Task<void> hideChat(QString chatId);
    QCoro::Task<void> unhideChat(QString chatId);
    QCoro::Task<bool> purgeChat(QString chatId);
    QCoro::Task<int> purgeDeletedChats();
    QCoro::Task<void> undeleteChat(QString chatId);

    // ---- the inbound handlers' reads ---------------------------------------------------------

    bool isChatDeleted(const QString& chatId) const override { return state().deletedChatIds.contains(chatId); }
    bool isChatMuted(const QString& chatId) const override { return state().mutedIds.contains(chatId); }
    std::optional<Chat> chatRow(const QString& chatId) const override { return state().row(chatId); }
    QCoro::Task<void> restoreDeletedChat(QString chatId) override { return undeleteChat(std::move(chatId)); }

    /// For tests: the read times still waiting for the trailing send of their window.
    QHash<QString, qint64> pendingReads() const { return m_pendingReadAt; }
    /// Whether the start-up hydrations (the stored sets with their service merges, and the
    /// cached rows) are still running.
    bool hydrating() const { return m_hydrationsRunning > 0; }

private:
    enum class SyncedSet { pinned, hidden, muted };

    QCoro::Task<void> hydrateLocalPrefs();
    QCoro::Task<void> hydrateFromCache();
    QCoro::Task<void> mergeWithService(SyncedSet which, OrderedIdSet local);
    QCoro::Task<QList<Chat>> seedPage(QList<Chat> rows);
    QCoro::Task<void> backfillPeerless();
    QCoro::Task<int> purge(QStringList ids);
    /// The unread count of a chat that just received messages, `mineOnly` when the user sent
    /// every one of them.
    QCoro::Task<qint64> unreadAfterArrival(QString chatId, bool replay, bool mineOnly, qint64 current);

    /// Changes the rows in place (the state is the notifier's alone) and publishes them.
    void editItems(const std::function<void(ChatRows&)>& edit);
    /// Replaces these rows (by id) and moves each to its place in the list; `hint` is where a
    /// single changed row was last seen.
    void publishChangedRows(const QList<Chat>& changed, qsizetype hint = -1);
    /// Writes a row's last message and unread count to the cache with the others that arrive
    /// within cacheWriteDelay.
    void cacheIncomingLater(const Chat& row);
    /// Hands the gathered last-message changes to the database now. Every other cache write comes
    /// after this, so the cache sees the changes in the order the list made them.
    void flushIncomingCache();
    void replaceRow(const Chat& row);
    /// Records that the list changed a chat's last message, unread count or mention mark as it
    /// happened, so that a load whose database reads began before keeps the change.
    void noteLiveChange(const QString& chatId);
    void pushDelta(SyncedSet which, const QString& chatId, bool added);
    std::shared_ptr<ConvPrefsSyncRepository> syncFor(SyncedSet which) const;
    void persistDeleted();
    void persistPurged(const QString& failure);
    void cacheUpsert(const Chat& row, const QString& failure);
    void cacheMarkRead(const QString& chatId, const QString& failure);
    void clearAsks(const QString& chatId);

    void noteRead(const QString& chatId, qint64 readAtMs);
    void onReadWindowEnd(const QString& chatId);
    bool sendRead(const QString& chatId, qint64 readAtMs);

    Deps m_deps;
    QSet<QString> m_backfillAttempted;
    QSet<QString> m_replayTouched;
    std::optional<QHash<QString, qint64>> m_replayUnreadSnapshot;
    QHash<QString, TimerHandle> m_readTimers;
    QHash<QString, qint64> m_pendingReadAt;
    QHash<QString, qint64> m_lastSentReadAt;
    int m_hydrationsRunning = 0;
    /// The chats the cache holds: handed over at start, or written by a load since.
    QSet<QString> m_cachedIds;
    /// The ids of the cached rows handed over at start, until a load adds them to m_cachedIds.
    QStringList m_cachedAtStart;
    /// The cached rows after the first screen are still being read.
    bool m_cacheRestLoading = false;
    /// Rows removed while the rest of the cache was being read: they stay out of the list.
    QSet<QString> m_removedWhileHydrating;
    /// The live changes of those fields, numbered, and the number of each chat's latest one.
    quint64 m_liveChanges = 0;
    QHash<QString, quint64> m_lastLiveChange;
    QHash<QString, Chat> m_cacheIncoming;
    QStringList m_cacheIncomingOrder;
    TimerHandle m_cacheFlushTimer;
};

}  // namespace ostrel
