#include "app/core/providers/chat_list_providers.h"

#include "app/core/db/message_repository.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/locale_notifier.h"
#include "app/core/providers/message_repository_providers.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/realtime_sink_providers.h"
#include "app/core/providers/repository_providers.h"
#include "app/core/providers/user_block_prefs_notifier.h"
#include "app/core/providers/user_cache.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/core/providers/ws_provider.h"
#include "app/core/services/prefs/shared_preferences_id_set_prefs.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/core/network/ws/agent_ask_inbox_sink.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/provider_exceptions.h"
#include "app/framework/time/time_providers.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace ostrel {

namespace {

class WsChatListUplink final : public ChatListUplink {
public:
    explicit WsChatListUplink(Ref ref) : m_ref(std::move(ref)) {}

    bool isConnected() const override {
        WsNotifier* ws = connection();
        return ws && ws->isConnected();
    }
    UplinkOutcome send(const Envelope& envelope) override {
        WsNotifier* ws = connection();
        return ws ? ws->sendUplink(envelope) : UplinkOutcome::failed;
    }

private:
    WsNotifier* connection() const {
        if (!m_ref.mounted()) return nullptr;
        try {
            return &m_ref.read(wsProvider);
        } catch (const DisposedRefException&) {
            return nullptr;
        }
    }

    Ref m_ref;
};

/// Every call goes to the chat list of the moment; a disposed container answers like no list.
class ChatListSinkForwarder final : public ChatListInboundSink {
public:
    explicit ChatListSinkForwarder(Ref ref) : m_ref(std::move(ref)) {}

    QCoro::Task<void> load() override {
        if (ChatListNotifier* list = current()) return list->load();
        return done();
    }
    QCoro::Task<void> resyncReadsOnReconnect() override {
        if (ChatListNotifier* list = current()) return list->resyncReadsOnReconnect();
        return done();
    }
    void onReplayDone() override {
        if (ChatListNotifier* list = current()) list->onReplayDone();
    }
    bool isChatDeleted(const QString& chatId) const override {
        const ChatListNotifier* list = current();
        return list && list->isChatDeleted(chatId);
    }
    bool isChatMuted(const QString& chatId) const override {
        const ChatListNotifier* list = current();
        return list && list->isChatMuted(chatId);
    }
    std::optional<Chat> chatRow(const QString& chatId) const override {
        const ChatListNotifier* list = current();
        return list ? list->chatRow(chatId) : std::nullopt;
    }
    QCoro::Task<void> markChatDeleted(QString chatId) override {
        if (ChatListNotifier* list = current()) return list->markChatDeleted(std::move(chatId));
        return done();
    }
    QCoro::Task<void> restoreDeletedChat(QString chatId) override {
        if (ChatListNotifier* list = current()) return list->restoreDeletedChat(std::move(chatId));
        return done();
    }
    QCoro::Task<void> markChatRead(QString chatId) override {
        if (ChatListNotifier* list = current()) return list->markChatRead(std::move(chatId));
        return done();
    }
    QCoro::Task<void> applyRemoteRead(QString chatId, qint64 readAtMs) override {
        if (ChatListNotifier* list = current()) return list->applyRemoteRead(std::move(chatId), readAtMs);
        return done();
    }
    QCoro::Task<void> refreshChatMetadata(QString chatId) override {
        if (ChatListNotifier* list = current()) return list->refreshChatMetadata(std::move(chatId));
        return done();
    }
    QCoro::Task<void> reconcileGroupMembership(QString chatId) override {
        if (ChatListNotifier* list = current()) return list->reconcileGroupMembership(std::move(chatId));
        return done();
    }
    QCoro::Task<void> recomputeAfterRecall(QString chatId) override {
        if (ChatListNotifier* list = current()) return list->recomputeAfterRecall(std::move(chatId));
        return done();
    }
    QCoro::Task<void> onIncomingMessage(QString chatId, qint64 emittedAtMs, QString preview, QString senderId,
                                        QList<MentionFragment> mentions, std::optional<QString> chatType,
                                        bool isReplay) override {
        if (ChatListNotifier* list = current()) {
            return list->onIncomingMessage(std::move(chatId), emittedAtMs, std::move(preview), std::move(senderId),
                                           std::move(mentions), std::move(chatType), isReplay);
        }
        return done();
    }
    QCoro::Task<void> onIncomingMessages(QList<IncomingChatMessage> messages) override {
        if (ChatListNotifier* list = current()) return list->onIncomingMessages(std::move(messages));
        return done();
    }

private:
    static QCoro::Task<void> done() { co_return; }
    ChatListNotifier* current() const {
        if (!m_ref.mounted()) return nullptr;
        try {
            return &m_ref.read(chatListProvider);
        } catch (const DisposedRefException&) {
            return nullptr;
        }
    }

    Ref m_ref;
};

QCoro::Task<void> deleteStoredMessages(Ref ref, QString chatId) {
    std::shared_ptr<ChatMessageRepository> messages;
    try {
        messages = *ref.read(chatMessageRepositoryProvider);
    } catch (const DisposedRefException&) {
        co_return;
    }
    if (!messages) co_return;
    auto deleting = messages->deleteByChatId(chatId);
    co_await std::move(deleting);
}

}  // namespace

std::shared_ptr<ChatListUplink> wsChatListUplink(Ref ref) { return std::make_shared<WsChatListUplink>(std::move(ref)); }

const Provider<std::shared_ptr<ChatLocalPrefs>> chatLocalPrefsProvider{
    QStringLiteral("chatLocalPrefsProvider"), [](Ref& ref) -> std::shared_ptr<ChatLocalPrefs> {
        return std::make_shared<SharedPreferencesChatLocalPrefs>(*ref.watch(preferencesStoreProvider));
    }};

const NotifierProvider<ChatListNotifier> chatListProvider{
    QStringLiteral("chatListProvider"), [](Ref& ref) {
        ChatListNotifier::Deps deps;
        deps.userId = *ref.watch(currentUserIdProvider);
        deps.chats = *ref.watch(chatRepositoryProvider);
        deps.cursors = *ref.watch(chatCursorRepositoryProvider);
        deps.cache = *ref.watch(chatListCacheRepositoryProvider);
        deps.localPrefs = *ref.watch(chatLocalPrefsProvider);
        deps.pinnedSync = *ref.watch(convPinnedSyncRepositoryProvider);
        deps.hiddenSync = *ref.watch(convHiddenSyncRepositoryProvider);
        deps.mutedSync = *ref.watch(convMutedSyncRepositoryProvider);
        deps.scheduler = *ref.watch(schedulerProvider);
        deps.uplink = wsChatListUplink(ref);
        const Ref held = ref;
        deps.expireProfile = [held](const QString& userId) {
            if (!held.mounted()) return;
            (*held.read(userCacheProvider))->expireProfile(userId);
            held.invalidate(userProfileProvider(userId));
        };
        deps.peekUser = [held](const QString& userId) -> std::optional<SessionPeer> {
            if (!held.mounted()) return std::nullopt;
            return (*held.read(userCacheProvider))->peek(userId);
        };
        deps.deleteChatMessages = [held](QString chatId) { return deleteStoredMessages(held, std::move(chatId)); };
        deps.clearPendingAsks = [held](const QString& chatId) {
            if (!held.mounted()) return;
            const AgentAskSink sink = *held.read(agentAskSinkProvider);
            if (AgentAskInboxSink* asks = sink ? sink() : nullptr) asks->clearForChat(chatId);
        };

        const bool signedIn = !deps.userId.isEmpty();
        auto notifier = std::make_unique<ChatListNotifier>(ref, std::move(deps));
        ChatListNotifier* list = notifier.get();
        const AliveToken alive = list->aliveToken();
        // Previews are written in the active language; the locale owner switches it before
        // telling its listeners.
        ref.listen(localeProvider, [list, alive](LocaleNotifier&) {
            if (alive) fireAndForget(list->recomputePreviews(), QStringLiteral("chat_list_relocalize"));
        });
        // A name learned of a chat's peer (a rename signalled, a profile fetched to show a row)
        // reaches the row as well, so the list is searched by and titles its hits with the name
        // its rows show. Told on the next turn: the cache learns names while providers build.
        auto peers = std::make_shared<std::shared_ptr<void>>();
        ref.listen(
            userCacheProvider,
            [list, alive, peers](auto cache) {
                *peers = nullptr;
                if (!*cache) return;
                *peers = (*cache)->listenPeers([list, alive](const QString& userId, const SessionPeer& peer) {
                    QMetaObject::invokeMethod(
                        QCoreApplication::instance(),
                        [list, alive, userId, peer] {
                            if (alive) list->followPeer(userId, peer);
                        },
                        Qt::QueuedConnection);
                });
            },
            {.fireImmediately = true});
        ref.onDispose([peers] { *peers = nullptr; });
        if (signedIn) fireAndForget(list->load(), QStringLiteral("chat_list_load"));
        return notifier;
    }};

const Provider<int> unreadChatCountProvider{
    QStringLiteral("unreadChatCountProvider"), [](Ref& ref) {
        return unreadChatCount(ref.watch(chatListProvider).state(), *ref.watch(blockedUserIdsProvider));
    }};

const Provider<QList<Chat>> deletedChatsProvider{
    QStringLiteral("deletedChatsProvider"), [](Ref& ref) { return ref.watch(chatListProvider).state().deletedChats(); }};

const Provider<int> deletedChatCountProvider{
    QStringLiteral("deletedChatCountProvider"), [](Ref& ref) { return int(ref.watch(deletedChatsProvider)->size()); }};

std::vector<Override> chatListSinkOverrides() {
    std::vector<Override> overrides;
    overrides.push_back(chatListRealtimeSinkProvider.overrideWith(
        [](Ref& ref) -> std::shared_ptr<ChatListRealtimeSink> { return std::make_shared<ChatListSinkForwarder>(ref); }));
    overrides.push_back(chatListInboundSinkProvider.overrideWith(
        [](Ref& ref) -> std::shared_ptr<ChatListInboundSink> { return std::make_shared<ChatListSinkForwarder>(ref); }));
    return overrides;
}

}  // namespace ostrel
