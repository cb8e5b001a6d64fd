/*
 * Turns a captured draft into two things: a message to show at once and a task that yields the
 * final envelope with its message. The task is picked by the draft's concrete type. Text and
 * composed sends pass through encryptWith, which may encrypt, fall back to marked plaintext or
 * refuse; media sends upload first, then go out in a plain envelope. The finishing steps are
 * static coroutines that own copies of the collaborators and a share of the draft, so they do not
 * rely on the orchestrator staying alive. An upload failure ends the task with an exception.
 */
#include "app/features/chat/logic/outbound_orchestrator.h"

#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/e2ee_policy.h"
#include "app/core/providers/e2ee_providers.h"
#include "app/core/providers/prekey_publication_providers.h"
#include "app/core/providers/upload_providers.h"
#include "app/features/chat/data/encrypted_envelope_builder_provider.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/logging/logger.h"
#include "app/features/chat/data/encrypted_envelope_builder.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/json/json.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/clock.h"

namespace ostrel {

namespace {

const Logger& sendLog() {
    static const Logger logger(QStringLiteral("chat.send"));
    return logger;
}

/// Kind and URL from the service; name, mime and size from the service when it gave them.
MediaFragment mergeUploaded(const MediaFragment& server, const QString& fallbackKind, const std::optional<QString>& name,
                            const std::optional<QString>& mime, std::optional<qint64> size) {
    // Path, dimensions and duration are not carried over from either side, so callers that need
    // them set them on the result.
    MediaFragment f;
    f.kind = server.kind.isEmpty() ? fallbackKind : server.kind;
    f.url = server.url;
    // The service's value wins and the local one fills a gap: a reply without a name for "c.png"
    // keeps "c.png".
    f.name = server.name ? server.name : name;
    f.mime = server.mime ? server.mime : mime;
    f.size = server.size ? server.size : size;
    return f;
}

/// A publication of this device's keys that is under way finishes first, so that the peer's
/// answer to this message can be encrypted for this device too.
QCoro::Task<std::shared_ptr<EncryptedEnvelopeBuilder>> builderOnceKeysSettled(
    std::shared_ptr<PrekeyPublication> publication, OutboundOrchestrator::BuilderSource source) {
    // No publication means nothing to wait for. The outcome of the wait is not looked at; the
    // builder is requested next either way.
    if (publication) {
        auto settling = publication->settled(PrekeyPublication::attemptTimeout);
        co_await std::move(settling);
    }
    auto waiting = source();
    co_return co_await std::move(waiting);
}

QCoro::Task<bool> textHeldToEncryption(std::shared_ptr<E2EEPolicy> policy, QString toType) {
    // The policy is asked only for direct chats. A group send, or an orchestrator without a
    // policy, gets false without waiting.
    if (!policy || toType != QLatin1String("direct")) co_return false;
    auto enabled = policy->isEnabled();
    co_return co_await std::move(enabled);
}

QList<Fragment> withCaption(QList<Fragment> head, const CaptionContent& caption) {
    // The caption follows the media, so one image with a text caption becomes [image, text]; an
    // empty caption leaves the media alone.
    head += caption.fragments;
    return head;
}

/// The plain "message.send" frame carrying `message` to the send's recipient.
Envelope uplinkEnvelope(const OutboundCommon& c, qint64 emittedAt, const Message& message) {
    // The time is a separate argument because it differs by kind: text passes the draft's own
    // time, media the time after the upload.
    return OutboundOrchestrator::plainEnvelope(c.traceId, emittedAt, c.chatId, c.toId, c.toType,
                                               message.toUplinkPayload(MessageMode::normal));
}

/// Media go out in plaintext, stamped with the time their upload finished.
OutboundFinal uploadedFinal(const OutboundCommon& c, const Clock& clock, const Message& message) {
    // Only the envelope takes the new time. With send pressed at 1000 and the upload done at 4000,
    // the envelope says 4000 while the message keeps the 1000 it was drafted with.
    return OutboundFinal{uplinkEnvelope(c, clock.nowMs(), message), message};
}

// Adapts the upload notifier to the MediaUploader interface. The notifier is looked up through the
// Ref on every call, so no reference to it is stored between uploads.
class FileUploadNotifierUploader final : public MediaUploader {
public:
    explicit FileUploadNotifierUploader(Ref ref) : m_ref(std::move(ref)) {}

    QCoro::Task<MediaFragment> uploadMedia(QByteArray bytes, QString kind, QString name, QString mime,
                                           Progress progress) override {
        FileUploadNotifier& uploads = m_ref.read(fileUploadProvider);
        auto upload = uploads.uploadMedia(std::move(bytes), std::move(kind), std::move(name), std::move(mime), std::move(progress));
        co_return co_await std::move(upload);
    }
    QCoro::Task<MediaFragment> uploadMediaFile(QString filePath, QString kind, QString name, QString mime,
                                               Progress progress) override {
        FileUploadNotifier& uploads = m_ref.read(fileUploadProvider);
        auto upload =
            uploads.uploadMediaFile(std::move(filePath), std::move(kind), std::move(name), std::move(mime), std::move(progress));
        co_return co_await std::move(upload);
    }

private:
    Ref m_ref;
};

}  // namespace

const Provider<std::shared_ptr<MediaUploader>> mediaUploaderProvider{
    QStringLiteral("mediaUploaderProvider"),
    [](Ref& ref) -> std::shared_ptr<MediaUploader> { return std::make_shared<FileUploadNotifierUploader>(ref); }};

// The collaborators are kept as one bundle so that each finishing coroutine can take a copy of
// them all by value.
OutboundOrchestrator::OutboundOrchestrator(std::shared_ptr<MediaUploader> uploader, BuilderSource builder,
                                           std::shared_ptr<E2EEPolicy> policy, std::shared_ptr<const Clock> clock)
    : m_parts{std::move(uploader), std::move(builder), std::move(policy), std::move(clock)} {}

// Builds the unencrypted frame. encryptWith later reads the chat, time, trace id and payload back
// out of it, so these must be set before encryption.
Envelope OutboundOrchestrator::plainEnvelope(const QString& traceId, qint64 emittedAt, const QString& chatId,
                                             const QString& toId, const QString& toType, Json payload) {
    Envelope e;
    e.version = QStringLiteral("2");
    e.event = QStringLiteral("message.send");
    e.traceId = traceId;
    e.emittedAt = emittedAt;
    e.chatId = chatId;
    e.to = ChatRef{toId, toType};
    e.payload = JsonValue(std::move(payload));
    return e;
}

// Tries each concrete draft type in turn and returns the optimistic message with its running task.
// `outbound` keeps its own share of the draft throughout, so `c` stays valid after the cast
// pointer has been moved into the task.
OutboundOrchestrator::Built OutboundOrchestrator::build(std::shared_ptr<const OutboundDraft> outbound, Callbacks callbacks) const {
    const OutboundCommon& c = outbound->common;
    if (auto text = std::dynamic_pointer_cast<const OutboundText>(outbound)) {
        Message optimistic = Message::draft(c.chatId, c.senderId, c.clientMsgId, c.emittedAt, {TextFragment{text->text}}, {},
                                            text->replyTo);
        // The task takes its copy of the message here, before the return moves the original out.
        // Folding both into the return statement would copy from a message already moved.
        auto finished = finishText(m_parts, std::move(text), optimistic);
        return {std::move(optimistic), std::move(finished)};
    }
    if (auto composed = std::dynamic_pointer_cast<const OutboundComposed>(outbound)) {
        Message optimistic = Message::draft(c.chatId, c.senderId, c.clientMsgId, c.emittedAt, composed->fragments,
                                            composed->mentions, composed->replyTo);
        auto finished = finishComposed(m_parts, std::move(composed), optimistic);
        return {std::move(optimistic), std::move(finished)};
    }
    if (auto image = std::dynamic_pointer_cast<const OutboundImage>(outbound)) {
        MediaFragment f;
        f.kind = QStringLiteral("image");
        f.localPath = image->localPath;
        f.name = lastPathSegment(image->localPath);
        f.mime = image->mime;
        f.size = image->size;
        // An image whose size could not be read goes without one rather than as 0 × 0.
        if (image->width > 0 && image->height > 0) {
            f.width = image->width;
            f.height = image->height;
        }
        Message optimistic = Message::draft(c.chatId, c.senderId, c.clientMsgId, c.emittedAt,
                                            withCaption({f}, image->caption), image->caption.mentions);
        auto finished = finishImage(m_parts, std::move(image), optimistic, std::move(callbacks));
        return {std::move(optimistic), std::move(finished)};
    }
    if (auto voice = std::dynamic_pointer_cast<const OutboundVoice>(outbound)) {
        MediaFragment f;
        f.kind = QStringLiteral("audio");
        f.name = voice->fileName();
        f.mime = voice->mime;
        f.size = voice->bytes.size();
        // Seconds become milliseconds, so 7 gives 7000. Widening before the multiplication keeps a
        // long duration from overflowing int.
        f.duration = qint64(voice->durationSeconds) * 1000;
        Message optimistic = Message::draft(c.chatId, c.senderId, c.clientMsgId, c.emittedAt, {f});
        auto finished = finishVoice(m_parts, std::move(voice), optimistic, std::move(callbacks));
        return {std::move(optimistic), std::move(finished)};
    }
    if (auto file = std::dynamic_pointer_cast<const OutboundFile>(outbound)) {
        MediaFragment f;
        f.kind = QStringLiteral("file");
        f.name = file->fileName;
        f.mime = file->mime;
        f.size = file->size;
        Message optimistic = Message::draft(c.chatId, c.senderId, c.clientMsgId, c.emittedAt,
                                            withCaption({f}, file->caption), file->caption.mentions);
        auto finished = finishFile(m_parts, std::move(file), optimistic, std::move(callbacks));
        return {std::move(optimistic), std::move(finished)};
    }
    auto set = std::dynamic_pointer_cast<const OutboundAttachments>(outbound);
    // An unsupported draft type throws here, from build itself, before any task has been started.
    if (!set) throw AppException(QStringLiteral("unknown outbound kind ") + outbound->kind());
    QList<Fragment> body;
    for (const auto& item : set->items) body.push_back(item->uploaded ? *item->uploaded : item->optimisticFragment());
    Message optimistic = Message::draft(c.chatId, c.senderId, c.clientMsgId, c.emittedAt, withCaption(body, set->caption),
                                        set->caption.mentions);
    auto finished = finishAttachments(m_parts, std::move(set), optimistic, std::move(callbacks));
    return {std::move(optimistic), std::move(finished)};
}

QCoro::Task<OutboundFinal> OutboundOrchestrator::encryptIfRequired(Envelope plain, Message message, QString toId,
                                                                   QString toType) const {
    // m_parts is copied into encryptWith before the first wait, and `this` is not used afterwards.
    auto encrypting = encryptWith(m_parts, std::move(plain), std::move(message), std::move(toId), std::move(toType));
    co_return co_await std::move(encrypting);
}

QCoro::Task<bool> OutboundOrchestrator::encryptsTextTo(QString toType) const {
    // Applies the same rule as encryptWith, so a caller can learn the answer without building an
    // envelope.
    auto asking = textHeldToEncryption(m_parts.policy, std::move(toType));
    co_return co_await std::move(asking);
}

// Has four outcomes: the plain envelope with the message untouched when encryption is not
// required, the plain envelope with a degraded mark when it could not be done, the encrypted
// envelope with an encrypted mark, or an exception when the recipient's keys are refused.
QCoro::Task<OutboundFinal> OutboundOrchestrator::encryptWith(Parts parts, Envelope plain, Message message, QString toId,
                                                             QString toType) {
    auto asking = textHeldToEncryption(parts.policy, std::move(toType));
    const bool encrypt = co_await std::move(asking);
    if (!encrypt) co_return OutboundFinal{std::move(plain), std::move(message)};

    // The mark goes on the returned message only; `plain` already holds its payload and is not
    // changed by it. `message` itself stays intact for the encrypted outcome below.
    const Message degraded = message.copyWith({.metadata = std::optional<JsonValue>(JsonValue(Json{{"degraded_plaintext", true}}))});
    std::shared_ptr<EncryptedEnvelopeBuilder> builder;
    // An unset source leaves the builder null and so ends the same way as a source that yields
    // none: marked plaintext.
    if (parts.builder) {
        auto waiting = parts.builder();
        builder = co_await std::move(waiting);
    }
    if (!builder) co_return OutboundFinal{std::move(plain), degraded};

    std::optional<Envelope> encrypted;
    bool refused = false;
    std::exception_ptr failure;
    try {
        // `plain` is only read here, not moved from, because it is still the fallback if building
        // fails.
        auto building = builder->build(plain.chatId.value_or(QString()), plain.emittedAt, plain.payload.get(),
                                       toId, plain.traceId);
        encrypted = co_await std::move(building);
    } catch (const BundleRefused&) {
        refused = true;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (refused) {
        // Keys that are not vouched for never get a plaintext copy in their place.
        throw OutboundEncryptionRefused(QStringLiteral("a device of ") + toId + QStringLiteral(" was refused: ") +
                                        describeException(failure));
    }
    // Reached only for failures other than a refusal. The log entry names the trace id and the
    // error, not the message content.
    if (failure) sendLog().w(QStringLiteral("encrypt failed — sending plaintext trace=") + plain.traceId.value_or(QString()), failure);
    if (!encrypted) co_return OutboundFinal{std::move(plain), degraded};
    co_return OutboundFinal{std::move(*encrypted),
                            message.copyWith({.metadata = std::optional<JsonValue>(JsonValue(Json{{"e2ee_encrypted", true}}))})};
}

QCoro::Task<OutboundFinal> OutboundOrchestrator::finishText(Parts parts, std::shared_ptr<const OutboundText> outbound,
                                                            Message optimistic) {
    // QCoro tasks run from the call up to their first suspension, so this wait comes before any
    // work; without it the body would start inside build, before the optimistic message is
    // returned.
    co_await nextTurn();
    const OutboundCommon& c = outbound->common;
    // Text keeps the time of the send call. The envelope must be built before the next statement
    // moves the message away.
    Envelope plain = uplinkEnvelope(c, c.emittedAt, optimistic);
    auto encrypting = encryptWith(parts, std::move(plain), std::move(optimistic), c.toId, c.toType);
    co_return co_await std::move(encrypting);
}

QCoro::Task<OutboundFinal> OutboundOrchestrator::finishComposed(Parts parts, std::shared_ptr<const OutboundComposed> outbound,
                                                                Message optimistic) {
    co_await nextTurn();
    Message message = optimistic;
    if (outbound->linkPreview) {
        std::optional<LinkPreviewFragment> preview;
        // Covers both the call and the wait, so a source that fails either way costs the message
        // its preview but not the send.
        try {
            auto fetching = outbound->linkPreview();
            preview = co_await std::move(fetching);
        } catch (...) {
            sendLog().w(QStringLiteral("link preview failed — sending without it"), std::current_exception());
        }
        if (preview) {
            // The preview goes after the draft's own fragments: [text] becomes [text, preview].
            // This happens before the envelope is built, since the payload is taken from
            // `message`; the optimistic message build returned has no preview.
            QList<Fragment> fragments = outbound->fragments;
            fragments.push_back(*preview);
            message = optimistic.copyWith({.fragments = fragments});
        }
    }
    const OutboundCommon& c = outbound->common;
    Envelope plain = uplinkEnvelope(c, c.emittedAt, message);
    auto encrypting = encryptWith(parts, std::move(plain), std::move(message), c.toId, c.toType);
    co_return co_await std::move(encrypting);
}

QCoro::Task<OutboundFinal> OutboundOrchestrator::finishImage(Parts parts, std::shared_ptr<const OutboundImage> outbound,
                                                             Message optimistic, Callbacks callbacks) {
    co_await nextTurn();
    const QString name = lastPathSegment(outbound->localPath);
    // Nothing is caught here, so a failed upload ends the task with the uploader's exception and
    // no envelope is produced.
    auto upload = parts.uploader->uploadMedia(outbound->bytes, QStringLiteral("image"), name, outbound->mime, callbacks.onProgress);
    const MediaFragment server = co_await std::move(upload);
    MediaFragment f = mergeUploaded(server, QStringLiteral("image"), name, outbound->mime, outbound->size);
    // mergeUploaded leaves the local path unset, so it is put back for the final message.
    f.localPath = outbound->localPath;
    if (outbound->width > 0 && outbound->height > 0) {
        f.width = outbound->width;
        f.height = outbound->height;
    }
    const Message message = optimistic.copyWith({.fragments = withCaption({f}, outbound->caption)});
    co_return uploadedFinal(outbound->common, *parts.clock, message);
}

QCoro::Task<OutboundFinal> OutboundOrchestrator::finishVoice(Parts parts, std::shared_ptr<const OutboundVoice> outbound,
                                                             Message optimistic, Callbacks callbacks) {
    co_await nextTurn();
    const QString name = outbound->fileName();
    auto upload = parts.uploader->uploadMedia(outbound->bytes, QStringLiteral("audio"), name, outbound->mime, callbacks.onProgress);
    const MediaFragment server = co_await std::move(upload);
    MediaFragment f = mergeUploaded(server, QStringLiteral("audio"), name, outbound->mime, qint64(outbound->bytes.size()));
    // Set again from the draft, in the same milliseconds as the optimistic fragment, because the
    // merge drops it.
    f.duration = qint64(outbound->durationSeconds) * 1000;
    const Message message = optimistic.copyWith({.fragments = QList<Fragment>{f}});
    co_return uploadedFinal(outbound->common, *parts.clock, message);
}

QCoro::Task<OutboundFinal> OutboundOrchestrator::finishFile(Parts parts, std::shared_ptr<const OutboundFile> outbound,
                                                            Message optimistic, Callbacks callbacks) {
    co_await nextTurn();
    // Files are uploaded by path, so the draft holds no bytes; the file must still be readable at
    // that path when this runs, including on a repeated send.
    auto upload = parts.uploader->uploadMediaFile(outbound->localPath, QStringLiteral("file"), outbound->fileName,
                                                  outbound->mime, callbacks.onProgress);
    const MediaFragment server = co_await std::move(upload);
    const MediaFragment f = mergeUploaded(server, QStringLiteral("file"), outbound->fileName, outbound->mime, outbound->size);
    const Message message = optimistic.copyWith({.fragments = withCaption({f}, outbound->caption)});
    co_return uploadedFinal(outbound->common, *parts.clock, message);
}

// Uploads the items one at a time in list order. The final message is built only when every item
// has a fragment; the first failure ends the run.
QCoro::Task<OutboundFinal> OutboundOrchestrator::finishAttachments(Parts parts, std::shared_ptr<const OutboundAttachments> outbound,
                                                                   Message optimistic, Callbacks callbacks) {
    co_await nextTurn();
    QList<std::optional<MediaFragment>> uploaded;
    // Creates one slot per item, which keeps every `uploaded[i]` below in range. Slots filled by
    // an earlier attempt are skipped in the loop, so those items are not sent again.
    for (const auto& item : outbound->items) uploaded.push_back(item->uploaded);

    for (int i = 0; i < outbound->items.size(); ++i) {
        if (uploaded[i]) continue;
        const std::shared_ptr<const OutboundAttachmentItem> item = outbound->items[i];
        MediaUploader::Progress progress;
        if (callbacks.onItemProgress) {
            auto report = callbacks.onItemProgress;
            // Adds the item's index to the plain byte counts. Both captures are by value, so the
            // wrapper keeps its own index after the loop has moved on.
            progress = [report, i](qint64 sent, qint64 total) { report(i, sent, total); };
        }
        std::exception_ptr failure;
        try {
            if (auto image = std::dynamic_pointer_cast<const OutboundImageItem>(item)) {
                auto upload = parts.uploader->uploadMedia(image->bytes, QStringLiteral("image"), image->name(), image->mime, progress);
                const MediaFragment server = co_await std::move(upload);
                MediaFragment f = mergeUploaded(server, QStringLiteral("image"), image->name(), image->mime, image->size);
                f.width = image->width;
                f.height = image->height;
                uploaded[i] = f;
            } else if (auto file = std::dynamic_pointer_cast<const OutboundFileItem>(item)) {
                auto upload = parts.uploader->uploadMediaFile(file->localPath, QStringLiteral("file"), file->name, file->mime, progress);
                const MediaFragment server = co_await std::move(upload);
                uploaded[i] = mergeUploaded(server, QStringLiteral("file"), file->name, file->mime, file->size);
            } else {
                throw AppException(QStringLiteral("unknown attachment item"));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // Hands over what has succeeded so far. If item 1 of three new items fails, the exception
        // carries index 1 and only slot 0 filled, and item 2 is not tried.
        // OutboundAttachments::withUploaded can take these slots for the next attempt.
        if (failure) throw OutboundAttachmentsUploadException(i, uploaded, failure);
        // Reports only items uploaded in this run, not those skipped because they already had a
        // fragment.
        if (callbacks.onAttachmentUploaded) callbacks.onAttachmentUploaded(i, *uploaded[i]);
    }

    QList<Fragment> body;
    // Every slot is filled by now, since a failed item has thrown, so the dereference is valid.
    // Slots follow item order, which keeps the body in the same order as the optimistic one.
    for (const auto& f : uploaded) body.push_back(*f);
    const Message message = optimistic.copyWith({.fragments = withCaption(body, outbound->caption)});
    co_return uploadedFinal(outbound->common, *parts.clock, message);
}

// Wires an orchestrator from the providers. The uploader, policy, clock and scheduler are read
// now; the envelope builder and key publication are looked up when a send needs them.
OutboundOrchestrator outboundOrchestratorFor(const Ref& ref) {
    // The lambdas below run later, so they capture this copy rather than the caller's reference.
    const Ref held = ref;
    const std::shared_ptr<Scheduler> sharedScheduler = *held.read(schedulerProvider);
    OutboundOrchestrator::BuilderSource waitForBuilder = [held, sharedScheduler]() {
        return waitForEncryptedBuilder(
            [held]() -> std::shared_ptr<EncryptedEnvelopeBuilder> {
                // The Ref may have been unmounted while a send was waiting; the lookup then gives
                // null instead of reading from it.
                if (!held.mounted()) return nullptr;
                const auto value = held.read(encryptedEnvelopeBuilderAsyncProvider).valueOrNull();
                return value ? *value : nullptr;
            },
            sharedScheduler);
    };
    OutboundOrchestrator::BuilderSource builder = [held, waitForBuilder]() {
        std::shared_ptr<PrekeyPublication> publication;
        // When unmounted, the publication stays null and builderOnceKeysSettled goes straight on
        // to the builder source.
        if (held.mounted()) publication = *held.read(prekeyPublicationProvider);
        return builderOnceKeysSettled(std::move(publication), waitForBuilder);
    };
    return OutboundOrchestrator(*held.read(mediaUploaderProvider), std::move(builder), *held.read(e2eePolicyProvider),
                                *held.read(clockProvider));
}

}  // namespace ostrel
