#pragma once

// Accounts of the stand-in service: users, their sessions (refresh tokens are stored by hash only,
// so they can be rotated and revoked), shared by the account routes.
#include "app/framework/json/json_fwd.h"
#include "service/auth/jwt_service.h"

#include <QString>
#include <optional>

namespace ostrel::service {

class Service;

struct AccountUser {
    QString id;
    QString username;
    QString nickname;
    QString phone;
    QString email;
    QString avatarUrl;
    QString bio;
    QString type = QStringLiteral("human");
    std::optional<QString> locale;
    /// An agent account's own id, its owner and the program it runs on; "" for people.
    QString agentId;
    QString ownerId;
    QString platform;
};

std::optional<AccountUser> findUser(Service& service, const QString& userId);
/// The user signed in by `phone` or `email` (exactly one given), created on first sign-in.
AccountUser findOrCreateUser(Service& service, const std::optional<QString>& phone,
                             const std::optional<QString>& email);

/// The signed-in user's own record: {"id", "username", "phone", "email", "avatar_url", "type",
/// "nickname", "locale"}.
Json ownUserJson(const AccountUser& user);
/// What other users see: no phone number or e-mail address.
Json profileJson(const AccountUser& user);

struct IssuedSession {
    QString accessToken;
    QString refreshToken;
};

/// New access and refresh tokens for the user on this device; the refresh token is recorded.
IssuedSession issueSession(Service& service, const QString& userId, const QString& deviceId);
/// The claims of a refresh token that is ours, unexpired and not revoked.
std::optional<TokenClaims> verifyRefreshToken(Service& service, const QString& token);
void revokeRefreshToken(Service& service, const QString& token);

/// What the service recorded of a refresh token it issued, valid or not.
struct RefreshTokenRecord {
    QString userId;
    bool revoked = false;
};
/// The record of `token`; none for a token the service never issued.
std::optional<RefreshTokenRecord> findRefreshTokenRecord(Service& service, const QString& token);
/// Revokes every refresh token the user holds on a device (a removed device stays signed out).
void revokeDeviceSessions(Service& service, const QString& userId, const QString& deviceId);

}  // namespace ostrel::service
