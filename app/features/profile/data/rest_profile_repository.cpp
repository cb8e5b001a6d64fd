/*
 * Talks to the REST service about the signed-in user's profile and about finding or opening direct
 * and self conversations. The class methods are plain functions that pass the shared client to
 * coroutines in the unnamed namespace. Those take their arguments by value, so a suspended request
 * keeps its own client and strings even after the caller's references are gone. Replies are
 * unpacked from their envelope, and exceptions travel on to whoever awaits the task.
 */
#include "app/features/profile/data/rest_profile_repository.h"

#include "app/core/models/format_exception.h"
#include "app/core/network/api_client.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/network/api_envelope.h"
#include "app/framework/json/json.h"

#include <QDebug>

namespace ostrel {

namespace {

// A missing id, a number such as 42 and an empty string all end in the FormatException, so both
// ensure calls either give a usable id or throw.
QString profileConversationIdOf(const JsonValue& reply) {
    const Json& conversation = requireEnvelopeMember(*reply, "conversation");
    const auto id = conversation.find("id");
    if (id == conversation.end() || !id->is_string() || id->get<QString>().isEmpty())
        throw FormatException(QStringLiteral("the conversation reply has no id"));
    return id->get<QString>();
}

// An entry that is not an object, has another type or lacks a peer object counts as no match, so
// one odd row does not end the search.
bool isDirectConversationWith(const Json& conversation, const QString& peerUserId) {
    if (!conversation.is_object() || jsonString(conversation, "type") != QLatin1String("direct")) return false;
    const Json* peer = jsonObject(conversation, "peer");
    return peer && jsonString(*peer, "id") == peerUserId;
}

QCoro::Task<std::optional<QString>> findDirectConversationTask(std::shared_ptr<ApiClient> api, QString peerUserId) {
    QString cursor;
    // The bound ends the search even if the service keeps handing out cursors: 20 requests with a
    // limit of 100 ask for at most 2,000 conversations.
    for (int page = 0; page < RestProfileRepository::kMaxDirectConversationPages; ++page) {
        QueryParams params{{QStringLiteral("limit"), QString::number(RestProfileRepository::kConversationPageSize)}};
        if (!cursor.isEmpty()) params.append({QStringLiteral("before"), cursor});
        auto request = api->get(QStringLiteral("/conversations"), params);
        const JsonValue reply = co_await std::move(request);
        const Json& data = envelopeData(*reply);
        if (const Json* conversations = jsonArray(data, "conversations")) {
            for (const Json& conversation : *conversations) {
                if (isDirectConversationWith(conversation, peerUserId)) co_return jsonString(conversation, "id");
            }
        }
        // Without a cursor the next request would carry no "before" and start over at the first
        // page, so an absent or empty one has to end the loop.
        cursor = jsonOptString(data, "next_before").value_or(QString());
        if (cursor.isEmpty()) break;
    }
    qDebug().noquote() << QStringLiteral("[profile] no direct conversation found for %1 after pagination").arg(peerUserId);
    co_return std::nullopt;
}

QCoro::Task<QString> ensureDirectConversationTask(std::shared_ptr<ApiClient> api, QString peerUserId) {
    auto request = api->post(QStringLiteral("/conversations/direct"), Json{{"peer_id", peerUserId}});
    const JsonValue reply = co_await std::move(request);
    co_return profileConversationIdOf(reply);
}

QCoro::Task<QString> ensureSelfConversationTask(std::shared_ptr<ApiClient> api) {
    auto request = api->post(QStringLiteral("/conversations/self"));
    const JsonValue reply = co_await std::move(request);
    co_return profileConversationIdOf(reply);
}

QCoro::Task<JsonValue> fetchMeTask(std::shared_ptr<ApiClient> api) {
    auto request = api->get(QStringLiteral("/users/me"));
    const JsonValue reply = co_await std::move(request);
    const Json* data = envelopeDataObject(*reply);
    // `data` points into `reply`, which ends with this coroutine, so the object is wrapped in a
    // JsonValue before returning.
    co_return data ? JsonValue(*data) : JsonValue::object();
}

QCoro::Task<void> updateMeTask(std::shared_ptr<ApiClient> api, ProfileChanges changes) {
    Json body = Json::object();
    // Unset and empty differ here: a bio of nullopt leaves the key out, while a bio of "" is sent
    // as an empty string.
    const auto put = [&body](const char* key, const std::optional<QString>& value) {
        if (value) body[key] = *value;
    };
    put("nickname", changes.nickname);
    put("bio", changes.bio);
    put("avatar_url", changes.avatarUrl);
    put("locale", changes.locale);
    auto request = api->patch(QStringLiteral("/users/me"), std::move(body));
    co_await std::move(request);
}

}  // namespace

RestProfileRepository::RestProfileRepository(std::shared_ptr<ApiClient> api) : m_api(std::move(api)) {}

QCoro::Task<std::optional<QString>> RestProfileRepository::findDirectConversationId(const QString& peerUserId) {
    return findDirectConversationTask(m_api, peerUserId);
}

QCoro::Task<QString> RestProfileRepository::ensureDirectConversation(const QString& peerUserId) {
    return ensureDirectConversationTask(m_api, peerUserId);
}

QCoro::Task<QString> RestProfileRepository::ensureSelfConversation() { return ensureSelfConversationTask(m_api); }

QCoro::Task<JsonValue> RestProfileRepository::fetchMe() { return fetchMeTask(m_api); }

QCoro::Task<void> RestProfileRepository::updateMe(ProfileChanges changes) { return updateMeTask(m_api, std::move(changes)); }

const Provider<std::shared_ptr<ProfileRepository>> profileRepositoryProvider{
    QStringLiteral("profileRepositoryProvider"), [](Ref& ref) -> std::shared_ptr<ProfileRepository> {
        // Watching ties the repository to the current client; tasks already running finish on the
        // client they were started with.
        std::shared_ptr<ApiClient> api = *ref.watch(apiClientProvider);
        if (!api) return nullptr;
        return std::make_shared<RestProfileRepository>(std::move(api));
    }};

}  // namespace ostrel
