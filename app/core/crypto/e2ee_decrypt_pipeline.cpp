#include "app/core/crypto/e2ee_decrypt_pipeline.h"

#include "app/core/crypto/ciphertext_fragment.h"
#include "app/core/crypto/session_manager.h"
#include "app/framework/logging/logger.h"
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

/// The placeholder of a frame that could not be read, marked as such: the frame may be a copy,
/// delivered again, of a message stored readable before (its session has moved past it), and the
/// message store keeps a marked placeholder from taking the place of a stored message.
Json withFailedPlaceholder(const Json& payload, const QString& text) {
    Json out = E2eeDecryptPipeline::withPlaceholder(payload, text);
    out["_metadata"] = metadataWith(out, "decrypt_failed", true);
    return out;
}

Envelope failed(const Envelope& envelope) {
    return envelope.copyWith(withFailedPlaceholder(envelope.payload.get(), activeAppLocalizations().decryptFailed()));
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

bool E2eeDecryptPipeline::passesUnchanged(const Envelope& envelope) const {
    return !envelope.ciphertextFragments && !isStrippedChatMessage(envelope);
}

QCoro::Task<PreparedFrame> E2eeDecryptPipeline::prepare(Envelope envelope, std::shared_ptr<SessionManager> sessions) {
    auto task = prepareWith(m_userId, m_deviceId, std::move(envelope), sessions.get());
    PreparedFrame prepared = co_await std::move(task);
    if (prepared.sealed) {
        auto sealed = std::make_shared<SealedFrame>(*prepared.sealed);
        sealed->sessions = std::move(sessions);
        prepared.sealed = std::move(sealed);
    }
    co_return prepared;
}

QCoro::Task<PreparedFrame> E2eeDecryptPipeline::prepareWith(QString userId, DeviceIdSource deviceId, Envelope envelope,
                                                            SessionManager* sessions) {
    const Json& payload = envelope.payload.get();
    if (!envelope.ciphertextFragments) {
        if (!isStrippedChatMessage(envelope)) co_return PreparedFrame{std::move(envelope), nullptr};
        Json out = withPlaceholder(payload, activeAppLocalizations().decryptUnsupportedVersion());
        out["_metadata"] = metadataWith(payload, "kind", "encrypted_unsupported");
        co_return PreparedFrame{envelope.copyWith(std::move(out)), nullptr};
    }
    if (envelope.ciphertextFragments->isEmpty()) {
        Json out = withPlaceholder(payload, activeAppLocalizations().decryptSyncPending());
        out["_metadata"] = Json{{"kind", "encrypted_undelivered"}};
        co_return PreparedFrame{envelope.copyWith(std::move(out)), nullptr};
    }
    if (!sessions) {
        e2eeDecryptPipelineLog.w(QStringLiteral("e2ee fragments arrived but SessionManager not bound; rendering placeholder"));
        co_return PreparedFrame{failed(envelope), nullptr};
    }
    const std::optional<QString> senderId = envelope.sender ? envelope.sender->id : std::nullopt;
    if (!senderId || senderId->isEmpty()) {
        e2eeDecryptPipelineLog.w(QStringLiteral("e2ee fragment with no sender — rendering placeholder"));
        co_return PreparedFrame{failed(envelope), nullptr};
    }
    if (!envelope.originDeviceId || envelope.originDeviceId->isEmpty()) {
        e2eeDecryptPipelineLog.w(QStringLiteral("e2ee fragment with no origin_device_id — rendering placeholder"));
        co_return PreparedFrame{failed(envelope), nullptr};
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
        auto sealed = std::make_shared<SealedFrame>();
        sealed->session = SessionId{*senderId, *envelope.originDeviceId};
        sealed->fragment = CiphertextFragment::fromWire(*mine);
        sealed->userId = userId;
        sealed->failedText = activeAppLocalizations().decryptFailed();
        co_return PreparedFrame{std::move(envelope), std::move(sealed)};
    } catch (...) {
        SealedFrame::reportFailure(std::current_exception());
    }
    co_return PreparedFrame{failed(envelope), nullptr};
}

QCoro::Task<Envelope> E2eeDecryptPipeline::transformWith(QString userId, DeviceIdSource deviceId, Envelope envelope,
                                                         SessionManager* sessions) {
    auto preparing = prepareWith(std::move(userId), std::move(deviceId), std::move(envelope), sessions);
    PreparedFrame prepared = co_await std::move(preparing);
    if (!prepared.sealed) co_return std::move(prepared.envelope);
    const std::shared_ptr<const SealedFrame> sealed = prepared.sealed;
    try {
        auto decrypt = sessions->decryptFromFragment(sealed->fragment, sealed->session.peerDeviceId,
                                                     sealed->session.peerUserId);
        const QByteArray plaintext = co_await std::move(decrypt);
        co_return sealed->opened(prepared.envelope, plaintext);
    } catch (...) {
        SealedFrame::reportFailure(std::current_exception());
    }
    co_return sealed->unreadable(prepared.envelope);
}

Envelope SealedFrame::opened(const Envelope& envelope, const QByteArray& plaintext) const {
    std::optional<Json> inner = parseJsonObject(plaintext);
    if (!inner) throw DecryptFailed(QStringLiteral("decrypted payload is not a JSON object"));
    // Labels that steer how a message is shown are only taken from the user's own devices, as
    // the service does for plaintext; the service's message id stays authoritative.
    if (session.peerUserId != userId) {
        inner->erase("metadata");
        inner->erase("_metadata");
    }
    const Json& payload = envelope.payload.get();
    if (const auto id = payload.find("message_id"); id != payload.end()) (*inner)["message_id"] = *id;
    (*inner)["_metadata"] = metadataWith(*inner, "e2ee_encrypted", true);
    return envelope.copyWith(std::move(*inner));
}

Envelope SealedFrame::unreadable(const Envelope& envelope) const {
    return envelope.copyWith(withFailedPlaceholder(envelope.payload.get(), failedText));
}

void SealedFrame::reportFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const DecryptFailed&) {
        e2eeDecryptPipelineLog.e(QStringLiteral("decrypt failed"), std::current_exception());
    } catch (...) {
        e2eeDecryptPipelineLog.e(QStringLiteral("decrypt error"), std::current_exception());
    }
}

}  // namespace ostrel
