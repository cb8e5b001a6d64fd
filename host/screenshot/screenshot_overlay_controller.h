#pragma once

#include "app/framework/channels/method_channel.h"
#include "host/screenshot/global_hot_key.h"
#include "host/screenshot/screenshot_overlay_view.h"
#include "host/screenshot/screenshot_session.h"
#include "host/screenshot/snap_types.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class QWidget;

namespace ostrel {
class Scheduler;
}

namespace ostrel::host {

class DesktopPortal;
class ScreenshotOverlayWindow;

/// The native side of the "screenshot" channel: keeps the overlay's labels and directive chips and
/// the global hot key that App configures, runs one capture at a time and sends the overlay's final
/// action back to App as "onAction".
///
/// Methods: "configure" (label keys, "directives", "hotkeyKey", "hotkeyModifiers") → bool;
/// "capture" ({"sendToCurrent": bool}) → null; "hotkeyAvailable" → bool, whether this session can
/// have a global hot key at all. Callback: "onAction" {"action", "path", "directiveId"}.
class ScreenshotOverlayController : public QObject {
    Q_OBJECT
public:
    using CaptureFunction = std::function<QCoro::Task<CaptureResult>(CaptureOptions)>;

    struct Options {
        /// The global hot key; by default the X server's, or inside a Wayland session the portal's
        /// global shortcuts.
        std::unique_ptr<GlobalHotKey> hotKey;
        std::shared_ptr<Scheduler> scheduler;
        /// The folder under which the private "screenshots" folder lives; by default the cache folder.
        QString cacheDir;
        /// Freezes the screens; by default the X server's picture, or inside a Wayland session the
        /// desktop portal's.
        CaptureFunction capture;
    };

    ScreenshotOverlayController(MethodChannelBus& bus, QWidget* mainWindow, Options options = {});
    ~ScreenshotOverlayController() override;

    /// The registered controller; null before registration and after its end.
    static ScreenshotOverlayController* shared();

    QCoro::Task<QVariant> handle(MethodCall call);

    /// Starts a capture unless one is under way or on screen. `sendToCurrent` leaves the main window
    /// out of the picture and makes the send button stage into the open chat.
    void startCapture(bool sendToCurrent);
    /// The overlay's final action: closes it and tells App, after writing the file of a file action.
    void finish(SnapOutcome outcome);
    /// Tells App the final action.
    void sendAction(const QString& action, const QString& path, const QString& directiveId);

    const SnapLabels& labels() const { return m_labels; }
    const QList<SnapChip>& chips() const { return m_chips; }
    GlobalHotKey& hotKey() const { return *m_hotKey; }
    ScreenshotOverlayWindow* overlay() const { return m_overlay.get(); }
    const QString& snapFolder() const { return m_snapFolder; }

Q_SIGNALS:
    void overlayOpened();
    /// A capture attempt is over: its overlay is open, or it ended without one.
    void captureEnded();
    void actionSent(const QString& action, const QString& path, const QString& directiveId);

private:
    bool configure(const QVariantMap& arguments);
    QCoro::Task<void> capture(bool sendToCurrent);

    MethodChannel m_channel;
    QPointer<QWidget> m_mainWindow;
    std::shared_ptr<Scheduler> m_scheduler;
    std::unique_ptr<DesktopPortal> m_portal;
    std::unique_ptr<GlobalHotKey> m_hotKey;
    CaptureFunction m_capture;
    QString m_cacheDir;
    QString m_snapFolder;
    SnapLabels m_labels;
    QList<SnapChip> m_chips;
    std::unique_ptr<ScreenshotOverlayWindow> m_overlay;
    bool m_capturing = false;
    /// A refused capture was already met in this process: later ones tell App.
    bool m_askedThisLaunch = false;
};

}  // namespace ostrel::host
