/*
 * Sends a scanned text to the service and turns the answer into one alternative of
 * QrResolveResult. resolve() starts a free coroutine that posts the text, awaits the reply and
 * passes its data object to qrResultFrom. That function picks the alternative by "type" and
 * "action" and checks the field that alternative cannot do without. Whatever fails these checks
 * ends in unknownQrPayload, which is why the scanned text is carried along to the end.
 */
#include "app/features/contacts/data/qr_resolve_repository.h"

#include "app/core/models/json_fields.h"
#include "app/core/network/api_client.h"
#include "app/core/network/api_envelope.h"
#include "app/core/providers/api_client_provider.h"
#include "app/framework/json/json.h"

namespace ostrel {

namespace {

constexpr std::string_view kQrRecord = "QR resolve reply";

QString qrField(const Json& object, std::string_view key) { return jsonfields::stringOr(object, key, kQrRecord); }

QrResolveResult unknownQrPayload(const Json& data, const QString& content) {
    std::optional<QString> raw = jsonfields::optString(data, "raw", kQrRecord);
    // The test is whether "raw" has a value, not whether it holds any text.
    return UnknownPayload{raw ? *raw : content};
}

/// The typed result of the reply's data object; UnknownPayload for whatever the client cannot
/// act on.
QrResolveResult qrResultFrom(const Json& data, const QString& content) {
    if (qrField(data, "type") != QLatin1String("action")) return unknownQrPayload(data, content);
    const QString action = qrField(data, "action");
    // A static object gives the reference below something that outlives the call when the payload
    // is absent. The key field then reads as empty and the result is UnknownPayload, with no
    // separate branch for a missing payload.
    static const Json emptyPayload = Json::object();
    const Json* payloadField = jsonfields::optObject(data, "payload", kQrRecord);
    const Json& payload = payloadField ? *payloadField : emptyPayload;
    if (action == QLatin1String("open_user_profile") || action == QLatin1String("open_add_contact")) {
        const QString userId = qrField(payload, "user_id");
        // With action "open_add_contact", a payload whose user_id is "42" gives
        // OpenAddContact{"42"}; an empty user_id gives UnknownPayload.
        if (userId.isEmpty()) return unknownQrPayload(data, content);
        if (action == QLatin1String("open_user_profile")) return OpenUserProfile{userId};
        return OpenAddContact{userId};
    }
    if (action == QLatin1String("open_agent_image_create")) {
        OpenAgentImageCreate create{qrField(payload, "code"),        qrField(payload, "avatar"),
                                    qrField(payload, "image_name"),  qrField(payload, "description"),
                                    qrField(payload, "summary"),     qrField(payload, "image_id"),
                                    qrField(payload, "image_type")};
        // Just the code is required here; the other fields may stay empty and the result still
        // counts.
        if (create.code.isEmpty()) return unknownQrPayload(data, content);
        return create;
    }
    if (action == QLatin1String("confirm_desktop_login")) {
        ConfirmDesktopLogin login{qrField(payload, "qr_id"), qrField(payload, "platform"),
                                  qrField(payload, "app_version")};
        if (login.qrId.isEmpty()) return unknownQrPayload(data, content);
        return login;
    }
    // An action this client does not know is an ordinary result and not an error.
    return unknownQrPayload(data, content);
}

QCoro::Task<QrResolveResult> resolveQrContent(std::shared_ptr<ApiClient> api, QString content) {
    // The content is copied into the body, not moved, because it is needed again after the reply
    // as the fallback text.
    auto request = api->post(QStringLiteral("/qr/resolve"), Json::object({{"content", content}}));
    const JsonValue reply = co_await std::move(request);
    co_return qrResultFrom(envelopeDataOrEmpty(*reply), content);
}

}  // namespace

QrResolveRepository::QrResolveRepository(std::shared_ptr<ApiClient> api) : m_api(std::move(api)) {}

QCoro::Task<QrResolveResult> QrResolveRepository::resolve(QString content) {
    return resolveQrContent(m_api, std::move(content));
}

const Provider<std::shared_ptr<QrResolveRepository>> qrResolveRepositoryProvider{
    QStringLiteral("qrResolveRepositoryProvider"), [](Ref& ref) -> std::shared_ptr<QrResolveRepository> {
        std::shared_ptr<ApiClient> api = *ref.watch(apiClientProvider);
        if (!api) return nullptr;
        return std::make_shared<QrResolveRepository>(std::move(api));
    }};

}  // namespace ostrel
