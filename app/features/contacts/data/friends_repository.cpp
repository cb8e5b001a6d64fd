#include "app/features/contacts/data/friends_repository.h"

#include "app/core/models/json_fields.h"
#include "app/core/network/api_client.h"
#include "app/core/network/api_envelope.h"
#include "app/core/providers/api_client_provider.h"
#include "app/framework/json/json.h"

namespace ostrel {

namespace {

/// The elements of data.<key>: an absent or non-object "data" and an absent or null list are empty.
template <typename T>
QList<T> friendsReplyList(const JsonValue& reply, std::string_view key) {
    QList<T> items;
    const Json* data = envelopeDataObject(*reply);
    if (!data) return items;
    const Json* list = jsonfields::optArray(*data, key, "friendships reply");
    if (!list) return items;
    items.reserve(qsizetype(list->size()));
    for (const Json& element : *list) items.append(T::fromJson(element));
    return items;
}

QCoro::Task<QList<Friendship>> fetchFriendList(std::shared_ptr<ApiClient> api) {
    auto request = api->get(QStringLiteral("/friendships"));
    const JsonValue reply = co_await std::move(request);
    co_return friendsReplyList<Friendship>(reply, "friends");
}

QCoro::Task<QList<FriendRequest>> fetchIncomingRequests(std::shared_ptr<ApiClient> api) {
    auto request = api->get(QStringLiteral("/friendships/requests/incoming"));
    const JsonValue reply = co_await std::move(request);
    co_return friendsReplyList<FriendRequest>(reply, "requests");
}

QCoro::Task<void> putFriendRemark(std::shared_ptr<ApiClient> api, QString friendId, QString remark) {
    auto request = api->put(QStringLiteral("/friendships/") + friendId + QStringLiteral("/remark"),
                            Json::object({{"remark", remark}}));
    co_await std::move(request);
}

}  // namespace

FriendsRepository::FriendsRepository(std::shared_ptr<ApiClient> api) : m_api(std::move(api)) {}

QCoro::Task<QList<Friendship>> FriendsRepository::fetchFriends() { return fetchFriendList(m_api); }

QCoro::Task<QList<FriendRequest>> FriendsRepository::fetchRequests() { return fetchIncomingRequests(m_api); }

QCoro::Task<void> FriendsRepository::setRemark(QString friendId, QString remark) {
    return putFriendRemark(m_api, std::move(friendId), std::move(remark));
}

const Provider<std::shared_ptr<FriendsRepository>> friendsRepositoryProvider{
    QStringLiteral("friendsRepositoryProvider"), [](Ref& ref) -> std::shared_ptr<FriendsRepository> {
        std::shared_ptr<ApiClient> api = *ref.watch(apiClientProvider);
        if (!api) return nullptr;
        return std::make_shared<FriendsRepository>(std::move(api));
    }};

}  // namespace ostrel
