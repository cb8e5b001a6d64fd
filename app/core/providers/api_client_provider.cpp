/*
 * Builds the account's REST client and ties it to the sign-in state around it. The client's two
 * hooks come back into the container later: a new token goes to the cookies, a lost session to the
 * logout of AuthNotifier. That notifier is itself built on this client, so the hooks look up their
 * targets only when they run; reading authProvider while the client is built would close a cycle.
 */
#include "app/core/providers/api_client_provider.h"

#include "app/core/network/api_client.h"
#include "app/core/providers/auth_notifier.h"
#include "app/core/providers/neighbour_service_providers.h"
#include "app/core/providers/rest_user_fetcher.h"
#include "app/core/providers/session_providers.h"
#include "app/core/services/device/device_api.h"
#include "app/core/services/web/web_services.h"
#include "app/framework/logging/logger.h"
#include "app/framework/state/provider_exceptions.h"
#include "app/framework/time/time_providers.h"

#include <QCoreApplication>

namespace ostrel {

namespace {

const Logger apiClientProviderLog(QStringLiteral("api"));

// Both providers are read before the first suspension, so the ref is not needed after it. A ref
// disposed by then ends the call quietly; other failures pass on to the client.
QCoro::Task<void> syncCookies(Ref ref, QString accessToken) {
    std::shared_ptr<WebviewAuthCookie> cookie;
    std::shared_ptr<GlimletRuntimeRegistry> glimlets;
    try {
        cookie = *ref.read(webviewAuthCookieProvider);
        glimlets = *ref.read(glimletRuntimeRegistryProvider);
    } catch (const DisposedRefException&) {
        co_return;
    }
    if (!cookie) co_return;
    co_await cookie->sync(accessToken);
    if (glimlets && !glimlets->warmHosts().isEmpty()) co_await cookie->syncGlimlet(accessToken);
}

QCoro::Task<void> signOutAfterSessionLoss(Ref ref) {
    AuthNotifier* auth = nullptr;
    try {
        auth = &ref.read(authProvider);
    } catch (...) {
        apiClientProviderLog.w(QStringLiteral("the session was lost, but no sign-in state is there to sign out"));
        co_return;
    }
    // Awaited outside the try, so a failure of the logout itself is not reported as a missing
    // sign-in state.
    co_await auth->logout();
}

}  // namespace

const Provider<std::shared_ptr<ApiClient>> apiClientProvider{
    QStringLiteral("apiClientProvider"), [](Ref& ref) {
        auto client = std::make_shared<ApiClient>(*ref.watch(serviceEndpointsProvider), *ref.watch(sessionTokensProvider),
                                                  *ref.watch(deviceIdentityProvider), *ref.watch(schedulerProvider));
        // The hooks run long after this builder returned, so they keep their own copy of the ref.
        const Ref hooks = ref;
        client->setOnTokenRefreshed([hooks](QString token) { return syncCookies(hooks, std::move(token)); });
        client->setOnAuthLost([hooks] { return signOutAfterSessionLoss(hooks); });
        return client;
    }};

const Provider<std::shared_ptr<DeviceApi>> deviceApiProvider{
    QStringLiteral("deviceApiProvider"), [](Ref& ref) -> std::shared_ptr<DeviceApi> {
        return std::make_shared<RestDeviceApi>(*ref.watch(apiClientProvider), *ref.watch(deviceIdentityProvider),
                                               QCoreApplication::applicationVersion());
    }};

Override userFetcherOverride() {
    return userFetcherProvider.overrideWith([](Ref& ref) -> std::shared_ptr<UserFetcher> {
        return std::make_shared<RestUserFetcher>(*ref.watch(apiClientProvider));
    });
}

}  // namespace ostrel
