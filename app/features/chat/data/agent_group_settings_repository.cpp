/*
 * Reads and changes the owner's agent settings of one group over REST. The public methods start a
 * free coroutine and hand it a copy of the client pointer, so a request under way does not depend
 * on the repository staying alive. Listing lets failures through as they are, while a patch
 * catches its failure and turns the service's error text into an AppException.
 */
#include "app/features/chat/data/agent_group_settings_repository.h"

#include "app/core/network/api_client.h"
#include "app/core/network/api_exception.h"
#include "app/core/network/api_path.h"
#include "app/core/network/api_envelope.h"
#include "app/framework/json/json.h"

namespace ostrel {

namespace {

QCoro::Task<QList<OwnerAgentSettings>> listTask(std::shared_ptr<ApiClient> api, QString chatId) {
    auto request = api->get(apiPath({u"conversations", chatId, u"agent-settings"}));
    const JsonValue reply = co_await std::move(request);
    QList<OwnerAgentSettings> agents;
    const Json& data = envelopeData(*reply);
    // Data that is not an object counts as an empty list, not as a failure.
    if (const Json* list = data.is_object() ? jsonArray(data, "agent_settings") : nullptr) {
        for (const Json& element : *list) agents.append(OwnerAgentSettings::fromJson(element));
    }
    co_return agents;
}

// Anything but a TransportException passes straight through, and so does one whose body yields no
// msg; the bare throw keeps the original exception.
[[noreturn]] void rethrowWithPlainMessage(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const TransportException& transport) {
        const std::optional<Json> body = parseJsonObject(transport.responseBody());
        const std::optional<QString> message = body ? jsonOptString(*body, "msg") : std::nullopt;
        if (!message) throw;
        throw AppException(*message);
    }
}

QCoro::Task<AgentGroupSettings> patchTask(std::shared_ptr<ApiClient> api, QString chatId, QString agentId,
                                          AgentGroupSettings::Changes changes) {
    // Presence decides, not the value: muted set to false with the rest unset sends {"muted":
    // false}, and no changes send an empty object.
    Json body = Json::object();
    if (changes.muted) body["muted"] = *changes.muted;
    if (changes.replyMode) body["reply_mode"] = *changes.replyMode;
    if (changes.batchDelaySeconds) body["batch_delay_seconds"] = *changes.batchDelaySeconds;
    std::exception_ptr failure;
    try {
        auto request = api->patch(apiPath({u"conversations", chatId, u"agents", agentId, u"settings"}), std::move(body));
        const JsonValue reply = co_await std::move(request);
        const Json& data = envelopeData(*reply);
        co_return AgentGroupSettings::fromJson(data.is_object() ? data : Json::object());
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached only after a failure. The call must not return, or the coroutine would run off its
    // end without a result.
    rethrowWithPlainMessage(failure);
}

}  // namespace

AgentGroupSettingsRepository::AgentGroupSettingsRepository(std::shared_ptr<ApiClient> api) : m_api(std::move(api)) {}

QCoro::Task<QList<OwnerAgentSettings>> AgentGroupSettingsRepository::listForGroup(QString chatId) {
    return listTask(m_api, std::move(chatId));
}

QCoro::Task<AgentGroupSettings> AgentGroupSettingsRepository::patch(QString chatId, QString agentId,
                                                                   AgentGroupSettings::Changes changes) {
    return patchTask(m_api, std::move(chatId), std::move(agentId), std::move(changes));
}

}  // namespace ostrel
