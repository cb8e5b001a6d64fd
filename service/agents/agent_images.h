#pragma once

// Platform-hosted agents started from a shared agent image. An instance runs, then pairs, after
// the delays of the settings on the service's clock; pairing makes a "platform" agent account of
// the owner with its direct chat and friendship. Instances are settled when they are looked at
// (polls, the agent list), so fake time in tests moves them without timers.
#include "app/framework/json/json_fwd.h"
#include "service/http/envelope.h"
#include "service/http/service_request.h"
#include "service/service_settings.h"

#include <QList>
#include <QString>
#include <optional>

namespace ostrel::service {

class Service;

/// Pairs every instance of `ownerId` whose time has come.
void settleImageInstances(Service& service, const QString& ownerId);

/// POST "/v1/agents/images" {"share_code", "display_name"?, "time_zone"?}: {"name", "current_state"}.
HttpReply createImageInstance(Service& service, const ServiceRequest& request);
/// GET "/v1/agents/images/{name}": {"name", "current_state"} ("starting", "running").
HttpReply readImageInstance(Service& service, const ServiceRequest& request);
/// GET "/v1/agents/images/{name}/pairing": {"paired", "agent_id", "conversation_id"}.
HttpReply readImagePairing(Service& service, const ServiceRequest& request);

/// The settings form of a platform agent, its stored values filled in; none for other agents.
std::optional<Json> platformAgentConfig(Service& service, const QString& agentUserId);
/// Stores `value` for the form item `key`; false when the form has no such item.
bool storePlatformAgentConfigValue(Service& service, const QString& agentUserId, const QString& key,
                                   const Json& value);

/// The images of a JSON file: a list of {"share_code", "name", "summary", "description",
/// "avatar_url"}; none when the file cannot be read or holds something else.
std::optional<QList<AgentImageSetting>> readAgentImageSettings(const QString& path);

}  // namespace ostrel::service
