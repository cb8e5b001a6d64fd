/*
 * Looks up and creates users, issues and revokes their sessions, and deletes accounts, all through
 * the database, token issuer, clock and realtime hub that Service provides. A session leaves two
 * traces: a refresh token row, found by hash, and the device's admission to the hub. Revoking a
 * device marks its rows and records the removal time, against which isRevokedDeviceSession
 * compares a token's issue time. Signing in again on that device clears the record.
 */
#include "service/accounts/account_store.h"

#include "app/framework/json/json.h"
#include "service/agents/agent_accounts.h"
#include "service/realtime/realtime_hub.h"
#include "service/service.h"
#include "service/store/ordered_id.h"
#include "service/store/service_store.h"

#include <QCryptographicHash>

namespace ostrel::service {

namespace {

// Expects a full users row. A NULL text column reads as an empty string; only locale keeps the
// difference, staying unset when NULL.
AccountUser userOfRow(const QVariantMap& row) {
    AccountUser user;
    user.id = row.value(QStringLiteral("id")).toString();
    user.username = row.value(QStringLiteral("username")).toString();
    user.nickname = row.value(QStringLiteral("nickname")).toString();
    user.phone = row.value(QStringLiteral("phone")).toString();
    user.email = row.value(QStringLiteral("email")).toString();
    user.avatarUrl = row.value(QStringLiteral("avatar_url")).toString();
    user.bio = row.value(QStringLiteral("bio")).toString();
    user.type = row.value(QStringLiteral("type")).toString();
    const QVariant locale = row.value(QStringLiteral("locale"));
    if (!locale.isNull()) user.locale = locale.toString();
    user.agentId = row.value(QStringLiteral("agent_id")).toString();
    user.ownerId = row.value(QStringLiteral("owner_id")).toString();
    user.platform = row.value(QStringLiteral("platform")).toString();
    return user;
}

// Gives the SHA-256 as 64 hex digits, so the table never holds a usable token. Storing, checking
// and revoking all go through this function; changing it would orphan every stored row.
QString tokenHash(const QString& token) {
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

/// A first name for a new account: the last four digits of the phone number, or the e-mail
/// address's local part.
QString defaultNickname(const std::optional<QString>& phone, const std::optional<QString>& email) {
    if (phone) return QStringLiteral("user") + phone->right(4);
    return email->section(u'@', 0, 0);
}

}  // namespace

std::optional<AccountUser> findUser(Service& service, const QString& userId) {
    // Also finds a deleted user, because deleteAccount keeps the row and only sets deleted_at.
    const auto rows = service.store().query(QStringLiteral("SELECT * FROM users WHERE id = ?"), {userId});
    if (rows.isEmpty()) return std::nullopt;
    return userOfRow(rows.first());
}

AccountUser findOrCreateUser(Service& service, const std::optional<QString>& phone,
                             const std::optional<QString>& email) {
    // At least one of the two must be set. With both, only the phone is looked up, and an account
    // found that way is returned without its e-mail being compared or updated.
    const auto rows = phone ? service.store().query(QStringLiteral("SELECT * FROM users WHERE phone = ?"), {*phone})
                            : service.store().query(QStringLiteral("SELECT * FROM users WHERE email = ?"), {*email});
    if (!rows.isEmpty()) return userOfRow(rows.first());

    AccountUser user;
    user.id = QStringLiteral("usr_") + orderedUlid(service.clock());
    user.nickname = defaultNickname(phone, email);
    user.phone = phone.value_or(QString());
    user.email = email.value_or(QString());
    // A missing phone or e-mail is stored as NULL, although the returned user carries an empty
    // string for it.
    service.store().exec(
        QStringLiteral("INSERT INTO users (id, nickname, phone, email, created_at) VALUES (?, ?, ?, ?, ?)"),
        {user.id, user.nickname, phone ? QVariant(*phone) : QVariant(), email ? QVariant(*email) : QVariant(),
         service.clock().nowMs()});
    return user;
}

// The account's view of itself, with phone, e-mail and locale; an unset locale becomes JSON null
// rather than an empty string.
Json ownUserJson(const AccountUser& user) {
    return Json{{"id", user.id},         {"username", user.username},   {"phone", user.phone},
                {"email", user.email},   {"avatar_url", user.avatarUrl}, {"type", user.type},
                {"nickname", user.nickname}, {"bio", user.bio},
                {"locale", user.locale ? Json(*user.locale) : Json(nullptr)}};
}

// The profile view leaves out phone, e-mail and locale, and adds the agent fields. Add private
// fields to ownUserJson, not here.
Json profileJson(const AccountUser& user) {
    return Json{{"id", user.id},           {"nickname", user.nickname}, {"username", user.username},
                {"type", user.type},       {"avatar_url", user.avatarUrl}, {"bio", user.bio},
                {"agent_id", user.agentId}, {"owner_id", user.ownerId},   {"platform", user.platform},
                {"source", "self"},        {"third_party_agent_id", ""}};
}

IssuedSession issueSession(Service& service, const QString& userId, const QString& deviceId) {
    // An empty device id means no device: the tokens are issued without one, the row stores an
    // empty string, and the device steps below are skipped.
    const std::optional<QString> device = deviceId.isEmpty() ? std::nullopt : std::optional<QString>(deviceId);
    IssuedSession session{service.jwt().issue(TokenType::access, userId, device),
                          service.jwt().issue(TokenType::refresh, userId, device)};
    // The lifetime counts seconds and the clock milliseconds, so 3600 becomes 3,600,000 before the
    // sum.
    const qint64 expiresAt =
        service.clock().nowMs() + qint64(service.jwt().lifetime(TokenType::refresh).count()) * 1000;
    // Two tokens issued in the same second are the same text: the row is simply live again.
    service.store().exec(QStringLiteral("INSERT OR REPLACE INTO refresh_tokens (token_hash, user_id, device_id,"
                                        " expires_at, revoked) VALUES (?, ?, ?, ?, 0)"),
                         {tokenHash(session.refreshToken), userId, deviceId, expiresAt});
    // A device signed in afresh (after a log-out, or once removed) is no longer a removed one: its
    // removal would otherwise refuse a session issued in the same second.
    if (!deviceId.isEmpty()) {
        service.store().exec(QStringLiteral("DELETE FROM revoked_devices WHERE user_id = ? AND device_id = ?"),
                             {userId, deviceId});
        // A signed-in device receives from now on: what is sent before its first socket waits
        // for it.
        service.realtime().admitDevice(userId, deviceId);
    }
    return session;
}

// The token must first verify as a refresh token; then its row must exist for the same user and
// not be revoked. A well-formed token without a row is therefore refused.
std::optional<TokenClaims> verifyRefreshToken(Service& service, const QString& token) {
    const auto claims = service.jwt().verify(token.toUtf8(), TokenType::refresh);
    if (!claims) return std::nullopt;
    const auto rows = service.store().query(
        QStringLiteral("SELECT revoked FROM refresh_tokens WHERE token_hash = ? AND user_id = ?"),
        {tokenHash(token), claims->userId});
    if (rows.isEmpty() || rows.first().value(QStringLiteral("revoked")).toInt() != 0) return std::nullopt;
    return claims;
}

// Marks the row instead of deleting it, so findRefreshTokenRecord can still tell a revoked token
// from an unknown one. An unknown token matches no row and changes nothing.
void revokeRefreshToken(Service& service, const QString& token) {
    service.store().exec(QStringLiteral("UPDATE refresh_tokens SET revoked = 1 WHERE token_hash = ?"), {tokenHash(token)});
}

// Unlike verifyRefreshToken, this reports revoked tokens too and does not verify the token itself,
// so a result is no proof that the token is still valid.
std::optional<RefreshTokenRecord> findRefreshTokenRecord(Service& service, const QString& token) {
    const auto rows = service.store().query(
        QStringLiteral("SELECT user_id, revoked FROM refresh_tokens WHERE token_hash = ?"), {tokenHash(token)});
    if (rows.isEmpty()) return std::nullopt;
    return RefreshTokenRecord{rows.first().value(QStringLiteral("user_id")).toString(),
                              rows.first().value(QStringLiteral("revoked")).toInt() != 0};
}

void revokeDeviceSessions(Service& service, const QString& userId, const QString& deviceId) {
    // Both writes belong together: the first stops the device from renewing its session, the
    // second lets access tokens it already holds be recognised as removed.
    service.store().transaction([&] {
        service.store().exec(QStringLiteral("UPDATE refresh_tokens SET revoked = 1 WHERE user_id = ? AND device_id = ?"),
                             {userId, deviceId});
        // Stored in whole seconds to match the issue times it is compared with: a removal at 5999
        // ms is stored as 5, so a token issued in second 5 is refused and one from second 6 is
        // not.
        service.store().exec(QStringLiteral("INSERT OR REPLACE INTO revoked_devices (user_id, device_id, revoked_at)"
                                            " VALUES (?, ?, ?)"),
                             {userId, deviceId, service.clock().nowMs() / 1000});
    });
    service.realtime().retireDevice(userId, deviceId);
    service.realtime().closeDevice(userId, deviceId, QWebSocketProtocol::CloseCodePolicyViolated,
                                   QStringLiteral("device removed"));
}

// True when the removal happened in or after the second the token was issued. A session without a
// device is never matched here, since device removal cannot apply to it.
bool isRevokedDeviceSession(ServiceStore& store, const QString& userId, const QString& deviceId, qint64 issuedAt) {
    if (deviceId.isEmpty()) return false;
    return !store
                .query(QStringLiteral("SELECT 1 FROM revoked_devices WHERE user_id = ? AND device_id = ?"
                                      " AND revoked_at >= ?"),
                       {userId, deviceId, issuedAt})
                .isEmpty();
}

void deleteAccount(Service& service, const QString& userId) {
    ServiceStore& store = service.store();
    // Collected up front, for deletion once the owner's own data is gone; agents already deleted
    // are left out.
    QStringList ownedAgents;
    for (const QVariantMap& row :
         store.query(QStringLiteral("SELECT id FROM users WHERE owner_id = ? AND type = 'agent' AND deleted_at IS NULL"),
                     {userId}))
        ownedAgents.append(row.value(QStringLiteral("id")).toString());
    // Table names come from this list, never from a request.
    static const char* const byUser[] = {
        "DELETE FROM friendships WHERE user_id = ? OR friend_id = ?",
        "DELETE FROM friend_requests WHERE from_user_id = ? OR to_user_id = ?",
        "DELETE FROM moment_comments WHERE author_id = ? OR moment_id IN (SELECT id FROM moments WHERE author_id = ?)",
        "DELETE FROM moment_reactions WHERE user_id = ? OR moment_id IN (SELECT id FROM moments WHERE author_id = ?)",
        "DELETE FROM moments WHERE author_id = ?",
        "DELETE FROM devices WHERE user_id = ?",
        "DELETE FROM device_keys WHERE user_id = ?",
        "DELETE FROM onetime_prekeys WHERE user_id = ?",
        "DELETE FROM ws_queue WHERE user_id = ?",
        "UPDATE refresh_tokens SET revoked = 1 WHERE user_id = ?",
    };
    // One transaction, so a failure cannot leave the account half deleted.
    store.transaction([&] {
        // The order matters: comments and reactions on the user's moments are found through the
        // moments table, so they must go before the moments themselves.
        for (const char* statement : byUser) {
            const QString sql = QString::fromLatin1(statement);
            // Binds the user id once per question mark: the friendships statement has two and gets
            // the id twice. Each placeholder in the list must therefore stand for the user id, and
            // no statement may contain a literal question mark.
            store.exec(sql, QVariantList(sql.count(u'?'), userId));
        }
        // The row itself stays, marked as deleted. Clearing phone and e-mail releases them: the
        // next sign-in with either finds no row in findOrCreateUser and gets a new account.
        store.exec(QStringLiteral("UPDATE users SET deleted_at = ?, phone = NULL, email = NULL WHERE id = ?"),
                   {service.clock().nowMs(), userId});
        // Every device of the account is signed out: nothing is queued for any of them again.
        store.exec(QStringLiteral("UPDATE ws_devices SET retired_at = ? WHERE user_id = ?"), {service.clock().nowMs(), userId});
    });
    // Connections are closed only after the transaction, when the tokens are already revoked and
    // the devices retired.
    service.realtime().closeUser(userId);
    // Each agent is an account of its own and is removed by its own routine, outside the
    // transaction above.
    for (const QString& agent : ownedAgents) deleteAgentAccount(service, agent);
}

}  // namespace ostrel::service
