#pragma once

// Services of the app shell, the platform layer and the feature subsystems that the composer,
// the preference providers and the start-up routine call. Each is null until its owner installs
// it (an override in the application entry); callers skip a null service. The router, page
// navigator and snack interfaces are declared on this floor (app/core/services/shell); the widget
// kit's own services (avatar warmer, context menus, modal sheets and their scopes) are only named
// here, their interfaces live with the widgets and only code on that floor calls them.
#include "app/framework/state/provider.h"

#include <memory>

class QString;

namespace ostrel {

class AgentRepository;
class ApiServiceStore;
class AppRouter;
class AppSnackService;
class AvatarWarmer;
class ContextMenuService;
class DesktopModalScopeLookup;
class DesktopModalSheetService;
class FileArchiver;
class GroupAvatarCache;
class LocalAgentHostCatalog;
class LocalAgentStore;
class PageNavigator;
class ProviderContainer;
struct PageContext;
enum class AppSnackType;

extern const Provider<std::shared_ptr<AppRouter>> appRouterProvider;
extern const Provider<std::shared_ptr<AppSnackService>> appSnackServiceProvider;
extern const Provider<std::shared_ptr<AvatarWarmer>> avatarWarmerProvider;
extern const Provider<std::shared_ptr<ContextMenuService>> contextMenuServiceProvider;
extern const Provider<std::shared_ptr<DesktopModalSheetService>> desktopModalSheetServiceProvider;
extern const Provider<std::shared_ptr<DesktopModalScopeLookup>> desktopModalScopeLookupProvider;
extern const Provider<std::shared_ptr<PageNavigator>> pageNavigatorProvider;
/// Unlike the services above, the zip archiver has a working default (ZipArchiver).
extern const Provider<std::shared_ptr<FileArchiver>> fileArchiverProvider;
/// The group avatar folder cache over the REST client and the file cache (defined with the group
/// avatar providers); a new client gives a new cache object.
extern const Provider<std::shared_ptr<GroupAvatarCache>> groupAvatarCacheProvider;
/// The bindings and model services stores work on the application support folder by default.
extern const Provider<std::shared_ptr<LocalAgentStore>> localAgentStoreProvider;
extern const Provider<std::shared_ptr<ApiServiceStore>> apiServiceStoreProvider;
extern const Provider<std::shared_ptr<LocalAgentHostCatalog>> localAgentHostCatalogProvider;
/// The owner's agent calls over the signed-in user's REST client; a new client gives a new one.
extern const Provider<std::shared_ptr<AgentRepository>> agentRepositoryProvider;

/// Shows an app snack on the page a flow runs for, unless that page is gone.
void showPageSnack(ProviderContainer& container, const PageContext& page, const QString& text, AppSnackType type);

}  // namespace ostrel
