/*
 * Leads the user to the configured official account to submit a connector. Someone who is not yet
 * its friend is sent to the add-contact opener; a friend gets the direct chat, opened with the
 * greeting as its draft. The same greeting serves both paths and is built before the branch. The
 * chat lookup is the only wait, and page and container are tested again after it.
 */
#include "app/features/agent/logic/connector_submit.h"

#include "app/core/providers/chat_list_direct_chats.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/app_router.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/features/agent/data/agent_connector_settings.h"
#include "app/features/agent/logic/agent_chat_handoff.h"
#include "app/features/contacts/logic/friends_notifier.h"
#include "app/features/profile/data/rest_profile_repository.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QDebug>

namespace ostrel {

// Chat "c1" named "Support" with peer "u7" and draft "Hi" gives
// "/chat/c1?name=Support&agent=false&group=false&peerId=u7&draft=Hi". The values are encoded one
// by one, so an "&" in the greeting cannot start another parameter.
QString connectorSubmitChatLocation(const QString& chatId, const QString& name, const QString& peerId,
                                    const QString& draft) {
    return QStringLiteral("/chat/") + encodeQueryValue(chatId) + QStringLiteral("?name=") + encodeQueryValue(name) +
           QStringLiteral("&agent=false&group=false&peerId=") + encodeQueryValue(peerId) + QStringLiteral("&draft=") +
           encodeQueryValue(draft);
}

QCoro::Task<void> submitConnectorProject(PageContext page, ProviderContainer* container,
                                         ConnectorAddContactOpener openAddContact) {
    if (container->isDisposed()) co_return;
    const AgentConnectorSettings& settings = AgentConnectorSettings::current();
    // Id and greeting are copied into locals, so nothing after the wait depends on the settings
    // reference.
    const QString officialId = settings.officialAccountId;
    const QString greeting = activeAppLocalizations().agentSubmitGreeting(settings.codeHostName());

    const FriendListState& friends = container->read(friendsProvider).state();
    bool isFriend = false;
    // A list still loading or in error leaves `isFriend` false, so those cases take the
    // add-contact path as well.
    if (friends.hasValue() && !friends.hasError()) {
        for (const Friendship& f : friends.value())
            if (f.id == officialId) isFriend = true;
    }
    if (!isFriend) {
        // The opener is optional; without one, nothing but the log line happens.
        if (openAddContact) openAddContact(page, officialId, greeting);
        else qDebug().noquote() << QStringLiteral("[agents] no add-contact page to submit a connector with");
        co_return;
    }

    try {
        ChatListNotifier* chats = &container->read(chatListProvider);
        // Both repositories are held here because the lookup receives bare pointers to them.
        const std::shared_ptr<AgentRepository> agents = *container->read(agentRepositoryProvider);
        const std::shared_ptr<ProfileRepository> profiles = *container->read(profileRepositoryProvider);
        auto resolving = resolveDirectChat(chats, agents.get(), profiles.get(), officialId);
        const DirectChat chat = co_await std::move(resolving);
        // The page or container may have gone during the lookup; then nothing is popped or opened.
        if (!page.mounted() || container->isDisposed()) co_return;
        QString name;
        if (const std::optional<Chat> row = container->read(chatListProvider).chatRow(chat.chatId)) {
            // An empty title gives way to the peer's nickname, and a chat without a row goes into
            // the route with an empty name.
            name = row->title;
            if (name.isEmpty() && row->peer) name = row->peer->nickname;
        }
        // Pops before the router goes to the chat. Navigator and router are tested separately, so
        // either may be absent.
        if (const std::shared_ptr<PageNavigator> navigator = *container->read(pageNavigatorProvider))
            navigator->popRootToFirst(page.widget);
        if (const std::shared_ptr<AppRouter> router = *container->read(appRouterProvider))
            router->go(connectorSubmitChatLocation(chat.chatId, name, chat.peerId, greeting));
    } catch (...) {
        qDebug().noquote() << QStringLiteral("[agents] connector submission chat failed: %1")
                                  .arg(describeException(std::current_exception()));
        // Showing the snack needs a live container; otherwise the failure is only logged.
        if (!container->isDisposed())
            showPageSnack(*container, page, activeAppLocalizations().profileOpenChatFailed(), AppSnackType::error);
    }
}

}  // namespace ostrel
