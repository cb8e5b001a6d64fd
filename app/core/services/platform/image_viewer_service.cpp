#include "app/core/services/platform/image_viewer_service.h"

#include "app/core/network/service_endpoints.h"
#include "app/framework/channels/method_channel.h"
#include "app/l10n/app_localizations.h"

namespace ostrel {

namespace {

const QString kImageViewerChannel = QStringLiteral("imageviewer");

QCoro::Task<void> sendToImageViewer(MethodChannelBus* bus, QString method, QVariant arguments) {
    if (!bus) co_return;
    try {
        auto calling = bus->invoke(ChannelSide::App, kImageViewerChannel, std::move(method), std::move(arguments));
        co_await std::move(calling);
    } catch (const std::exception&) {
        // The viewer is a convenience: without a host side, or when it refuses, nothing opens.
    }
}

}  // namespace

QVariantMap ImageViewerService::openArguments(const ImageViewerOpenRequest& request) {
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
    auto sending = sendToImageViewer(m_bus, QStringLiteral("open"), openArguments(request));
    co_await std::move(sending);
}

QCoro::Task<void> ImageViewerService::close() const {
    auto sending = sendToImageViewer(m_bus, QStringLiteral("close"), QVariant());
    co_await std::move(sending);
}

}  // namespace ostrel
