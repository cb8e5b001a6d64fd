/*
 * Lets the realtime connection use the session without knowing its owners: token checks and
 * refreshes go to the REST client, sign-out goes to the auth notifier. The coroutines copy the
 * shared pointers they need into locals before suspending, so they do not touch the members after
 * a wait, when this object may be gone.
 */
#include "app/core/providers/session_ws_account_hooks.h"

#include "app/core/network/api_client.h"
#include "app/core/network/session_tokens.h"
#include "app/core/providers/auth_notifier.h"
#include "app/core/services/device/device_services.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"

namespace ostrel {

SessionWsAccountHooks::SessionWsAccountHooks(std::shared_ptr<ApiClient> api, std::shared_ptr<SessionTokens> tokens,
                                             std::shared_ptr<DeviceIdProvider> deviceIds, Ref ref)
    : m_api(std::move(api)), m_tokens(std::move(tokens)), m_deviceIds(std::move(deviceIds)), m_ref(std::move(ref)) {}

QCoro::Task<void> SessionWsAccountHooks::ensureValidAccessToken() {
    const std::shared_ptr<ApiClient> api = m_api;
    const std::shared_ptr<SessionTokens> tokens = m_tokens;
    auto check = api->ensureValidAccessToken();
    // A failed check throws if a token exists and returns normally if none does. A normal return
    // therefore does not promise a token, and the caller must still ask accessToken().
    const bool valid = co_await std::move(check);
    // Without any token there is nothing to refresh; the caller reports the missing token.
    if (!valid && tokens->accessToken()) throw AppException(QStringLiteral("access token refresh failed"));
}

std::optional<QString> SessionWsAccountHooks::accessToken() const { return m_tokens->accessToken(); }

QCoro::Task<bool> SessionWsAccountHooks::forceRefresh() {
    const std::shared_ptr<ApiClient> api = m_api;
    auto refresh = api->refreshNow();
    co_return co_await std::move(refresh);
}

QCoro::Task<void> SessionWsAccountHooks::logout() {
    // The connection may ask for sign-out after the ref was disposed; there is then no session
    // owner to reach and the call does nothing.
    if (!m_ref.mounted()) co_return;
    AuthNotifier& auth = m_ref.read(authProvider);
    auto task = auth.logout();
    co_await std::move(task);
}

QCoro::Task<QString> SessionWsAccountHooks::deviceId() {
    const std::shared_ptr<DeviceIdProvider> deviceIds = m_deviceIds;
    auto read = deviceIds->getDeviceId();
    co_return co_await std::move(read);
}

}  // namespace ostrel
