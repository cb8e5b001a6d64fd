#pragma once

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// What the user's realtime connection needs from the signed-in session: the access token, this
/// installation's device id, and the two ways out of a refused handshake.
class WsAccountHooks {
public:
    virtual ~WsAccountHooks() = default;

    /// Refreshes an access token that is about to expire; throws when that refresh failed.
    virtual QCoro::Task<void> ensureValidAccessToken() = 0;
    /// The current access token, from memory; nothing when none is stored.
    virtual std::optional<QString> accessToken() const = 0;
    /// One refresh whatever the token's age; true when a new token is stored.
    virtual QCoro::Task<bool> forceRefresh() = 0;
    /// Signs the user out.
    virtual QCoro::Task<void> logout() = 0;
    virtual QCoro::Task<QString> deviceId() = 0;
};

}  // namespace ostrel
