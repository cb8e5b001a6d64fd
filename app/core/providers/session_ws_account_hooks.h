#pragma once

#include "app/core/network/ws/ws_account_hooks.h"
#include "app/framework/state/ref.h"

#include <memory>

namespace ostrel {

class ApiClient;
class DeviceIdProvider;
class SessionTokens;

/// The realtime connection's view of the signed-in session: the REST client's token refresh, the
/// session tokens held in memory, this installation's device id, and sign-out through the
/// session owner.
class SessionWsAccountHooks final : public WsAccountHooks {
public:
    /// `ref` reaches the session owner at sign-out time; it may be disposed by then.
    SessionWsAccountHooks(std::shared_ptr<ApiClient> api, std::shared_ptr<SessionTokens> tokens,
                          std::shared_ptr<DeviceIdProvider> deviceIds, Ref ref);

    QCoro::Task<void> ensureValidAccessToken() override;
    std::optional<QString> accessToken() const override;
    QCoro::Task<bool> forceRefresh() override;
    QCoro::Task<void> logout() override;
    QCoro::Task<QString> deviceId() override;

private:
    std::shared_ptr<ApiClient> m_api;
    std::shared_ptr<SessionTokens> m_tokens;
    std::shared_ptr<DeviceIdProvider> m_deviceIds;
    Ref m_ref;
};

}  // namespace ostrel
