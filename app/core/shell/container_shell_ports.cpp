#include "app/core/shell/shell_ports.h"

#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/auth_notifier.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/chat_ui_state_providers.h"
#include "app/core/providers/presence_registry.h"
#include "app/core/providers/user_block_prefs_notifier.h"
#include "app/core/providers/user_cache.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/core/providers/ws_provider.h"
#include "app/core/services/glimlet/glimlet_entries_controller.h"
#include "app/framework/async/alive.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/future_provider.h"
#include "app/framework/state/providers.h"


namespace ostrel {

namespace {

class ContainerShellPorts final : public ShellPorts {
public:
    explicit ContainerShellPorts(const Ref& ref) : m_container(ref.container()) {
        // The listeners live as long as this build; `alive` keeps them off a destroyed object.
        const AliveToken alive = m_alive.token();
        ref.listen(chatListProvider, [this, alive](ChatListNotifier&) {
            if (alive) Q_EMIT chatListChanged();
        });
        ref.listen(userBlockPrefsProvider, [this, alive](UserBlockPrefsNotifier&) {
            if (alive) Q_EMIT chatListChanged();
        });
        ref.listen(authProvider, [this, alive](AuthNotifier&) {
            if (alive) Q_EMIT authChanged();
        });
    }

    bool isSignedIn() const override { return m_container.read(authProvider).state().isAuthenticated; }
    std::optional<User> signedInUser() const override {
        const AuthState& state = m_container.read(authProvider).state();
        return state.isAuthenticated ? state.user : std::nullopt;
    }

    QList<Chat> chats() const override { return m_container.read(chatListProvider).state().items.toList(); }
    std::optional<Chat> chat(const QString& chatId) const override {
        return m_container.read(chatListProvider).state().row(chatId);
    }
    qint64 unreadBadgeTotal() const override {
        return ostrel::unreadBadgeTotal(m_container.read(chatListProvider).state(), *m_container.read(blockedUserIdsProvider));
    }
    QSet<QString> blockedChatIds() const override {
        return ostrel::blockedChatIds(m_container.read(chatListProvider).state(), *m_container.read(blockedUserIdsProvider));
    }
    std::optional<QString> activeChatId() const override { return *m_container.read(activeChatProvider); }

    WsConnStatus connectionStatus() const override { return m_container.read(wsProvider).state().status; }
    void flushAcksOnResume() override { m_container.read(wsProvider).flushAcksOnResume(); }
    void reconnect() override { fireAndForget(m_container.read(wsProvider).connect(), QStringLiteral("resume.reconnect")); }
    void resyncPresence() override {
        if (const auto presence = *m_container.read(presenceRegistryProvider)) presence->resyncAll();
    }
    void reloadChatList() override {
        fireAndForget(m_container.read(chatListProvider).load(), QStringLiteral("resume.chat_list"));
    }
    void reloadFriendRequests() override {
        if (const FriendRequestsReloader reload = *m_container.read(friendRequestsReloaderProvider)) reload();
    }
    void refreshUser() override {
        fireAndForget(m_container.read(authProvider).refreshUser(), QStringLiteral("resume.refresh_user"));
    }
    void markChatRead(const QString& chatId) override {
        fireAndForget(m_container.read(chatListProvider).markChatRead(chatId), QStringLiteral("resume.mark_read"));
    }

    bool databaseFailed() const override {
        if (!m_container.exists(appDatabaseProvider)) return false;
        const AsyncValue<DatabaseHandle> database = m_container.read(appDatabaseProvider);
        return !database.isLoading() && !currentDatabase(database);
    }
    void reopenDatabase() override { m_container.invalidate(appDatabaseProvider); }

    void clearUserCaches() override {
        if (const auto users = *m_container.read(userCacheProvider)) users->clear();
    }
    void rememberUser(const SessionPeer& peer) override {
        if (const auto users = *m_container.read(userCacheProvider)) users->put(peer.id, peer);
    }
    void closeRunningGlimlets() override { m_container.read(glimletEntriesControllerProvider).closeAllRunning(); }

private:
    ProviderContainer& m_container;
    AliveFlag m_alive;
};

}  // namespace

const Provider<std::shared_ptr<ShellPorts>> shellPortsProvider{
    QStringLiteral("shellPortsProvider"),
    [](Ref& ref) -> std::shared_ptr<ShellPorts> { return std::make_shared<ContainerShellPorts>(ref); }};

}  // namespace ostrel
