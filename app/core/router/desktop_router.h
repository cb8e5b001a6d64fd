#pragma once

// The application's router: the route table, the sign-in redirect and the primary-tab switches.
#include "app/core/services/shell/app_router.h"
#include "app/framework/routing/route.h"

#include <QList>
#include <memory>
#include <optional>

namespace ostrel {

class Ref;
class ProviderContainer;
struct ChatSelection;

/// The router's first location: the splash restores a stored session before anything is shown.
inline const QString kInitialLocation = QStringLiteral("/splash");

/// The sign-in redirect for a location and the signed-in flag: "/splash" stays; a signed-in user
/// on "/welcome" or under "/auth/" goes to "/chat"; a signed-out user anywhere else but those
/// goes to "/welcome".
std::optional<QString> authRedirect(const RouteState& state, bool signedIn);
/// The same with the flag of the sign-in owner.
std::optional<QString> authRedirect(const RouteState& state, Ref& ref);

/// The feature route lists, in the router's order.
QList<Route> authRoutes(ProviderContainer& container);
QList<Route> chatTabRoutes(ProviderContainer& container);
QList<Route> contactsTabRoutes(ProviderContainer& container);
QList<Route> momentsTabRoutes(ProviderContainer& container);
QList<Route> settingsTabRoutes(ProviderContainer& container);
QList<Route> downloadsTabRoutes(ProviderContainer& container);
QList<Route> glimletTabRoutes(ProviderContainer& container);
QList<Route> localAgentsTabRoutes(ProviderContainer& container);
/// The chat, contacts, moments and settings tabs, then downloads, Glimlet and local agents.
QList<Route> shellTabRoutes(ProviderContainer& container);
/// "/chat/:sessionId": on a wide window it selects the chat in the shell's detail pane and
/// answers "/chat"; on a narrow one the chat room opens as a page of its own.
QList<Route> chatRoutes(ProviderContainer& container);
/// The chat a chat location names: "agent" and "group" count only as the exact text "true"; without
/// a "name" the title is the default chat name of the active language; empty optional texts are none.
ChatSelection chatRouteSelection(const RouteState& state);
QList<Route> historySyncRoutes(ProviderContainer& container);
/// "/", the sign-in routes, the shell with its tabs, the chat route and the history-sync route.
QList<Route> desktopRoutes(ProviderContainer& container);

/// Builds the router (once per process: the entry installs it as appRouterProvider's build with
/// `appRouterProvider.overrideWith(buildDesktopRouter)`). Starts at "/splash", refreshes on
/// authChangeNotifierProvider, redirects with authRedirect, and shows the route error page for
/// unknown locations.
std::shared_ptr<AppRouter> buildDesktopRouter(Ref& ref);

/// Index 0 to 3: "/chat", "/contacts", "/moments", "/settings"; any other index throws AppException.
void switchPrimaryTab(AppRouter& router, int index);
/// Goes to a tab's path ("/downloads" ...).
void switchPrimaryTabByPath(AppRouter& router, const QString& path);

}  // namespace ostrel
