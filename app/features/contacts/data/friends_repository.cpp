/*
 * Calls the friendship and user search routes over a shared ApiClient. The repository's methods
 * are thin: each passes a copy of the client, with its arguments or a finished path, to a free
 * coroutine that builds the request and awaits it. The list calls then unpack one array of the
 * reply's data object, while the calls that change something ignore the reply's content. The
 * provider at the end ties the repository to the current client.
 */
#include "app/features/contacts/data/friends_repository.h"

#include "app/core/models/json_fields.h"
#include "app/core/network/api_client.h"
#include "app/core/network/api_envelope.h"
#include "app/core/network/api_path.h"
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
    // An exception from one element's fromJson leaves the loop, so a single malformed element
    // fails the whole list instead of being skipped.
    for (const Json& element : *list) items.append(T::fromJson(element));
    return items;
}

// The calls are free coroutines over a copy of the client: the repository may be replaced (a new
// user signs in) while a call is still waiting.

QCoro::Task<QList<Friendship>> fetchFriendList(std::shared_ptr<ApiClient> api) {
    auto request = api->get(QStringLiteral("/friendships"));
    const JsonValue reply = co_await std::move(request);
    co_return friendsReplyList<Friendship>(reply, "friends");
}

// The path is taken by value because the coroutine may still be suspended after the caller's own
// string is gone; the other coroutines here take their strings the same way.
QCoro::Task<QList<FriendRequest>> fetchRequestList(std::shared_ptr<ApiClient> api, QString path) {
    auto request = api->get(std::move(path));
    const JsonValue reply = co_await std::move(request);
    co_return friendsReplyList<FriendRequest>(reply, "requests");
}

QCoro::Task<QList<SearchResult>> fetchSearchHits(std::shared_ptr<ApiClient> api, QString query) {
    // The limit is a query parameter and so travels as text, "20" for the current searchLimit.
    auto request = api->get(QStringLiteral("/users/search"),
                            {{QStringLiteral("q"), query},
                             {QStringLiteral("limit"), QString::number(FriendsRepository::searchLimit)}});
    const JsonValue reply = co_await std::move(request);
    co_return friendsReplyList<SearchResult>(reply, "users");
}

QCoro::Task<void> postFriendRequest(std::shared_ptr<ApiClient> api, QString userId, QString greeting) {
    // This is the one call here that uses postIdempotent. Accepting and rejecting go through plain
    // post, so they must not be assumed to have the same retry behaviour.
    auto request = api->postIdempotent(QStringLiteral("/friendships"),
                                       Json::object({{"user_id", userId}, {"greeting", greeting}}));
    co_await std::move(request);
}

// Shared by accept and reject, whose paths carry all the service needs. Awaiting the reply still
// matters, since that is where a failed call throws into this coroutine.
QCoro::Task<void> postWithoutBody(std::shared_ptr<ApiClient> api, QString path) {
    auto request = api->post(std::move(path));
    co_await std::move(request);
}

QCoro::Task<void> deleteFriendship(std::shared_ptr<ApiClient> api, QString path) {
    auto request = api->deleteResource(std::move(path));
    co_await std::move(request);
}

QCoro::Task<void> putFriendRemark(std::shared_ptr<ApiClient> api, QString friendId, QString remark) {
    std::exception_ptr failure;
    try {
        // Building the path and the request happens inside the try as well, so an exception from
        // either takes the same route as one from the awaited call.
        auto request = api->put(apiPath({u"friendships", friendId, u"remark"}), Json::object({{"remark", remark}}));
        co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    // The stored exception is passed on after the handler has ended. On success the pointer is
    // still null and the coroutine simply finishes.
    if (failure) rethrowWithServiceMessage(failure);
}

}  // namespace

// The client is stored unchecked and the coroutines dereference it, so it must not be null.
FriendsRepository::FriendsRepository(std::shared_ptr<ApiClient> api) : m_api(std::move(api)) {}

QCoro::Task<QList<Friendship>> FriendsRepository::fetchFriends() { return fetchFriendList(m_api); }

QCoro::Task<QList<FriendRequest>> FriendsRepository::fetchRequests() {
    return fetchRequestList(m_api, QStringLiteral("/friendships/requests/incoming"));
}

QCoro::Task<QList<FriendRequest>> FriendsRepository::fetchOutgoingRequests() {
    return fetchRequestList(m_api, QStringLiteral("/friendships/requests/outgoing"));
}

QCoro::Task<QList<SearchResult>> FriendsRepository::searchUsers(QString query) {
    return fetchSearchHits(m_api, std::move(query));
}

QCoro::Task<void> FriendsRepository::sendRequest(QString userId, QString greeting) {
    return postFriendRequest(m_api, std::move(userId), std::move(greeting));
}

QCoro::Task<void> FriendsRepository::acceptRequest(QString requestId) {
    // The path becomes a string of its own before the coroutine takes it over, so nothing refers
    // to requestId once this method returns.
    return postWithoutBody(m_api, apiPath({u"friendships", u"requests", requestId, u"accept"}));
}

QCoro::Task<void> FriendsRepository::rejectRequest(QString requestId) {
    return postWithoutBody(m_api, apiPath({u"friendships", u"requests", requestId, u"reject"}));
}

QCoro::Task<void> FriendsRepository::deleteFriend(QString friendId) {
    return deleteFriendship(m_api, apiPath({u"friendships", friendId}));
}

QCoro::Task<void> FriendsRepository::setRemark(QString friendId, QString remark) {
    return putFriendRemark(m_api, std::move(friendId), std::move(remark));
}

const Provider<std::shared_ptr<FriendsRepository>> friendsRepositoryProvider{
    QStringLiteral("friendsRepositoryProvider"), [](Ref& ref) -> std::shared_ptr<FriendsRepository> {
        std::shared_ptr<ApiClient> api = *ref.watch(apiClientProvider);
        // Without a client there is no repository either, so readers of the provider have to test
        // the pointer before calling it.
        if (!api) return nullptr;
        return std::make_shared<FriendsRepository>(std::move(api));
    }};

}  // namespace ostrel
