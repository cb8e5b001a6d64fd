#pragma once

// Agent accounts: users of type "agent" owned by a person, with an "agt_" agent id beside their
// user id, activated by a one-time connect code. Their tokens are bound to no device.
#include "app/framework/json/json_fwd.h"
#include "service/http/envelope.h"
#include "service/http/service_request.h"

#include <QString>
#include <QVariantMap>
#include <optional>

namespace ostrel::service {

class Service;

/// The device id agent clients send on every REST call.
inline constexpr auto kAgentDeviceId = "ostrel-desktop-local-agents";

bool isAgentAccount(Service& service, const QString& userId);
/// Whether the account was deleted: its tokens are refused and its realtime links closed.
bool isDeletedAccount(Service& service, const QString& userId);

/// The users row of the agent named by its agent id or its user id; none for anything else,
/// a deleted agent included.
std::optional<QVariantMap> findAgentRow(Service& service, const QString& agentOrUserId);

/// {"id" (agent id), "user_id", "owner_id", "nickname", "avatar_url", "bio", "platform", "source",
/// "behavior", "plugin_version", "plugin_runtime_name", "plugin_runtime_version",
/// "plugin_last_report_at", "agent_version", "type", "created_at"}.
Json agentJson(const QVariantMap& row);

/// Deletes an agent account: it leaves every friend list, its refresh tokens are revoked, its
/// realtime links closed, its apps and settings dropped. Its row and the chats it wrote in stay.
void deleteAgentAccount(Service& service, const QString& agentUserId);

/// How a refused refresh of an agent's token is answered: code 10003 for a token that was already
/// rotated away, 400 for one unknown or expired. None when the token is a person's (or unknown and
/// not sent by an agent client), which keeps the people's answer.
std::optional<HttpReply> agentRefreshRefusal(Service& service, const ServiceRequest& request, const QString& token);

}  // namespace ostrel::service
