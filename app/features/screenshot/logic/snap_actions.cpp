/*
 * Carries out what the user chose in the screenshot overlay. handleSnapAction first deals with a
 * capture that has no file, then gives captures about to be sent a readable name, and then
 * branches on the action string, with saving and agent directives in coroutines of their own.
 * Windows, pages and dialogs are reached through the callbacks of SnapActionContext, several of
 * which may be empty. The container or the root page can go away during a wait, so the steps that
 * need them test for them again after it.
 */
#include "app/features/screenshot/logic/snap_actions.h"

#include "app/core/providers/chat_list_direct_chats.h"
#include "app/core/providers/chat_list_notifier.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/desktop_selection_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/app_router.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/features/chat/logic/attachment_staging.h"
#include "app/features/chat/logic/caption_content.h"
#include "app/features/chat/logic/image_compression.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/features/downloads/logic/download_filter.h"
#include "app/features/downloads/logic/download_kinds.h"
#include "app/features/downloads/logic/download_locate.h"
#include "app/features/downloads/logic/downloads_notifier.h"
#include "app/features/profile/data/rest_profile_repository.h"
#include "app/features/screenshot/logic/snap_directives.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/paths/app_paths.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <cstdlib>
#include <qcoro/qcorofuture.h>

namespace ostrel {

namespace {

// The order counts: the pointer is tested before it is followed, and the page is asked only while
// the container still lives. An answer holds only until the next co_await.
bool hasRoot(const SnapActionContext& context) {
    return context.container && !context.container->isDisposed() && context.root.mounted();
}

// Does nothing once the root is gone, so failure paths can call it after a wait without a test of
// their own.
void showSnack(const SnapActionContext& context, const QString& text, AppSnackType type) {
    if (!hasRoot(context)) return;
    showPageSnack(*context.container, context.root, text, type);
}

// Finishes at once when there is no callback, so callers await it unconditionally. The root may be
// gone afterwards, and callers that go on to use it check again.
QCoro::Task<void> bringMainWindowForward(const SnapActionContext& context) {
    if (!context.showMainWindow) co_return;
    auto showing = context.showMainWindow();
    co_await std::move(showing);
}

/// Named when the action is handled, in local time.
QString fileNameNow(ProviderContainer& container) {
    return screenshotFileName((*container.read(clockProvider))->now().toLocalTime());
}

/// The capture under the name the user is shown, so the send dialog, the message, the chat and the
/// Files page all say the same: a copy in a folder of its own under this run's temporary folder
/// (two captures in one second keep their name). The overlay's file when no copy can be made.
QString namedCaptureNow(const QString& path, const QString& name, const QString& parent) {
    // mkdtemp writes the folder's real name over the six X's in this very buffer, so it must be a
    // modifiable byte array ending in them. The file test comes first, so a missing capture leaves
    // no empty folder behind.
    QByteArray folder = QFile::encodeName(parent + QStringLiteral("/XXXXXX"));
    if (!QFileInfo(path).isFile() || !::mkdtemp(folder.data())) return path;
    const QString target = QFile::decodeName(folder) + QLatin1Char('/') + name;
    if (!QFile::copy(path, target)) return path;
    // QFile::copy brings the source's permissions along; the copy is narrowed to reading and
    // writing by its owner.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return target;
}

QCoro::Task<QString> namedCapture(QString path, QString name) {
    // The run's folder is looked up here: the paths' state belongs to the UI thread.
    const QString parent = AppPaths::privateTempSubdir(QStringLiteral("screenshots"));
    // Copying runs on a pool thread so that a large PNG does not hold up the UI; the worker gets
    // its own copies of the three strings.
    QFuture<QString> copying = QtConcurrent::run(&namedCaptureNow, path, name, parent);
    co_return co_await copying;
}

QCoro::Task<void> saveToDownloads(SnapActionContext context, QString path) {
    ProviderContainer* container = context.container;
    bool failed = false;
    try {
        auto importing = container->read(downloadsProvider).importFile(path, fileNameNow(*container));
        const QString saved = co_await std::move(importing);
        if (!hasRoot(context)) co_return;
        auto showing = bringMainWindowForward(context);
        co_await std::move(showing);
        if (!hasRoot(context)) co_return;
        // With another category selected the new row could be filtered out, and there would be
        // nothing to reveal.
        container->set(downloadFilterProvider, DownloadCategory::all);
        if (context.switchPrimaryTab) context.switchPrimaryTab(QStringLiteral("/downloads"));
        // The page reveals the row once it shows the list.
        co_await nextTurn();
        // The last step needs only the container, so the root page is not asked for again here.
        if (container->isDisposed()) co_return;
        container->read(downloadLocateProvider).locate(saved);
    } catch (...) {
        failed = true;
    }
    if (failed) showSnack(context, activeAppLocalizations().screenshotSaveFailed(), AppSnackType::error);
}

// The chat type is fixed to "direct" because the one caller, sendScreenshot, serves directives,
// which go to an agent's direct chat.
QCoro::Task<void> sendThroughTimeline(ProviderContainer* container, SnapImageMessage message) {
    auto sending = container->read(messageProvider(message.chatId))
                       .sendImage(message.bytes, message.path, QStringLiteral("image/png"), message.width, message.height,
                                  CaptionContent::text(message.caption), message.peerId, QStringLiteral("direct"));
    co_await std::move(sending);
}

// Reads the whole capture into memory and decodes it for its size before sending. An unreadable
// file throws, and fireDirective turns that into the failure snack; a container disposed during
// decoding ends the send quietly.
QCoro::Task<void> sendScreenshot(SnapActionContext context, QString caption, QString chatId, QString path, QString peerId) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw AppException(QStringLiteral("the capture cannot be read"));
    SnapImageMessage message{.chatId = chatId, .peerId = peerId, .bytes = file.readAll(), .path = path, .caption = caption};
    file.close();
    auto decoding = decodedImageSize(message.bytes);
    const std::optional<QSize> size = co_await std::move(decoding);
    if (context.container->isDisposed()) co_return;
    // QSize::isEmpty is true when either side is zero or less, so a size of 0 by 600 leaves both
    // fields at 0 instead of passing on half a size.
    if (size && !size->isEmpty()) {
        message.width = size->width();
        message.height = size->height();
    }
    // The callback replaces the timeline completely; the message goes out by one way or the other,
    // not both.
    if (context.sendImage) {
        auto sending = context.sendImage(std::move(message));
        co_await std::move(sending);
    } else {
        auto sending = sendThroughTimeline(context.container, std::move(message));
        co_await std::move(sending);
    }
}

// Finds the directive, resolves the agent's chat, opens it and only then sends. A chat that cannot
// be resolved is therefore reported before any window or conversation is brought up.
QCoro::Task<void> fireDirective(SnapActionContext context, QString path, QString directiveId) {
    ProviderContainer* container = context.container;
    const AppLocalizations& texts = activeAppLocalizations();
    if (directiveId.isEmpty()) co_return;
    std::optional<ResolvedSnapDirective> entry;
    // The match is copied out because the resolved list may be rebuilt while this coroutine waits
    // below.
    for (const ResolvedSnapDirective& candidate : *container->read(resolvedSnapDirectivesProvider)) {
        if (candidate.directive.id == directiveId) {
            entry = candidate;
            break;
        }
    }
    // A directive deleted while the overlay was open ends here without a message.
    if (!entry) co_return;

    std::optional<DirectChat> direct;
    try {
        // These two shared pointers stay in the coroutine for the whole wait, since
        // resolveDirectChat is given only raw pointers to the repositories.
        const std::shared_ptr<AgentRepository> agents = *container->read(agentRepositoryProvider);
        const std::shared_ptr<ProfileRepository> profiles = *container->read(profileRepositoryProvider);
        auto resolving = resolveDirectChat(&container->read(chatListProvider), agents.get(), profiles.get(),
                                           entry->directive.agentId);
        direct = co_await std::move(resolving);
        // An empty chat id is treated like an exception: both leave `direct` unset and lead to the
        // same snack.
        if (direct->chatId.isEmpty()) direct.reset();
    } catch (...) {
        direct.reset();
    }
    if (!direct) {
        showSnack(context, texts.screenshotSendFailed(), AppSnackType::error);
        co_return;
    }
    if (container->isDisposed()) co_return;
    // An agent without a name, such as the placeholder used before the friends are loaded, gives
    // way to the directive's name, so a directive called "Translate" opens a chat titled
    // "Translate".
    const QString title = entry->agentName().isEmpty() ? entry->directive.name : entry->agentName();

    auto showing = bringMainWindowForward(context);
    co_await std::move(showing);
    if (context.openChat) {
        auto opening = context.openChat(direct->chatId, title, direct->peerId);
        co_await std::move(opening);
    }
    if (container->isDisposed()) co_return;

    bool failed = false;
    try {
        auto sending = sendScreenshot(context, entry->directive.caption, direct->chatId, path, direct->peerId);
        co_await std::move(sending);
    } catch (...) {
        failed = true;
    }
    if (failed) showSnack(context, texts.screenshotSendFailed(), AppSnackType::error);
}

}  // namespace

// Skipping empty parts drops the leading slash: "/chat/c42" gives "chat" and "c42", so c42 is
// taken; "/chat" gives one part and falls back to the selected chat; "/downloads" gives none.
std::optional<SnapChatTarget> currentChatTarget(ProviderContainer& container) {
    const std::shared_ptr<AppRouter> router = *container.read(appRouterProvider);
    if (!router) return std::nullopt;
    const QStringList segments = router->currentPath().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.isEmpty() || segments.first() != QStringLiteral("chat")) return std::nullopt;
    // The wide window shows a chat in the chat tab's detail pane without a route of its own.
    QString chatId;
    if (segments.size() >= 2) {
        chatId = segments.at(1);
    } else if (const ChatSelectionRef selected = *container.read(selectedChatProvider)) {
        chatId = selected->sessionId;
    }
    if (chatId.isEmpty()) return std::nullopt;
    const std::optional<Chat> chat = container.read(chatListProvider).state().row(chatId);
    if (!chat) return std::nullopt;
    const bool group = chat->type == QStringLiteral("group");
    // A group is its own target, while a direct chat is addressed by its peer. A direct chat
    // without a peer gives an empty target and so no result.
    const QString target = group ? chat->id : (chat->peer ? chat->peer->id : QString());
    if (target.isEmpty()) return std::nullopt;
    return SnapChatTarget{chat->id, group ? QStringLiteral("group") : QStringLiteral("direct"), target};
}

// The fields are zero-padded, so names sort by time: 9 March 2025, 08:05:07 becomes
// "Screenshot-20250309-080507.png". The time is formatted as given, so the caller converts to
// local time first.
QString screenshotFileName(const QDateTime& localTime) {
    return QStringLiteral("Screenshot-") + localTime.toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".png");
}

// The parameters are taken by value because the coroutine outlives the call. `path` is reassigned
// on the way: after the naming step the sending branches see the renamed copy, while "save" still
// gets the overlay's file.
QCoro::Task<void> handleSnapAction(SnapActionContext context, QString action, QString path, QString directiveId,
                                   std::optional<QString> currentChatId) {
    if (action.isEmpty() || action == QStringLiteral("cancel")) co_return;
    if (!hasRoot(context)) co_return;
    ProviderContainer* container = context.container;
    const AppLocalizations& texts = activeAppLocalizations();

    // The overlay sends an empty path when it could not write the PNG: the capture is gone, and
    // the user is told rather than left waiting for a file or a message that never comes.
    const bool needsFile = action == QStringLiteral("save") || action == QStringLiteral("sendTo") ||
                           action == QStringLiteral("sendToCurrent") || action == QStringLiteral("directive");
    if (needsFile && path.isEmpty()) {
        // Shown in the window the user expected to see the result in, not behind other windows.
        auto showing = bringMainWindowForward(context);
        co_await std::move(showing);
        showSnack(context, action == QStringLiteral("save") ? texts.screenshotSaveFailed() : texts.screenshotSendFailed(),
                  AppSnackType::error);
        co_return;
    }

    // What is sent goes out under the name the send dialog shows.
    if (action == QStringLiteral("sendTo") || action == QStringLiteral("sendToCurrent") ||
        action == QStringLiteral("directive")) {
        // The name is fixed before the copy starts, and later branches take it back from the path
        // with QFileInfo. If copying fails they show the overlay's own file name instead.
        auto naming = namedCapture(path, fileNameNow(*container));
        path = co_await std::move(naming);
        if (!hasRoot(context)) co_return;
    }

    // Nothing is put on the clipboard here; this branch only confirms the copy to the user.
    if (action == QStringLiteral("copy")) {
        showSnack(context, texts.screenshotCopied(), AppSnackType::success);
    } else if (action == QStringLiteral("manage") || action == QStringLiteral("addDirective")) {
        auto showing = bringMainWindowForward(context);
        co_await std::move(showing);
        if (context.openSettings) context.openSettings();
    } else if (action == QStringLiteral("save")) {
        auto saving = saveToDownloads(context, path);
        co_await std::move(saving);
    } else if (action == QStringLiteral("sendTo")) {
        auto showing = bringMainWindowForward(context);
        co_await std::move(showing);
        if (!hasRoot(context) || !context.forwardFile) co_return;
        auto forwarding = context.forwardFile(path, QFileInfo(path).fileName());
        co_await std::move(forwarding);
    } else if (action == QStringLiteral("sendToCurrent")) {
        // Without a chat there is nowhere to stage the image, so the main window is not raised
        // either.
        if (!currentChatId || currentChatId->isEmpty()) co_return;
        auto showing = bringMainWindowForward(context);
        co_await std::move(showing);
        if (!hasRoot(context)) co_return;
        // The image goes to the chat that was open when the result arrived, even if the user has
        // moved to another one during the waits above.
        stageAttachmentsWithNotice(*container, context.root, *currentChatId,
                                   {PickedFileHandle{path, QFileInfo(path).fileName()}});
    } else if (action == QStringLiteral("permission")) {
        auto showing = bringMainWindowForward(context);
        co_await std::move(showing);
        if (!hasRoot(context) || !context.notice) co_return;
        auto telling = context.notice(texts.screenshotCaptureRefusedTitle(), texts.screenshotCaptureRefusedBody(),
                                      texts.commonClose());
        co_await std::move(telling);
    } else if (action == QStringLiteral("directive")) {
        // The id is looked up only inside fireDirective, so an empty or unknown one ends there.
        auto firing = fireDirective(context, path, directiveId);
        co_await std::move(firing);
    }
}

}  // namespace ostrel
