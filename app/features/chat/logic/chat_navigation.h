#pragma once

// Route locations of the chat room, and opening one from anywhere in the app.
#include "app/core/models/chat.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace ostrel {

/// What opening a chat room needs of the router and the root navigator.
class ChatRoomRouter {
public:
    virtual ~ChatRoomRouter() = default;
    /// Whether the app's root navigator exists yet.
    virtual bool hasRootNavigator() const = 0;
    /// Pops the root navigator until its top route is one the router built from a page, closing
    /// dialogs, sheets and menus opened directly on it.
    virtual void popRootUntilPageRoute() = 0;
    /// The path of the router's current location.
    virtual QString currentPath() const = 0;
    /// The paths of every pushed route, shell routes searched depth-first.
    virtual QStringList stackedRoutePaths() const = 0;
    virtual void go(const QString& location) = 0;
    virtual void push(const QString& location) = 0;
};

/// What a chat location carries. Empty texts of the optional fields leave their parameter out.
struct ChatLocation {
    QString chatId;
    QString name;
    bool isAgent = false;
    bool isGroup = false;
    QString peerId;
    /// Text to put into the composer.
    QString draft;
    /// A message to jump to after opening.
    QString messageId;
};

/// "/chat/<id>?name=..&agent=..&group=..[&peerId=..][&draft=..][&msg=..]". Every value, the chat id
/// included, is percent-encoded as a URI component: an id that came from the service can only ever
/// be one path segment, whatever it holds.
QString chatRoomLocation(const ChatLocation& location);

/// The location for a chat row: agent when its peer is an agent, group by type, and for the
/// user's own notes chat the user's own id as the peer.
QString chatRoomLocationForChat(const std::optional<Chat>& chat, const QString& chatId, const QString& selfUserId,
                                const QString& messageId, const QString& name);

/// Whether a chat room is the current location or anywhere on the router's stack.
bool hasStackedChatRoom(const ChatRoomRouter& router);

/// Opens `location` on top of the page routes, replacing a chat room already open.
void pushChatRoom(ChatRoomRouter& router, const QString& location);

}  // namespace ostrel
