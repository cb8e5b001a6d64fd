/*
 * Creates the channel handlers on one bus and connects those that need each other. The returned
 * struct owns them all, while the tray, image viewer and link callbacks reach the window
 * controller through bare pointers. The struct therefore has to outlive their use, and its window
 * must not be replaced. openAppLinks runs on the finished struct and should be called once, as a
 * second call would connect the signal again and deliver each URL twice.
 */
#include "host/channels/host_channels.h"

#include "host/app_links.h"
#include "host/channels/app_nap_handler.h"
#include "host/channels/clipboard_handler.h"
#include "host/channels/downloads_dir_handler.h"
#include "host/channels/finder_handler.h"
#include "host/channels/qr_decoder_handler.h"
#include "host/channels/recorder_handler.h"
#include "host/channels/status_item_controller.h"
#include "host/channels/system_tray_icon.h"
#include "host/channels/window_controller.h"
#include "host/image_viewer/image_viewer_window_controller.h"
#include "host/screenshot/screenshot_overlay_controller.h"

#include <QSystemTrayIcon>

namespace ostrel::host {

// Both are defined here because the header only forward-declares the handlers, and unique_ptr
// needs the full type to delete one.
HostChannels::HostChannels() = default;
HostChannels::~HostChannels() = default;

std::unique_ptr<HostChannels> registerHostChannels(MethodChannelBus& bus, QWidget& mainWindow) {
    auto channels = std::make_unique<HostChannels>();
    // The tray check is passed as a function, so it is asked when the window controller needs it
    // and can follow a tray that appears after start.
    channels->window = std::make_unique<WindowController>(
        bus, &mainWindow, WindowController::Options{.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); }});
    channels->window->setLoginMode();
    // The opened-links forwarder stands where the plug-ins are registered.
    channels->appLinks = std::make_unique<AppLinkForwarder>(bus);
    channels->recorder = std::make_unique<RecorderHandler>(bus);
    channels->clipboard = std::make_unique<ClipboardHandler>(bus);
    // The pointer stays valid when the struct is returned, since only the owning unique_ptr moves.
    // `window` is also the struct's first member and so is destroyed last, after the handlers that
    // captured it.
    WindowController* window = channels->window.get();
    // The screenshot controller registers last; the tray reaches it once it is there.
    channels->tray = std::make_unique<StatusItemController>(
        bus, std::make_unique<SystemTrayIcon>(), &mainWindow,
        StatusItemController::Actions{.capture =
                                          [] {
                                              // Looked up at each use rather than captured; while
                                              // it is null, the capture action does nothing.
                                              if (ScreenshotOverlayController* screenshot = ScreenshotOverlayController::shared())
                                                  screenshot->startCapture(false);
                                          },
                                      .hide = [window] { window->hideApplication(); }});
    channels->finder = std::make_unique<FinderHandler>(bus);
    channels->downloadsDir = std::make_unique<DownloadsDirHandler>(bus);
    channels->qr = std::make_unique<QrDecoderHandler>(bus);
    channels->appNap = std::make_unique<AppNapHandler>(bus);
    channels->imageViewer = std::make_unique<ImageViewerWindowController>(
        bus, ImageViewerWindowController::Options{.showMainWindow = [window] { window->showMainWindow(); }});
    channels->screenshot = std::make_unique<ScreenshotOverlayController>(bus, &mainWindow);
    return channels;
}

void openAppLinks(HostChannels& channels, SingleInstance& instance, const QStringList& startUrls) {
    // The forwarder is the connection's context object, so its destruction ends the connection. It
    // goes before the window controller, which keeps both captured pointers valid whenever the
    // lambda runs.
    QObject::connect(&instance, &SingleInstance::urlsReceived, channels.appLinks.get(),
                     [window = channels.window.get(), links = channels.appLinks.get()](const QStringList& urls) {
                         window->showMainWindow();
                         links->open(urls);
                     });
    // This start's own URLs skip the signal, so the window is not brought forward for them here.
    if (!startUrls.isEmpty()) channels.appLinks->open(startUrls);
}

}  // namespace ostrel::host
