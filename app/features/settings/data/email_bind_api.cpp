/*
 * Binds an e-mail address to the signed-in account in two requests: send posts the address alone,
 * bind posts it again with the code. Both run as free coroutines that own the client and the
 * strings, so they do not depend on the API object while waiting.
 */
#include "app/features/settings/data/email_bind_api.h"

#include "app/core/network/api_client.h"
#include "app/core/network/api_envelope.h"
#include "app/core/providers/api_client_provider.h"
#include "app/framework/json/json.h"

namespace ostrel {

namespace {

QCoro::Task<void> sendTask(std::shared_ptr<ApiClient> api, QString email) {
    auto request = api->post(QStringLiteral("/users/me/email/send"), Json{{"email", email}});
    co_await std::move(request);
}

QCoro::Task<std::optional<QString>> bindTask(std::shared_ptr<ApiClient> api, QString email, QString code) {
    auto request = api->post(QStringLiteral("/users/me/email/bind"), Json{{"email", email}, {"code", code}});
    // Held in a local because data, a pointer obtained from it, is read below.
    const JsonValue reply = co_await std::move(request);
    const Json* data = envelopeDataObject(*reply);
    // A reply without a data object, or with an "email" that is absent or not a string, gives
    // nullopt instead of an error.
    if (!data) co_return std::nullopt;
    const auto bound = data->find("email");
    if (bound == data->end() || !bound->is_string()) co_return std::nullopt;
    co_return bound->get<QString>();
}

}  // namespace

RestEmailBindApi::RestEmailBindApi(std::shared_ptr<ApiClient> api) : m_api(std::move(api)) {}

QCoro::Task<void> RestEmailBindApi::send(QString email) { return sendTask(m_api, std::move(email)); }

QCoro::Task<std::optional<QString>> RestEmailBindApi::bind(QString email, QString code) {
    return bindTask(m_api, std::move(email), std::move(code));
}

const Provider<std::shared_ptr<EmailBindApi>> emailBindApiProvider{
    QStringLiteral("emailBindApiProvider"), [](Ref& ref) -> std::shared_ptr<EmailBindApi> {
        std::shared_ptr<ApiClient> api = *ref.watch(apiClientProvider);
        if (!api) return nullptr;
        return std::make_shared<RestEmailBindApi>(std::move(api));
    }};

}  // namespace ostrel
