/*
 * Reads an agent's group settings from JSON, on their own or nested in an owner's agent entry, and
 * makes changed copies of them. Missing fields get fallback values.
 */
#include "app/features/chat/data/agent_group_settings.h"

#include "app/core/utils/display_name.h"
#include "app/features/chat/data/conversation_details.h"
#include "app/framework/json/json.h"

namespace ostrel {

// Only the changes that are set replace a value, so a set false or 0 counts too. The version is
// carried over unchanged.
AgentGroupSettings AgentGroupSettings::copyWith(const Changes& changes) const {
    AgentGroupSettings copy = *this;
    if (changes.muted) copy.muted = *changes.muted;
    if (changes.replyMode) copy.replyMode = *changes.replyMode;
    if (changes.batchDelaySeconds) copy.batchDelaySeconds = *changes.batchDelaySeconds;
    return copy;
}

AgentGroupSettings AgentGroupSettings::fromJson(const Json& json) {
    AgentGroupSettings settings;
    if (json.is_object()) {
        // A muted value of another type, such as 1 or "true", is skipped and the member keeps its
        // default.
        if (const auto muted = json.find("muted"); muted != json.end() && muted->is_boolean())
            settings.muted = muted->get<bool>();
    }
    settings.replyMode = jsonOptString(json, "reply_mode").value_or(QStringLiteral("all"));
    settings.batchDelaySeconds = jsonIntOr(json, "batch_delay_seconds", 10);
    settings.version = jsonIntOr(json, "version", 0);
    return settings;
}

OwnerAgentSettings OwnerAgentSettings::fromJson(const Json& json) {
    OwnerAgentSettings agent;
    agent.agentId = jsonTextForm(json, "agent_id");
    agent.nickname = sanitizeDisplayName(jsonString(json, "nickname"));
    agent.avatar = jsonString(json, "avatar");
    const Json* settings = jsonObject(json, "settings");
    // Without a settings object the empty one yields reply mode "all", a delay of 10 and version
    // 0.
    agent.settings = AgentGroupSettings::fromJson(settings ? *settings : Json::object());
    return agent;
}

}  // namespace ostrel
