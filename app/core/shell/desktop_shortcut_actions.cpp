/*
 * Carries out the commands of the desktop menu bar and its shortcuts: opening settings, switching
 * primary tabs, refreshing what is on screen and opening the downloads folder. Commands that need
 * a page go through the container's router and do nothing when there is none. Refreshing and
 * opening the folder may take a while, so they are started with fireAndForget and can carry on as
 * coroutines after the caller has returned. A refresh first offers the current path to the
 * RefreshRegistry and reloads the lists behind that path only when no handler takes it.
 */
#include "app/core/shell/desktop_shortcut_actions.h"

#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/desktop_router.h"
#include "app/core/services/platform/folder_services.h"
#include "app/core/services/shell/app_router.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/shell/desktop_settings_window.h"
#include "app/core/shell/refresh_registry.h"
#include "app/core/widgets/refresh_flash.h"
#include "app/features/contacts/logic/contacts_services.h"
#include "app/features/downloads/logic/downloads_notifier.h"
#include "app/features/moments/logic/moment_feed.h"
#include "app/framework/async/alive.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QPointer>
#include <QUrl>
#include <exception>

namespace ostrel {

namespace {

/// Dies with the container, so a refresh that resumes after its wait knows whether the container
/// (and so the flash counter) is still there.
const Provider<std::shared_ptr<AliveFlag>> shortcutContainerAliveProvider(
    QStringLiteral("shortcutContainerAliveProvider"), [](Ref&) { return std::make_shared<AliveFlag>(); });

void logRefreshLine(const QString& line) { qDebug().noquote() << QStringLiteral("[refresh] ") + line; }

// Null both for a disposed container, which is not read any more, and when the provider itself
// holds no router, so callers need just one check.
std::shared_ptr<AppRouter> shortcutRouter(ProviderContainer& container) {
    if (container.isDisposed()) return nullptr;
    return *container.read(appRouterProvider);
}

void openDesktopSettingsAt(ProviderContainer& container, QWidget* context, SettingsDoor door) {
    const std::shared_ptr<AppRouter> router = shortcutRouter(container);
    if (!router || !router->hasNavigator()) return;
    openDesktopSettings(container, context, door);
}

QString openFolderWithDesktop(const QString& path) {
    // mkpath also succeeds when the folder is already there, and it creates missing parents, so
    // only a real failure to create it ends here.
    if (!QDir().mkpath(path)) return QStringLiteral("could not create %1").arg(path);
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        return QStringLiteral("no application opened %1").arg(path);
    return QString();
}

// Takes the container as a pointer and the rest by value, because the coroutine can outlive the
// call that started it; alive tells after a wait whether the pointer may still be used. The path
// is fixed when the command is given, so changing tabs during the wait does not change what is
// refreshed.
QCoro::Task<void> runRefreshCommand(ProviderContainer* container, AliveToken alive,
                                    std::shared_ptr<RefreshRegistry> registry, QString path) {
    try {
        auto dispatching = registry->dispatch(path);
        // True means a registered handler took the refresh, which ends the command without a flash
        // count from here.
        if (co_await std::move(dispatching)) co_return;
        if (!alive) co_return;
        auto refreshing = refreshCurrentRoute(*container, path);
        co_await std::move(refreshing);
    } catch (...) {
        logRefreshLine(path + QStringLiteral(" failed: ") + describeException(std::current_exception()));
        co_return;
    }
    // alive is tested first because isDisposed is itself a call on the container. The count is
    // raised rather than set to a fixed value, so two refreshes in a row are two changes: 3
    // becomes 4, then 5.
    if (alive && !container->isDisposed()) container->update(refreshFlashProvider, [](int count) { return count + 1; });
}

/// Awaits both loads, so neither is left running unobserved when the other fails; the first
/// failure is passed on.
QCoro::Task<void> awaitBothRefreshLoads(QCoro::Task<void> first, QCoro::Task<void> second) {
    // QCoro tasks start running when they are created, so both loads are already under way here
    // and awaiting them in turn does not make them sequential. If both fail, the first task's
    // exception is rethrown and the second's is dropped, whichever failed earlier in time.
    std::exception_ptr failure;
    try {
        co_await std::move(first);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await std::move(second);
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
}

// The notifier is held by value so that it lives until its load has finished. A null one completes
// at once, which lets awaitBothRefreshLoads treat an uninstalled list like any other.
QCoro::Task<void> refreshFriendList(std::shared_ptr<FriendsNotifier> friends) {
    if (!friends) co_return;
    auto loading = friends->load();
    co_await std::move(loading);
}

QCoro::Task<void> refreshFriendRequestList(std::shared_ptr<FriendRequestsNotifier> requests) {
    if (!requests) co_return;
    auto loading = requests->load();
    co_await std::move(loading);
}

}  // namespace

const Provider<std::shared_ptr<FriendsNotifier>> refreshFriendsProvider(
    QStringLiteral("refreshFriendsProvider"), [](Ref&) { return std::shared_ptr<FriendsNotifier>(); });
const Provider<std::shared_ptr<FriendRequestsNotifier>> refreshFriendRequestsProvider(
    QStringLiteral("refreshFriendRequestsProvider"), [](Ref&) { return std::shared_ptr<FriendRequestsNotifier>(); });
const Provider<std::shared_ptr<MomentFeedNotifier>> refreshMomentFeedProvider(
    QStringLiteral("refreshMomentFeedProvider"), [](Ref&) { return std::shared_ptr<MomentFeedNotifier>(); });

const Provider<FolderOpener> folderOpenerProvider(QStringLiteral("folderOpenerProvider"),
                                                  [](Ref&) { return FolderOpener(&openFolderWithDesktop); });

void desktopOpenSettings(ProviderContainer& container, QWidget* context) {
    openDesktopSettingsAt(container, context, SettingsDoor::general);
}

void desktopOpenAgentPanel(ProviderContainer& container, QWidget* context) {
    openDesktopSettingsAt(container, context, SettingsDoor::agents);
}

void desktopSwitchPrimaryTab(ProviderContainer& container, int index) {
    if (const auto router = shortcutRouter(container)) switchPrimaryTab(*router, index);
}

void desktopSwitchToDownloads(ProviderContainer& container) {
    if (const auto router = shortcutRouter(container)) switchPrimaryTabByPath(*router, QStringLiteral("/downloads"));
}

void desktopSwitchToLocalAgents(ProviderContainer& container) {
    if (const auto router = shortcutRouter(container)) switchPrimaryTabByPath(*router, QStringLiteral("/local-agents"));
}

void desktopRefreshCurrent(ProviderContainer& container) {
    const std::shared_ptr<AppRouter> router = shortcutRouter(container);
    if (!router) return;
    // The flag belongs to the container, so its token has to be taken here, before the first wait,
    // while the container can still be read.
    const AliveToken alive = (*container.read(shortcutContainerAliveProvider))->token();
    fireAndForget(runRefreshCommand(&container, alive, *container.read(refreshRegistryProvider), router->currentPath()),
                  QStringLiteral("desktop.refresh"));
}

// The first matching prefix wins, so the order of the tests matters: "/chat/42" has to meet
// "/chat/" before the shorter "/chat" would take it and reload the whole chat list. A failed load
// is passed on to the caller.
QCoro::Task<void> refreshCurrentRoute(ProviderContainer& container, QString location) {
    if (location.startsWith(QStringLiteral("/chat/"))) {
        logRefreshLine(location + QStringLiteral(" → silent no-op (WS-driven)"));
        co_return;
    }
    if (location.startsWith(QStringLiteral("/chat"))) {
        logRefreshLine(QStringLiteral("/chat → chatListProvider.load()"));
        auto loading = container.read(chatListProvider).load();
        co_await std::move(loading);
        co_return;
    }
    if (location.startsWith(QStringLiteral("/contacts"))) {
        logRefreshLine(QStringLiteral("/contacts → friends + friendRequests (parallel)"));
        auto loading = awaitBothRefreshLoads(refreshFriendList(*container.read(refreshFriendsProvider)),
                                 refreshFriendRequestList(*container.read(refreshFriendRequestsProvider)));
        co_await std::move(loading);
        co_return;
    }
    if (location.startsWith(QStringLiteral("/moments"))) {
        logRefreshLine(QStringLiteral("/moments → momentFeedProvider.load()"));
        if (const std::shared_ptr<MomentFeedNotifier> feed = *container.read(refreshMomentFeedProvider)) {
            auto loading = feed->load();
            co_await std::move(loading);
        }
        co_return;
    }
    logRefreshLine(QStringLiteral("unmatched location → silent no-op"));
}

namespace {

/// The folder in use, which is the one the user picked when there is one.
QCoro::Task<void> openDownloadsFolderInUse(ProviderContainer* container, QPointer<QWidget> context) {
    const std::shared_ptr<DownloadService> service = *container->read(downloadServiceProvider);
    QString path;
    if (service) {
        auto resolving = service->currentDirPath();
        path = co_await std::move(resolving);
    } else {
        path = defaultDownloadDir();
    }
    if (container->isDisposed()) co_return;
    const FolderOpener open = *container->read(folderOpenerProvider);
    const QString failure = open ? open(path) : QStringLiteral("no folder opener");
    // context is a QPointer, which turns null when its widget is destroyed during the wait. The
    // folder has still been tried then, but a failure has nowhere to be shown and is dropped.
    if (failure.isEmpty() || !context) co_return;
    if (const auto snacks = *container->read(appSnackServiceProvider))
        snacks->showAppSnack(context, activeAppLocalizations().menuOpenDownloadsFolderFailed(failure), AppSnackType::error);
}

}  // namespace

void openDownloadsFolder(ProviderContainer& container, QWidget* context) {
    if (container.isDisposed()) return;
    fireAndForget(openDownloadsFolderInUse(&container, context), QStringLiteral("menu.open_downloads_folder"));
}

}  // namespace ostrel
