/*
 * Sends one-time sign-in codes and trades them for a sign-in result over REST. The SMS calls go
 * straight to ApiClient, while the e-mail calls go through the EmailApiClient seam, which
 * ApiClientAdapter fills by forwarding to an ApiClient. Both verify calls end in signInResultOf,
 * so an answer without usable "data" becomes an exception instead of an empty result.
 */
#include "app/features/auth/data/auth_apis.h"

#include "app/core/models/format_exception.h"
#include "app/core/network/api_client.h"
#include "app/core/network/api_envelope.h"
#include "app/framework/json/json.h"

namespace ostrel {

JsonValue signInResultOf(const JsonValue& envelope) { return JsonValue(requireEnvelopeData(*envelope, u"sign-in")); }

ApiClientAdapter::ApiClientAdapter(std::shared_ptr<ApiClient> client) : m_client(std::move(client)) {}

QCoro::Task<JsonValue> ApiClientAdapter::post(QString path, JsonValue body) {
    // The local shared_ptr lives in the coroutine frame and keeps the client alive while the
    // request is suspended, even if this adapter is destroyed meanwhile. The other calls here do
    // the same.
    const std::shared_ptr<ApiClient> client = m_client;
    co_return co_await client->post(std::move(path), *body);
}

QCoro::Task<JsonValue> ApiClientAdapter::get(QString path) {
    const std::shared_ptr<ApiClient> client = m_client;
    co_return co_await client->get(std::move(path));
}

RestSmsApi::RestSmsApi(std::shared_ptr<ApiClient> client) : m_client(std::move(client)) {}

QCoro::Task<void> RestSmsApi::send(const QString& phone) {
    const std::shared_ptr<ApiClient> client = m_client;
    // `phone` is a reference that the coroutine frame does not copy, so the body must be built
    // before the first co_await.
    Json body{{"phone", phone}};
    co_await client->post(QStringLiteral("/auth/sms/send"), std::move(body));
}

QCoro::Task<JsonValue> RestSmsApi::verify(const QString& phone, const QString& code) {
    const std::shared_ptr<ApiClient> client = m_client;
    Json body{{"phone", phone}, {"code", code}};
    const JsonValue envelope = co_await client->post(QStringLiteral("/auth/sms/verify"), std::move(body));
    co_return signInResultOf(envelope);
}

RestEmailApi::RestEmailApi(std::shared_ptr<EmailApiClient> client) : m_client(std::move(client)) {}

QCoro::Task<void> RestEmailApi::send(const QString& email) {
    const std::shared_ptr<EmailApiClient> client = m_client;
    JsonValue body(Json{{"email", email}});
    co_await client->post(QStringLiteral("/auth/email/send"), std::move(body));
}

QCoro::Task<JsonValue> RestEmailApi::verify(const QString& email, const QString& code) {
    const std::shared_ptr<EmailApiClient> client = m_client;
    JsonValue body(Json{{"email", email}, {"code", code}});
    const JsonValue envelope = co_await client->post(QStringLiteral("/auth/email/verify"), std::move(body));
    co_return signInResultOf(envelope);
}

}  // namespace ostrel
