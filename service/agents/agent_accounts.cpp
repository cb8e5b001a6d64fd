#include "service/agents/agent_accounts.h"

#include "app/framework/json/json.h"
#include "service/accounts/account_store.h"
#include "service/auth/authenticator.h"
#include "service/conversations/conversation_store.h"
#include "service/service.h"
#include "service/store/service_store.h"

namespace ostrel::service {

bool isAgentAccount(Service& service, const QString& userId) {
    return !service.store()
                .query(QStringLiteral("SELECT 1 FROM users WHERE id = ? AND type = 'agent'"), {userId})
                .isEmpty();
}

std::optional<QVariantMap> findAgentRow(Service& service, const QString& agentOrUserId) {
    const auto rows = service.store().query(
        QStringLiteral("SELECT * FROM users WHERE type = 'agent' AND (agent_id = ? OR id = ?) LIMIT 1"),
        {agentOrUserId, agentOrUserId});
    if (rows.isEmpty()) return std::nullopt;
    return rows.first();
}

Json agentJson(const QVariantMap& row) {
    const auto text = [&row](const char* column) { return row.value(QLatin1String(column)).toString(); };
    return Json{{"id", text("agent_id")},
                {"user_id", text("id")},
                {"owner_id", text("owner_id")},
                {"nickname", text("nickname")},
                {"avatar_url", text("avatar_url")},
                {"bio", text("bio")},
                {"platform", text("platform")},
                {"source", "self"},
                {"behavior", text("behavior")},
                {"type", "agent"},
                {"created_at", rfc3339(row.value(QStringLiteral("created_at")).toLongLong())}};
}

std::optional<HttpReply> agentRefreshRefusal(Service& service, const ServiceRequest& request, const QString& token) {
    const std::optional<RefreshTokenRecord> record = findRefreshTokenRecord(service, token);
    const bool agent = record ? isAgentAccount(service, record->userId)
                              : requestDeviceId(request) == QLatin1String(kAgentDeviceId);
    if (!agent) return std::nullopt;
    if (record && record->revoked) return errorReply(401, QStringLiteral("the refresh token was already used"), 10003);
    return errorReply(400, QStringLiteral("unknown or expired refresh token"), 400);
}

}  // namespace ostrel::service
