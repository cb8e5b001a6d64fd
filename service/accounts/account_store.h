#pragma once

// Accounts of the stand-in service: users, their sessions (refresh tokens are stored by hash only,
// so they can be rotated and revoked), shared by the account routes.
#include "app/framework/json/json_fwd.h"
#include "service/auth/jwt_service.h"

#include <QString>
#include <optional>

namespace ostrel::service {

class Service;
class ServiceStore;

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
/// "nickname", "bio", "locale"}.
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
/// Signs a removed device out at once: every refresh token the user holds on it is revoked, the
/// access tokens it holds are refused from now on (isRevokedDeviceSession), and its realtime
/// connection is closed, so it stops receiving messages.
void revokeDeviceSessions(Service& service, const QString& userId, const QString& deviceId);
/// Whether an access token issued at `issuedAt` (seconds) acts for a device removed since. A token
/// issued in the second of the removal is refused too: its order against the removal is unknown.
bool isRevokedDeviceSession(ServiceStore& store, const QString& userId, const QString& deviceId, qint64 issuedAt);

/// Deletes the account with everything it owns: friendships, friend requests, moments, devices
/// and their keys, queued frames, and the agent accounts it owns; every session is revoked and
/// every realtime connection closed. The row stays, marked deleted and without its phone number
/// or address, so the same phone signs up as a new account.
void deleteAccount(Service& service, const QString& userId);

}  // namespace ostrel::service
