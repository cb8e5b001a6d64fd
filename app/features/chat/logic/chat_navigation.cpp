#include "app/features/chat/logic/chat_navigation.h"

#include <QUrl>

namespace ostrel {
namespace {

const QString kChatPrefix = QStringLiteral("/chat/");

/// Like a browser's encodeURIComponent: these marks stay as they are.
QString uriComponent(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "!*'()"));
}

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

QString chatRoomLocation(const QString& chatId, bool isAgent, bool isGroup, const QString& name, const QString& peerId,
                         const QString& messageId) {
    QString location = kChatPrefix + chatId + QStringLiteral("?name=") + uriComponent(name) +
                       QStringLiteral("&agent=") + flag(isAgent) + QStringLiteral("&group=") + flag(isGroup);
    if (!peerId.isEmpty()) location += QStringLiteral("&peerId=") + uriComponent(peerId);
    if (!messageId.isEmpty()) location += QStringLiteral("&msg=") + uriComponent(messageId);
    return location;
}

QString chatRoomLocationForChat(const std::optional<Chat>& chat, const QString& chatId, const QString& selfUserId,
                                const QString& messageId, const QString& name) {
    if (!chat) return chatRoomLocation(chatId, false, false, name, {}, messageId);
    const bool isAgent = chat->peer && chat->peer->isAgent();
    const bool isGroup = chat->type == QLatin1String("group");
    QString peerId;
    if (chat->type == QLatin1String("self")) peerId = selfUserId;
    else if (chat->peer) peerId = chat->peer->id;
    return chatRoomLocation(chatId, isAgent, isGroup, name, peerId, messageId);
}

bool hasStackedChatRoom(const ChatRoomRouter& router) {
    if (router.currentPath().startsWith(kChatPrefix)) return true;
    const QStringList stacked = router.stackedRoutePaths();
    return std::any_of(stacked.begin(), stacked.end(), [](const QString& path) { return path.startsWith(kChatPrefix); });
}

void pushChatRoom(ChatRoomRouter& router, const QString& location) {
    if (router.hasRootNavigator()) router.popRootUntilPageRoute();
    if (hasStackedChatRoom(router)) router.go(QStringLiteral("/chat"));
    router.push(location);
}

}  // namespace ostrel
