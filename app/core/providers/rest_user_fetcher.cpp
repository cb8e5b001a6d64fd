/*
 * Fetches a user's JSON through the REST client.
 */
#include "app/core/providers/rest_user_fetcher.h"

#include "app/core/network/api_client.h"
#include "app/core/network/api_path.h"

namespace ostrel {

RestUserFetcher::RestUserFetcher(std::shared_ptr<ApiClient> client) : m_client(std::move(client)) {}

QCoro::Task<JsonValue> RestUserFetcher::fetchUser(QString userId) {
    // The frame's own copy keeps the client alive if the fetcher is destroyed during the request.
    const std::shared_ptr<ApiClient> client = m_client;
    const QString path = apiPath({u"users", userId});
    co_return co_await client->get(path);
}

}  // namespace ostrel
