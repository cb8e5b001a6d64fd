/*
 * Builds the right-click menu of a chat message and carries out what is picked from it. When the
 * menu opens, the message, the attachment under the pointer and the state of the downloads are
 * boiled down to a set of facts, and those facts alone decide which items appear. The item actions
 * run later, so they hold a shared copy of the menu context and a plain pointer to the container,
 * and those that need the page check that the anchor widget is still there. Slow work such as
 * copying, downloading or forwarding is started as a detached task, so the click returns at once.
 */
#include "app/features/chat/presentation/bubbles/message_menu.h"

#include "app/core/network/service_endpoints.h"
#include "app/core/providers/chat_list_notifier.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/chat_ui_state_providers.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/reaction_prefs_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/platform/folder_services.h"
#include "app/core/services/platform/platform_service.h"
#include "app/core/services/shell/shell_services.h"
#include "app/core/text/sticker_catalog.h"
#include "app/core/theme/theme_context.h"
#include "app/core/network/human_error.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/context_menu.h"
#include "app/core/widgets/copy_ack.h"
#include "app/core/widgets/emoji_picker.h"
#include "app/features/chat/logic/attachment_clipboard.h"
#include "app/features/chat/logic/chat_download_names.h"
#include "app/features/chat/logic/forward_operations.h"
#include "app/features/chat/logic/message_accessors.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/features/chat/logic/recall_actions.h"
#include "app/features/chat/logic/send_services.h"
#include "app/features/chat/presentation/recall_presentation.h"
#include "app/features/contacts/logic/qr_navigation.h"
#include "app/features/downloads/data/download_transfer.h"
#include "app/features/downloads/logic/downloads_notifier.h"
#include "app/features/share/logic/outgoing_share.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QFile>
#include <QRect>

namespace ostrel {

namespace {

/// What the menu decides from, computed once when it opens.
struct MessageMenuFacts {
    QString text;
    /// The attachment under the pointer, else the first one.
    std::optional<MediaFragment> media;
    /// The media's resolved address; empty without media.
    QString url;
    // Stays false when no sticker catalog is available, so a sticker message is then offered the
    // quote item and, without media, the copy-text item like any other message.
    bool isSticker = false;
    bool hasId = false;
    bool canReact = false;
    bool canRecall = false;
    /// A completed download of a file attachment.
    std::optional<DownloadItem> downloaded;

    // True only when there is media, so a caller that has tested the kind may dereference `media`
    // directly, as the image and file items do.
    bool mediaIs(QLatin1String kind) const { return media && media->kind == kind; }
};

// Reads everything once, so all the items agree with each other even if a download or the message
// changes while the menu is up. It needs the context intact, which is why showMessageMenu calls it
// before moving the context into shared ownership.
MessageMenuFacts messageMenuFactsFor(ProviderContainer& container, const MessageMenuContext& context, QPoint globalPos) {
    const Message& message = context.message;
    MessageMenuFacts facts;
    facts.text = textOf(message);
    // The pointer position matters for messages with several attachments: a right click on the
    // third image makes copy, download and scan act on the third. A click beside the attachments,
    // or a context without this callback, falls through to the first one.
    if (context.attachmentAt) facts.media = context.attachmentAt(globalPos);
    if (!facts.media) facts.media = firstMedia(message);
    if (facts.media) facts.url = Env::resolveFileUrl(facts.media->url);
    if (const std::shared_ptr<StickerCatalog> stickers = *container.read(stickerCatalogProvider))
        facts.isSticker = stickers->matchFragments(message.fragments).has_value();
    facts.hasId = !message.id.isEmpty();
    const LocalStatus status = message.localStatus;
    // A reaction is addressed by message id, so there must be one, and the message must have
    // settled: one still sending or streaming is excluded even if it already has an id.
    facts.canReact = facts.hasId && status != LocalStatus::failed && status != LocalStatus::sending &&
                     status != LocalStatus::streaming;
    facts.canRecall = canOfferRecall(container, message, context.isMine);
    // Looked up for files only. An image therefore leaves `downloaded` empty and keeps its
    // download item, and the check inside downloadMessageMedia decides on the click whether a copy
    // already exists.
    if (facts.mediaIs(QLatin1String("file"))) {
        const std::shared_ptr<FileArchiver> archiver = *container.read(fileArchiverProvider);
        if (archiver)
            facts.downloaded = downloadedChatMediaCopy(*archiver, container.read(downloadsProvider).state(),
                                                       container.read(chatListProvider).state().items, *facts.media,
                                                       message);
    }
    return facts;
}

// The anchor serves as both members of the page context. Callers that run after the menu has
// closed test the anchor first, or rely on the snack being dropped when the page is gone.
PageContext pageOf(const MessageMenuContext& context) { return PageContext{context.anchor.data(), context.anchor.data()}; }

/// Reacts with `emoji` and counts it towards the reactions offered first.
void reactToMessage(ProviderContainer* container, const QString& chatId, const QString& messageId, const QString& emoji) {
    MessageNotifier& timeline = container->read(messageProvider(chatId));
    // Not awaited, so the emoji is counted as used straight away, whether or not sending the
    // reaction succeeds.
    fireAndForget(timeline.sendReaction(messageId, emoji), QStringLiteral("message_menu_reaction"));
    container->read(reactionFrequencyProvider).bump(emoji);
}

// Gets the image as a local file, reads it whole into memory and hands the bytes to the platform
// clipboard. Each failure on the way ends the task without a message; the flash is the only sign
// of success. The context comes in by value, so the task keeps it alive after the menu and its
// lambdas are gone.
QCoro::Task<void> copyMessageImage(ProviderContainer* container, std::shared_ptr<const MessageMenuContext> context,
                                   MediaFragment media) {
    std::shared_ptr<FileCache> cache = *container->read(fileCacheProvider);
    auto resolving = resolveAttachmentSourceFile(media.localPath, std::nullopt, media.url, std::move(cache));
    const std::optional<QString> path = co_await std::move(resolving);
    if (!path) co_return;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) co_return;
    const QByteArray bytes = file.readAll();
    file.close();
    const std::shared_ptr<PlatformService> platform = *container->read(platformServiceProvider);
    if (!platform) co_return;
    auto writing = platform->writeClipboardImage(bytes);
    const bool copied = co_await std::move(writing);
    // The bubble can be destroyed during either wait above, so the anchor is tested here, after
    // the last one, before calling back into the bubble.
    if (copied && context->anchor && context->flash) context->flash();
}

QCoro::Task<void> copyMessageText(ProviderContainer* container, std::shared_ptr<const MessageMenuContext> context,
                                  QString text) {
    auto copying = copyTextResiliently(*container, context->anchor, std::move(text));
    const bool copied = co_await std::move(copying);
    if (copied && context->anchor && context->flash) context->flash();
}

// Reports each stage with a snack: no link, already downloaded, started, then finished or failed.
// A download stopped by the user ends without a further snack.
QCoro::Task<void> downloadMessageMedia(ProviderContainer* container, std::shared_ptr<const MessageMenuContext> context,
                                       MediaFragment media, QString url) {
    const AppLocalizations& l10n = activeAppLocalizations();
    const PageContext page = pageOf(*context);
    if (url.isEmpty()) {
        showPageSnack(*container, page, l10n.chatDownloadNoLink(), AppSnackType::error);
        co_return;
    }
    const std::shared_ptr<FileArchiver> archiver = *container->read(fileArchiverProvider);
    if (!archiver) co_return;
    const ChatRows chats = container->read(chatListProvider).state().items;
    DownloadsNotifier& downloads = container->read(downloadsProvider);
    // Checked again although the menu looked already, because the menu may have stayed open while
    // another download of the same file finished, and because for images it did not look at all.
    if (downloadedChatMediaCopy(*archiver, downloads.state(), chats, media, context->message)) {
        showPageSnack(*container, page, l10n.viewerAlreadyInDownloads(), AppSnackType::info);
        co_return;
    }
    // Worked out once and used both for the download and for the success snack, so the name shown
    // is the one that was asked for.
    const QString name = expectedChatDownloadName(*archiver, chats, media, context->message);
    showPageSnack(*container, page, l10n.chatDownloadStarted(), AppSnackType::info);
    std::exception_ptr failure;
    try {
        auto downloading = downloads.download(url, name);
        co_await std::move(downloading);
    } catch (const TransferStopped&) {
        co_return;  // paused or cancelled in Files, which shows it
    } catch (...) {
        // Kept rather than handled here, so that success and failure are both reported in one
        // place after the try block.
        failure = std::current_exception();
    }
    // The page may have gone while the file came: showPageSnack drops the snack then.
    if (failure)
        showPageSnack(*container, page, l10n.chatDownloadFailedReason(humanError(failure, l10n)), AppSnackType::error);
    else
        showPageSnack(*container, page, l10n.viewerDownloaded(name), AppSnackType::success);
}

// The icon is coloured from the palette in force at this moment. Menus are built afresh on each
// opening, so a theme change shows the next time one opens.
ContextMenuItem messageMenuItem(const QString& label, int iconCodePoint, std::function<void()> onTap) {
    ContextMenuItem item;
    item.label = label;
    item.icon = AppIcons::icon(iconCodePoint, ThemeContext::instance().palette().menuIcon);
    item.onTap = std::move(onTap);
    return item;
}

}  // namespace

// Does nothing for a failed message, whose actions the bubble offers itself, nor without an anchor
// or a menu service. Items are added in the order they are shown, each under its own condition,
// and a separator stands before the forwarding group and before recall and delete.
void showMessageMenu(ProviderContainer& container, MessageMenuContext context, QPoint globalPos) {
    if (!context.anchor || context.message.localStatus == LocalStatus::failed) return;
    const std::shared_ptr<ContextMenuService> menu = *container.read(contextMenuServiceProvider);
    if (!menu) return;
    const MessageMenuFacts facts = messageMenuFactsFor(container, context, globalPos);
    // The context is moved from here on, so later code must use `shared`. One const copy serves
    // all the actions and lives until the last lambda or running task lets go of it.
    const auto shared = std::make_shared<const MessageMenuContext>(std::move(context));
    const AppLocalizations& l10n = activeAppLocalizations();
    // The lambdas outlive this call, so they capture this pointer by value. It owns nothing: the
    // container has to outlive the menu and each task started from it.
    ProviderContainer* owner = &container;

    QList<ContextMenuItem> items;
    if (facts.canReact) {
        items.push_back(messageMenuItem(l10n.chatComposerEmoji(), icons::kInsertEmoticon, [owner, shared, globalPos] {
            if (!shared->anchor) return;
            EmojiPickerOptions options;
            // Read on the click rather than when the menu opens, so the picker starts from the
            // current counts, including earlier picks made through reactToMessage.
            options.frequentEmojis = owner->read(reactionFrequencyProvider).state();
            const QString chatId = shared->chatId;
            const QString messageId = shared->message.id;
            auto picking = showDesktopEmojiPicker(
                shared->anchor, QPointF(globalPos),
                [owner, chatId, messageId](const QString& emoji) { reactToMessage(owner, chatId, messageId, emoji); },
                std::move(options));
            fireAndForget(std::move(picking), QStringLiteral("message_menu_reaction_picker"));
        }));
    }
    if (facts.hasId && !facts.isSticker) {
        items.push_back(messageMenuItem(l10n.markdownQuote(), icons::kReply, [owner, shared] {
            // The draft receives the message as it was when the menu opened, not a fresh read from
            // the timeline.
            owner->set(chatReplyDraftProvider(shared->chatId), std::optional<Message>(shared->message));
        }));
    }
    // Text copying is for messages without attachments. A photo with the caption "Lunch" gets the
    // image item below instead, while a plain "Lunch" gets this one.
    if (!facts.text.isEmpty() && !facts.media && !facts.isSticker) {
        items.push_back(messageMenuItem(l10n.chatCopyAll(), icons::kContentCopy, [owner, shared, text = facts.text] {
            fireAndForget(copyMessageText(owner, shared, text), QStringLiteral("message_menu_copy_text"));
        }));
    }
    if (facts.mediaIs(QLatin1String("image"))) {
        items.push_back(messageMenuItem(l10n.commonCopyImage(), icons::kContentCopy, [owner, shared, media = *facts.media] {
            fireAndForget(copyMessageImage(owner, shared, media), QStringLiteral("message_menu_copy_image"));
        }));
    }
    if (facts.mediaIs(QLatin1String("file"))) {
        // Stays empty when no finished download was found; the copy then has the attachment's own
        // local path and its address to work with.
        std::optional<QString> savedPath;
        if (facts.downloaded) savedPath = facts.downloaded->localPath;
        items.push_back(messageMenuItem(
            l10n.commonCopyFile(), icons::kContentCopy, [owner, shared, media = *facts.media, savedPath, url = facts.url] {
                if (!shared->anchor) return;
                const PageContext page = pageOf(*shared);
                ClipboardCopyServices services{*owner->read(platformServiceProvider), *owner->read(fileCacheProvider),
                                               *owner->read(schedulerProvider),
                                               [owner, page](const QString& text, AppSnackType type) {
                                                   showPageSnack(*owner, page, text, type);
                                               }};
                std::function<void()> flash = [shared] {
                    // The copy finishes later, so the anchor is tested when the flash is due and
                    // not only when the item is clicked.
                    if (shared->anchor && shared->flash) shared->flash();
                };
                fireAndForget(copyAttachmentFileToClipboard(shared->anchor.data(), std::move(services), savedPath,
                                                            media.name, media.localPath, std::move(flash), url),
                              QStringLiteral("message_menu_copy_file"));
            }));
    }
    items.push_back(ContextMenuItem::separator());
    items.push_back(messageMenuItem(l10n.commonForward(), icons::kForward, [owner, shared] {
        if (!shared->anchor) return;
        fireAndForget(forwardMessage(pageOf(*shared), owner, shared->message), QStringLiteral("message_menu_forward"));
    }));
    items.push_back(messageMenuItem(l10n.commonShare(), icons::kShare, [owner, shared, globalPos] {
        if (!shared->anchor) return;
        fireAndForget(shareOutgoingMessage(owner, pageOf(*shared), textOf(shared->message), firstMedia(shared->message),
                                           QRect(globalPos, QSize(1, 1))),
                      QStringLiteral("message_menu_share"));
    }));
    // An address is resolved only from media, so a non-empty one also means `facts.media` can be
    // dereferenced. A file already downloaded gets the reveal item below in place of this one; the
    // two never appear together.
    if (!facts.url.isEmpty() && !facts.downloaded) {
        items.push_back(messageMenuItem(l10n.chatDownload(), icons::kFileDownload,
                                        [owner, shared, media = *facts.media, url = facts.url] {
                                            fireAndForget(downloadMessageMedia(owner, shared, media, url),
                                                          QStringLiteral("message_menu_download"));
                                        }));
    }
    if (facts.downloaded) {
        items.push_back(messageMenuItem(FinderService::revealLabel(l10n), icons::kFolderOpen,
                                        [owner, path = facts.downloaded->localPath] {
                                            FinderService finder(*owner->read(methodChannelBusProvider));
                                            fireAndForget(finder.revealInFinder(path),
                                                          QStringLiteral("message_menu_reveal"));
                                        }));
    }
    if (facts.mediaIs(QLatin1String("image"))) {
        items.push_back(messageMenuItem(l10n.commonScanQrInImage(), icons::kQrCodeScanner,
                                        [owner, shared, media = *facts.media, url = facts.url] {
                                            if (!shared->anchor) return;
                                            // An image without a local path passes an empty
                                            // string, leaving the address as the other source for
                                            // the scan.
                                            fireAndForget(scanImageAndNavigateDesktop(pageOf(*shared), owner,
                                                                                      media.localPath.value_or(QString()), url),
                                                          QStringLiteral("message_menu_scan_qr"));
                                        }));
    }
    // Selection works by message id, so a message that has none yet is not offered it. If the
    // context carries no callback, the click does nothing; delete below follows the same pattern.
    if (facts.hasId) {
        items.push_back(messageMenuItem(l10n.chatMultiSelect(), icons::kChecklist, [shared] {
            if (shared->onEnterSelection) shared->onEnterSelection(shared->message.id);
        }));
    }
    items.push_back(ContextMenuItem::separator());
    if (facts.canRecall) {
        items.push_back(messageMenuItem(l10n.chatActionRecall(), icons::kUndo, [owner, shared] {
            if (!shared->anchor) return;
            fireAndForget(recallMessage(pageOf(*shared), owner, shared->message), QStringLiteral("message_menu_recall"));
        }));
    }
    if (facts.hasId) {
        ContextMenuItem remove = messageMenuItem(l10n.commonDelete(), icons::kDeleteOutline, [shared] {
            if (shared->onDelete) shared->onDelete(shared->message.id);
        });
        remove.destructive = true;
        items.push_back(std::move(remove));
    }

    // Starts showing the menu and returns without waiting for a choice. The items own all they
    // need by then, so the local facts may go out of scope.
    auto showing = menu->showDesktopContextMenu(shared->anchor.data(), QPointF(globalPos), std::move(items));
    fireAndForget(std::move(showing), QStringLiteral("message_menu"));
}

}  // namespace ostrel
