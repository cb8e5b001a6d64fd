/*
 * Queries answer from public fields that a test sets beforehand, and most commands just append an
 * entry to a public list that it reads afterwards. An argument follows a colon, as in
 * "markRead:c1", so one list shows the calls, their order and their targets. Commands do not
 * change the answers: go leaves path as it was and reconnect leaves status, so a test has to set
 * the new state itself.
 */
#pragma once

// Recording stand-ins for what the root's listeners reach: the application state (ShellPorts),
// the router, the main window, the tray and the deep-link targets.
#include "app/core/services/shell/app_router.h"
#include "app/core/shell/shell_ports.h"
#include "app/core/services/shell/shell_services.h"

#include <QStringList>

namespace ostrel::test {

// Assigning a field changes what the getters return but tells no listener; signIn and signOut are
// the two helpers that also emit a signal.
class FakeShellPorts final : public ShellPorts {
public:
    bool signedIn = false;
    std::optional<User> user;
    QList<Chat> chatRows;
    qint64 unread = 0;
    QSet<QString> blocked;
    std::optional<QString> activeChat;
    WsConnStatus status = WsConnStatus::connected;
    bool dbFailed = false;
    /// Every operation in call order.
    QStringList calls;

    // Both fields are set before the signal, so a listener that queries the ports while handling
    // it already sees the new user.
    void signIn(const QString& id) {
        signedIn = true;
        User u;
        u.id = id;
        u.nickname = QStringLiteral("Me");
        user = u;
        Q_EMIT authChanged();
    }
    // Clears the account alone; chatRows, unread, blocked and activeChat keep their values until
    // the test resets them.
    void signOut() {
        signedIn = false;
        user.reset();
        Q_EMIT authChanged();
    }

    bool isSignedIn() const override { return signedIn; }
    // Needs both fields: a user set while signedIn is false is not reported.
    std::optional<User> signedInUser() const override { return signedIn ? user : std::nullopt; }
    QList<Chat> chats() const override { return chatRows; }
    // Returns a copy of the first row with this id, so later duplicates are hidden.
    std::optional<Chat> chat(const QString& chatId) const override {
        for (const Chat& row : chatRows)
            if (row.id == chatId) return row;
        return std::nullopt;
    }
    qint64 unreadBadgeTotal() const override { return unread; }
    QSet<QString> blockedChatIds() const override { return blocked; }
    std::optional<QString> activeChatId() const override { return activeChat; }
    WsConnStatus connectionStatus() const override { return status; }
    void flushAcksOnResume() override { calls << QStringLiteral("flushAcks"); }
    void reconnect() override { calls << QStringLiteral("reconnect"); }
    void resyncPresence() override { calls << QStringLiteral("resyncPresence"); }
    void reloadChatList() override { calls << QStringLiteral("reloadChatList"); }
    void reloadFriendRequests() override { calls << QStringLiteral("reloadFriendRequests"); }
    void refreshUser() override { calls << QStringLiteral("refreshUser"); }
    void markChatRead(const QString& chatId) override { calls << QStringLiteral("markRead:") + chatId; }
    bool databaseFailed() const override { return dbFailed; }
    // Recorded only; dbFailed stays true after a reopen unless the test clears it.
    void reopenDatabase() override { calls << QStringLiteral("reopenDatabase"); }
    void clearUserCaches() override { calls << QStringLiteral("clearUserCaches"); }
    void rememberUser(const SessionPeer& peer) override { calls << QStringLiteral("remember:") + peer.id; }
    void closeRunningGlimlets() override { calls << QStringLiteral("closeGlimlets"); }
};

// go, goWithExtra and push share one list and drop the extra value, so a test cannot tell from
// visited which of them was called.
class FakeRouter final : public AppRouter {
public:
    QString path = QStringLiteral("/chat");
    bool navigator = true;
    QStringList visited;

    void go(const QString& location) override { visited << location; }
    void goWithExtra(const QString& location, const QVariant&) override { visited << location; }
    void push(const QString& location, const QVariant&) override { visited << location; }
    bool canPop() const override { return false; }
    void pop() override {}
    QString currentLocation() const override { return path; }
    QString currentPath() const override { return path; }
    QStringList stackedPaths() const override { return {path}; }
    bool hasNavigator() const override { return navigator; }
    Router* urlRouter() override { return nullptr; }
};

// Repeated counts are kept, so a needless second update shows up as an extra entry; labels holds
// just the latest set.
class RecordingTray final : public TrayService {
public:
    QList<qint64> counts;
    int configured = 0;
    TrayLabels labels;
    // There is nothing to wait for, so the count is recorded by the time the call returns.
    QCoro::Task<void> setUnreadCount(qint64 count) override {
        counts << count;
        co_return;
    }
    QCoro::Task<void> configure(TrayLabels given) override {
        ++configured;
        labels = std::move(given);
        co_return;
    }
};

// Both targets write to the same list, which keeps their order relative to each other.
class RecordingTargets final : public DeepLinkTargets {
public:
    QStringList opened;
    void openAddContact(const QString& userId) override { opened << QStringLiteral("addContact:") + userId; }
    QCoro::Task<void> openSharedAgent(QString code) override {
        opened << QStringLiteral("sharedAgent:") + code;
        co_return;
    }
};

}  // namespace ostrel::test
