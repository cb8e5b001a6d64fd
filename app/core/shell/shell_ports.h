#pragma once

// What the root's listeners read and do in the rest of the application: the sign-in state, the
// chat list, the realtime connection, presence, the database. By default these are the
// container's providers (ContainerShellPorts); tests put a recording stand-in in their place.
#include "app/core/models/chat.h"
#include "app/core/models/user.h"
#include "app/core/network/ws/ws_conn_status.h"
#include "app/framework/state/provider.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

namespace ostrel {

class ShellPorts : public QObject {
    Q_OBJECT

public:
    virtual bool isSignedIn() const = 0;
    virtual std::optional<User> signedInUser() const = 0;

    virtual QList<Chat> chats() const = 0;
    virtual std::optional<Chat> chat(const QString& chatId) const = 0;
    /// Unread messages over the chats that count toward the badge.
    virtual qint64 unreadBadgeTotal() const = 0;
    /// The direct chats whose peer is blocked.
    virtual QSet<QString> blockedChatIds() const = 0;
    /// The chat open on screen.
    virtual std::optional<QString> activeChatId() const = 0;

    virtual WsConnStatus connectionStatus() const = 0;
    /// Sends the pending acknowledgements when connected.
    virtual void flushAcksOnResume() = 0;
    virtual void reconnect() = 0;
    virtual void resyncPresence() = 0;
    virtual void reloadChatList() = 0;
    virtual void reloadFriendRequests() = 0;
    virtual void refreshUser() = 0;
    virtual void markChatRead(const QString& chatId) = 0;

    /// The database's last open settled on "no database".
    virtual bool databaseFailed() const = 0;
    /// Lets the next reader open the database again.
    virtual void reopenDatabase() = 0;

    /// Forgets the cached users and profiles (a new sign-in).
    virtual void clearUserCaches() = 0;
    virtual void rememberUser(const SessionPeer& peer) = 0;
    /// Closes every running Glimlet window (a sign-out).
    virtual void closeRunningGlimlets() = 0;

Q_SIGNALS:
    /// The chat list or the blocked users changed.
    void chatListChanged();
    /// The sign-in state changed.
    void authChanged();
};

/// By default a ContainerShellPorts over the container.
extern const Provider<std::shared_ptr<ShellPorts>> shellPortsProvider;

}  // namespace ostrel
