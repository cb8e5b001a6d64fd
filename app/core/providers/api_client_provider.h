#pragma once

// The user's REST client and what is built directly on it.
#include "app/framework/state/provider.h"

#include <memory>

namespace ostrel {

class ApiClient;
class DeviceApi;

/// The one REST client of the user's account, with its hooks: a refreshed access token goes into
/// the web views' sign-in cookie (and the warm Glimlet hosts' cookie), and a lost session signs
/// out through authProvider.
extern const Provider<std::shared_ptr<ApiClient>> apiClientProvider;

/// The device routes over the REST client.
extern const Provider<std::shared_ptr<DeviceApi>> deviceApiProvider;

/// Installs the user cache's fetcher over apiClientProvider (for the application entry's
/// container overrides).
Override userFetcherOverride();

}  // namespace ostrel
