#include "app/core/shell/app_wide_listeners.h"

#include "app/core/network/ws/ws_notifier.h"
#include "app/core/providers/chat_ui_state_providers.h"
#include "app/core/providers/history_sync_providers.h"
#include "app/core/providers/locale_notifier.h"
#include "app/core/providers/locale_pref.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/core/providers/ws_provider.h"
#include "app/core/router/resume_actions.h"
#include "app/core/services/history_sync/history_sync_pusher.h"
#include "app/core/services/history_sync/history_sync_receiver.h"
#include "app/core/services/platform/platform_services.h"
#include "app/core/services/platform/screenshot_service.h"
#include "app/core/services/recall/local_recall_purger.h"
#include "app/core/services/shell/app_router.h"
#include "app/core/services/shell/shell_services.h"
#include "app/core/shell/deep_links.h"
#include "app/core/shell/desktop_settings_window.h"
#include "app/core/shell/shell_ports.h"
#include "app/features/chat/logic/chat_navigation.h"
#include "app/features/screenshot/logic/snap_actions.h"
#include "app/features/screenshot/logic/snap_directives.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/channels/method_channel.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QDebug>

namespace ostrel {

const StateProvider<bool> appIsInFrontProvider{QStringLiteral("appIsInFrontProvider"), [](Ref&) { return true; }};

QString blockedChatIdsPrefsKey(const QString& userId) { return QStringLiteral("blocked_chat_ids:") + userId; }

namespace {

const QString kBackChannel = QStringLiteral("back");
const QString kImageViewerChannel = QStringLiteral("imageviewer");
const QString kGlimletChannel = QStringLiteral("glimlet");
const QString kAppLinksChannel = QStringLiteral("applinks");

QString stringOr(const QVariantMap& map, const QString& key) {
    return channelString(map.value(key)).value_or(QString());
}

/// A preference write that must never disturb the caller.
template <typename F>
void writeQuietly(const std::shared_ptr<Preferences>& preferences, F&& write) {
    if (!preferences) return;
    try {
        write(*preferences);
    } catch (const std::exception& error) {
        qDebug().noquote() << "[app] preference write failed:" << error.what();
    }
}

/// A desktop without a notification server is an ordinary set-up, not an app failure: the taps
/// stay unsubscribed and each notification tries the server again when it is shown.
QCoro::Task<void> initNotificationTapsQuietly(std::shared_ptr<DesktopNotificationTaps> taps) {
    try {
        co_await taps->init();
    } catch (const std::exception& error) {
        qWarning().noquote() << "[notifications] no notification server:" << error.what();
    }
}

}  // namespace

AppWideListeners::AppWideListeners(ProviderContainer& container, QObject* parent)
    : QObject(parent), m_container(container) {}

AppWideListeners::~AppWideListeners() { dispose(); }

void AppWideListeners::start() {
    if (m_started) return;
    m_started = true;

    writeForegroundFlag(true);
    installChannelHandlers();

    // The app-wide services start here and from then on follow their own inputs.
    for (const auto* provider : {&pushSetupServiceProvider, &localAgentAutoConnectProvider, &machineChannelAutoStartProvider}) {
        if (const auto service = *m_container.read(*provider)) service->start();
    }

    m_ports = *m_container.read(shellPortsProvider);
    const auto chatListChanged = [this] {
        syncBadgeSinks();
        syncBlockedChatIds();
    };
    m_connections.push_back(connect(m_ports.get(), &ShellPorts::chatListChanged, this, chatListChanged));
    chatListChanged();

    m_connections.push_back(
        connect(&InAppDeepLinks::instance(), &InAppDeepLinks::linkEmitted, this, &AppWideListeners::handleIncomingDeepLink));

    if (const auto taps = *m_container.read(desktopNotificationTapsProvider)) {
        fireAndForget(initNotificationTapsQuietly(taps), QStringLiteral("desktop_notifications.init"));
        m_connections.push_back(connect(taps.get(), &DesktopNotificationTaps::tapped, this, [this](const QString& chatId) {
            fireAndForget(handleDesktopNotificationTap(chatId), QStringLiteral("notification_tap"));
        }));
    }

    // The connection routes history-sync records to the roles it was last given. A user switch
    // rebuilds the roles and the connection, in either order, so every rebuild hands them over again.
    const auto handOverHistorySync = [this] {
        if (m_disposed) return;
        WsNotifier& ws = m_container.read(wsProvider);
        ws.updateHistorySync(*m_container.read(historySyncPusherProvider), *m_container.read(historySyncReceiverProvider),
                             historySyncControllerRole(m_container.read(historySyncControllerProvider)));
    };
    m_subscriptions.push_back(m_container.listen(historySyncPusherProvider, [handOverHistorySync](const auto&) { handOverHistorySync(); }));
    m_subscriptions.push_back(m_container.listen(historySyncReceiverProvider, [handOverHistorySync](const auto&) { handOverHistorySync(); }));
    m_subscriptions.push_back(m_container.listen(historySyncControllerProvider, [handOverHistorySync](const auto&) { handOverHistorySync(); }));
    m_subscriptions.push_back(m_container.listen(wsProvider, [handOverHistorySync](const auto&) { handOverHistorySync(); }));
    handOverHistorySync();

    m_connections.push_back(connect(m_ports.get(), &ShellPorts::authChanged, this, &AppWideListeners::onAuthChanged));
    onAuthChanged();

    m_connections.push_back(connect(&viewerRecallBus(), &ViewerRecallBus::onMessageRemoved, this,
                                    [this](const QString& messageId) {
                                        if (const auto handlers = *m_container.read(nativeActionHandlersProvider))
                                            handlers->viewerMessageRecalled(messageId);
                                    }));

    // The tray's labels and the capture overlay's follow the language; the tray also shows the
    // screenshot hot key.
    // A language choice is announced before it becomes the active one: the texts are taken a turn
    // later.
    m_subscriptions.push_back(m_container.listen(localeProvider, [this](LocaleNotifier&) {
        if (m_disposed) return;
        postMicrotask(this, [this] {
            if (m_disposed) return;
            fireAndForget(pushTrayLabels(), QStringLiteral("tray.configure"));
            fireAndForget(pushSnapConfigure(&m_container, appL10n()), QStringLiteral("screenshot.configure"));
        });
    }));
    m_subscriptions.push_back(m_container.listen(snapHotkeyProvider, [this](SnapHotkeyNotifier&) {
        if (!m_disposed) fireAndForget(pushTrayLabels(), QStringLiteral("tray.configure"));
    }));
    // The overlay's chips carry their agents' names, which are known only once the friends list
    // has loaded: the chips are told again whenever a name they show changes.
    m_subscriptions.push_back(m_container.listen(resolvedSnapDirectivesProvider, [this](const auto& resolved) {
        if (m_disposed) return;
        QStringList agents;
        for (const ResolvedSnapDirective& entry : *resolved) agents.append(entry.agentName());
        if (agents == m_snapChipAgents) return;
        m_snapChipAgents = agents;
        fireAndForget(pushSnapConfigure(&m_container, appL10n()), QStringLiteral("screenshot.configure"));
    }));
    for (const ResolvedSnapDirective& entry : *m_container.read(resolvedSnapDirectivesProvider))
        m_snapChipAgents.append(entry.agentName());
    fireAndForget(pushTrayLabels(), QStringLiteral("tray.configure"));
    fireAndForget(pushSnapConfigure(&m_container, appL10n()), QStringLiteral("screenshot.configure"));
}

void AppWideListeners::dispose() {
    if (m_disposed) return;
    m_disposed = true;
    m_alive.kill();
    for (const auto& connection : std::as_const(m_connections)) disconnect(connection);
    m_connections.clear();
    m_subscriptions.clear();
    if (m_started && !m_container.isDisposed()) removeChannelHandlers();
}

void AppWideListeners::onAuthChanged() {
    if (m_disposed || !m_ports) return;
    const bool signedIn = m_ports->isSignedIn();
    const std::optional<User> user = m_ports->signedInUser();

    // Only a change of the flag counts; the first sight is the starting point.
    if (m_lastSignedIn && *m_lastSignedIn != signedIn) {
        if (signedIn) {
            m_ports->clearUserCaches();
        } else {
            m_ports->closeRunningGlimlets();
        }
    }
    m_lastSignedIn = signedIn;

    if (user && !user->id.isEmpty())
        m_ports->rememberUser(SessionPeer{user->id, user->nickname, user->avatarUrl, user->type});
    if (const auto reporting = *m_container.read(errorReportingProvider))
        reporting->setUser(user ? std::optional<QString>(user->id) : std::nullopt);

    if (signedIn && m_pendingLink) {
        m_linkAttempts = 0;
        tryPushDeepLink();
    }
}

// ---- lifecycle ------------------------------------------------------------------------------

void AppWideListeners::writeForegroundFlag(bool inFront) {
    m_container.set(appIsInFrontProvider, inFront);
    writeQuietly(*m_container.read(preferencesStoreProvider),
                 [inFront](Preferences& preferences) { preferences.setBool(kPushForegroundKey, inFront); });
}

void AppWideListeners::onLifecycleChanged(AppLifecycleState state) {
    if (m_disposed || !m_ports) return;
    writeForegroundFlag(state == AppLifecycleState::resumed);
    if (state != AppLifecycleState::resumed) return;

    syncBadgeSinks(true);

    // A database that failed to open is tried again by its next reader.
    if (m_ports->databaseFailed()) m_ports->reopenDatabase();

    m_ports->flushAcksOnResume();

    const std::optional<QString> activeChat = m_ports->activeChatId();
    const bool hasActiveChat = activeChat && !activeChat->isEmpty();
    const qint64 nowMs = (*m_container.read(clockProvider))->nowMs();
    const ResumeActions actions =
        decideResumeActions(hasActiveChat, m_lastMarkReadAtMs, nowMs, m_ports->connectionStatus());

    // Nothing to connect or reload for nobody: a signed-out connection stays down.
    const bool signedIn = m_ports->isSignedIn();
    if (actions.reconnect && signedIn) m_ports->reconnect();
    if (actions.resyncPresence) m_ports->resyncPresence();
    if (actions.reloadLists && signedIn) {
        m_ports->reloadChatList();
        m_ports->reloadFriendRequests();
        m_ports->refreshUser();
    }
    if (actions.markActiveChatRead) {
        m_lastMarkReadAtMs = nowMs;
        m_ports->markChatRead(*activeChat);
    }
}

// ---- badge and blocked chats --------------------------------------------------------------------

void AppWideListeners::syncBadgeSinks(bool force) {
    if (m_disposed || !m_ports) return;
    const qint64 total = m_ports->unreadBadgeTotal();
    if (!force && m_lastBadgeTotal == total) return;
    m_lastBadgeTotal = total;
    if (const auto tray = *m_container.read(trayServiceProvider))
        fireAndForget(tray->setUnreadCount(total), QStringLiteral("tray.unread"));
    // The application badge has no counterpart on this desktop.
    writeQuietly(*m_container.read(preferencesStoreProvider),
                 [total](Preferences& preferences) { preferences.setInt(kPushBadgeTotalKey, total); });
}

void AppWideListeners::syncBlockedChatIds() {
    if (m_disposed || !m_ports) return;
    const std::optional<User> user = m_ports->signedInUser();
    if (!user || user->id.isEmpty()) return;
    // Remembered per user and only once written, so the set is stored for whoever signs in next.
    const QSet<QString> ids = m_ports->blockedChatIds();
    if (m_lastBlockedChatIds && m_lastBlockedChatIds->first == user->id && m_lastBlockedChatIds->second == ids) return;
    m_lastBlockedChatIds = std::make_pair(user->id, ids);
    QStringList list = ids.values();
    list.sort();
    writeQuietly(*m_container.read(preferencesStoreProvider), [&](Preferences& preferences) {
        preferences.setStringList(blockedChatIdsPrefsKey(user->id), list);
    });
}

QCoro::Task<void> AppWideListeners::pushTrayLabels() {
    const auto tray = *m_container.read(trayServiceProvider);
    if (!tray) co_return;
    const AliveToken alive = m_alive.token();
    auto loading = m_container.read(snapHotkeyProvider).ensureLoaded();
    co_await std::move(loading);
    if (!alive || m_container.isDisposed()) co_return;
    const SnapHotkey hotkey = m_container.read(snapHotkeyProvider).state();
    const AppLocalizations& l10n = appL10n();
    TrayLabels labels{l10n.trayShow(),
                      l10n.trayHide(),
                      l10n.trayQuit(),
                      l10n.screenshotCapture(),
                      ScreenshotService::describeHotkey(hotkey.modifiers, hotkey.key),
                      hotkey.key,
                      hotkey.modifiers};
    auto configuring = tray->configure(std::move(labels));
    co_await configuring;
}

// ---- deep links ----------------------------------------------------------------------------------

void AppWideListeners::handleIncomingDeepLink(const QUrl& uri) {
    if (m_disposed || !m_ports) return;
    if (!isRoutableDeepLink(uri)) {
        // Links can carry sign-in codes in their query: only where they point is logged.
        qInfo().noquote() << "[deep_link] unrecognized URI dropped:"
                          << uri.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
        return;
    }
    m_pendingLink = uri;
    m_linkAttempts = 0;
    tryPushDeepLink();
}

void AppWideListeners::tryPushDeepLink() {
    if (m_disposed || !m_ports || !m_pendingLink) return;
    if (!m_ports->isSignedIn()) return;

    const std::shared_ptr<AppRouter> router = *m_container.read(appRouterProvider);
    const QString path = router ? router->currentPath() : QString();
    const bool hasNavigator = router && router->hasNavigator();
    const bool ready = hasNavigator && path != QStringLiteral("/") && path != QStringLiteral("/splash") &&
                       !path.startsWith(QStringLiteral("/welcome"));
    if (!ready) {
        const int attempt = m_linkAttempts++;
        if (attempt >= deepLinkFrameLimit) {
            qInfo().noquote() << QStringLiteral(
                                     "[deep_link] gave up navigating after %1 frames (navState=%2, location=%3, uri=%4)")
                                     .arg(deepLinkFrameLimit)
                                     .arg(hasNavigator ? QStringLiteral("ready") : QStringLiteral("null"), path,
                                          m_pendingLink->toString());
            m_pendingLink.reset();
            return;
        }
        postMicrotask(this, [this] { tryPushDeepLink(); });
        return;
    }

    const QUrl uri = *std::exchange(m_pendingLink, std::nullopt);
    m_linkAttempts = 0;
    fireAndForget(openDeepLink(this, m_alive.token(), uri), QStringLiteral("deep_link.open"));
}

QCoro::Task<void> AppWideListeners::openDeepLink(AppWideListeners* self, AliveToken alive, QUrl uri) {
    if (const auto window = *self->m_container.read(windowServiceProvider)) {
        auto showing = window->showMainWindow();
        co_await showing;
        if (!alive) co_return;
    }
    const auto targets = *self->m_container.read(deepLinkTargetsProvider);
    if (const std::optional<QString> userId = userIdForDeepLink(uri)) {
        // The draft only fills the composer; nothing is sent on a link's behalf.
        if (chatRequestedForDeepLink(uri) && self->openChatWithPeer(*userId, draftForDeepLink(uri))) co_return;
        if (!targets) {
            qInfo().noquote() << "[deep_link] no add-contact flow for" << *userId;
            co_return;
        }
        targets->openAddContact(*userId);
        co_return;
    }
    if (const std::optional<QString> code = agentImageCodeForDeepLink(uri)) {
        if (!targets) {
            qInfo().noquote() << "[deep_link] no shared-agent flow";
            co_return;
        }
        try {
            auto opening = targets->openSharedAgent(*code);
            co_await opening;
        } catch (const std::exception& error) {
            qInfo().noquote() << "[deep_link] agent-image resolve failed:" << error.what();
        }
    }
}

bool AppWideListeners::openChatWithPeer(const QString& peerId, const std::optional<QString>& draft) {
    for (const Chat& chat : m_ports->chats()) {
        if (chat.type == QStringLiteral("group") || !chat.peer || chat.peer->id != peerId) continue;
        const QString name = !chat.title.isEmpty() ? chat.title : chat.peer->nickname;
        go(chatRoomLocation({.chatId = chat.id,
                                .name = name,
                                .isAgent = chat.peer->isAgent(),
                                .peerId = peerId,
                                .draft = draft.value_or(QString())}));
        return true;
    }
    return false;
}

void AppWideListeners::go(const QString& location) {
    if (const std::shared_ptr<AppRouter> router = *m_container.read(appRouterProvider)) router->go(location);
}

QCoro::Task<void> AppWideListeners::handleDesktopNotificationTap(QString chatId) {
    const AliveToken alive = m_alive.token();
    if (const auto window = *m_container.read(windowServiceProvider)) {
        auto showing = window->showMainWindow();
        co_await showing;
    }
    if (!alive || !m_ports) co_return;
    const std::optional<Chat> chat = m_ports->chat(chatId);
    QString name;
    bool agent = false;
    bool group = false;
    QString peerId;
    if (chat) {
        name = !chat->title.isEmpty() ? chat->title : (chat->peer ? chat->peer->nickname : QString());
        agent = chat->peer && chat->peer->isAgent();
        group = chat->type == QStringLiteral("group");
        if (chat->peer) peerId = chat->peer->id;
    }
    go(chatRoomLocation({.chatId = chatId, .name = name, .isAgent = agent, .isGroup = group, .peerId = peerId}));
}

// ---- native callbacks ----------------------------------------------------------------------------

void AppWideListeners::installChannelHandlers() {
    MethodChannelBus* bus = *m_container.read(methodChannelBusProvider);
    if (!bus) return;
    const AliveToken alive = m_alive.token();

    bus->setHandler(ChannelSide::App, kBackChannel, [this, alive](MethodCall call) -> QCoro::Task<QVariant> {
        if (alive && call.method == QStringLiteral("onBack") && m_backHandler) m_backHandler();
        co_return QVariant();
    });

    bus->setHandler(ChannelSide::App, kAppLinksChannel, [this, alive](MethodCall call) -> QCoro::Task<QVariant> {
        if (!alive || call.method != QStringLiteral("onLink")) co_return QVariant();
        if (const std::optional<QString> link = channelString(call.arguments))
            handleIncomingDeepLink(QUrl(*link, QUrl::StrictMode));
        co_return QVariant();
    });

    // The awaiting handlers run as coroutines of their own, so nothing they use lives in the
    // handler object that a later setHandler may replace.
    bus->setHandler(ChannelSide::App, kImageViewerChannel, [this, alive](MethodCall call) {
        return onImageViewerCall(this, alive, std::move(call));
    });
    bus->setHandler(ChannelSide::App, kGlimletChannel,
                    [this, alive](MethodCall call) { return onGlimletCall(this, alive, std::move(call)); });

    ScreenshotService(bus).setActionListener(
        [this, alive](const QString& action, const QString& path, const QString& directiveId) {
            if (!alive) return;
            const auto handler = *m_container.read(snapActionHandlerProvider);
            if (!handler) return;
            SnapActionHandler::SnapCallbacks callbacks;
            callbacks.openChat = [this, alive](QString chatId, QString title, QString peerId) -> QCoro::Task<void> {
                if (alive) go(chatRoomLocation({.chatId = chatId, .name = title, .isAgent = true, .peerId = peerId}));
                co_return;
            };
            callbacks.openSettings = [this, alive](QWidget* context) {
                if (alive && context) openDesktopSettings(m_container, context, std::nullopt, SettingsSection::agentTools);
            };
            std::optional<QString> chatId;
            if (const std::optional<SnapChatTarget> target = currentChatTarget(m_container)) chatId = target->chatId;
            fireAndForget(handler->snapAction(action, path, directiveId, chatId, std::move(callbacks)),
                          QStringLiteral("snap.action"));
        });
}

QCoro::Task<QVariant> AppWideListeners::onImageViewerCall(AppWideListeners* self, AliveToken alive, MethodCall call) {
    if (!alive || call.method != QStringLiteral("onAction")) co_return QVariant();
    const std::optional<QVariantMap> arguments = channelMap(call.arguments);
    if (!arguments) co_return QVariant();
    const auto handlers = *self->m_container.read(nativeActionHandlersProvider);
    if (!handlers) co_return QVariant();
    try {
        auto handling = handlers->imageViewerAction(*arguments);
        co_await handling;
    } catch (const std::exception& error) {
        qWarning().noquote() << "[imageviewer] action failed:" << error.what();
    }
    co_return QVariant();
}

QCoro::Task<QVariant> AppWideListeners::onGlimletCall(AppWideListeners* self, AliveToken alive, MethodCall call) {
    const std::optional<QVariantMap> arguments = channelMap(call.arguments);
    if (!alive || !arguments) co_return QVariant();
    const auto handlers = *self->m_container.read(nativeActionHandlersProvider);
    if (!handlers) co_return QVariant();
    try {
        if (call.method == QStringLiteral("onWindows")) {
            QStringList hosts;
            for (const QVariant& host : channelList(arguments->value(QStringLiteral("hosts"))).value_or(QVariantList()))
                if (const auto text = channelString(host)) hosts.push_back(*text);
            handlers->applyGlimletWindows(hosts, channelString(arguments->value(QStringLiteral("focused"))));
        } else if (call.method == QStringLiteral("onAction")) {
            const QString action = stringOr(*arguments, QStringLiteral("action"));
            const QString url = stringOr(*arguments, QStringLiteral("url"));
            if (action == QStringLiteral("download")) {
                auto handling = handlers->glimletDownload(stringOr(*arguments, QStringLiteral("mimeType")), url,
                                                          stringOr(*arguments, QStringLiteral("filename")),
                                                          stringOr(*arguments, QStringLiteral("path")));
                co_await handling;
            } else if (action == QStringLiteral("downloadFailed")) {
                auto handling = handlers->glimletDownloadFailed(stringOr(*arguments, QStringLiteral("reason")));
                co_await handling;
            } else if (action == QStringLiteral("engineUnavailable")) {
                auto handling = handlers->glimletEngineUnavailable(stringOr(*arguments, QStringLiteral("reason")));
                co_await handling;
            } else if (!url.isEmpty()) {
                const std::shared_ptr<AppRouter> router = *self->m_container.read(appRouterProvider);
                if (!router || !router->hasNavigator()) co_return QVariant();
                if (action == QStringLiteral("openExternal")) {
                    handlers->openExternally(url);
                } else if (action == QStringLiteral("forward")) {
                    auto handling = handlers->forwardGlimlet(url);
                    co_await handling;
                } else if (action == QStringLiteral("discuss")) {
                    auto preparing = handlers->prepareGlimletDiscussion(url);
                    const std::optional<QString> target = co_await preparing;
                    if (alive && target) self->go(*target);
                }
            }
        }
    } catch (const std::exception& error) {
        qWarning().noquote() << "[glimlet] native callback failed:" << error.what();
    }
    co_return QVariant();
}

void AppWideListeners::removeChannelHandlers() {
    MethodChannelBus* bus = *m_container.read(methodChannelBusProvider);
    if (!bus) return;
    for (const QString& channel : {kBackChannel, kAppLinksChannel, kImageViewerChannel, kGlimletChannel})
        bus->setHandler(ChannelSide::App, channel, {});
    // The overlay may still report after the root is gone: its results are answered and dropped.
    ScreenshotService(bus).setActionListener({});
}

}  // namespace ostrel
