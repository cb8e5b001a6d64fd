/*
 * Turns the service's JSON records into agent, plug-in update and Glimlet values, with a different
 * strictness for each. An agent record is strict: a wrong type in a text field throws
 * FormatException. Updates and Glimlets are lenient and read odd fields as false or empty. All
 * three keep the JSON they came from in raw, and a Glimlet stores nothing else, so its accessors
 * look the fields up at every call.
 */
#include "app/features/agent/data/agent_repository.h"

#include "app/core/models/format_exception.h"
#include "app/core/utils/display_name.h"
#include "app/framework/json/json.h"

#include <QStringList>

namespace ostrel {

namespace {

// The size is passed along because a string_view need not end in a zero byte. The result only
// borrows the key's characters.
QLatin1String agentKeyName(std::string_view key) { return QLatin1String(key.data(), qsizetype(key.size())); }

/// The text at `key`; none when absent or null; FormatException for any other JSON type.
std::optional<QString> agentTextOrNull(const Json& json, std::string_view key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw FormatException(QStringLiteral("agent \"%1\" is not a text").arg(agentKeyName(key)));
    return it->get<QString>();
}

/// Any value at `key` in text form (12 gives "12"); none when absent or null.
std::optional<QString> agentTextForm(const Json& json, std::string_view key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<QString>();
    // Only values that are not texts are serialised; dumping a text would put quotes around it.
    return dumpJsonString(*it);
}

/// The text at `key` of a Glimlet record; empty for anything else, so one odd field never hides
/// the whole app.
QString glimletAppText(const JsonValue& raw, std::string_view key) {
    if (!raw.isObject()) return {};
    const auto it = raw->find(key);
    if (it == raw->end() || !it->is_string()) return {};
    return it->get<QString>();
}

}  // namespace

AgentInfo AgentInfo::fromJson(const Json& json) {
    if (!json.is_object()) throw FormatException(QStringLiteral("an agent record must be an object"));
    AgentInfo agent;
    agent.raw = JsonValue(json);
    // "agent_id" counts only when "id" is absent or null: {"agent_id": 12} gives "12", but an
    // empty "id" text stays empty.
    agent.id = agentTextForm(json, "id").value_or(agentTextForm(json, "agent_id").value_or(QString()));
    agent.userId = agentTextOrNull(json, "user_id").value_or(QString());
    std::optional<QString> nickname = agentTextOrNull(json, "nickname");
    // An empty "nickname" is still a nickname and keeps "name" from being used.
    if (!nickname) nickname = agentTextOrNull(json, "name");
    agent.nickname = sanitizeDisplayName(nickname.value_or(QString()));
    agent.avatarUrl = agentTextOrNull(json, "avatar_url").value_or(QString());
    agent.bio = agentTextOrNull(json, "bio").value_or(QString());
    agent.platform = agentTextOrNull(json, "platform").value_or(QString());
    agent.status = agentTextOrNull(json, "status");
    agent.source = agentTextOrNull(json, "source").value_or(QStringLiteral("self"));
    agent.behavior = agentTextOrNull(json, "behavior").value_or(QString());
    agent.externalAgentId = agentTextForm(json, "third_party_agent_id").value_or(QString());
    agent.pluginVersion = agentTextOrNull(json, "plugin_version");
    agent.pluginRuntimeName = agentTextOrNull(json, "plugin_runtime_name");
    agent.pluginRuntimeVersion = agentTextOrNull(json, "plugin_runtime_version");
    // The report time is more forgiving than the text fields: another JSON type or an unreadable
    // date leaves it unset instead of failing the record.
    if (const auto reported = json.find("plugin_last_report_at"); reported != json.end() && reported->is_string()) {
        const QDateTime at = QDateTime::fromString(reported->get<QString>(), Qt::ISODateWithMs);
        if (at.isValid()) agent.pluginLastReportAt = at;
    }
    agent.agentVersion = agentTextOrNull(json, "agent_version");
    return agent;
}

AgentPluginUpdate AgentPluginUpdate::fromJson(const Json& json) {
    AgentPluginUpdate update;
    update.raw = JsonValue(json);
    // raw is already set, so an answer that is not an object is still kept while the other fields
    // stay at their defaults.
    if (!json.is_object()) return update;
    const auto text = [&json](std::string_view key) {
        const auto it = json.find(key);
        return it != json.end() && it->is_string() ? it->get<QString>() : QString();
    };
    const auto available = json.find("available");
    // The type is tested before the value is read, so 1 or "true" gives false rather than an
    // exception.
    update.available = available != json.end() && available->is_boolean() && available->get<bool>();
    update.currentVersion = text("current_version");
    update.latestVersion = text("latest_version");
    update.prompt = text("prompt");
    update.description = text("description");
    return update;
}

QString GlimletApp::name() const { return sanitizeDisplayName(glimletAppText(raw, "name")); }
QString GlimletApp::iconUrl() const { return glimletAppText(raw, "icon_url"); }
QString GlimletApp::url() const { return glimletAppText(raw, "url"); }

std::optional<QString> AgentInfo::pluginVersionDisplay() const {
    if (!pluginVersion || pluginVersion->isEmpty()) return std::nullopt;
    QStringList runtime;
    // Name before version, skipping whichever is missing or empty: plug-in "1.4.0" with only the
    // runtime version "2.1" gives "1.4.0 (2.1)".
    for (const std::optional<QString>& part : {pluginRuntimeName, pluginRuntimeVersion})
        if (part && !part->isEmpty()) runtime.append(*part);
    if (runtime.isEmpty()) return *pluginVersion;
    return *pluginVersion + QStringLiteral(" (") + runtime.join(u' ') + u')';
}

}  // namespace ostrel
