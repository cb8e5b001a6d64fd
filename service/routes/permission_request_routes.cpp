/*
 * Lets an agent's owner read and change its permissions and answer its requests for approval, with
 * the permission gate doing the actual work. Reading, changing and raising first look up the agent
 * of the path and answer code 404 to callers who have no say over it. Decisions are handed to the
 * gate as the whole request. A further route, which raises a request directly, exists only when
 * the settings turn it on.
 */
#include "service/routes/permission_request_routes.h"

#include "app/framework/json/json.h"
#include "service/agents/agent_accounts.h"
#include "service/agents/agent_permission_gate.h"
#include "service/http/router.h"
#include "service/service.h"
#include "service/social/social_request.h"

namespace ostrel::service {

namespace {

// 24 * 3600 = 86400 seconds, one day.
constexpr qint64 kMaxPermissionTtlSeconds = 24 * 3600;
constexpr qsizetype kMaxPermissionTextLength = 500;

// Raises a request on behalf of the agent, for the agent itself or its owner, and returns the ids
// and expiry the gate gave it.
HttpReply raisePermissionRequest(Service& service, const ServiceRequest& r) {
    const std::optional<QVariantMap> row = findAgentRow(service, r.param(QStringLiteral("id")));
    const QString callerId = r.auth->userId;
    if (!row || (row->value(QStringLiteral("owner_id")).toString() != callerId &&
                 row->value(QStringLiteral("id")).toString() != callerId))
        refuseRequest(200, 404, QStringLiteral("agent not found"));
    const QString operation = requiredBodyText(r, "operation", kMaxPermissionTextLength);
    const std::optional<QString> label = optionalBodyText(r, "label", kMaxPermissionTextLength);
    const std::optional<QString> hint = optionalBodyText(r, "hint", kMaxPermissionTextLength);
    qint64 ttlSeconds = AgentPermissionGate::defaultTtlSeconds;
    if (const auto it = r.json.find("ttl_seconds"); r.json.is_object() && it != r.json.end()) {
        // Takes 1 to 86400; 0, 1.5, null and "60" are refused. The type is tested first because
        // reading a string as an integer would throw. A missing key keeps the gate's default.
        if (!it->is_number_integer() || it->get<qint64>() < 1 || it->get<qint64>() > kMaxPermissionTtlSeconds)
            return badRequest(QStringLiteral("ttl_seconds must be a whole number of seconds up to a day"));
        ttlSeconds = it->get<qint64>();
    }
    const AgentPermissionGate::Raised raised = service.permissions().raise(*row, operation, label, hint, ttlSeconds);
    return okReply(Json{{"request_id", raised.requestId}, {"conversation_id", raised.chatId}, {"expires_at", raised.expiresAt}});
}

/// The agent of the path when the caller is its owner (or, with `selfAllowed`, the agent itself).
QString permissionsAgentUserId(Service& service, const ServiceRequest& r, bool selfAllowed) {
    const std::optional<QVariantMap> row = findAgentRow(service, r.param(QStringLiteral("id")));
    const bool allowed = row && (row->value(QStringLiteral("owner_id")).toString() == r.auth->userId ||
                                 (selfAllowed && row->value(QStringLiteral("id")).toString() == r.auth->userId));
    // An unknown agent and someone else's agent get the same answer, so ids cannot be told apart
    // by asking.
    if (!allowed) refuseRequest(200, 404, QStringLiteral("agent not found"));
    return row->value(QStringLiteral("id")).toString();
}

HttpReply readAgentPermissions(Service& service, const ServiceRequest& r) {
    return okReply(service.permissions().permissionsJson(permissionsAgentUserId(service, r, true)));
}

HttpReply patchAgentPermissions(Service& service, const ServiceRequest& r) {
    // The agent itself is not accepted here: it may read its permissions but not widen them.
    const QString agentUserId = permissionsAgentUserId(service, r, false);
    service.permissions().patch(agentUserId, r.json);
    // Read again after the patch, so the owner sees what is now in force and not merely what was
    // sent.
    return okReply(service.permissions().permissionsJson(agentUserId));
}

}  // namespace

void registerPermissionRequestRoutes(Service& service) {
    using M = Router::Method;
    Router& router = service.router();
    Service* s = &service;
    const RouteOptions signedIn{.access = Access::user};
    router.add(
        M::Post, QStringLiteral("/v1/agents/{id}/permission-requests/{request_id}/decision"),
        [s](const ServiceRequest& r) { return s->permissions().decide(r); }, signedIn);
    router.add(
        M::Get, QStringLiteral("/v1/agents/{id}/permissions"),
        [s](const ServiceRequest& r) { return readAgentPermissions(*s, r); }, signedIn);
    router.add(
        M::Patch, QStringLiteral("/v1/agents/{id}/permissions"),
        [s](const ServiceRequest& r) { return patchAgentPermissions(*s, r); }, signedIn);
    // Looked at once, at registration: changing the setting later neither adds nor removes the
    // route.
    if (service.settings().devPermissionRequests) {
        router.add(
            M::Post, QStringLiteral("/v1/dev/agents/{id}/permission-requests"),
            [s](const ServiceRequest& r) { return raisePermissionRequest(*s, r); }, signedIn);
    }
}

}  // namespace ostrel::service
