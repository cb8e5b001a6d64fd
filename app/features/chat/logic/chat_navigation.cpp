/*
 * Writes chat room locations as text and opens them through the abstract router. Opening runs in a
 * fixed order: close what lies on top of the page routes, return to the chat list if a room is
 * already open, then push the new room, so rooms don't pile up.
 */
#include "app/features/chat/logic/chat_navigation.h"

#include <QUrl>

namespace ostrel {
namespace {

const QString kChatPrefix = QStringLiteral("/chat/");

/// Like a browser's encodeURIComponent: these marks stay as they are.
QString uriComponent(const QString& text) {
    // A slash is encoded too: "a/b c" becomes "a%2Fb%20c". The encoded bytes are plain ASCII, so
    // reading them as Latin-1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "!*'()"));
}

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

QString chatRoomLocation(const ChatLocation& location) {
    QString text = kChatPrefix + uriComponent(location.chatId) + QStringLiteral("?name=") +
                   uriComponent(location.name) + QStringLiteral("&agent=") + flag(location.isAgent) +
                   QStringLiteral("&group=") + flag(location.isGroup);
    if (!location.peerId.isEmpty()) text += QStringLiteral("&peerId=") + uriComponent(location.peerId);
    if (!location.draft.isEmpty()) text += QStringLiteral("&draft=") + uriComponent(location.draft);
    if (!location.messageId.isEmpty()) text += QStringLiteral("&msg=") + uriComponent(location.messageId);
    return text;
}

QString chatRoomLocationForChat(const std::optional<Chat>& chat, const QString& chatId, const QString& selfUserId,
                                const QString& messageId, const QString& name) {
    ChatLocation location{.chatId = chatId, .name = name, .messageId = messageId};
    // For an unknown chat both flags stay false and the peer id is left out.
    if (!chat) return chatRoomLocation(location);
    location.isAgent = chat->peer && chat->peer->isAgent();
    location.isGroup = chat->type == QLatin1String("group");
    // Checked first, so the user's own id is used even if a self chat carries a peer.
    if (chat->type == QLatin1String("self")) location.peerId = selfUserId;
    else if (chat->peer) location.peerId = chat->peer->id;
    return chatRoomLocation(location);
}

bool hasStackedChatRoom(const ChatRoomRouter& router) {
    // The prefix ends in a slash, so the chat list at "/chat" doesn't count as a room.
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
