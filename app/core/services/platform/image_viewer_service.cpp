/*
 * Builds the argument map for the host's image viewer window and sends "open" and "close" to it
 * over one channel. open() takes the request by value, lets openArguments() add the resolved
 * address and the translated labels, and hands the map to callHostIgnoringRefusal(), which also
 * carries close(). No record is kept of whether a window is open.
 */
#include "app/core/services/platform/image_viewer_service.h"

#include "app/core/network/service_endpoints.h"
#include "app/core/services/platform/host_channel_call.h"
#include "app/l10n/app_localizations.h"

namespace ostrel {

namespace {

const QString kImageViewerChannel = QStringLiteral("imageviewer");

}  // namespace

QVariantMap ImageViewerService::openArguments(const ImageViewerOpenRequest& request) {
    // Labels are looked up for each request, so a later "open" picks up a changed locale.
    const AppLocalizations& l10n = activeAppLocalizations();
    return QVariantMap{
        {QStringLiteral("remoteUrl"), Env::resolveFileUrl(request.remoteUrl)},
        {QStringLiteral("localPath"), request.localPath.value_or(QString())},
        {QStringLiteral("fileName"), request.fileName.value_or(l10n.imageViewerDefaultTitle())},
        {QStringLiteral("title"), request.title},
        {QStringLiteral("navPrev"), request.navPrev},
        {QStringLiteral("navNext"), request.navNext},
        {QStringLiteral("prevLabel"), l10n.imageViewerPrev()},
        {QStringLiteral("nextLabel"), l10n.imageViewerNext()},
        {QStringLiteral("dark"), request.dark},
        {QStringLiteral("forwardLabel"), l10n.commonForward()},
        {QStringLiteral("downloadLabel"), l10n.chatDownload()},
        {QStringLiteral("scanQrLabel"), l10n.commonScanQrInImage()},
        {QStringLiteral("openExternalLabel"), l10n.chatActionOpenExternal()},
        {QStringLiteral("copyLabel"), l10n.commonCopyImage()},
    };
}

QCoro::Task<void> ImageViewerService::open(ImageViewerOpenRequest request) const {
    auto sending = callHostIgnoringRefusal(m_bus, kImageViewerChannel, QStringLiteral("open"), openArguments(request));
    co_await std::move(sending);
}

QCoro::Task<void> ImageViewerService::close() const {
    // "close" takes no arguments, hence the invalid QVariant.
    auto sending = callHostIgnoringRefusal(m_bus, kImageViewerChannel, QStringLiteral("close"), QVariant());
    co_await std::move(sending);
}

}  // namespace ostrel
