#include "app/core/network/api_key_service_client.h"

#include "app/core/network/api_client.h"
#include "app/core/network/api_exception.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json.h"

namespace ostrel {

namespace {

enum class Verb { get, put, post };

// The REST client throws for a non-zero code; the key operations report the code themselves, so
// the envelope is handed back whole.
QCoro::Task<JsonValue> call(std::shared_ptr<ApiClient> api, Verb verb, QString path, Json body) {
    // Signed out, or a container without a REST client: the key operations fail like any
    // request that cannot be made.
    if (!api) throw AppException(QStringLiteral("no REST client for ") + path);
    try {
        switch (verb) {
        case Verb::get:
            co_return co_await api->get(std::move(path));
        case Verb::put:
            co_return co_await api->put(std::move(path), std::move(body));
        case Verb::post:
            co_return co_await api->post(std::move(path), std::move(body));
        }
    } catch (const ApiException& error) {
        Json envelope{{"code", error.code()}, {"msg", error.message()}};
        if (error.data()) envelope["data"] = error.data()->get();
        co_return JsonValue(std::move(envelope));
    }
    co_return JsonValue::object();
}

}  // namespace

ApiKeyServiceClient::ApiKeyServiceClient(std::shared_ptr<ApiClient> api) : m_api(std::move(api)) {}

QCoro::Task<JsonValue> ApiKeyServiceClient::get(QString path) { return call(m_api, Verb::get, std::move(path), Json()); }

QCoro::Task<JsonValue> ApiKeyServiceClient::put(QString path, Json body) {
    return call(m_api, Verb::put, std::move(path), std::move(body));
}

QCoro::Task<JsonValue> ApiKeyServiceClient::post(QString path, Json body) {
    return call(m_api, Verb::post, std::move(path), std::move(body));
}

}  // namespace ostrel
