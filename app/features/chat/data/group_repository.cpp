/*
 * Maps each group operation to one HTTP request and unpacks its reply. Changes go through
 * groupCall, which also translates error answers, and then through a small wrapper that drops the
 * reply, reads one field or parses an announcement. Listing announcements calls the client
 * directly and skips that translation. The coroutines receive their own copy of the client
 * pointer, so a pending request survives the destruction of the repository.
 */
#include "app/features/chat/data/group_repository.h"

#include "app/core/network/api_client.h"
#include "app/core/network/api_path.h"
#include "app/core/network/api_envelope.h"
#include "app/framework/json/json.h"

namespace ostrel {

namespace {

// `delete` is a C++ keyword, hence `remove`.
enum class Verb { post, put, patch, remove };

/// One group call: the request, with a failed answer's own message turned into an ApiException.
QCoro::Task<JsonValue> groupCall(std::shared_ptr<ApiClient> api, Verb verb, QString path, Json body) {
    // Each verb returns from inside the try block, so the code after it runs only when a request
    // threw. Awaiting the request inside the block matters: returning the task unawaited would let
    // its failure bypass the handler.
    std::exception_ptr failure;
    try {
        switch (verb) {
        case Verb::post: {
            // A null body selects the overload without a body, as leaveGroup does by passing
            // Json(). An empty object is not null and would be sent.
            auto request = body.is_null() ? api->post(path) : api->post(path, std::move(body));
            co_return co_await std::move(request);
        }
        case Verb::put: {
            auto request = api->put(path, std::move(body));
            co_return co_await std::move(request);
        }
        case Verb::patch: {
            auto request = api->patch(path, std::move(body));
            co_return co_await std::move(request);
        }
        // `body` is ignored for this verb; callers pass Json() only to fill the parameter.
        case Verb::remove: {
            auto request = api->deleteResource(path);
            co_return co_await std::move(request);
        }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Never returns, which is why no result follows it. The exception was stored so that it can be
    // examined after the handler has ended.
    rethrowWithServiceMessage(failure);
}

QString conversationPath(const QString& chatId) { return apiPath({u"conversations", chatId}); }

// `key` names the field both in the request and in the reply. With "title" it sends {"title":
// value} and returns "title" from the reply's "conversation", so the caller gets the service's
// version of the text, which may differ from what was sent. `key` is taken by value because it is
// read again after the suspension.
QCoro::Task<QString> patchConversationField(std::shared_ptr<ApiClient> api, QString chatId, std::string key,
                                            QString value) {
    Json body = Json::object();
    body[key] = value;
    auto call = groupCall(std::move(api), Verb::patch, conversationPath(chatId), std::move(body));
    const JsonValue reply = co_await std::move(call);
    co_return jsonString(requireEnvelopeMember(*reply, "conversation"), key);
}

// Awaits the call so that its failure still reaches the caller; only the reply is dropped. The
// task is held by value and so lives until it completes.
QCoro::Task<void> discard(QCoro::Task<JsonValue> call) { co_await std::move(call); }

QCoro::Task<QString> createGroupTask(std::shared_ptr<ApiClient> api, QString title, QStringList memberIds) {
    Json body{{"type", "group"}};
    if (!title.isEmpty()) body["title"] = title;
    // Sent even when the list is empty, unlike the title.
    body["member_ids"] = memberIds;
    auto call = groupCall(std::move(api), Verb::post, QStringLiteral("/conversations"), std::move(body));
    const JsonValue reply = co_await std::move(call);
    // Only the id is taken from the returned conversation; the rest of the reply is dropped.
    co_return jsonString(requireEnvelopeMember(*reply, "conversation"), "id");
}

QCoro::Task<QList<GroupAnnouncement>> listAnnouncementsTask(std::shared_ptr<ApiClient> api, QString chatId) {
    auto request = api->get(apiPath({u"conversations", chatId, u"announcements"}));
    const JsonValue reply = co_await std::move(request);
    QList<GroupAnnouncement> announcements;
    // A reply without an "announcements" array gives an empty list instead of an error. Elements
    // keep the order in which the service sent them.
    if (const Json* list = jsonArray(envelopeData(*reply), "announcements")) {
        for (const Json& element : *list) announcements.append(GroupAnnouncement::fromJson(element));
    }
    co_return announcements;
}

// Shared by creating and editing, whose replies both hold the resulting announcement under
// "announcement". The returned value is therefore built from the reply, not from the text that was
// sent.
QCoro::Task<GroupAnnouncement> announcementCall(QCoro::Task<JsonValue> call) {
    const JsonValue reply = co_await std::move(call);
    co_return GroupAnnouncement::fromJson(requireEnvelopeMember(*reply, "announcement"));
}

}  // namespace

GroupRepository::GroupRepository(std::shared_ptr<ApiClient> api) : m_api(std::move(api)) {}

QCoro::Task<QString> GroupRepository::createGroup(QString title, QStringList memberIds) {
    return createGroupTask(m_api, std::move(title), std::move(memberIds));
}

QCoro::Task<QString> GroupRepository::updateGroupTitle(QString chatId, QString title) {
    return patchConversationField(m_api, std::move(chatId), "title", std::move(title));
}

QCoro::Task<QString> GroupRepository::updateGroupDescription(QString chatId, QString description) {
    return patchConversationField(m_api, std::move(chatId), "description", std::move(description));
}

QCoro::Task<QString> GroupRepository::updateGroupAvatar(QString chatId, QString avatarUrl) {
    return patchConversationField(m_api, std::move(chatId), "avatar_url", std::move(avatarUrl));
}

QCoro::Task<void> GroupRepository::setMemberAddPolicy(QString chatId, QString policy) {
    // The policy text is passed on unchecked, so a value the service does not know is only found
    // out by its answer.
    return discard(groupCall(m_api, Verb::patch, conversationPath(chatId), Json{{"member_add_policy", policy}}));
}

QCoro::Task<void> GroupRepository::addMember(QString chatId, QString userId) {
    return discard(
        groupCall(m_api, Verb::post, apiPath({u"conversations", chatId, u"members"}), Json{{"user_id", userId}}));
}

QCoro::Task<void> GroupRepository::removeMember(QString chatId, QString userId) {
    // The member is named by the last path segment, since this verb sends no body.
    return discard(groupCall(m_api, Verb::remove, apiPath({u"conversations", chatId, u"members", userId}), Json()));
}

QCoro::Task<void> GroupRepository::setMemberRole(QString chatId, QString userId, QString role) {
    return discard(groupCall(m_api, Verb::put, apiPath({u"conversations", chatId, u"members", userId, u"role"}),
                             Json{{"role", role}}));
}

QCoro::Task<void> GroupRepository::setMyGroupNickname(QString chatId, QString nickname) {
    // Neither the path nor the body names a user, unlike the member calls above.
    return discard(groupCall(m_api, Verb::put, apiPath({u"conversations", chatId, u"my-nickname"}),
                             Json{{"group_nickname", nickname}}));
}

QCoro::Task<void> GroupRepository::leaveGroup(QString chatId) {
    // Leaving posts to a sub-path and sends no body, whereas dissolving deletes the conversation's
    // own path.
    return discard(groupCall(m_api, Verb::post, apiPath({u"conversations", chatId, u"leave"}), Json()));
}

QCoro::Task<void> GroupRepository::dissolveGroup(QString chatId) {
    return discard(groupCall(m_api, Verb::remove, conversationPath(chatId), Json()));
}

QCoro::Task<QList<GroupAnnouncement>> GroupRepository::listAnnouncements(QString chatId) {
    return listAnnouncementsTask(m_api, std::move(chatId));
}

QCoro::Task<GroupAnnouncement> GroupRepository::createAnnouncement(QString chatId, QString content) {
    return announcementCall(groupCall(m_api, Verb::post, apiPath({u"conversations", chatId, u"announcements"}),
                                      Json{{"content", content}}));
}

QCoro::Task<GroupAnnouncement> GroupRepository::editAnnouncement(QString chatId, QString announcementId,
                                                                 QString content) {
    // Differs from creating by the verb and by the announcement id that ends the path; the body
    // has the same shape.
    return announcementCall(groupCall(m_api, Verb::patch,
                                      apiPath({u"conversations", chatId, u"announcements", announcementId}),
                                      Json{{"content", content}}));
}

QCoro::Task<void> GroupRepository::deleteAnnouncement(QString chatId, QString announcementId) {
    return discard(groupCall(m_api, Verb::remove,
                             apiPath({u"conversations", chatId, u"announcements", announcementId}), Json()));
}

}  // namespace ostrel
