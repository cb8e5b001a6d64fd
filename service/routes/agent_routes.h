#pragma once

namespace ostrel::service {

class Service;

/// "/v1/agents": agent accounts of the signed-in owner and the agents' own calls.
/// - POST "/v1/agents/connect-codes" (owner) [{"force": true}]: a new one-time connect code, valid
///   10 minutes: {"code", "expires_at", "expires_in_seconds"}. With force the owner's unused codes
///   are spent first.
/// - GET "/v1/agents/connect-codes/{code}" (its owner): {"status" ("pending", "expired", "paired"),
///   "agent_id", "conversation_id", "expires_at"}; code 404 for any other code.
/// - POST "/v1/agents/connect" (no token) {"code", "platform", "plugin_version",
///   "plugin_runtime_name", "plugin_runtime_version", "agent_version"}: spends the code and makes an
///   agent account of the code's owner, its direct chat with the owner and their friendship;
///   answers {"agent", "conversation": {"id"}, "access_token", "refresh_token"}, tokens bound to
///   no device. An unknown or expired code is HTTP 400 with code 10040, a spent one HTTP 409 with
///   code 10041.
/// - GET "/v1/agents" (owner): {"agents": [...]}.
/// - GET "/v1/agents/{id}" (its owner, or the agent itself; by agent id or user id):
///   {"agent": {...}}; PATCH (its owner) {"nickname", "avatar_url", "bio", "behavior"}, each
///   optional; DELETE (its owner) deletes the account (see deleteAgentAccount). Any other caller
///   gets code 404, as for an unknown agent.
/// - GET "/v1/agents/{id}/plugin-update" (its owner): {"plugin_update": {"available",
///   "current_version", "latest_version", "prompt", "description"} or null}.
/// - GET "/v1/agents/{id}/glimlet" (its owner or the agent): {"glimlet": [{"id", "name",
///   "subtitle", "icon_url", "url"}]}.
/// - GET "/v1/agents/{id}/config" (its owner): {"config": the settings form of a platform agent, or
///   null}; POST "/v1/agents/{id}/config/{key}" {"value"} stores one item's value.
/// - POST "/v1/agents/images", GET "/v1/agents/images/{name}" and ".../pairing": agents started
///   from shared images (agent_images.h); an unknown share code is code 10031, an unavailable
///   image service code 10030.
/// - GET "/v1/agents/connectors": {"connectors": [...]} from the catalogue file of the settings.
/// - POST "/v1/client-events" {"event", "properties"}: a client's usage event, recorded.
/// - GET "/v1/agents/me/group-settings" (an agent): {"settings": [{"conversation_id", "muted",
///   "reply_mode", "batch_delay_seconds"}]}.
/// - POST "/v1/agents/me/apps" (an agent) {"name", "app_id", "url"}: registers or replaces the
///   app; {"app": {...}}.
void registerAgentRoutes(Service& service);

}  // namespace ostrel::service
