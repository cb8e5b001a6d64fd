#pragma once

namespace ostrel::service {

class Service;

/// Agents' permission requests to their owners.
/// - POST "/v1/agents/{id}/permission-requests/{request_id}/decision" (the agent's owner)
///   {"decision": "allow_once" | "allow_always" | "deny_once"}: settles an open request. The
///   owner's devices then get "permission.resolved" {"request_id"} live, and the agent posts a
///   "permission_result" message ({"kind", "outcome", "operation", "request_id"} metadata) into
///   its direct chat with the owner. An unknown request, or one of another owner or agent, is code
///   404; one already settled or expired is HTTP 409 with code 10050; another decision HTTP 400.
/// - With ServiceSettings::devPermissionRequests, POST "/v1/dev/agents/{id}/permission-requests"
///   (the agent or its owner) {"operation", "label", "hint", "ttl_seconds" (default 300)} makes
///   the agent raise a request in its direct chat with the owner: the owner's online devices get
///   "permission.request" live; answers {"request_id", "conversation_id", "expires_at"}.
/// Requests live in memory: they end with the process, as the short-lived questions they are.
void registerPermissionRequestRoutes(Service& service);

}  // namespace ostrel::service
