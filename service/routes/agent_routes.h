#pragma once

namespace ostrel::service {

class Service;

/// "/v1/agents": agent accounts of the signed-in owner and the agents' own calls.
/// - POST "/v1/agents/connect-codes" (owner): a new one-time connect code, valid 10 minutes:
///   {"code", "expires_at", "expires_in_seconds"}.
/// - POST "/v1/agents/connect" (no token) {"code", "platform", ...}: spends the code and makes an
///   agent account of the code's owner, its direct chat with the owner and their friendship;
///   answers {"agent", "conversation": {"id"}, "access_token", "refresh_token"}, tokens bound to
///   no device. An unknown or expired code is HTTP 400 with code 10040, a spent one HTTP 409 with
///   code 10041.
/// - GET "/v1/agents" (owner): {"agents": [...]}.
/// - GET "/v1/agents/{id}" (its owner, or the agent itself; by agent id or user id):
///   {"agent": {...}}; PATCH (its owner) {"nickname", "avatar_url", "bio", "behavior"}, each
///   optional. Any other caller gets code 404, as for an unknown agent.
/// - GET "/v1/agents/me/group-settings" (an agent): {"settings": [{"conversation_id", "muted",
///   "reply_mode", "batch_delay_seconds"}]}.
/// - POST "/v1/agents/me/apps" (an agent) {"name", "app_id", "url"}: registers or replaces the
///   app; {"app": {...}}.
void registerAgentRoutes(Service& service);

}  // namespace ostrel::service
