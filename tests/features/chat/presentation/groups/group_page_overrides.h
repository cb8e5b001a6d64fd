/*
 * Returns the list of provider overrides that group page fixtures start from, to which they append
 * their own before building a container. The overlay services are given as factories, while the
 * scheduler, client and snack service are objects the caller keeps sharing with the container.
 */
#pragma once

// What every group page test runs against: the kit's real menus, sheets and navigation on the
// test's fake time, snacks recorded, profiles straight from the service with no local database.
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/repository_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/context_menu.h"
#include "app/core/widgets/desktop_modal_sheet.h"
#include "app/core/widgets/root_page_navigator.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"

#include <memory>
#include <vector>

namespace ostrel::test {

// The pointers are taken by value and moved into the overrides. A caller that keeps its own copy
// can still advance the time or read the snacks.
inline std::vector<Override> groupPageOverrides(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<ApiClient> client,
                                                std::shared_ptr<AppSnackService> snacks) {
    std::vector<Override> overrides;
    // The factory form receives a Ref, so this and the next three services are made when a
    // container asks for them, not while the list is built.
    overrides.push_back(contextMenuServiceProvider.overrideWith([](Ref&) { return makeContextMenuService(); }));
    overrides.push_back(desktopModalSheetServiceProvider.overrideWith([](Ref&) { return makeDesktopModalSheetService(); }));
    overrides.push_back(desktopModalScopeLookupProvider.overrideWith([](Ref&) { return makeDesktopModalScopeLookup(); }));
    overrides.push_back(pageNavigatorProvider.overrideWith([](Ref&) { return makeOverlayPageNavigator(); }));
    overrides.push_back(schedulerProvider.overrideWithValue(std::move(scheduler)));
    overrides.push_back(apiClientProvider.overrideWithValue(std::move(client)));
    overrides.push_back(appSnackServiceProvider.overrideWithValue(std::move(snacks)));
    overrides.push_back(userFetcherOverride());
    // Null is the provided value here, so code that reads either cache provider gets a null
    // repository instead of the one the provider would otherwise build.
    overrides.push_back(userProfileCacheRepositoryProvider.overrideWithValue(nullptr));
    overrides.push_back(friendsCacheRepositoryProvider.overrideWithValue(nullptr));
    return overrides;
}

}  // namespace ostrel::test
