/*
 * Carries out what a Glimlet window asks of the main app: finding the owner agent's chat,
 * forwarding a link, importing a saved file and reporting failures. Each handler is a coroutine
 * that takes its context by value, so the callbacks and the root stay in its own frame while it
 * waits. The container or the root can go away during a wait; showSnack tests both again, so a
 * report that comes too late is dropped. Discussing and forwarding raise the main window before
 * their main step.
 */
#include "app/features/glimlet/logic/glimlet_window_callbacks.h"

#include "app/core/providers/chat_list_direct_chats.h"
#include "app/core/providers/chat_list_notifier.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/network/human_error.h"
#include "app/core/services/files/download_names.h"
#include "app/core/services/glimlet/glimlet_entries_controller.h"
#include "app/core/services/glimlet/glimlet_entry.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/features/chat/logic/chat_navigation.h"
#include "app/features/downloads/logic/downloads_notifier.h"
#include "app/features/profile/data/rest_profile_repository.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/paths/app_paths.h"
#include "app/framework/state/provider_container.h"
#include "app/l10n/app_localizations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ostrel {

namespace {

bool hasRoot(const GlimletCallbackContext& context) {
    // The null test must come first, as isDisposed() is called through the pointer. The answer
    // holds only until the next co_await and has to be asked for again after one.
    return context.container && !context.container->isDisposed() && context.root.mounted();
}

void showSnack(const GlimletCallbackContext& context, const QString& text, AppSnackType type) {
    if (!hasRoot(context)) return;
    showPageSnack(*context.container, context.root, text, type);
}

// The reference stays valid across the wait because each caller keeps the context in its own
// coroutine frame and awaits this task to its end.
QCoro::Task<void> bringMainWindowForward(const GlimletCallbackContext& context) {
    if (!context.showMainWindow) co_return;
    auto showing = context.showMainWindow();
    co_await std::move(showing);
}

/// The host only ever hands over a file it created directly inside the download folder. A path
/// anywhere else (or a link, or a folder) is not ours to copy from or delete, whoever sent it.
bool isHandedOverDownload(const QString& path, const QString& folder) {
    const QFileInfo file(path);
    // isSymLink() has to be asked about the path as given: isFile() also accepts a link that
    // points to a file, and the canonical path below has its links already resolved.
    if (!file.isAbsolute() || file.isSymLink() || !file.isFile()) return false;
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    // canonicalFilePath() is empty for a path that does not exist, so a missing folder accepts no
    // file.
    if (canonicalFolder.isEmpty()) return false;
    const QString canonicalFile = file.canonicalFilePath();
    // Both the resolved file's parent and the resolved parent of the path as given must equal the
    // folder. With the folder /d/glimlet and no links involved, /d/glimlet/a.pdf passes, while
    // /d/glimlet/sub/a.pdf has the parent /d/glimlet/sub and /d/glimlet/../a.pdf resolves to
    // /d/a.pdf, so both are refused.
    return !canonicalFile.isEmpty() && QFileInfo(canonicalFile).absolutePath() == canonicalFolder &&
           QFileInfo(file.absolutePath()).canonicalFilePath() == canonicalFolder;
}

}  // namespace

std::optional<QString> glimletOwnerAgentId(ProviderContainer& container, const QString& url) {
    const std::optional<GlimletEntry> entry = container.read(glimletEntriesControllerProvider).entryForUrl(url);
    if (!entry || entry->ownerAgentId.isEmpty()) return std::nullopt;
    return entry->ownerAgentId;
}

QString glimletDiscussDraftFor(const QString& glimletName, const QString& hostKey) {
    const AppLocalizations& texts = activeAppLocalizations();
    if (!glimletName.isEmpty() && glimletName != hostKey) return texts.glimletDiscussDraft(glimletName);
    return texts.glimletDiscussDraftGeneric();
}

QCoro::Task<std::optional<GlimletDiscussTarget>> prepareGlimletDiscussion(GlimletCallbackContext context, QString url) {
    if (!context.container || context.container->isDisposed()) co_return std::nullopt;
    ProviderContainer* container = context.container;
    // The owner is looked up before the window is raised, so a Glimlet without one leaves the main
    // window where it is.
    const std::optional<QString> agent = glimletOwnerAgentId(*container, url);
    if (!agent) co_return std::nullopt;
    bool failed = false;
    std::optional<GlimletDiscussTarget> target;
    try {
        auto showing = bringMainWindowForward(context);
        co_await std::move(showing);
        const std::shared_ptr<AgentRepository> agents = *container->read(agentRepositoryProvider);
        const std::shared_ptr<ProfileRepository> profiles = *container->read(profileRepositoryProvider);
        ChatListNotifier& chats = container->read(chatListProvider);
        auto resolving = resolveDirectChat(&chats, agents.get(), profiles.get(), *agent);
        const DirectChat direct = co_await std::move(resolving);
        // A container disposed while the chat was being resolved must not be read again; the task
        // ends without a snack.
        if (container->isDisposed()) co_return std::nullopt;
        if (direct.chatId.isEmpty()) throw AppException(QStringLiteral("the agent's chat has no id"));
        QString chatName;
        if (const std::optional<Chat> chat = container->read(chatListProvider).state().row(direct.chatId)) {
            chatName = !chat->title.isEmpty() ? chat->title : chat->peer ? chat->peer->nickname : QString();
        }
        // The entry is read anew because it may have changed or gone during the waits; without one
        // the name is empty and the draft becomes the generic sentence.
        const std::optional<GlimletEntry> entry = container->read(glimletEntriesControllerProvider).entryForUrl(url);
        const QString draft = glimletDiscussDraftFor(entry ? entry->name : QString(), glimletHostKey(url).value_or(QString()));
        target = GlimletDiscussTarget{chatRoomLocation(
            {.chatId = direct.chatId, .name = chatName, .isAgent = true, .isGroup = false, .peerId = direct.peerId, .draft = draft})};
    } catch (...) {
        failed = true;
    }
    if (failed) {
        showSnack(context, activeAppLocalizations().profileOpenChatFailed(), AppSnackType::error);
        co_return std::nullopt;
    }
    co_return target;
}

QCoro::Task<void> forwardGlimlet(GlimletCallbackContext context, QString url) {
    if (url.isEmpty()) co_return;
    auto showing = bringMainWindowForward(context);
    co_await std::move(showing);
    // Both callbacks are required before the question is asked, so that no one confirms a forward
    // that has nothing to carry it out.
    if (!hasRoot(context) || !context.confirm || !context.forwardText) co_return;
    const AppLocalizations& texts = activeAppLocalizations();
    auto asking = context.confirm(texts.glimletShareConfirmTitle(), texts.glimletShareConfirmBody(), texts.commonForward());
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !hasRoot(context)) co_return;
    auto forwarding = context.forwardText(url);
    co_await std::move(forwarding);
}

QCoro::Task<void> handleGlimletNativeDownload(GlimletCallbackContext context, QString mimeType, QString url,
                                              QString filename, QString path) {
    if (!hasRoot(context) || path.isEmpty()) co_return;
    const AppLocalizations& texts = activeAppLocalizations();
    const QString folder =
        context.downloadFolder.isEmpty() ? AppPaths::privateTempSubdir(QStringLiteral("glimlet")) : context.downloadFolder;
    if (!isHandedOverDownload(path, folder)) {
        qWarning().noquote() << "[glimlet] a download outside the Glimlet folder was refused";
        showSnack(context, texts.viewerDownloadFailed(texts.errorGeneric()), AppSnackType::error);
        co_return;
    }
    const QString name = glimletDownloadName(mimeType, filename, url);
    // Null stands for success, since only the catch block assigns it. The text has to be taken
    // inside that block, where current_exception() still refers to the error.
    QString failure;
    try {
        auto importing = context.container->read(downloadsProvider).importFile(path, name);
        co_await std::move(importing);
    } catch (...) {
        failure = humanError(std::current_exception());
    }
    if (!failure.isNull()) {
        showSnack(context, texts.viewerDownloadFailed(failure), AppSnackType::error);
        co_return;
    }
    // The source goes only after the import has finished; a failed import has returned above, so
    // its file is still there.
    QFile::remove(path);
    // The name asked for, even when the folder had to make it unique.
    showSnack(context, texts.viewerDownloaded(name), AppSnackType::success);
}

QCoro::Task<void> handleGlimletDownloadFailed(GlimletCallbackContext context, QString reason) {
    if (!hasRoot(context)) co_return;
    const AppLocalizations& texts = activeAppLocalizations();
    const QString text = reason.trimmed();
    showSnack(context, texts.viewerDownloadFailed(text.isEmpty() ? texts.errorGeneric() : text), AppSnackType::error);
}

QCoro::Task<void> handleGlimletEngineUnavailable(GlimletCallbackContext context, QString reason) {
    Q_UNUSED(reason);
    if (!hasRoot(context)) co_return;
    auto showing = bringMainWindowForward(context);
    co_await std::move(showing);
    showSnack(context, activeAppLocalizations().glimletEngineFailed(), AppSnackType::error);
}

}  // namespace ostrel
