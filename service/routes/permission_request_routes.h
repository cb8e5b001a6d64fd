#pragma once

namespace ostrel::service {

class Service;

/// Agents' permissions and their permission requests to their owners.
/// - GET and PATCH "/v1/agents/{id}/permissions" (the owner; GET also the agent): the states by
///   operation key ("allow", "deny", "ask") and "moment.visibility" (a list); PATCH stores the
///   body's entries and answers the whole record.
/// - POST "/v1/agents/{id}/permission-requests/{request_id}/decision" (the agent's owner)
///   {"decision": "allow_once" | "allow_always" | "deny_once"}: settles an open request
///   ("allow_always" also stores "allow" for its operation) and runs the action it held when
///   allowed. The owner's devices then get "permission.resolved" {"request_id"} live, and a
///   "system" message with "permission_result" metadata ({"kind", "request_id", "operation",
///   "outcome" ("approved", "denied" or "failed"), "reason"}) goes into the owner's direct chat
///   with the agent, for both. An unknown request, or one of another owner or agent, is code
///   404; one already settled or expired is HTTP 409 with code 10050; another decision HTTP 400.
/// - With ServiceSettings::devPermissionRequests, POST "/v1/dev/agents/{id}/permission-requests"
///   (the agent or its owner) {"operation", "label", "hint", "ttl_seconds" (default 300)} makes
///   the agent raise a request in its direct chat with the owner: the owner's online devices get
///   "permission.request" live; answers {"request_id", "conversation_id", "expires_at"}.
/// Requests live in memory: they end with the process, as the short-lived questions they are.
/// The social routes that change an agent's standing pass AgentPermissionGate::guard.
void registerPermissionRequestRoutes(Service& service);

}  // namespace ostrel::service
