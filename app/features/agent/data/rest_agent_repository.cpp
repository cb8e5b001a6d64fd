#include "app/features/agent/data/rest_agent_repository.h"

#include "app/core/models/format_exception.h"
#include "app/core/network/api_client.h"
#include "app/core/network/api_envelope.h"
#include "app/core/network/api_path.h"
#include "app/framework/json/json.h"

namespace ostrel {

namespace {

/// The member `key` of the envelope's "data"; null when "data" is missing or null.
Json agentDataMember(const JsonValue& envelope, std::string_view key) {
    const Json& data = envelopeData(*envelope);
    if (data.is_null()) return nullptr;
    if (!data.is_object()) throw FormatException(QStringLiteral("the agent reply's data is not an object"));
    const auto member = data.find(key);
    return member == data.end() ? Json(nullptr) : *member;
}

}  // namespace

RestAgentRepository::RestAgentRepository(std::shared_ptr<ApiClient> api) : m_api(std::move(api)) {}

QCoro::Task<AgentInfo> RestAgentRepository::getAgent(const QString& agentId) {
    const std::shared_ptr<ApiClient> api = m_api;
    auto getting = api->get(apiPath({u"agents", agentId}));
    const JsonValue envelope = co_await std::move(getting);
    const Json agent = agentDataMember(envelope, "agent");
    if (agent.is_null()) co_return AgentInfo{};
    co_return AgentInfo::fromJson(agent);
}

QCoro::Task<QList<GlimletApp>> RestAgentRepository::getAgentGlimlet(const QString& agentId) {
    const std::shared_ptr<ApiClient> api = m_api;
    auto getting = api->get(apiPath({u"agents", agentId, u"glimlet"}));
    const JsonValue envelope = co_await std::move(getting);
    const Json list = agentDataMember(envelope, "glimlet");
    QList<GlimletApp> apps;
    if (!list.is_array()) co_return apps;
    for (const Json& item : list) {
        if (!item.is_object()) continue;
        const auto url = item.find("url");
        if (url != item.end() && !url->is_null() && !url->is_string())
            throw FormatException(QStringLiteral("a Glimlet's url is not a text"));
        if (url == item.end() || url->is_null() || url->get_ref<const std::string&>().empty()) continue;
        apps.append(GlimletApp{JsonValue(item)});
    }
    co_return apps;
}

QCoro::Task<std::optional<AgentPluginUpdate>> RestAgentRepository::getPluginUpdate(const QString& agentId) {
    const std::shared_ptr<ApiClient> api = m_api;
    auto getting = api->get(apiPath({u"agents", agentId, u"plugin-update"}));
    const JsonValue envelope = co_await std::move(getting);
    const Json update = agentDataMember(envelope, "plugin_update");
    if (update.is_null()) co_return std::nullopt;
    if (!update.is_object()) throw FormatException(QStringLiteral("the plug-in update is not an object"));
    co_return AgentPluginUpdate{JsonValue(update)};
}

QCoro::Task<JsonValue> RestAgentRepository::createConnectCode(bool force) {
    const std::shared_ptr<ApiClient> api = m_api;
    const QString path = QStringLiteral("/agents/connect-codes");
    auto posting = force ? api->post(path, Json{{"force", true}}) : api->post(path);
    const JsonValue envelope = co_await std::move(posting);
    co_return JsonValue(requireEnvelopeData(*envelope, u"agent"));
}

QCoro::Task<QList<AgentInfo>> RestAgentRepository::fetchAgents() {
    const std::shared_ptr<ApiClient> api = m_api;
    auto getting = api->get(QStringLiteral("/agents"));
    const JsonValue envelope = co_await std::move(getting);
    const Json& data = requireEnvelopeData(*envelope, u"agent");
    const Json* list = jsonArray(data, "agents");
    if (!list) list = jsonArray(data, "list");
    if (!list) throw FormatException(QStringLiteral("the agents reply has no list"));
    QList<AgentInfo> agents;
    for (const Json& item : *list)
        if (item.is_object()) agents.append(AgentInfo::fromJson(item));
    co_return agents;
}

QCoro::Task<void> RestAgentRepository::updateAgentBehavior(const QString& agentId, const QString& behavior) {
    const std::shared_ptr<ApiClient> api = m_api;
    auto patching = api->patch(apiPath({u"agents", agentId}), Json{{"behavior", behavior}});
    co_await std::move(patching);
}

QCoro::Task<void> RestAgentRepository::decidePermissionRequest(const QString& agentId, const QString& requestId,
                                                              const QString& decision) {
    const std::shared_ptr<ApiClient> api = m_api;
    auto posting =
        api->post(apiPath({u"agents", agentId, u"permission-requests", requestId, u"decision"}), Json{{"decision", decision}});
    co_await std::move(posting);
}

}  // namespace ostrel
