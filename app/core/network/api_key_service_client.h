#pragma once

// The key operations' REST calls through the signed-in user's client.
#include "app/core/crypto/key_service_client.h"

#include <memory>

namespace ostrel {

class ApiClient;

/// Through the signed-in user's REST client: common headers, the 401 refresh, transport
/// failures as its exceptions.
class ApiKeyServiceClient final : public KeyServiceClient {
public:
    explicit ApiKeyServiceClient(std::shared_ptr<ApiClient> api);

    QCoro::Task<JsonValue> get(QString path) override;
    QCoro::Task<JsonValue> put(QString path, Json body) override;
    QCoro::Task<JsonValue> post(QString path, Json body) override;

private:
    std::shared_ptr<ApiClient> m_api;
};

}  // namespace ostrel
