#pragma once

#include "app/core/providers/user_fetcher.h"

namespace ostrel {

class ApiClient;

/// The user cache's fetches over the REST client.
class RestUserFetcher final : public UserFetcher {
public:
    explicit RestUserFetcher(std::shared_ptr<ApiClient> client);
    /// GET "/users/" + the id as one percent-encoded segment.
    QCoro::Task<JsonValue> fetchUser(QString userId) override;

private:
    std::shared_ptr<ApiClient> m_client;
};

}  // namespace ostrel
