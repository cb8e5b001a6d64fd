/*
 * Carries out what the user picks in the image viewer window, which arrives as a map with an
 * action name and the image's addresses. One dispatcher reads the map, builds a viewer item from
 * it and awaits the matching action. Paging is the exception: it ignores those addresses and takes
 * the item from the shared navigator. The window can outlive the page behind it, so actions check
 * the root context before using it, and messages go through a helper that checks again.
 */
#include "app/features/viewer/logic/image_viewer_actions.h"

#include "app/core/network/human_error.h"
#include "app/core/network/service_endpoints.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/theme/theme_context.h"
#include "app/features/downloads/data/download_transfer.h"
#include "app/features/downloads/logic/downloads_notifier.h"
#include "app/features/viewer/logic/desktop_image_navigator.h"
#include "app/features/viewer/logic/file_viewer.h"
#include "app/framework/channels/method_channel.h"
#include "app/framework/state/provider_container.h"
#include "app/l10n/app_localizations.h"

namespace ostrel {

namespace {

// The order matters: the pointer is tested before isDisposed is called on it. The answer holds
// only until the next wait, so callers ask again after one.
bool hasRootContext(const ImageViewerActionContext& context) {
    return context.container && !context.container->isDisposed() && context.root.mounted();
}

void showViewerSnack(const ImageViewerActionContext& context, const QString& text, AppSnackType type) {
    // Makes the helper usable from any point after a wait: a message for a page that is gone is
    // dropped.
    if (!hasRootContext(context)) return;
    showPageSnack(*context.container, context.root, text, type);
}

}  // namespace

// Takes the context and the map by value, so both stay valid across the waits. An action name that
// matches nothing below ends without effect.
QCoro::Task<void> handleImageViewerAction(ImageViewerActionContext context, QVariantMap arguments) {
    const QString action = channelString(arguments.value(QStringLiteral("action"))).value_or(QString());
    if (action.isEmpty()) co_return;
    if (action == QLatin1String("navigate")) {
        const QVariant delta = arguments.value(QStringLiteral("delta"));
        qint64 steps = channelInt(delta).value_or(0);
        // The number may arrive as a real; it is then cut towards zero, so 1.0 gives 1 and -1.5
        // gives -1. A delta that is not a number stays 0, which the navigation ignores.
        if (const auto real = channelDouble(delta); !channelInt(delta) && real) steps = qint64(*real);
        auto navigating = viewerImageNavigate(context, steps);
        co_await std::move(navigating);
        co_return;
    }
    // For these two the main window step is awaited first, so the action starts after it has
    // finished. Without the callback the action simply goes on.
    if ((action == QLatin1String("forward") || action == QLatin1String("scanQr")) && context.showMainWindow) {
        auto showing = context.showMainWindow();
        co_await std::move(showing);
    }
    const QString local = channelString(arguments.value(QStringLiteral("localPath"))).value_or(QString());
    const std::optional<QString> name = channelString(arguments.value(QStringLiteral("fileName")));
    // Empty strings from the window are turned into absent values or defaults here, so the actions
    // need not tell an empty name from a missing one: an empty file name becomes the default
    // title.
    ViewerContent content{
        .type = ViewerContentType::image,
        .url = channelString(arguments.value(QStringLiteral("remoteUrl"))).value_or(QString()),
        .localPath = local.isEmpty() ? std::nullopt : std::optional<QString>(local),
        .name = name && !name->isEmpty() ? name : std::optional<QString>(activeAppLocalizations().imageViewerDefaultTitle())};
    if (action == QLatin1String("download")) {
        auto running = viewerImageDownload(context, std::move(content));
        co_await std::move(running);
    } else if (action == QLatin1String("forward")) {
        auto running = viewerImageForward(context, std::move(content));
        co_await std::move(running);
    } else if (action == QLatin1String("openInSystem")) {
        auto running = viewerImageOpenInSystem(context, std::move(content));
        co_await std::move(running);
    } else if (action == QLatin1String("scanQr")) {
        auto running = viewerImageScanQr(context, std::move(content));
        co_await std::move(running);
    }
}

QCoro::Task<void> viewerImageNavigate(ImageViewerActionContext context, qint64 delta) {
    if (delta == 0 || !context.container) co_return;
    // The position moves first, and both the item read below and the title built while opening
    // depend on the new one. At either end nothing moves, so the window is not asked to open the
    // same image again.
    if (!desktopImageNavigator().advance(delta)) co_return;
    const std::optional<ViewerContent> item = desktopImageNavigator().itemAt();
    if (!item) co_return;
    const bool dark = ThemeContext::instance().brightness() == Brightness::dark;
    auto opening = openDesktopImageInViewer(context.container, *item, dark);
    co_await std::move(opening);
}

QCoro::Task<void> viewerImageDownload(ImageViewerActionContext context, ViewerContent content) {
    const AppLocalizations& l10n = activeAppLocalizations();
    if (!hasRootContext(context)) co_return;
    // The window sends the address as the service gave it; a service path is joined to the
    // origin before it is fetched.
    const QString url = Env::resolveFileUrl(content.url);
    // Without an address there is nothing to transfer, so the user gets an information message and
    // no download is started.
    if (url.isEmpty()) {
        showViewerSnack(context, l10n.viewerAlreadyInDownloads(), AppSnackType::info);
        co_return;
    }
    const QString name = content.name.value_or(l10n.imageViewerDefaultTitle());
    try {
        auto downloading = context.container->read(downloadsProvider).download(url, name);
        // A stopped transfer is caught ahead of the general handler; in the other order a pause by
        // the user would be reported as a failed download.
        co_await std::move(downloading);
    } catch (const TransferStopped&) {
        co_return;  // paused or cancelled in Files, which shows it
    } catch (...) {
        showViewerSnack(context, l10n.viewerDownloadFailed(humanError(std::current_exception())), AppSnackType::error);
        co_return;
    }
    showViewerSnack(context, l10n.viewerDownloaded(name), AppSnackType::success);
}

QCoro::Task<void> viewerImageForward(ImageViewerActionContext context, ViewerContent content) {
    const AppLocalizations& l10n = activeAppLocalizations();
    if (!hasRootContext(context) || !context.forwardLocalFile) co_return;
    QString path = content.localPath.value_or(QString());
    // Only an image without a local path is fetched, and it goes through the downloads, so it also
    // stays there as a file. If that transfer is stopped there is no file to hand on, and the
    // forward ends without a message.
    if (path.isEmpty()) {
        try {
            auto downloading = context.container->read(downloadsProvider)
                                   .download(Env::resolveFileUrl(content.url), content.name.value_or(l10n.imageViewerDefaultTitle()));
            path = co_await std::move(downloading);
        } catch (const TransferStopped&) {
            co_return;
        } catch (...) {
            showViewerSnack(context, l10n.viewerFetchImageFailed(humanError(std::current_exception())), AppSnackType::error);
            co_return;
        }
    }
    // The download may have taken long enough for the page to close, so the context is checked
    // again before the forward begins.
    if (!hasRootContext(context)) co_return;
    auto forwarding = context.forwardLocalFile(path);
    co_await std::move(forwarding);
}

QCoro::Task<void> viewerImageOpenInSystem(ImageViewerActionContext context, ViewerContent content) {
    // Only the container is needed for opening, so a closed page does not prevent it; the page
    // matters just for the failure message, and showViewerSnack tests that itself.
    if (!context.container || context.container->isDisposed()) co_return;
    try {
        auto opening = openContentWithSystem(context.container, std::move(content));
        co_await std::move(opening);
    } catch (...) {
        showViewerSnack(context, activeAppLocalizations().viewerOpenFailed(humanError(std::current_exception())), AppSnackType::error);
    }
}

QCoro::Task<void> viewerImageScanQr(ImageViewerActionContext context, ViewerContent content) {
    if (!hasRootContext(context) || !context.scanQr) co_return;
    // Both sources are passed on, with an empty string standing for one that is not known, and the
    // callback chooses between them.
    auto scanning = context.scanQr(content.localPath.value_or(QString()), Env::resolveFileUrl(content.url));
    co_await std::move(scanning);
}

}  // namespace ostrel
