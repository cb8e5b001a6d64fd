// The send entries of a timeline: each captures its send, shows the optimistic bubble at once and
// lets the orchestrator upload and build the frame; the acknowledgement (or its absence for 45 s)
// settles the bubble. Failed sends can be resent with fresh identifiers or deleted.
#include "app/core/db/pending_send_store.h"
#include "app/core/network/service_endpoints.h"
#include "app/core/providers/chat_list_inbound_sink.h"
#include "app/core/providers/chat_ui_state_providers.h"
#include "app/core/providers/e2ee_providers.h"
#include "app/core/providers/message_repository_providers.h"
#include "app/core/providers/upload_providers.h"
#include "app/core/text/preview_for_message.h"
#include "app/core/text/sticker_catalog.h"
#include "app/core/utils/ulid.h"
#include "app/features/chat/data/encrypted_envelope_builder.h"
#include "app/features/chat/data/encrypted_envelope_builder_provider.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/features/chat/logic/send_services.h"
#include "app/features/chat/logic/timeline_uplink.h"
#include "app/features/viewer/data/file_open_cache.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/json/json.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/time_providers.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace ostrel {

namespace {

// Carries an own message from the send call to the connection and brings failed ones back. The
// entries build a draft with fresh identifiers and pass it to sendOutbound, captioned media by way
// of sendMedia, which may split the caption off. sendOutbound shows the bubble, stores the send,
// waits for the build and gives the frame to sendToUplink, which arms the acknowledgement timer.
// On failure the draft is kept under its client id and the bubble is marked failed. A resend
// repeats sendOutbound with that draft, or takes resendUploaded when the message itself holds all
// that is needed.
void debugLine(const QString& line) { qDebug().noquote() << line; }

// An empty sender id becomes an absent one, so the quote carries no sender instead of a blank one.
ReplyRef replyRefOf(const Message& quoted) {
    return ReplyRef{quoted.id, quoted.senderId.isEmpty() ? std::nullopt : std::optional<QString>(quoted.senderId),
                    quoted.senderDisplayName, quoted.fragments};
}

// One media fragment is enough to make resendUploaded leave the whole message unencrypted.
bool hasMedia(const Message& message) {
    for (const Fragment& f : message.fragments) {
        if (f.is<MediaFragment>()) return true;
    }
    return false;
}

// Keeps the fragments' order but skips what is not media, so positions count media only: image,
// text, file gives the image at 0 and the file at 1.
QList<MediaFragment> mediaOf(const Message& message) {
    QList<MediaFragment> media;
    for (const Fragment& f : message.fragments) {
        if (const MediaFragment* m = f.as<MediaFragment>()) media.push_back(*m);
    }
    return media;
}

/// `items` with every bubble of `clientMsgId` replaced by `message`.
QList<Message> replacingClientMsg(QList<Message> items, const QString& clientMsgId, const Message& message) {
    for (Message& m : items) {
        // An absent client id never equals a string, so rows without one stay untouched. If no row
        // matches, the list comes back unchanged.
        if (m.clientMsgId == clientMsgId) m = message;
    }
    return items;
}

/// `items` without the bubbles of `clientMsgId`.
QList<Message> withoutClientMsg(const QList<Message>& items, const QString& clientMsgId) {
    QList<Message> kept;
    for (const Message& m : items) {
        // A row without a client id compares as different and is therefore kept.
        if (m.clientMsgId != clientMsgId) kept.push_back(m);
    }
    return kept;
}

/// `message` with the local file of each file fragment, which the bubble does not show but a
/// resend after a restart uploads again.
Message withFileSourcePaths(Message message, const OutboundDraft& outbound) {
    // Writes the path only into a media fragment that has none yet. An index past the end, or one
    // that lands on caption text, changes nothing.
    const auto setPath = [&message](qsizetype index, const QString& path) {
        if (index >= message.fragments.size()) return;
        const MediaFragment* media = message.fragments[index].as<MediaFragment>();
        if (!media || media->localPath) return;
        MediaFragment withPath = *media;
        withPath.localPath = path;
        message.fragments[index] = withPath;
    };
    if (const auto* file = dynamic_cast<const OutboundFile*>(&outbound)) setPath(0, file->localPath);
    if (const auto* set = dynamic_cast<const OutboundAttachments*>(&outbound)) {
        // Item i belongs to fragment i, because the media stand ahead of the caption. For an
        // image, a file and a caption, only fragment 1 gets a path here; the cast passes over the
        // image.
        for (qsizetype i = 0; i < set->items.size(); ++i) {
            if (const auto* item = dynamic_cast<const OutboundFileItem*>(set->items[i].get())) setPath(i, item->localPath);
        }
    }
    return message;
}

/// The send of a stored message whose upload did not finish, rebuilt from the local files of its
/// media (the uploaded ones kept); null when a file is gone or the media never had one (a voice
/// clip).
std::shared_ptr<const OutboundDraft> outboundFromStoredSend(const PendingSend& send) {
    // The message must be present; rememberStoredOutbound tests that before it calls.
    const Message& message = *send.message;
    OutboundAttachmentItems items;
    qsizetype i = 0;
    for (; i < message.fragments.size(); ++i) {
        const MediaFragment* media = message.fragments[i].as<MediaFragment>();
        // The first fragment that is not media ends the run, and i stays there as the start of the
        // caption. For image, file, text the loop stops at 2, and mid(2) below yields the text
        // alone.
        if (!media) break;
        if (!media->localPath) return nullptr;
        const QString& path = *media->localPath;
        std::shared_ptr<const OutboundAttachmentItem> item;
        if (media->kind == QLatin1String("image")) {
            QFile file(path);
            // An image item carries its bytes, so the file is read back whole. A file item holds
            // just a path, so for that kind it is enough that the file exists.
            if (!file.open(QIODevice::ReadOnly)) return nullptr;
            item = std::make_shared<OutboundImageItem>(path, file.readAll(), media->mime.value_or(QString()),
                                                       int(media->width.value_or(0)), int(media->height.value_or(0)));
        } else if (media->kind == QLatin1String("file")) {
            if (!QFileInfo::exists(path)) return nullptr;
            item = std::make_shared<OutboundFileItem>(media->name.value_or(QFileInfo(path).fileName()), path,
                                                      media->mime.value_or(QString()), media->size.value_or(0));
        } else {
            return nullptr;
        }
        // A URL shows that this fragment's upload had finished, so the item takes over the result.
        if (!media->url.isEmpty()) item = item->withUploaded(*media);
        items.push_back(std::move(item));
    }
    if (items.isEmpty()) return nullptr;
    // The stored identifiers go back in unchanged; resendFailedMessage swaps them through reissue
    // before the draft is sent again. A single image or file also comes back as an attachment set,
    // here with one item.
    OutboundCommon common{send.chatId, message.senderId, send.toId, send.toType, send.clientMsgId, send.traceId,
                          message.emittedAt};
    return std::make_shared<const OutboundAttachments>(std::move(common), std::move(items),
                                                       CaptionContent{message.fragments.mid(i), message.mentions});
}

/// Registers the sent file's local copy as the cached copy of its URL, then lets the file's
/// cached flag look again.
QCoro::Task<void> seedOpenCacheEntries(std::shared_ptr<FileOpenCache> cache, QList<QPair<QString, QString>> urlAndPath,
                                       Ref ref) {
    for (const auto& [url, path] : urlAndPath) {
        auto seeding = cache->seedFromLocalFile(url, QFileInfo(path).fileName(), path);
        co_await std::move(seeding);
        // The cache is seeded under the URL as the fragment has it, but the provider is keyed by
        // the resolved one. The container may have gone during the wait, hence the mounted test.
        if (ref.mounted()) ref.container().invalidate(fileCachedProvider(Env::resolveFileUrl(url)));
    }
}

}  // namespace

// ---- entries ----------------------------------------------------------------------------------

OutboundCommon MessageNotifier::newSendCommon(const QString& toId, const QString& toType) const {
    // The client id comes first and the trace id second. Both are strings, so a swap would compile
    // and go unnoticed: the client id finds the bubble, the trace id the frame's answer.
    return OutboundCommon{m_chatId, myUserId(), toId, toType, newUuidV4(), newUuidV4(), scheduler().nowMs()};
}

// Reads and clears the draft without a suspension in between, so the first send that takes it uses
// it up.
std::optional<ReplyRef> MessageNotifier::takeReplyDraft() {
    if (!mounted()) return std::nullopt;
    ProviderContainer& container = ref().container();
    const std::optional<Message> draft = *container.read(chatReplyDraftProvider(m_chatId));
    if (!draft) return std::nullopt;
    container.set(chatReplyDraftProvider(m_chatId), std::optional<Message>());
    return replyRefOf(*draft);
}

QCoro::Task<void> MessageNotifier::sendText(QString text, QString toId, QString toType, std::optional<ReplyRef> replyTo) {
    if (m_disposed) co_return;
    // A quote given by the caller wins and leaves the chat's reply draft where it is. The draft is
    // taken, and so cleared, only when there is none.
    if (!replyTo) replyTo = takeReplyDraft();
    auto outbound = std::make_shared<const OutboundText>(newSendCommon(toId, toType), std::move(text), std::move(replyTo));
    auto sending = sendOutbound(std::move(outbound));
    co_await std::move(sending);
}

QCoro::Task<void> MessageNotifier::sendComposed(QList<Fragment> fragments, QList<MentionFragment> mentions, QString toId,
                                                QString toType, LinkPreviewSource linkPreview) {
    if (m_disposed) co_return;
    // Taken before the link preview is waited for, so a reply chosen in the meantime belongs to
    // the next message.
    std::optional<ReplyRef> replyTo = takeReplyDraft();
    auto outbound = std::make_shared<const OutboundComposed>(newSendCommon(toId, toType), std::move(fragments),
                                                             std::move(mentions), std::move(replyTo), std::move(linkPreview));
    auto sending = sendOutbound(std::move(outbound));
    co_await std::move(sending);
}

QCoro::Task<void> MessageNotifier::sendSticker(QString packId, QString stickerId, QString toId, QString toType) {
    if (m_disposed || !mounted()) co_return;
    const std::shared_ptr<StickerCatalog> catalog = *ref().read(stickerCatalogProvider);
    // The token format is fixed; the catalog only knows which stickers exist.
    const QString token = catalog ? catalog->encodeToken(packId, stickerId)
                                  : QStringLiteral("[vask:") + packId + QLatin1Char('.') + stickerId + QLatin1Char(']');
    // A sticker travels as a text whose whole content is the token, for instance [vask:cats.7] for
    // pack cats and sticker 7. No reply is passed, so a waiting reply draft stays for a later
    // message.
    auto outbound = std::make_shared<const OutboundText>(newSendCommon(toId, toType), token, std::nullopt);
    auto sending = sendOutbound(std::move(outbound));
    co_await std::move(sending);
}

QCoro::Task<void> MessageNotifier::sendImage(QByteArray bytes, QString localPath, QString mime, int width, int height,
                                             CaptionContent caption, QString toId, QString toType) {
    if (m_disposed) co_return;
    // Building the draft is put off because sendMedia first settles which caption the image keeps
    // and then makes the identifiers. The lambda is not mutable, so the captured values are copied
    // into the draft; for the QByteArray that copy shares its data.
    MediaDraft draft = [bytes = std::move(bytes), localPath = std::move(localPath), mime = std::move(mime), width,
                        height](OutboundCommon common, CaptionContent apart) -> std::shared_ptr<const OutboundDraft> {
        return std::make_shared<const OutboundImage>(std::move(common), localPath, bytes, mime, width, height, std::move(apart));
    };
    auto sending = sendMedia(std::move(caption), std::move(toId), std::move(toType), std::move(draft));
    co_await std::move(sending);
}

QCoro::Task<void> MessageNotifier::sendFile(QString fileName, QString localPath, QString mime, qint64 size,
                                            CaptionContent caption, QString toId, QString toType) {
    if (m_disposed) co_return;
    // Only the path and the stated size are captured; the file's content is not read here.
    MediaDraft draft = [fileName = std::move(fileName), localPath = std::move(localPath), mime = std::move(mime),
                        size](OutboundCommon common, CaptionContent apart) -> std::shared_ptr<const OutboundDraft> {
        return std::make_shared<const OutboundFile>(std::move(common), fileName, localPath, mime, size, std::move(apart));
    };
    auto sending = sendMedia(std::move(caption), std::move(toId), std::move(toType), std::move(draft));
    co_await std::move(sending);
}

QCoro::Task<void> MessageNotifier::sendVoice(QByteArray bytes, QString mime, int durationSeconds, QString toId, QString toType) {
    if (m_disposed) co_return;
    // A voice clip has no caption to split off, so it goes straight to sendOutbound.
    auto outbound =
        std::make_shared<const OutboundVoice>(newSendCommon(toId, toType), std::move(bytes), std::move(mime), durationSeconds);
    auto sending = sendOutbound(std::move(outbound));
    co_await std::move(sending);
}

QCoro::Task<void> MessageNotifier::sendAttachments(QList<std::shared_ptr<const OutboundAttachmentItem>> items,
                                                   CaptionContent caption, QString toId, QString toType) {
    if (m_disposed) co_return;
    // The items are captured as shared pointers to const, so the draft shares them with the caller
    // and copies no attachment data.
    MediaDraft draft = [items = std::move(items)](OutboundCommon common,
                                                  CaptionContent apart) -> std::shared_ptr<const OutboundDraft> {
        return std::make_shared<const OutboundAttachments>(std::move(common), items, std::move(apart));
    };
    auto sending = sendMedia(std::move(caption), std::move(toId), std::move(toType), std::move(draft));
    co_await std::move(sending);
}

QCoro::Task<void> MessageNotifier::sendMedia(CaptionContent caption, QString toId, QString toType, MediaDraft draft) {
    const AliveToken alive = aliveToken();
    std::optional<QCoro::Task<void>> captionSend;
    // Without a caption the encryption question is skipped along with its suspension, so the media
    // bubble appears within the call itself.
    if (caption.isNotEmpty()) {
        // Media frames travel in plaintext, so in a chat whose texts are encrypted the words typed
        // with them must not ride along: they go first as a text of their own, which peers decrypt
        // as any other; the media follow once uploaded.
        const OutboundOrchestrator orchestrator = makeOrchestrator();
        auto asking = orchestrator.encryptsTextTo(toType);
        const bool encrypted = co_await std::move(asking);
        // No bubble has been shown yet, so stopping here leaves nothing half done in the timeline.
        if (!alive || m_disposed || !mounted()) co_return;
        if (encrypted) {
            auto text = std::make_shared<const OutboundComposed>(newSendCommon(toId, toType), caption.fragments,
                                                                 caption.mentions, std::nullopt, LinkPreviewSource{});
            // QCoro tasks start at once, so the text's bubble is published here, ahead of the
            // media's. The task is kept, not awaited, and sendOutbound holds the media frame back
            // until it ends. The caption is then emptied so that the media draft does not carry
            // the words too.
            captionSend.emplace(sendOutbound(std::move(text)));
            caption = CaptionContent{};
        }
    }
    std::shared_ptr<const OutboundDraft> outbound = draft(newSendCommon(toId, toType), std::move(caption));
    auto sending = sendOutbound(std::move(outbound), std::nullopt, std::move(captionSend));
    co_await std::move(sending);
}

// ---- the pipeline -------------------------------------------------------------------------------

OutboundOrchestrator MessageNotifier::makeOrchestrator() const { return outboundOrchestratorFor(ref()); }

// Up to the first co_await this runs inside the caller's call, so the bubble shows before storage
// or network is waited for. The frame leaves once three things are over: the attempt to store the
// send, the build, and the earlier send in `after`, if there is one. Errors from these steps are
// caught and end in a failed bubble.
QCoro::Task<void> MessageNotifier::sendOutbound(std::shared_ptr<const OutboundDraft> outbound,
                                                std::optional<QString> replacesClientMsgId,
                                                std::optional<QCoro::Task<void>> after) {
    const AliveToken alive = aliveToken();
    if (m_disposed || !mounted()) co_return;
    const OutboundCommon c = outbound->common;
    const QString clientId = c.clientMsgId;
    const QString trace = c.traceId;

    OutboundOrchestrator::Callbacks callbacks;
    // An upload can report after the timeline has closed, so each callback carries the token and
    // tests it before it uses `this`.
    callbacks.onProgress = [this, alive, clientId](qint64 sent, qint64 total) {
        if (alive && mounted()) ref().read(uploadProgressProvider).report(clientId, sent, total);
    };
    callbacks.onItemProgress = [this, alive, clientId](int index, qint64 sent, qint64 total) {
        if (alive && mounted()) ref().read(uploadProgressProvider).report(attachmentUploadKey(clientId, index), sent, total);
    };
    callbacks.onAttachmentUploaded = [this, alive, clientId](int index, const MediaFragment& fragment) {
        if (alive && !m_disposed) applyAttachmentUploaded(clientId, index, fragment);
    };
    const OutboundOrchestrator orchestrator = makeOrchestrator();
    OutboundOrchestrator::Built built = orchestrator.build(outbound, std::move(callbacks));

    // Published together with the bubble, so an answer that names the trace can be led back to the
    // client id from the moment the bubble exists.
    QHash<QString, QString> pending = state().pendingTraceToClient;
    pending.insert(trace, clientId);
    publish({.appended = QList<Message>{built.optimistic}, .pendingTraceToClient = std::move(pending)});

    std::exception_ptr failure;
    try {
        // The upload and the encryption run meanwhile; the message is durable before any of it
        // can reach the connection.
        QCoro::Task<OutboundFinal> finishing = std::move(built.finished);
        // Started here but awaited further down, so storing overlaps with the upload. Only the
        // stored copy gets the file paths; the bubble on screen keeps its content.
        auto storing = storeOutgoing(trace, withFileSourcePaths(built.optimistic, *outbound), c.toId, c.toType,
                                     std::move(replacesClientMsgId));
        // The chat list's row moves while the database worker stores the send, not before.
        moveChatListRow(c.emittedAt, built.optimistic.fragments, c.toType);
        debugLine(QStringLiteral("send chat=%1 kind=%2 to=%3/%4 trace=%5 clientMsgId=%6")
                      .arg(m_chatId, outbound->kind(), c.toId, c.toType, trace, clientId));
        // storeOutgoing handles its own errors, so this wait sets the order and cannot fail the
        // send. If the timeline closes meanwhile, the frame is not sent.
        co_await std::move(storing);
        if (!alive || m_disposed) co_return;
        // An upload or encryption error surfaces here and leads to the failure path below.
        const OutboundFinal final = co_await std::move(finishing);
        if (!alive || m_disposed) co_return;
        clearUploadProgress(*outbound);

        // A text sent as typed is the bubble already: no second pass over the timeline.
        const bool changedByBuild = final.message != built.optimistic;
        // The items are read afresh because other events may have changed the list during the
        // waits; writing back an older copy would undo them.
        if (changedByBuild) publish({.items = replacingClientMsg(state().items, clientId, final.message)});
        seedOpenCache(outbound, final.message);
        if (changedByBuild) {
            // Uploaded media, a link preview or the encryption mark must not be lost to a restart
            // either: the acknowledgement stores the sender's copy from this row.
            auto updating = storeOutgoing(trace, final.message, c.toId, c.toType, std::nullopt);
            co_await std::move(updating);
            if (!alive || m_disposed) co_return;
        }
        // Waited for this late so that the upload runs beside the earlier send and only the frame
        // is held back. The earlier send reports failure in its own bubble and does not throw, so
        // the media go out even then.
        if (after) {
            co_await std::move(*after);
            if (!alive || m_disposed) co_return;
        }

        sendToUplink(final.message, final.envelope, clientId, trace);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;

    debugLine(QStringLiteral("send failed clientMsgId=%1 err=%2").arg(clientId, describeException(failure)));
    if (!alive || m_disposed) co_return;
    clearUploadProgress(*outbound);
    std::shared_ptr<const OutboundDraft> remembered = outbound;
    // Rethrowing is how the type of the kept exception is found out. If two of three attachments
    // went up, the remembered draft holds those two results; after any other error it stays as it
    // was.
    if (auto set = std::dynamic_pointer_cast<const OutboundAttachments>(outbound)) {
        try {
            std::rethrow_exception(failure);
        } catch (const OutboundAttachmentsUploadException& e) {
            // Only what did not upload goes up again on a resend.
            remembered = set->withUploaded(e.uploaded());
        } catch (...) {
        }
    }
    // Stored before the bubble is marked failed, because canResendFailed looks here when the
    // message alone is not enough for a resend.
    m_outboundByClientId.insert(clientId, remembered);
    markOptimisticFailed(trace, clientId);
}

// A caller can pass less than the full 45 seconds for a send that has already waited: one that
// went out 30 seconds ago would get 15.
void MessageNotifier::armAckTimeout(const QString& clientMsgId, const QString& traceId, std::chrono::milliseconds after) {
    // Arming again under the same client id cancels the earlier timer, so a bubble has at most one
    // running.
    m_ackTimers.take(clientMsgId).cancel();
    m_ackTimers.insert(clientMsgId, scheduler().singleShot(after, this, [this, clientMsgId, traceId] {
        // The map entry stands for a send that is still open. Once it has been taken out, a
        // callback that still arrives does nothing.
        if (!m_ackTimers.contains(clientMsgId)) return;
        m_ackTimers.remove(clientMsgId);
        if (m_disposed || !mounted()) return;
        debugLine(QStringLiteral("ack timeout clientMsgId=%1 trace=%2 — flipping bubble to failed after %3s")
                      .arg(clientMsgId, traceId)
                      .arg(ackTimeout.count()));
        markOptimisticFailed(traceId, clientMsgId);
    }));
}

void MessageNotifier::applyAttachmentUploaded(const QString& clientMsgId, int index, const MediaFragment& fragment) {
    // Cleared before the bubble is looked up, so the progress entry goes even when the bubble is
    // no longer there.
    if (mounted()) ref().read(uploadProgressProvider).clear(attachmentUploadKey(clientMsgId, index));
    QList<Message> items = state().items;
    for (Message& m : items) {
        if (m.clientMsgId != clientMsgId) continue;
        // An index that is out of range or does not name a media fragment publishes nothing. For
        // two images and a caption text, 0 and 1 are valid and 2 is not.
        if (index < 0 || index >= m.fragments.size() || !m.fragments[index].is<MediaFragment>()) return;
        QList<Fragment> fragments = m.fragments;
        fragments[index] = fragment;
        m = m.copyWith({.fragments = std::move(fragments)});
        publish({.items = std::move(items)});
        return;
    }
}

void MessageNotifier::clearUploadProgress(const OutboundDraft& outbound) {
    if (!mounted()) return;
    UploadProgressNotifier& progress = ref().read(uploadProgressProvider);
    const QString& clientId = outbound.common.clientMsgId;
    // Progress is kept under the client id for the send as a whole and under one more key per item
    // of a set, so both kinds are cleared.
    progress.clear(clientId);
    if (const auto* set = dynamic_cast<const OutboundAttachments*>(&outbound)) {
        for (int i = 0; i < set->items.size(); ++i) progress.clear(attachmentUploadKey(clientId, i));
    }
}

void MessageNotifier::moveChatListRow(qint64 emittedAt, const QList<Fragment>& fragments, std::optional<QString> chatType) {
    if (!mounted()) return;
    const std::shared_ptr<ChatListInboundSink> chatList = *ref().read(chatListInboundSinkProvider);
    if (!chatList) return;
    // Not awaited, so a slow or failing chat list does not hold up the send. The preview is made
    // from the fragments passed in, and a resend gives no chat type.
    fireAndForget(chatList->onIncomingMessage(m_chatId, emittedAt, previewFromFragments(fragments), myUserId(), {},
                                              std::move(chatType)),
                  QStringLiteral("chat_list_outgoing"));
}

QCoro::Task<void> MessageNotifier::storeOutgoing(QString traceId, Message message, QString toId, QString toType,
                                                 std::optional<QString> replacesClientMsgId) {
    if (!mounted()) co_return;
    const std::shared_ptr<PendingSendStore> store = *ref().read(pendingSendStoreProvider);
    // Without a database the pending send is simply not stored.
    if (!store) co_return;
    try {
        // sendOutbound may save twice under one trace id, first as shown and then as built. Only
        // the first save names the replaced send, since that row has to go just once.
        auto saving = store->save(traceId, std::move(message), std::move(toId), std::move(toType),
                                  std::move(replacesClientMsgId));
        co_await std::move(saving);
    } catch (...) {
        qWarning().noquote() << QStringLiteral("pending send not stored trace=%1 err=%2")
                                    .arg(traceId, describeException(std::current_exception()));
    }
}

void MessageNotifier::seedOpenCache(std::shared_ptr<const OutboundDraft> outbound, const Message& message) {
    if (!mounted()) return;
    const std::shared_ptr<FileOpenCache> cache = *ref().read(fileOpenCacheProvider);
    if (!cache) return;
    // Needs the message as built: URLs come from the upload, and entries without one are left out
    // below.
    const QList<MediaFragment> media = mediaOf(message);
    QList<QPair<QString, QString>> entries;
    QString tag;
    if (auto file = std::dynamic_pointer_cast<const OutboundFile>(outbound)) {
        for (const MediaFragment& f : media) {
            // The draft holds a single file, so the first file fragment with a URL is the right
            // one.
            if (f.kind == QLatin1String("file") && !f.url.isEmpty()) {
                entries.push_back({f.url, file->localPath});
                break;
            }
        }
        tag = QStringLiteral("open_cache_seed");
    } else if (auto set = std::dynamic_pointer_cast<const OutboundAttachments>(outbound)) {
        // Pairs item i with media i and stops at the shorter list. With an image at 0 and a file
        // at 1, only the file is entered.
        for (qsizetype i = 0; i < set->items.size() && i < media.size(); ++i) {
            const auto* item = dynamic_cast<const OutboundFileItem*>(set->items[i].get());
            if (item && !media[i].url.isEmpty()) entries.push_back({media[i].url, item->localPath});
        }
        tag = QStringLiteral("open_cache_seed_batch");
    }
    // Texts, voice clips and single images match neither cast and end here with no entries.
    if (entries.isEmpty()) return;
    fireAndForget(seedOpenCacheEntries(cache, std::move(entries), ref()), tag);
}

// ---- failed sends -------------------------------------------------------------------------------

void MessageNotifier::rememberStoredOutbound(const PendingSend& send) {
    // A message that can be sent again from its own content needs no draft. The null test also
    // guards outboundFromStoredSend, which dereferences the message.
    if (!send.message || isMessageResendable(*send.message)) return;
    if (std::shared_ptr<const OutboundDraft> outbound = outboundFromStoredSend(send))
        m_outboundByClientId.insert(send.clientMsgId, std::move(outbound));
}

bool MessageNotifier::canResendFailed(const QString& clientMsgId) const {
    for (const Message& m : state().items) {
        // The first failed bubble with this id decides. A voice clip whose upload was cut off by a
        // restart, for example, has neither complete content nor a draft, so it cannot be resent.
        if (m.clientMsgId != clientMsgId || m.localStatus != LocalStatus::failed) continue;
        return isMessageResendable(m) || m_outboundByClientId.contains(clientMsgId);
    }
    return false;
}

QCoro::Task<void> MessageNotifier::resendFailedMessage(QString clientMsgId, QString toId, QString toType) {
    if (m_disposed || toId.isEmpty()) co_return;
    std::optional<Message> failed;
    for (const Message& m : state().items) {
        // Only a failed bubble qualifies, so a send still under way cannot be started a second
        // time from here.
        if (m.clientMsgId == clientMsgId && m.localStatus == LocalStatus::failed) {
            failed = m;
            break;
        }
    }
    if (!failed) co_return;

    // Complete content is sent again as it is; otherwise the remembered draft has to go through
    // the upload once more.
    if (isMessageResendable(*failed)) {
        auto resending = resendUploaded(std::move(*failed), std::move(toId), std::move(toType));
        co_await std::move(resending);
        co_return;
    }

    // Taking the draft out means a second tap finds nothing to send. If the new attempt fails too,
    // sendOutbound files it again under the new client id.
    const std::shared_ptr<const OutboundDraft> remembered = m_outboundByClientId.take(clientMsgId);
    if (!remembered) co_return;
    m_failedReasons.remove(clientMsgId);
    const QString newClientId = newUuidV4();
    const std::shared_ptr<const OutboundDraft> reissued = remembered->reissue(newClientId, scheduler().nowMs(), newUuidV4());
    publish({.items = withoutClientMsg(state().items, clientMsgId)});
    debugLine(QStringLiteral("resend(re-upload) chat=%1 kind=%2 oldClientMsgId=%3 newClientMsgId=%4")
                  .arg(m_chatId, reissued->kind(), clientMsgId, newClientId));
    // The old client id goes along so that its stored row is replaced; left behind, the old failed
    // send could show up again beside the new one.
    auto sending = sendOutbound(reissued, clientMsgId);
    co_await std::move(sending);
}

QCoro::Task<void> MessageNotifier::resendUploaded(Message failed, QString toId, QString toType) {
    const AliveToken alive = aliveToken();
    const QString oldClientId = failed.clientMsgId.value_or(QString());
    // The old bubble goes away below, so a draft or failure reason under its id would never be
    // asked for again.
    m_outboundByClientId.remove(oldClientId);
    m_failedReasons.remove(oldClientId);
    const QString clientId = newUuidV4();
    const QString trace = newUuidV4();
    const qint64 now = scheduler().nowMs();

    // A fresh proposed message id: a resend that a restart interrupts goes out again under it, and
    // the service stores it once.
    Message message = Message::draft(failed.chatId, failed.senderId, clientId, now, failed.fragments, failed.mentions,
                                     failed.replyTo);
    message.senderDisplayName = failed.senderDisplayName;
    message.mode = failed.mode;

    // The old bubble leaves and the new one joins in a single publish, so watchers see no state
    // with both or with neither. The new one goes to the end of the list.
    QList<Message> items = withoutClientMsg(state().items, oldClientId);
    items.push_back(message);
    QHash<QString, QString> pending = state().pendingTraceToClient;
    pending.insert(trace, clientId);
    publish({.items = std::move(items), .pendingTraceToClient = std::move(pending)});
    moveChatListRow(now, message.fragments, std::nullopt);
    debugLine(QStringLiteral("resend chat=%1 oldClientMsgId=%2 newClientMsgId=%3 newTrace=%4")
                  .arg(m_chatId, oldClientId, clientId, trace));

    // Bubble and frame share the same `now`, so both carry the same time.
    Envelope plain = OutboundOrchestrator::plainEnvelope(trace, now, m_chatId, toId, toType, message.toUplinkPayload(message.mode));
    std::exception_ptr failure;
    try {
        OutboundFinal final{std::move(plain), message};
        // A text or composed message goes out under the same encryption rule as when it was new;
        // media kinds are never encrypted.
        if (!hasMedia(message)) {
            const OutboundOrchestrator orchestrator = makeOrchestrator();
            auto encrypting = orchestrator.encryptIfRequired(final.envelope, message, toId, toType);
            final = co_await std::move(encrypting);
            if (!alive || m_disposed) co_return;
            // Without metadata the bubble already shows what is sent, so no publish is needed.
            if (final.message.metadata) publish({.items = replacingClientMsg(state().items, clientId, final.message)});
        }
        // Saved after the encryption step, so the row holds the message as it goes out, and before
        // the frame leaves. The old client id removes the failed send's row.
        auto storing = storeOutgoing(trace, final.message, toId, toType, oldClientId);
        co_await std::move(storing);
        if (!alive || m_disposed) co_return;
        sendToUplink(final.message, final.envelope, clientId, trace);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    debugLine(QStringLiteral("send failed clientMsgId=%1 err=%2").arg(clientId, describeException(failure)));
    if (!alive || m_disposed) co_return;
    // No draft is remembered here, because the message's own fragments are enough for another try.
    markOptimisticFailed(trace, clientId);
}

void MessageNotifier::sendToUplink(const Message& message, const Envelope& envelope, const QString& clientMsgId,
                                   const QString& traceId) {
    std::shared_ptr<TimelineUplink> ws = uplink();
    // Both callers catch this and turn the bubble failed, so a missing connection does not reach
    // the user interface as an exception.
    if (!ws) throw AppException(QStringLiteral("no realtime connection"));
    m_ws = ws;
    // Tracked ahead of the send, so the connection already knows the message when an answer comes
    // back quickly.
    ws->trackOutbound(message);
    // Only failed counts as an error. With another outcome the send stays open, and the
    // acknowledgement or the timer settles it.
    if (ws->send(envelope) == UplinkOutcome::failed) throw AppException(QStringLiteral("the frame was not sent"));
    // Armed once the frame is handed over, so time spent on upload, storage or an earlier send
    // does not use up the 45 seconds.
    armAckTimeout(clientMsgId, traceId);
}

void MessageNotifier::deleteFailedMessage(const QString& clientMsgId) {
    QList<Message> items = state().items;
    for (qsizetype i = 0; i < items.size(); ++i) {
        // Both conditions are needed: a bubble that is still sending, or already acknowledged, is
        // not removed by this call.
        if (items[i].clientMsgId != clientMsgId || items[i].localStatus != LocalStatus::failed) continue;
        items.removeAt(i);
        m_outboundByClientId.remove(clientMsgId);
        m_failedReasons.remove(clientMsgId);
        publish({.items = std::move(items)});
        // The stored row has to go as well, or a later load from the database would show the
        // failed bubble again. The bubble is already gone, so the deletion is not waited for.
        if (const std::shared_ptr<PendingSendStore> store = mounted() ? *ref().read(pendingSendStoreProvider) : nullptr)
            fireAndForget(store->deleteByClientMsgId(m_chatId, clientMsgId), QStringLiteral("pending_send_delete_failed"));
        debugLine(QStringLiteral("delete failed chat=%1 clientMsgId=%2").arg(m_chatId, clientMsgId));
        return;
    }
}

}  // namespace ostrel
