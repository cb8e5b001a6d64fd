/*
 * Defines the providers for the shell's services and for the stores behind local agents. The
 * services tied to the user interface start as null and must be installed by an override, so their
 * readers have to check for null. The others are built here from watched dependencies: archiver,
 * agent stores, host catalogue and agent repository. showPageSnack() shows the null check in use.
 */
#include "app/core/providers/shell_service_providers.h"

#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/session_providers.h"
#include "app/core/services/shell/app_router.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/core/services/files/zip_archiver.h"
#include "app/core/services/local_agent/api_service_config.h"
#include "app/core/services/local_agent/dsh_instances_provider.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/core/services/local_agent/login_shell_proxy_env.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/features/agent/data/rest_agent_repository.h"
#include "app/framework/time/time_providers.h"

namespace ostrel {

namespace {

// Makes a provider whose value is null until overridden. An empty shared_ptr needs no complete
// type, so a forward declaration of T is enough here.
template <typename T>
Provider<std::shared_ptr<T>> unset(const char* name) {
    // The name arrives as a pointer at run time, so QStringLiteral, which needs a literal, cannot
    // be used.
    return Provider<std::shared_ptr<T>>(QString::fromLatin1(name), [](Ref&) { return std::shared_ptr<T>(); });
}

}  // namespace

const Provider<std::shared_ptr<AppRouter>> appRouterProvider = unset<AppRouter>("appRouterProvider");
const Provider<std::shared_ptr<AppSnackService>> appSnackServiceProvider =
    unset<AppSnackService>("appSnackServiceProvider");
const Provider<std::shared_ptr<AvatarWarmer>> avatarWarmerProvider = unset<AvatarWarmer>("avatarWarmerProvider");
const Provider<std::shared_ptr<ContextMenuService>> contextMenuServiceProvider =
    unset<ContextMenuService>("contextMenuServiceProvider");
const Provider<std::shared_ptr<DesktopModalSheetService>> desktopModalSheetServiceProvider =
    unset<DesktopModalSheetService>("desktopModalSheetServiceProvider");
const Provider<std::shared_ptr<DesktopModalScopeLookup>> desktopModalScopeLookupProvider =
    unset<DesktopModalScopeLookup>("desktopModalScopeLookupProvider");
const Provider<std::shared_ptr<PageNavigator>> pageNavigatorProvider = unset<PageNavigator>("pageNavigatorProvider");
// The explicit conversion gives the lambda the interface type as its return type instead of
// ZipArchiver's.
const Provider<std::shared_ptr<FileArchiver>> fileArchiverProvider(
    QStringLiteral("fileArchiverProvider"),
    [](Ref& ref) { return std::shared_ptr<FileArchiver>(std::make_shared<ZipArchiver>(*ref.watch(clockProvider))); });
const Provider<std::shared_ptr<LocalAgentStore>> localAgentStoreProvider(
    QStringLiteral("localAgentStoreProvider"),
    [](Ref& ref) { return std::make_shared<LocalAgentStore>(*ref.watch(secureStoreProvider)); });
// The clock is passed in rather than read from the system, so an override of clockProvider reaches
// this store as well.
const Provider<std::shared_ptr<ApiServiceStore>> apiServiceStoreProvider(
    QStringLiteral("apiServiceStoreProvider"), [](Ref& ref) {
        return std::make_shared<ApiServiceStore>(*ref.watch(secureStoreProvider), *ref.watch(clockProvider));
    });
const Provider<std::shared_ptr<LocalAgentHostCatalog>> localAgentHostCatalogProvider(
    QStringLiteral("localAgentHostCatalogProvider"),
    [](Ref& ref) {
        // Read once and shared, so the hosts and the proxy environment lookup run on the same
        // scheduler.
        const std::shared_ptr<Scheduler> scheduler = *ref.watch(schedulerProvider);
        // The designated initialisers must stay in the order in which the fields are declared; C++
        // rejects any other order.
        return std::make_shared<LocalAgentHostCatalog>(
            localAgentHosts({.scheduler = scheduler,
                             .preferences = *ref.watch(preferencesStoreProvider),
                             .proxyEnv = std::make_shared<LoginShellProxyEnv>(scheduler),
                             .apiServices = *ref.watch(apiServiceStoreProvider),
                             .harness = *ref.watch(dshInstancesProvider)}));
    });
const Provider<std::shared_ptr<AgentRepository>> agentRepositoryProvider(
    QStringLiteral("agentRepositoryProvider"), [](Ref& ref) -> std::shared_ptr<AgentRepository> {
        return std::make_shared<RestAgentRepository>(*ref.watch(apiClientProvider));
    });

// Shows a short notice on a page, or nothing if the page is gone or no snack service is installed.
void showPageSnack(ProviderContainer& container, const PageContext& page, const QString& text, AppSnackType type) {
    // Checked before page.widget is used, since a caller may get here after a wait during which
    // the page was closed.
    if (!page.mounted()) return;
    // Looked up on each call rather than kept, so an override installed in this container is the
    // one used.
    if (auto snacks = *container.read(appSnackServiceProvider)) snacks->showAppSnack(page.widget, text, type);
}

}  // namespace ostrel
