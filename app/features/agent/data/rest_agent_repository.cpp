/*
 * Carries out the owner's agent calls as REST requests and turns the replies into typed values or
 * raw "data" objects. A typical method copies the client pointer, builds the path, awaits the
 * request and unwraps the envelope: agentDataMember where the wanted member may be absent,
 * requireEnvelopeData where "data" has to be an object. Both permission edits go through
 * permissionsAnswer and return the policy read from the reply. pollConnectStatus alone rewrites
 * its failures, because its path holds the connect code, and reportCodeCopied alone swallows them.
 */
#include "app/features/agent/data/rest_agent_repository.h"

#include "app/core/models/format_exception.h"
#include "app/core/network/api_client.h"
#include "app/core/network/api_envelope.h"
#include "app/core/network/api_exception.h"
#include "app/core/network/api_path.h"
#include "app/framework/json/json.h"

#include <QDebug>

namespace ostrel {

namespace {

/// The member `key` of the envelope's "data"; null when "data" is missing or null.
Json agentDataMember(const JsonValue& envelope, std::string_view key) {
    const Json& data = envelopeData(*envelope);
    if (data.is_null()) return nullptr;
    if (!data.is_object()) throw FormatException(QStringLiteral("the agent reply's data is not an object"));
    const auto member = data.find(key);
    // The member is returned as a copy, so it stays valid after the envelope is gone. An absent
    // member and a null one look the same to the caller.
    return member == data.end() ? Json(nullptr) : *member;
}

/// The envelope's "data" as an object; FormatException naming `what` otherwise.
JsonValue rawDataObject(const JsonValue& envelope, QStringView what) {
    return JsonValue(requireEnvelopeData(*envelope, what));
}

// Everything is taken by value so that the coroutine owns it: the callers are plain functions that
// return this task and end before the request does.
QCoro::Task<AgentPermissions> permissionsAnswer(std::shared_ptr<ApiClient> api, QString path, Json body) {
    auto patching = api->patch(std::move(path), std::move(body));
    const JsonValue envelope = co_await std::move(patching);
    co_return AgentPermissions::fromMap(requireEnvelopeData(*envelope, u"agent permissions"));
}

/// `failure` with every trace of `code` taken out: the error text of an exception that carries the
/// request's address (an API error's path, a transport error's description) would otherwise hand a
/// still valid connect code to whatever logs or shows the error.
[[noreturn]] void rethrowWithoutCode(std::exception_ptr failure, const QString& code) {
    const auto scrub = [&code](QString text) {
        // Replacing an empty text would match at every position and scatter "<code>" through the
        // message.
        if (!code.isEmpty()) {
            text.replace(code, QStringLiteral("<code>"));
            // The path holds the code in its encoded form, which differs from the plain one when
            // the code has characters that need encoding.
            text.replace(encodePathSegment(code), QStringLiteral("<code>"));
        }
        return text;
    };
    try {
        // Needs a non-null failure. A type without a handler below, such as FormatException,
        // passes through unchanged.
        std::rethrow_exception(failure);
    } catch (const ApiException& api) {
        // The request path is left out altogether, since the code is part of it; the error code
        // and data are kept for callers that tell failures apart.
        throw ApiException(api.code(), scrub(api.message()), std::nullopt, api.data());
    } catch (const TransportException& transport) {
        throw TransportException(transport.kind(), scrub(transport.message()), transport.httpStatus(),
                                 transport.responseBody());
    }
}

}  // namespace

RestAgentRepository::RestAgentRepository(std::shared_ptr<ApiClient> api) : m_api(std::move(api)) {}

QCoro::Task<AgentInfo> RestAgentRepository::getAgent(const QString& agentId) {
    // Held in the coroutine so that the client outlives the suspension; the methods below do the
    // same. A QCoro task runs from the call up to its first suspension, so reference parameters
    // are read before that point and must be copied if needed later.
    const std::shared_ptr<ApiClient> api = m_api;
    auto getting = api->get(apiPath({u"agents", agentId}));
    const JsonValue envelope = co_await std::move(getting);
    const Json agent = agentDataMember(envelope, "agent");
    // No record is an ordinary answer here, told by the empty id, and not an error.
    if (agent.is_null()) co_return AgentInfo{};
    co_return AgentInfo::fromJson(agent);
}

QCoro::Task<QList<GlimletApp>> RestAgentRepository::getAgentGlimlet(const QString& agentId) {
    const std::shared_ptr<ApiClient> api = m_api;
    auto getting = api->get(apiPath({u"agents", agentId, u"glimlet"}));
    const JsonValue envelope = co_await std::move(getting);
    const Json list = agentDataMember(envelope, "glimlet");
    QList<GlimletApp> apps;
    // A missing or odd "glimlet" member reads as no apps.
    if (!list.is_array()) co_return apps;
    for (const Json& item : list) {
        if (!item.is_object()) continue;
        const auto url = item.find("url");
        // A url of the wrong type fails the whole call, whereas an entry with a missing, null or
        // empty url is merely skipped. This test has to come first: get_ref below requires a text.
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
    // Checked here because AgentPluginUpdate::fromJson would quietly read such a value as no
    // update available.
    if (!update.is_object()) throw FormatException(QStringLiteral("the plug-in update is not an object"));
    co_return AgentPluginUpdate::fromJson(update);
}

QCoro::Task<JsonValue> RestAgentRepository::createConnectCode(bool force) {
    const std::shared_ptr<ApiClient> api = m_api;
    const QString path = QStringLiteral("/agents/connect-codes");
    // Without `force` the request goes out with no body, not with "force" set to false.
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
    // "list" is tried only when "agents" is not a list. An empty "agents" list is an answer and
    // gives no agents.
    if (!list) list = jsonArray(data, "list");
    if (!list) throw FormatException(QStringLiteral("the agents reply has no list"));
    QList<AgentInfo> agents;
    // Entries that are not objects are skipped, but an object with a wrongly typed text field
    // throws and fails the whole fetch.
    for (const Json& item : *list)
        if (item.is_object()) agents.append(AgentInfo::fromJson(item));
    co_return agents;
}

QCoro::Task<void> RestAgentRepository::updateAgent(const QString& agentId, AgentProfileEdit edit) {
    const std::shared_ptr<ApiClient> api = m_api;
    // Starting from an object makes an empty edit go out as {} and not as null. A field given as
    // an empty text is sent as "", unlike one not given.
    Json body = Json::object();
    if (edit.name) body["nickname"] = *edit.name;
    if (edit.avatarUrl) body["avatar_url"] = *edit.avatarUrl;
    if (edit.bio) body["bio"] = *edit.bio;
    if (edit.behavior) body["behavior"] = *edit.behavior;
    auto patching = api->patch(apiPath({u"agents", agentId}), std::move(body));
    co_await std::move(patching);
}

QCoro::Task<void> RestAgentRepository::updateAgentBehavior(const QString& agentId, const QString& behavior) {
    // With only behavior set, the other fields are left out of the request. The edit is passed by
    // value, so the returned task owns its text after this function ends.
    return updateAgent(agentId, AgentProfileEdit{.behavior = behavior});
}

QCoro::Task<void> RestAgentRepository::deleteAgent(const QString& agentId) {
    const std::shared_ptr<ApiClient> api = m_api;
    auto deleting = api->deleteResource(apiPath({u"agents", agentId}));
    co_await std::move(deleting);
}

// Sends one request per call and does not wait or repeat; the caller sets the pace.
QCoro::Task<JsonValue> RestAgentRepository::pollConnectStatus(const QString& code) {
    const std::shared_ptr<ApiClient> api = m_api;
    // The code is needed again after the suspension, when the caller's string behind the reference
    // may be gone.
    const QString kept = code;
    // Success returns from inside the try, so the rethrow at the end is reached only with this
    // set.
    std::exception_ptr failure;
    try {
        auto getting = api->get(apiPath({u"agents", u"connect-codes", kept}));
        const JsonValue envelope = co_await std::move(getting);
        co_return rawDataObject(envelope, u"connect status");
    } catch (...) {
        failure = std::current_exception();
    }
    rethrowWithoutCode(failure, kept);
}

QCoro::Task<JsonValue> RestAgentRepository::createAgentFromImage(const QString& displayName, const QString& shareCode,
                                                                const QString& timeZone) {
    const std::shared_ptr<ApiClient> api = m_api;
    Json body{{"share_code", shareCode}};
    // An empty name or zone is left out entirely, while the share code is always sent.
    if (!displayName.isEmpty()) body["display_name"] = displayName;
    if (!timeZone.isEmpty()) body["time_zone"] = timeZone;
    auto posting = api->post(QStringLiteral("/agents/images"), std::move(body));
    const JsonValue envelope = co_await std::move(posting);
    co_return rawDataObject(envelope, u"agent image");
}

QCoro::Task<JsonValue> RestAgentRepository::pollImagePairing(const QString& instanceId) {
    const std::shared_ptr<ApiClient> api = m_api;
    auto getting = api->get(apiPath({u"agents", u"images", instanceId, u"pairing"}));
    const JsonValue envelope = co_await std::move(getting);
    co_return rawDataObject(envelope, u"image pairing");
}

QCoro::Task<JsonValue> RestAgentRepository::pollImageInstanceStatus(const QString& instanceId) {
    const std::shared_ptr<ApiClient> api = m_api;
    auto getting = api->get(apiPath({u"agents", u"images", instanceId}));
    const JsonValue envelope = co_await std::move(getting);
    co_return rawDataObject(envelope, u"image instance");
}

QCoro::Task<std::optional<QString>> RestAgentRepository::getConfig(const QString& agentId) {
    const std::shared_ptr<ApiClient> api = m_api;
    auto getting = api->get(apiPath({u"agents", agentId, u"config"}));
    const JsonValue envelope = co_await std::move(getting);
    const Json config = agentDataMember(envelope, "config");
    if (config.is_null()) co_return std::nullopt;
    // A text is handed on as it is; dumping it would add quotes and escapes, and the form would no
    // longer read as an object.
    if (config.is_string()) co_return config.get<QString>();
    co_return dumpJsonString(config);
}

QCoro::Task<void> RestAgentRepository::updateConfigItem(const QString& agentId, const QString& key, JsonValue value) {
    const std::shared_ptr<ApiClient> api = m_api;
    // Wrapping under "value" keeps the body an object whatever the setting holds, be it a number,
    // a text or a list.
    auto posting = api->post(apiPath({u"agents", agentId, u"config", key}), Json{{"value", *value}});
    co_await std::move(posting);
}

QCoro::Task<AgentPermissions> RestAgentRepository::getPermissions(const QString& agentId) {
    const std::shared_ptr<ApiClient> api = m_api;
    auto getting = api->get(apiPath({u"agents", agentId, u"permissions"}));
    const JsonValue envelope = co_await std::move(getting);
    co_return AgentPermissions::fromMap(requireEnvelopeData(*envelope, u"agent permissions"));
}

QCoro::Task<AgentPermissions> RestAgentRepository::patchPermissions(const QString& agentId,
                                                                   QList<std::pair<QString, QString>> changes) {
    Json body = Json::object();
    // The states are not checked here. An operation listed twice goes out once, with its last
    // state.
    for (const auto& [operation, state] : changes) body[operation.toStdString()] = state;
    return permissionsAnswer(m_api, apiPath({u"agents", agentId, u"permissions"}), std::move(body));
}

QCoro::Task<AgentPermissions> RestAgentRepository::patchMomentVisibility(const QString& agentId, QStringList audience) {
    // Starting from an array sends an empty audience as [] and not as null. The keys go out as
    // given, without adding "owner"; AgentPermissions::fromMap puts it back when it reads the
    // reply.
    Json keys = Json::array();
    for (const QString& key : audience) keys.push_back(key);
    return permissionsAnswer(m_api, apiPath({u"agents", agentId, u"permissions"}),
                             Json{{"moment.visibility", std::move(keys)}});
}

QCoro::Task<void> RestAgentRepository::decidePermissionRequest(const QString& agentId, const QString& requestId,
                                                              const QString& decision) {
    const std::shared_ptr<ApiClient> api = m_api;
    auto posting =
        api->post(apiPath({u"agents", agentId, u"permission-requests", requestId, u"decision"}), Json{{"decision", decision}});
    co_await std::move(posting);
}

QCoro::Task<void> RestAgentRepository::reportCodeCopied(const QString& code, const QString& source) {
    const std::shared_ptr<ApiClient> api = m_api;
    // Both starting the request and awaiting it are inside the try, so a failure of either kind
    // lets the task finish normally.
    try {
        auto posting = api->post(
            QStringLiteral("/client-events"),
            Json{{"event", "connect_code_copied"}, {"properties", Json{{"code", code}, {"source", source}}}});
        co_await std::move(posting);
    } catch (...) {
        // Best effort; the text of the failure could carry the code, so only its kind is kept.
        qDebug().noquote() << QStringLiteral("[agents] connect code copy event not recorded");
    }
}

}  // namespace ostrel
