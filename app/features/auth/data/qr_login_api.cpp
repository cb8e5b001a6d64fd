/*
 * Carries out the REST side of signing in by QR code. create() yields a session whose id and poll
 * token the caller passes to status(), repeatedly, and at last to redeem(). The id travels in the
 * path and the token in a header. Requests go through the QrLoginApiClient seam, and answers are
 * unwrapped from their envelope before they are parsed into records. No session is remembered
 * here, so the caller has to keep it between calls.
 */
#include "app/features/auth/data/qr_login_api.h"

#include "app/core/models/json_fields.h"
#include "app/core/network/api_envelope.h"
#include "app/core/network/api_path.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/services/device/device_api.h"
#include "app/features/auth/data/auth_apis.h"

namespace ostrel {

namespace {

// These names tell the records apart in error messages, as in "the QR session answer has no data".
constexpr std::string_view kQrSessionRecord = "QR session";
constexpr std::string_view kQrStatusRecord = "QR status";

// Returns a reference, not a copy, so callers hold the envelope in a local variable until
// fromJson() has read the data.
const Json& qrDataOf(const JsonValue& envelope, std::string_view record) {
    const Json& data = envelopeData(*envelope);
    // Null is tested before the type check so that an answer without data gets its own message
    // instead of a complaint about the type.
    if (data.is_null()) throw FormatException(QStringLiteral("the %1 answer has no data").arg(QLatin1String(record)));
    return jsonfields::requireObject(data, record);
}

HttpHeaders qrPollHeaders(const QString& pollToken) { return {{QrLoginApi::pollTokenHeader, pollToken.toUtf8()}}; }

class ApiClientQrAdapter final : public QrLoginApiClient {
public:
    explicit ApiClientQrAdapter(std::shared_ptr<ApiClient> client) : m_client(std::move(client)) {}

    QCoro::Task<JsonValue> post(QString path, JsonValue body) override {
        // Held in the coroutine frame, so the client survives the suspension even if the adapter
        // does not. That matters most for the status call, which may stay open for many seconds.
        const std::shared_ptr<ApiClient> client = m_client;
        co_return co_await client->post(std::move(path), *body);
    }

    QCoro::Task<JsonValue> getWithHeaders(QString path, HttpHeaders headers, QueryParams params,
                                          std::chrono::milliseconds receiveTimeout) override {
        const std::shared_ptr<ApiClient> client = m_client;
        co_return co_await client->getWithHeaders(std::move(path), std::move(headers), std::move(params),
                                                  receiveTimeout);
    }

    QCoro::Task<JsonValue> postWithHeaders(QString path, HttpHeaders headers) override {
        const std::shared_ptr<ApiClient> client = m_client;
        // The body is an empty JSON object, since this request says everything in its path and
        // headers.
        co_return co_await client->postWithHeaders(std::move(path), Json::object(), std::move(headers));
    }

private:
    std::shared_ptr<ApiClient> m_client;
};

}  // namespace

QrSession QrSession::fromJson(const Json& json) {
    jsonfields::requireObject(json, kQrSessionRecord);
    QrSession session;
    session.qrId = jsonfields::stringOr(json, "qr_id", kQrSessionRecord);
    session.code = jsonfields::optString(json, "code", kQrSessionRecord);
    session.pollToken = jsonfields::stringOr(json, "poll_token", kQrSessionRecord);
    session.qrContent = jsonfields::stringOr(json, "qr_content", kQrSessionRecord);
    // A lifetime the service left out becomes 0 here. QrStatus keeps the optional instead, so
    // there "not told" stays distinct from 0 seconds.
    session.expiresInSeconds = jsonfields::optNumber(json, "expires_in_seconds", kQrSessionRecord).value_or(0);
    return session;
}

QrStatus QrStatus::fromJson(const Json& json) {
    jsonfields::requireObject(json, kQrStatusRecord);
    QrStatus status;
    status.status = jsonfields::stringOr(json, "status", kQrStatusRecord, QStringLiteral("pending"));
    status.expiresInSeconds = jsonfields::optNumber(json, "expires_in_seconds", kQrStatusRecord);
    // `user` stays unset when the answer has no such object. When it is set, the nickname and the
    // picture address may still be missing, each independently.
    if (const Json* user = jsonfields::optObject(json, "user", kQrStatusRecord)) {
        status.user = QrScanner{jsonfields::optString(*user, "nickname", kQrStatusRecord),
                                jsonfields::optString(*user, "avatar_url", kQrStatusRecord)};
    }
    return status;
}

QrLoginApi::QrLoginApi(std::shared_ptr<QrLoginApiClient> client) : m_client(std::move(client)) {}

// The coroutine takes its strings by value, so they live in its frame and the caller's own strings
// may go away while the request runs. The same holds for status() and redeem().
QCoro::Task<QrSession> QrLoginApi::create(QString appVersion) {
    const std::shared_ptr<QrLoginApiClient> client = m_client;
    JsonValue body(Json{{"platform", RestDeviceApi::platform}, {"app_version", appVersion}});
    const JsonValue envelope = co_await client->post(QStringLiteral("/auth/qr/sessions"), std::move(body));
    co_return QrSession::fromJson(qrDataOf(envelope, kQrSessionRecord));
}

QCoro::Task<QrStatus> QrLoginApi::status(QString qrId, QString pollToken) {
    const std::shared_ptr<QrLoginApiClient> client = m_client;
    // The request is started in one statement and awaited in the next, so the temporary lists of
    // path segments and headers are gone before this coroutine suspends. That works because the
    // client takes its arguments by value; a client that kept references to them would read freed
    // memory.
    auto polling =
        client->getWithHeaders(apiPath({u"auth", u"qr", u"sessions", qrId}), qrPollHeaders(pollToken),
                               QueryParams{{QStringLiteral("wait"), QStringLiteral("1")}}, statusReceiveTimeout);
    const JsonValue envelope = co_await std::move(polling);
    co_return QrStatus::fromJson(qrDataOf(envelope, kQrStatusRecord));
}

QCoro::Task<JsonValue> QrLoginApi::redeem(QString qrId, QString pollToken) {
    const std::shared_ptr<QrLoginApiClient> client = m_client;
    // Started first and awaited separately, as in status(), to keep the temporary lists out of the
    // suspended expression.
    auto redeeming =
        client->postWithHeaders(apiPath({u"auth", u"qr", u"sessions", qrId, u"redeem"}), qrPollHeaders(pollToken));
    const JsonValue envelope = co_await std::move(redeeming);
    // The answer is unwrapped by the same function as for SMS and e-mail codes, so a redeemed
    // session yields the same kind of sign-in result and the same error for missing data.
    co_return signInResultOf(envelope);
}

const Provider<std::shared_ptr<QrLoginApi>> qrLoginApiProvider{
    QStringLiteral("qrLoginApiProvider"), [](Ref& ref) {
        // The adapter class is local to this file, so this provider is the place where QrLoginApi
        // is joined to the real REST client; any other QrLoginApiClient can be passed to the
        // constructor directly.
        return std::make_shared<QrLoginApi>(std::make_shared<ApiClientQrAdapter>(*ref.watch(apiClientProvider)));
    }};

}  // namespace ostrel
