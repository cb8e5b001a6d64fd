#include "app/features/local_agents/logic/machine_channel_records.h"
#include "app/framework/json/json.h"

namespace ostrel {

std::optional<MachineChannelCreds> MachineChannelCreds::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    MachineChannelCreds creds;
    creds.agentId = jsonString(json, "agent_id");
    creds.userId = jsonString(json, "user_id");
    creds.conversationId = jsonString(json, "conversation_id");
    if (creds.agentId.isEmpty() || creds.userId.isEmpty() || creds.conversationId.isEmpty()) return std::nullopt;
    creds.ownerId = jsonString(json, "owner_id");
    creds.nickname = jsonString(json, "nickname");
    creds.accessToken = jsonString(json, "access_token");
    creds.refreshToken = jsonString(json, "refresh_token");
    return creds;
}

Json MachineChannelCreds::toJson() const {
    Json json = Json::object();
    json["agent_id"] = agentId;
    json["user_id"] = userId;
    json["owner_id"] = ownerId;
    json["conversation_id"] = conversationId;
    json["nickname"] = nickname;
    return json;
}

MachineChannelCreds MachineChannelCreds::withTokens(QString access, QString refresh) const {
    MachineChannelCreds next = *this;
    next.accessToken = std::move(access);
    next.refreshToken = std::move(refresh);
    return next;
}

}  // namespace ostrel
