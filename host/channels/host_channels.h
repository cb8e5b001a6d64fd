#pragma once

#include <QStringList>
#include <memory>

class QWidget;

namespace ostrel {
class MethodChannelBus;
}

namespace ostrel::host {

class AppLinkForwarder;
class AppNapHandler;
class SingleInstance;
class ClipboardHandler;
class DownloadsDirHandler;
class FinderHandler;
class ImageViewerWindowController;
class QrDecoderHandler;
class RecorderHandler;
class ScreenshotOverlayController;
class StatusItemController;
class WindowController;

/// The native channel handlers, created once by the host and kept for the whole process.
struct HostChannels {
    HostChannels();
    ~HostChannels();

    std::unique_ptr<WindowController> window;
    std::unique_ptr<AppLinkForwarder> appLinks;
    std::unique_ptr<RecorderHandler> recorder;
    std::unique_ptr<ClipboardHandler> clipboard;
    std::unique_ptr<ScreenshotOverlayController> screenshot;
    std::unique_ptr<StatusItemController> tray;
    std::unique_ptr<FinderHandler> finder;
    std::unique_ptr<DownloadsDirHandler> downloadsDir;
    std::unique_ptr<QrDecoderHandler> qr;
    std::unique_ptr<AppNapHandler> appNap;
    std::unique_ptr<ImageViewerWindowController> imageViewer;
};

/// Puts the main window in login mode and registers the host side of every native channel on
/// `bus`, in start-up order: window, the opened-links forwarder, recorder, clipboard, tray, finder,
/// downloads_dir, qr, appnap, imageviewer, screenshot.
std::unique_ptr<HostChannels> registerHostChannels(MethodChannelBus& bus, QWidget& mainWindow);

/// Opens `startUrls` (this start's own) and, from then on, the URLs later starts hand to
/// `instance`, bringing the main window forward for each hand-off.
void openAppLinks(HostChannels& channels, SingleInstance& instance, const QStringList& startUrls);

}  // namespace ostrel::host
