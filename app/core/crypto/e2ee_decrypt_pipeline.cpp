#include "app/core/crypto/e2ee_decrypt_pipeline.h"

#include "app/core/crypto/ciphertext_fragment.h"
#include "app/core/crypto/session_manager.h"
#include "app/core/utils/logger.h"
#include "app/framework/json/json.h"
#include "app/l10n/app_localizations.h"

namespace ostrel {

namespace {

const Logger e2eeDecryptPipelineLog(QStringLiteral("ws.decrypt"));

bool isChatMessage(const Envelope& envelope) {
    return envelope.event == QLatin1String("message.send") || envelope.event == QLatin1String("message.reply");
}

/// A chat message whose readable body was removed on the way: its sender encrypted it for
/// devices that did not include this one, or for a protocol this version does not speak.
bool isStrippedChatMessage(const Envelope& envelope) {
    if (!isChatMessage(envelope)) return false;
    const Json* message = jsonObject(envelope.payload.get(), "message");
    const Json* body = message ? jsonObject(*message, "body") : nullptr;
    if (!body) return false;
    const auto fragments = body->find("fragments");
    return fragments == body->end() || !fragments->is_array() || fragments->empty();
}

Json metadataWith(const Json& payload, const char* key, Json value) {
    Json metadata = Json::object();
    if (const Json* old = jsonObject(payload, "_metadata")) metadata = *old;
    metadata[key] = std::move(value);
    return metadata;
}

Envelope failed(const Envelope& envelope) {
    return envelope.copyWith(E2eeDecryptPipeline::withPlaceholder(envelope.payload.get(), activeAppLocalizations().decryptFailed()));
}

}  // namespace

E2eeDecryptPipeline::E2eeDecryptPipeline(QString userId, DeviceIdSource deviceId)
    : m_userId(std::move(userId)), m_deviceId(std::move(deviceId)) {}

Json E2eeDecryptPipeline::withPlaceholder(Json payload, const QString& text) {
    if (!payload.is_object()) payload = Json::object();
    payload["body"] = text;
    Json& message = payload["message"];
    if (!message.is_object()) message = Json::object();
    Json& body = message["body"];
    if (!body.is_object()) body = Json::object();
    body["fragments"] = Json::array({Json{{"kind", "text"}, {"text", text}}});
    return payload;
}

QCoro::Task<Envelope> E2eeDecryptPipeline::transform(Envelope envelope, SessionManager* sessions) {
    return transformWith(m_userId, m_deviceId, std::move(envelope), sessions);
}

QCoro::Task<Envelope> E2eeDecryptPipeline::transformWith(QString userId, DeviceIdSource deviceId, Envelope envelope,
                                                         SessionManager* sessions) {
    const Json& payload = envelope.payload.get();
    if (!envelope.ciphertextFragments) {
        if (!isStrippedChatMessage(envelope)) co_return envelope;
        Json out = withPlaceholder(payload, activeAppLocalizations().decryptUnsupportedVersion());
        out["_metadata"] = metadataWith(payload, "kind", "encrypted_unsupported");
        co_return envelope.copyWith(std::move(out));
    }
    if (envelope.ciphertextFragments->isEmpty()) {
        Json out = withPlaceholder(payload, activeAppLocalizations().decryptSyncPending());
        out["_metadata"] = Json{{"kind", "encrypted_undelivered"}};
        co_return envelope.copyWith(std::move(out));
    }
    if (!sessions) {
        e2eeDecryptPipelineLog.w(QStringLiteral("e2ee fragments arrived but SessionManager not bound; rendering placeholder"));
        co_return failed(envelope);
    }
    const std::optional<QString> senderId = envelope.sender ? envelope.sender->id : std::nullopt;
    if (!senderId || senderId->isEmpty()) {
        e2eeDecryptPipelineLog.w(QStringLiteral("e2ee fragment with no sender — rendering placeholder"));
        co_return failed(envelope);
    }
    if (!envelope.originDeviceId || envelope.originDeviceId->isEmpty()) {
        e2eeDecryptPipelineLog.w(QStringLiteral("e2ee fragment with no origin_device_id — rendering placeholder"));
        co_return failed(envelope);
    }
    try {
        auto readDeviceId = deviceId();
        const QString ownDevice = co_await std::move(readDeviceId);
        const CiphertextFragmentWire* mine = nullptr;
        for (const CiphertextFragmentWire& candidate : *envelope.ciphertextFragments) {
            if (candidate.deviceId == ownDevice) {
                mine = &candidate;
                break;
            }
        }
        if (!mine) throw DecryptFailed(QStringLiteral("no fragment addressed to this device"));
        const CiphertextFragment fragment = CiphertextFragment::fromWire(*mine);
        auto decrypt = sessions->decryptFromFragment(fragment, *envelope.originDeviceId, *senderId);
        const QByteArray plaintext = co_await std::move(decrypt);
        std::optional<Json> inner = parseJsonObject(plaintext);
        if (!inner) throw DecryptFailed(QStringLiteral("decrypted payload is not a JSON object"));
        // Labels that steer how a message is shown are only taken from the user's own devices, as
        // the service does for plaintext; the service's message id stays authoritative.
        if (*senderId != userId) {
            inner->erase("metadata");
            inner->erase("_metadata");
        }
        if (const auto id = payload.find("message_id"); id != payload.end()) (*inner)["message_id"] = *id;
        (*inner)["_metadata"] = metadataWith(*inner, "e2ee_encrypted", true);
        co_return envelope.copyWith(std::move(*inner));
    } catch (const DecryptFailed&) {
        e2eeDecryptPipelineLog.e(QStringLiteral("decrypt failed"), std::current_exception());
    } catch (...) {
        e2eeDecryptPipelineLog.e(QStringLiteral("decrypt error"), std::current_exception());
    }
    co_return failed(envelope);
}

}  // namespace ostrel
