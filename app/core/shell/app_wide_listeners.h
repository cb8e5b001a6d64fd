#pragma once

// Everything the root widget keeps listening to for the whole process: the application's
// lifecycle and what a return to the foreground refreshes, the unread badge and the blocked chat
// ids, deep links, notification taps, sign-in changes and the native windows' callbacks. Widget
// free, so tests drive it against a container without a window.
#include "app/framework/async/alive.h"
#include "app/framework/state/provider_subscription.h"
#include "app/framework/state/state_provider.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <optional>
#include <utility>
#include <vector>
#include <qcoro/qcorotask.h>
#include <memory>

namespace ostrel {

class ProviderContainer;
class ShellPorts;
struct MethodCall;

enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

/// Whether the application is in front; the listeners keep it, the inbound handlers read it.
extern const StateProvider<bool> appIsInFrontProvider;

/// The preferences the listeners write.
inline const QString kPushForegroundKey = QStringLiteral("push.isForeground");
inline const QString kPushBadgeTotalKey = QStringLiteral("push.badgeTotal");
/// "blocked_chat_ids:" + user id.
QString blockedChatIdsPrefsKey(const QString& userId);

class AppWideListeners final : public QObject {
    Q_OBJECT

public:
    /// How many frames a deep link waits for the shell once the user is signed in.
    static constexpr int deepLinkFrameLimit = 40;

    explicit AppWideListeners(ProviderContainer& container, QObject* parent = nullptr);
    ~AppWideListeners() override;

    /// Installs the listeners and channel handlers and starts the app-wide services.
    void start();
    /// Removes every listener and handler; nothing runs afterwards.
    void dispose();

    void onLifecycleChanged(AppLifecycleState state);
    void handleIncomingDeepLink(const QUrl& uri);
    QCoro::Task<void> handleDesktopNotificationTap(QString chatId);
    void syncBadgeSinks(bool force = false);
    void syncBlockedChatIds();
    /// Runs the platform back flow; until its owner installs one, a back request does nothing.
    void setBackHandler(std::function<void()> handler) { m_backHandler = std::move(handler); }

    std::optional<QUrl> pendingDeepLink() const { return m_pendingLink; }

private:
    void installChannelHandlers();
    void removeChannelHandlers();
    static QCoro::Task<QVariant> onImageViewerCall(AppWideListeners* self, AliveToken alive, MethodCall call);
    static QCoro::Task<QVariant> onGlimletCall(AppWideListeners* self, AliveToken alive, MethodCall call);
    void onAuthChanged();
    void tryPushDeepLink();
    static QCoro::Task<void> openDeepLink(AppWideListeners* self, AliveToken alive, QUrl uri);
    bool openChatWithPeer(const QString& peerId, const std::optional<QString>& draft);
    void go(const QString& location);
    void writeForegroundFlag(bool inFront);
    QCoro::Task<void> pushTrayLabels();

    ProviderContainer& m_container;
    std::shared_ptr<ShellPorts> m_ports;
    std::vector<ProviderSubscription> m_subscriptions;
    QList<QMetaObject::Connection> m_connections;
    std::function<void()> m_backHandler;
    std::optional<QUrl> m_pendingLink;
    int m_linkAttempts = 0;
    std::optional<qint64> m_lastMarkReadAtMs;
    std::optional<qint64> m_lastBadgeTotal;
    /// The user the blocked chat ids were last written for, and the ids.
    std::optional<std::pair<QString, QSet<QString>>> m_lastBlockedChatIds;
    std::optional<bool> m_lastSignedIn;
    /// The agents' names the screenshot overlay's chips were last configured with.
    QStringList m_snapChipAgents;
    bool m_started = false;
    bool m_disposed = false;
    AliveFlag m_alive;
};

}  // namespace ostrel
