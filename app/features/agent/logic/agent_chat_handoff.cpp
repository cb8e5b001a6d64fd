/*
 * Moves the user from an agent page into a chat, refreshes cached data about an agent, and turns a
 * JSON expiry into a time. The first two work through the ProviderContainer and return at once
 * when it is disposed. Their list reloads are started and not awaited, so navigation and cache
 * writes go ahead before fresh lists arrive. The expiry parser and the query encoder touch no
 * shared state.
 */
#include "app/features/agent/logic/agent_chat_handoff.h"

#include "app/core/models/user.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/desktop_selection_providers.h"
#include "app/core/providers/peer_agent_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/ui_state_notifiers.h"
#include "app/core/providers/user_cache.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/services/shell/app_router.h"
#include "app/features/contacts/logic/friends_notifier.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/json/json.h"
#include "app/framework/state/providers.h"

#include <QRegularExpression>
#include <cmath>
#include <QUrl>

namespace ostrel {

// Space, "&" and "=" are escaped, so a name cannot end its query value early: "A&B C" becomes
// "A%26B%20C".
QString encodeQueryValue(const QString& text) {
    // The marks a browser's encodeURIComponent leaves as they are.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "!*'()"));
}

void finishAndOpenChat(PageContext page, const QString& agentName, const QString& agentId, int popCount,
                       ProviderContainer& container, const QString& conversationId) {
    if (container.isDisposed()) return;
    // Layout and router are read before any page is popped, and both branches below rely on them.
    const bool wide = isWideLayout(container);
    const std::shared_ptr<AppRouter> router = *container.read(appRouterProvider);
    if (const std::shared_ptr<PageNavigator> navigator = *container.read(pageNavigatorProvider); navigator && page.widget) {
        // The rootCanPop test ends the loop early, so a popCount larger than the stack is
        // harmless.
        for (int i = 0; i < popCount && navigator->rootCanPop(page.widget); ++i) navigator->popRoot(page.widget, QVariant());
    }

    fireAndForget(container.read(chatListProvider).load(), QStringLiteral("chat list reload"));
    fireAndForget(container.read(friendsProvider).load(), QStringLiteral("friends reload"));
    if (!agentId.isEmpty()) container.read(recentlyPairedAgentsProvider).mark(agentId);

    if (wide) {
        if (router) router->go(QStringLiteral("/chat"));
        if (conversationId.isEmpty()) return;
        std::optional<QString> peerId;
        if (!agentId.isEmpty()) peerId = agentId;
        // The wide layout shows the chat through this selection, not through a route of its own.
        // peerId stays unset, rather than empty, when there is no agent id.
        container.set(selectedChatProvider,
                      ChatSelectionRef(std::make_shared<const ChatSelection>(ChatSelection{
                          .sessionId = conversationId, .name = agentName, .isAgent = true, .peerId = peerId})));
        return;
    }
    if (!router) return;
    // The chat list goes in first and the chat is pushed on top of it. Conversation "c1" with
    // agent "a7" named "My Bot" gives "/chat/c1?name=My%20Bot&agent=true&group=false&peerId=a7".
    router->go(QStringLiteral("/chat"));
    if (conversationId.isEmpty()) return;
    QString location = QStringLiteral("/chat/") + encodeQueryValue(conversationId) + QStringLiteral("?name=") +
                       encodeQueryValue(agentName) + QStringLiteral("&agent=true&group=false");
    if (!agentId.isEmpty()) location += QStringLiteral("&peerId=") + encodeQueryValue(agentId);
    router->push(location);
}

void refreshAgentUserCaches(ProviderContainer& container, const std::optional<QString>& avatarUrl,
                            const std::optional<QString>& nickname, const QString& userId) {
    if (container.isDisposed()) return;
    fireAndForget(container.read(friendsProvider).load(), QStringLiteral("friends reload"));
    if (userId.isEmpty()) return;
    const std::shared_ptr<UserCache> users = *container.read(userCacheProvider);
    if (users) {
        const std::optional<SessionPeer> cached = users->peek(userId);
        SessionPeer peer;
        peer.id = userId;
        // An empty nickname counts as not given and keeps the cached one, whereas an empty avatar
        // on the next line replaces the cached URL.
        peer.nickname = nickname && !nickname->isEmpty() ? *nickname : cached ? cached->nickname : QString();
        peer.avatarUrl = avatarUrl ? *avatarUrl : cached ? cached->avatarUrl : QString();
        peer.type = cached && !cached->type.isEmpty() ? cached->type : QStringLiteral("agent");
        users->put(userId, peer);
        users->expireProfile(userId);
    }
    // Runs even without a user cache, so watchers of these two providers are still refreshed.
    container.invalidate(userProfileProvider(userId));
    container.invalidate(userPeerProvider(userId));
}

QDateTime parseExpiresAt(const Json& value, const QDateTime& fallback) {
    if (value.is_number_integer()) return QDateTime::fromSecsSinceEpoch(value.get<qint64>());
    if (value.is_number_float()) {
        // NaN fails the comparison below too and gives the fallback. A fraction is cut off: 90.7
        // becomes 90 seconds.
        const double seconds = value.get<double>();
        // Beyond any real expiry; the cast of such a value would be undefined.
        if (!(std::abs(seconds) < 1e15)) return fallback;
        return QDateTime::fromSecsSinceEpoch(qint64(seconds));
    }
    if (!value.is_string()) return fallback;
    const QString text = value.get<QString>();
    if (text.isEmpty()) return fallback;
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    // Digits are tested before ISO parsing. A digit string too long for qint64 leaves ok false and
    // yields the fallback.
    if (digits.match(text).hasMatch()) {
        bool ok = false;
        const qint64 seconds = text.toLongLong(&ok);
        return ok ? QDateTime::fromSecsSinceEpoch(seconds) : fallback;
    }
    const QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    return at.isValid() ? at.toLocalTime() : fallback;
}

}  // namespace ostrel
