/*
 * Looks up, describes and deletes agent accounts, which are rows of the users table with type
 * 'agent', and words the refusal when an agent's refresh token is not accepted. Deleting only
 * marks the row and revokes its tokens, so later checks can still tell that an account was an
 * agent or was deleted. findAgentRow supplies the whole row that agentJson turns into the reply.
 */
#include "service/agents/agent_accounts.h"

#include "app/framework/json/json.h"
#include "service/accounts/account_store.h"
#include "service/auth/authenticator.h"
#include "service/conversations/conversation_store.h"
#include "service/realtime/realtime_hub.h"
#include "service/service.h"
#include "service/store/service_store.h"

namespace ostrel::service {

// Stays true for a deleted agent, so agentRefreshRefusal still recognizes the tokens it held.
bool isAgentAccount(Service& service, const QString& userId) {
    return !service.store()
                .query(QStringLiteral("SELECT 1 FROM users WHERE id = ? AND type = 'agent'"), {userId})
                .isEmpty();
}

// An id without a row gives false too, so false does not prove that the account exists.
bool isDeletedAccount(Service& service, const QString& userId) {
    return !service.store()
                .query(QStringLiteral("SELECT 1 FROM users WHERE id = ? AND deleted_at IS NOT NULL"), {userId})
                .isEmpty();
}

std::optional<QVariantMap> findAgentRow(Service& service, const QString& agentOrUserId) {
    const auto rows = service.store().query(
        QStringLiteral("SELECT * FROM users WHERE type = 'agent' AND deleted_at IS NULL AND (agent_id = ? OR id = ?)"
                       " LIMIT 1"),
        {agentOrUserId, agentOrUserId});
    if (rows.isEmpty()) return std::nullopt;
    return rows.first();
}

Json agentJson(const QVariantMap& row) {
    // NULL and absent columns become an empty string here; fields that must tell "not reported"
    // from empty use textOrNull instead.
    const auto text = [&row](const char* column) { return row.value(QLatin1String(column)).toString(); };
    // Absent columns (a row read before they existed) and NULL both read as JSON null.
    const auto textOrNull = [&row](const char* column) -> Json {
        const QVariant value = row.value(QLatin1String(column));
        if (!value.isValid() || value.isNull()) return nullptr;
        return value.toString();
    };
    const QVariant reportedAt = row.value(QStringLiteral("plugin_last_report_at"));
    const QString source = text("source");
    // "id" is the agent id, while the row's own id column goes out as "user_id".
    return Json{{"id", text("agent_id")},
                {"user_id", text("id")},
                {"owner_id", text("owner_id")},
                {"nickname", text("nickname")},
                {"avatar_url", text("avatar_url")},
                {"bio", text("bio")},
                {"platform", text("platform")},
                {"source", source.isEmpty() ? QStringLiteral("self") : source},
                {"behavior", text("behavior")},
                {"plugin_version", textOrNull("plugin_version")},
                {"plugin_runtime_name", textOrNull("plugin_runtime_name")},
                {"plugin_runtime_version", textOrNull("plugin_runtime_version")},
                {"plugin_last_report_at",
                 reportedAt.isValid() && !reportedAt.isNull() ? Json(rfc3339(reportedAt.toLongLong())) : Json(nullptr)},
                {"agent_version", textOrNull("agent_version")},
                {"type", "agent"},
                {"created_at", rfc3339(row.value(QStringLiteral("created_at")).toLongLong())}};
}

void deleteAgentAccount(Service& service, const QString& agentUserId) {
    // One transaction, so the account is not left marked deleted with its friendships or tokens
    // still in place.
    service.store().transaction([&] {
        service.store().exec(QStringLiteral("UPDATE users SET deleted_at = ? WHERE id = ?"),
                             {service.clock().nowMs(), agentUserId});
        service.store().exec(QStringLiteral("DELETE FROM friendships WHERE user_id = ? OR friend_id = ?"),
                             {agentUserId, agentUserId});
        // Revoked rather than deleted: the records remain, so a later refresh with such a token
        // gets code 10003 and not the answer for an unknown one.
        service.store().exec(QStringLiteral("UPDATE refresh_tokens SET revoked = 1 WHERE user_id = ?"), {agentUserId});
        service.store().exec(QStringLiteral("DELETE FROM agent_apps WHERE agent_user_id = ?"), {agentUserId});
        service.store().exec(QStringLiteral("DELETE FROM agent_config_values WHERE agent_user_id = ?"), {agentUserId});
    });
    // Comes after the transaction, so connections are closed only once the deletion is stored; if
    // the transaction throws, they stay open.
    service.realtime().closeUser(agentUserId);
}

// Call this only after a refresh was refused: it does not check the token's validity itself, and
// an agent's good token would get the 400 answer.
std::optional<HttpReply> agentRefreshRefusal(Service& service, const ServiceRequest& request, const QString& token) {
    const std::optional<RefreshTokenRecord> record = findRefreshTokenRecord(service, token);
    // The recorded owner decides when there is a record. Without one, the device id of the request
    // is the only sign of an agent client.
    const bool agent = record ? isAgentAccount(service, record->userId)
                              : requestDeviceId(request) == QLatin1String(kAgentDeviceId);
    if (!agent) return std::nullopt;
    if (record && record->revoked) return errorReply(401, QStringLiteral("the refresh token was already used"), 10003);
    // Reached by an unknown token and by a recorded one that was not revoked, such as an expired
    // one.
    return errorReply(400, QStringLiteral("unknown or expired refresh token"), 400);
}

}  // namespace ostrel::service
