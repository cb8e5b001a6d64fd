#pragma once

#include <memory>

class QWidget;

namespace ostrel {
class MethodChannelBus;
}

namespace ostrel::host {

class ClipboardHandler;
class QrDecoderHandler;
class StatusItemController;
class WindowController;

/// The native channel handlers, created once by the host and kept for the whole process.
struct HostChannels {
    HostChannels();
    ~HostChannels();

    std::unique_ptr<WindowController> window;
    std::unique_ptr<QrDecoderHandler> qr;
    std::unique_ptr<ClipboardHandler> clipboard;
    std::unique_ptr<StatusItemController> tray;
};

/// Puts the main window in login mode and registers the host side of every native channel on
/// `bus`, in the order App expects them.
std::unique_ptr<HostChannels> registerHostChannels(MethodChannelBus& bus, QWidget& mainWindow);

}  // namespace ostrel::host
