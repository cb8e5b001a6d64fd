/*
 * Assembles the desktop route table and the router that runs on it. A location first meets the
 * sign-in redirect, which sends signed-out users to the welcome page and signed-in users away from
 * the sign-in pages; a matching route then builds its page from the container. Chat locations are
 * special: in a wide window they become a selection beside the list, otherwise a page of their
 * own. Sign-in changes reach the router through AuthChangeNotifier, whose signal makes it evaluate
 * the current location again. Route builders hold a plain pointer to the container, which must
 * therefore outlive their use.
 */
#include "app/core/router/desktop_router.h"

#include "app/core/providers/auth_notifier.h"
#include "app/core/router/auth_change_notifier.h"
#include "app/core/router/route_pages.h"
#include "app/core/shell/desktop_selection.h"
#include "app/core/utils/route_ids.h"
#include "app/features/chat/presentation/room/chat_room_page.h"
#include "app/features/appversion/presentation/update_check.h"
#include "app/features/contacts/presentation/contacts_page_desktop.h"
#include "app/features/downloads/presentation/desktop/downloads_page_desktop.h"
#include "app/features/history_sync/presentation/sync_history_pages.h"
#include "app/features/settings/presentation/settings_page.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/routing/router.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"


namespace ostrel {

namespace {

const QString kChat = QStringLiteral("/chat");
const QString kWelcome = QStringLiteral("/welcome");
const QString kSplash = QStringLiteral("/splash");

/// The ids a chat location carries must have their forms before they reach a page, a selection or
/// a request path; the query's free texts (name, draft) are the page's to show.
bool acceptsChatLocation(const RouteState& state) {
    // The session id is mandatory, while peerId and msg are checked only when they are not empty:
    // a link without them is accepted, one with a malformed value is refused.
    if (!isValidChatId(state.pathParameter(QStringLiteral("sessionId")))) return false;
    const QString peerId = state.queryParameter(QStringLiteral("peerId"));
    if (!peerId.isEmpty() && !isValidUserId(peerId)) return false;
    const QString messageId = state.queryParameter(QStringLiteral("msg"));
    return messageId.isEmpty() || isValidMessageId(messageId);
}

// Adapts the framework's Router to the application's interface by plain forwarding; it keeps no
// navigation state of its own.
class DesktopRouter final : public AppRouter {
public:
    explicit DesktopRouter(RouterConfig config) : m_router(std::make_unique<Router>(std::move(config))) {}

    void go(const QString& path) override { m_router->go(path); }
    void goWithExtra(const QString& location, const QVariant& extra) override { m_router->go(location, extra); }
    void push(const QString& location, const QVariant& extra) override { m_router->push(location, extra); }
    bool canPop() const override { return m_router->canPop(); }
    void pop() override { m_router->pop(); }
    QString currentLocation() const override { return m_router->currentLocation(); }
    QString currentPath() const override { return m_router->currentPath(); }
    QStringList stackedPaths() const override { return m_router->stackedPaths(); }
    bool hasNavigator() const override { return m_router->hasNavigator(); }
    // Lends the inner router for wiring such as refreshOn; ownership stays here, so the pointer is
    // valid only as long as this object.
    Router* urlRouter() override { return m_router.get(); }

private:
    std::unique_ptr<Router> m_router;
};

}  // namespace

// Decides from the path and the flag alone, with no container, and returns nothing when the
// location may stand. Signed out, "/contacts" gives "/welcome" and "/auth/phone" stays; signed in,
// "/auth/phone" gives "/chat" and "/contacts" stays.
std::optional<QString> authRedirect(const RouteState& state, bool signedIn) {
    const QString& path = state.path;
    // The splash page is exempt in both states, so it can stay up whatever the sign-in flag says.
    if (path == kSplash) return std::nullopt;
    // The trailing slash matters: a path such as "/authors" must not count as a sign-in page.
    const bool signInPage = path == kWelcome || path.startsWith(QStringLiteral("/auth/"));
    if (signedIn) return signInPage ? std::optional<QString>(kChat) : std::nullopt;
    return signInPage ? std::nullopt : std::optional<QString>(kWelcome);
}

// Uses read, so the caller gains no dependency on the sign-in state and is not rebuilt when it
// changes.
std::optional<QString> authRedirect(const RouteState& state, Ref& ref) {
    return authRedirect(state, ref.read(authProvider).state().isAuthenticated);
}

QList<Route> authRoutes(ProviderContainer& container) {
    // The builders run long after this function returns, so they capture a pointer to the
    // container rather than the reference parameter.
    ProviderContainer* owner = &container;
    return {
        pathRoute(kSplash,
                  [owner](const RouteState& state) { return platformPage(createSplashPage(*owner), state.pageKey); }),
        pathRoute(kWelcome,
                  [owner](const RouteState& state) { return platformPage(createWelcomePage(*owner), state.pageKey); }),
        pathRoute(QStringLiteral("/auth/phone"),
                  [owner](const RouteState& state) { return platformPage(createPhoneAuthPage(*owner), state.pageKey); }),
        pathRoute(QStringLiteral("/auth/email"),
                  [owner](const RouteState& state) { return platformPage(createEmailAuthPage(*owner), state.pageKey); }),
        pathRoute(QStringLiteral("/auth/verify"),
                  [owner](const RouteState& state) {
                      // The verify page is the one sign-in page that needs data from the page
                      // before it. That data travels in the navigation's extra value and not in
                      // the URL, so opening the bare path brings none.
                      return platformPage(createVerifyCodePage(*owner, state.extra), state.pageKey);
                  }),
    };
}

QList<Route> chatTabRoutes(ProviderContainer& container) {
    ProviderContainer* owner = &container;
    return {pathRoute(kChat, [owner](const RouteState& state) {
        return primaryTabPage(state, createChatListPage(*owner));
    })};
}
QList<Route> contactsTabRoutes(ProviderContainer& container) {
    ProviderContainer* owner = &container;
    return {pathRoute(QStringLiteral("/contacts"), [owner](const RouteState& state) {
        return primaryTabPage(state, ContactsPage(*owner));
    })};
}
QList<Route> momentsTabRoutes(ProviderContainer& container) {
    ProviderContainer* owner = &container;
    return {pathRoute(QStringLiteral("/moments"), [owner](const RouteState& state) {
        return primaryTabPage(state, createMomentsPage(*owner));
    })};
}
// Takes the container only to match the other tab functions; the settings page is built without
// it.
QList<Route> settingsTabRoutes(ProviderContainer&) {
    return {pathRoute(QStringLiteral("/settings"),
                      [](const RouteState& state) { return primaryTabPage(state, new SettingsPage); })};
}
QList<Route> downloadsTabRoutes(ProviderContainer& container) {
    ProviderContainer* owner = &container;
    return {pathRoute(QStringLiteral("/downloads"), [owner](const RouteState& state) {
        // The gate wraps the downloads page, so it is created anew together with the page each
        // time the route is built.
        return primaryTabPage(state, new DownloadsSeenGate(*owner, new DownloadsPageDesktop(*owner)));
    })};
}
QList<Route> glimletTabRoutes(ProviderContainer& container) {
    ProviderContainer* owner = &container;
    return {pathRoute(QStringLiteral("/glimlet"), [owner](const RouteState& state) {
        return primaryTabPage(state, createGlimletDesktopPage(*owner));
    })};
}
QList<Route> localAgentsTabRoutes(ProviderContainer& container) {
    ProviderContainer* owner = &container;
    return {pathRoute(QStringLiteral("/local-agents"), [owner](const RouteState& state) {
        return primaryTabPage(state, createLocalAgentsDesktopPage(*owner));
    })};
}

// Seven tabs share the shell, but switchPrimaryTab reaches only the first four by index; the
// others are opened by path.
QList<Route> shellTabRoutes(ProviderContainer& container) {
    return chatTabRoutes(container) + contactsTabRoutes(container) + momentsTabRoutes(container) +
           settingsTabRoutes(container) + downloadsTabRoutes(container) + glimletTabRoutes(container) +
           localAgentsTabRoutes(container);
}

// Translates a chat location into the selection used by both layouts, so the wide and the narrow
// window read a link alike. It does not check the ids; acceptsChatLocation does that for the
// route.
ChatSelection chatRouteSelection(const RouteState& state) {
    const auto optionalText = [&state](const char* key) {
        // An absent parameter and an empty one both become "no value", so "?draft=" does not count
        // as a draft.
        const QString value = state.queryParameter(QLatin1String(key));
        return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    };
    // Here absence and emptiness differ: without a name the localized default is used, while
    // "?name=" keeps an empty name.
    const QString name = state.queryParameters.contains(QStringLiteral("name"))
                             ? state.queryParameter(QStringLiteral("name"))
                             : activeAppLocalizations().chatDefaultSessionName();
    // The flags need the exact text "true"; "agent=1" or "agent=True" reads as false.
    return ChatSelection{
        .sessionId = state.pathParameter(QStringLiteral("sessionId")),
        .name = name,
        .isAgent = state.queryParameter(QStringLiteral("agent")) == QLatin1String("true"),
        .isGroup = state.queryParameter(QStringLiteral("group")) == QLatin1String("true"),
        .peerId = optionalText("peerId"),
        .draft = optionalText("draft"),
        .initialMessageId = optionalText("msg"),
    };
}

QList<Route> chatRoutes(ProviderContainer& container) {
    ProviderContainer* owner = &container;
    // A wide window shows the chat beside the list: the location only selects it.
    RouteRedirect selectOnWideWindow = [owner](const RouteState& state) -> std::optional<QString> {
        // Returning nothing lets the location go on to the room page, which is the narrow layout's
        // path.
        if (owner->isDisposed() || !isWideLayout(*owner)) return std::nullopt;
        // The selection is stored before the redirect to "/chat", since that location no longer
        // carries the session id or the query.
        owner->set(selectedChatProvider, std::make_shared<const ChatSelection>(chatRouteSelection(state)));
        return kChat;
    };
    RoutePageBuilder roomPage = [owner](const RouteState& state) {
        return platformPage(new ChatRoomPage(*owner, ChatRoomArgs::of(chatRouteSelection(state), false)), state.pageKey);
    };
    // One route carries both layouts: the redirect takes wide windows away, and the page builder
    // serves what remains.
    return {pathRoute(QStringLiteral("/chat/:sessionId"), std::move(roomPage), std::move(selectOnWideWindow),
                      acceptsChatLocation)};
}

QList<Route> historySyncRoutes(ProviderContainer& container) {
    ProviderContainer* owner = &container;
    return {pathRoute(QStringLiteral("/sync-history"), [owner](const RouteState& state) {
        return platformPage(new SyncHistoryPage(*owner), state.pageKey);
    })};
}

QList<Route> desktopRoutes(ProviderContainer& container) {
    // The bare root has no page of its own and leads to the chat list.
    QList<Route> routes{redirectRoute(QStringLiteral("/"), [](const RouteState&) { return std::optional<QString>(kChat); })};
    routes += authRoutes(container);
    ProviderContainer* owner = &container;
    routes += shellRoute(
        [owner](const RouteState& state, QWidget* navigator) {
            // The shell asks once, silently, whether a newer build exists.
            return new ColdStartUpdateCheck(*owner, createMainShellDesktop(*owner, state, navigator));
        },
        shellTabRoutes(container));
    // Chat rooms and history sync are added beside the shell route, not among its tabs, so their
    // pages are not built inside the shell's navigator.
    routes += chatRoutes(container);
    routes += historySyncRoutes(container);
    return routes;
}

std::shared_ptr<AppRouter> buildDesktopRouter(Ref& ref) {
    ProviderContainer* container = &ref.container();
    RouterConfig config;
    config.routes = desktopRoutes(*container);
    config.redirect = [container](const RouteState& state) -> std::optional<QString> {
        // Once the container is disposed the sign-in state is not read, and the location is left
        // as it is.
        if (container->isDisposed()) return std::nullopt;
        return authRedirect(state, container->read(authProvider).state().isAuthenticated);
    };
    config.errorBuilder = [container](const RouteState& state) {
        return platformPage(createRouteErrorPage(*container, state), state.pageKey);
    };
    config.initialLocation = kInitialLocation;
    auto router = std::make_shared<DesktopRouter>(std::move(config));
    // This read also creates the notifier if needed, and with it the listener that follows sign-in
    // changes and switches the window mode.
    AuthChangeNotifier& refresh = ref.read(authChangeNotifierProvider);
    // Without this connection a sign-out would leave the current page showing until the next
    // navigation, because the redirect reads the flag but does not watch it.
    router->urlRouter()->refreshOn(&refresh, &AuthChangeNotifier::changed);
    return router;
}

// The index follows the order of the list below: 0 is chat and 3 is settings. Reordering it
// changes what callers' numbers mean.
void switchPrimaryTab(AppRouter& router, int index) {
    static const QStringList tabs{kChat, QStringLiteral("/contacts"), QStringLiteral("/moments"),
                                  QStringLiteral("/settings")};
    // Values outside 0 to 3 throw before any navigation, so the current location is kept.
    if (index < 0 || index >= tabs.size()) {
        throw AppException(QStringLiteral("no primary tab at index %1").arg(index));
    }
    router.go(tabs[index]);
}

// Accepts any path without the range check above; an unknown one is left to the router's error
// page.
void switchPrimaryTabByPath(AppRouter& router, const QString& path) { router.go(path); }

}  // namespace ostrel
