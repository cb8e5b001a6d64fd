#include "app/core/providers/chat_list_direct_chats.h"

#include "app/core/providers/chat_list_notifier.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/features/agent/data/agent_repository.h"
#include "app/features/profile/data/profile_repository.h"
#include "app/features/profile/data/rest_profile_repository.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"

namespace ostrel {

namespace {

/// Signed out there is no profile service to find or create a chat with.
void requireProfiles(const ProfileRepository* profiles) {
    if (!profiles) throw AppException(QStringLiteral("no profile repository"));
}

}  // namespace

QCoro::Task<DirectChat> resolveDirectChat(ChatListNotifier* chats, AgentRepository* agents, ProfileRepository* profiles,
                                          QString targetId) {
    if (targetId.isEmpty()) co_return DirectChat{};
    const AliveToken alive = chats ? chats->aliveToken() : AliveToken();
    QString peerId = targetId;
    if (targetId.startsWith(QLatin1String("agt_")) && agents) {
        try {
            auto reading = agents->getAgent(targetId);
            const AgentInfo agent = co_await std::move(reading);
            if (!agent.userId.isEmpty()) peerId = agent.userId;
        } catch (...) {
            // An agent that cannot be read is looked up by its own id.
        }
    }
    if (alive) {
        if (const std::optional<QString> known = chats->findChatIdByPeer(peerId)) co_return DirectChat{*known, peerId};
    }
    requireProfiles(profiles);
    try {
        auto finding = profiles->findDirectConversationId(peerId);
        const std::optional<QString> found = co_await std::move(finding);
        if (found && !found->isEmpty()) co_return DirectChat{*found, peerId};
    } catch (...) {
        // Creating the chat below answers with the existing one as well.
    }
    auto creating = profiles->ensureDirectConversation(peerId);
    const QString created = co_await std::move(creating);
    co_return DirectChat{created, peerId};
}

QCoro::Task<QString> resolveDirectChatId(ChatListNotifier* chats, AgentRepository* agents, ProfileRepository* profiles,
                                         QString targetId) {
    auto resolving = resolveDirectChat(chats, agents, profiles, std::move(targetId));
    co_return (co_await std::move(resolving)).chatId;
}

QCoro::Task<QString> resolveDirectChatIdIn(ProviderContainer* container, QString targetId) {
    // The repositories are held here, across the wait, so a sign-out meanwhile frees none of them.
    ChatListNotifier* chats = &container->read(chatListProvider);
    const std::shared_ptr<AgentRepository> agents = *container->read(agentRepositoryProvider);
    const std::shared_ptr<ProfileRepository> profiles = *container->read(profileRepositoryProvider);
    auto resolving = resolveDirectChatId(chats, agents.get(), profiles.get(), std::move(targetId));
    co_return co_await std::move(resolving);
}

QCoro::Task<QString> resolveSelfChatId(ChatListNotifier* chats, ProfileRepository* profiles) {
    requireProfiles(profiles);
    const AliveToken alive = chats ? chats->aliveToken() : AliveToken();
    auto ensuring = profiles->ensureSelfConversation();
    const QString chatId = co_await std::move(ensuring);
    if (alive) {
        chats->ensureChatPresent(chatId);
        fireAndForget(chats->refreshChatMetadata(chatId), QStringLiteral("chat_list_self_metadata"));
    }
    co_return chatId;
}

}  // namespace ostrel
