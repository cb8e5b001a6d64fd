/*
 * Runs a screenshot from its trigger to the message App receives. The hot key or a channel call
 * enters startCapture, capture awaits the picture and opens the overlay on it, and the overlay's
 * outcome goes to finish, which writes a file on a worker when there is something to render and
 * then reports through sendAction. m_capturing and m_overlay together mark a capture as under way,
 * so one runs at a time. On Wayland the portal supplies both hot key and picture unless the
 * options bring their own.
 */
#include "host/screenshot/screenshot_overlay_controller.h"

#include "app/framework/async/fire_and_forget.h"
#include "app/framework/paths/app_paths.h"
#include "app/framework/time/scheduler.h"
#include "host/channels/channel_binding.h"
#include "host/screenshot/desktop_portal.h"
#include "host/screenshot/screenshot_overlay_window.h"
#include "host/screenshot/snap_file.h"

#include <QFutureWatcher>
#include <QTimer>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

namespace ostrel::host {

namespace {
// A QPointer, so shared() gives null again once the controller is destroyed.
QPointer<ScreenshotOverlayController> g_shared;
}

ScreenshotOverlayController::ScreenshotOverlayController(MethodChannelBus& bus, QWidget* mainWindow, Options options)
    : m_channel(bus, QStringLiteral("screenshot"), ChannelSide::Host),
      m_mainWindow(mainWindow),
      m_scheduler(options.scheduler ? std::move(options.scheduler) : std::make_shared<QtScheduler>()) {
    const bool wayland = waylandSession();
    // Tested before the options are moved from below. The portal exists whenever either Wayland
    // branch further down uses it, and is not created when both parts were passed in.
    if (wayland && (!options.hotKey || !options.capture))
        m_portal = std::make_unique<DesktopPortal>(QDBusConnection::sessionBus(), *m_scheduler);
    if (options.hotKey) m_hotKey = std::move(options.hotKey);
    else if (wayland) m_hotKey = std::make_unique<PortalGlobalHotKey>(*m_portal);
    else m_hotKey = createGlobalHotKey();
    if (options.capture) {
        m_capture = std::move(options.capture);
    } else if (wayland) {
        // The capture options are not handed on, so on this path a request to leave out the main
        // window has no effect.
        m_capture = [portal = m_portal.get()](CaptureOptions) { return portalCaptureSession(*portal); };
    } else {
        m_capture = [](CaptureOptions capture) -> QCoro::Task<CaptureResult> {
            co_return CaptureResult{co_await captureSession(std::move(capture)), false};
        };
    }
    m_cacheDir = options.cacheDir.isEmpty() ? AppPaths::cacheDir() : options.cacheDir;
    m_snapFolder = prepareSnapFolder(m_cacheDir);
    // Captures App never picked up go after a week, as a system temporary folder is cleaned.
    sweepSnapFolder(m_snapFolder, m_scheduler->nowMs());
    // False stands for sendToCurrent: a capture by hot key keeps the main window in the picture.
    m_hotKey->setOnPressed([this] { startCapture(false); });
    bindChannel(m_channel, this);
    g_shared = this;
}

ScreenshotOverlayController::~ScreenshotOverlayController() {
    // Both callbacks lead back to this object, so they are cut before the members go; then the key
    // is given back to the desktop.
    m_channel.setMethodCallHandler({});
    m_hotKey->setOnPressed({});
    m_hotKey->unregisterKey();
}

ScreenshotOverlayController* ScreenshotOverlayController::shared() { return g_shared.data(); }

QCoro::Task<QVariant> ScreenshotOverlayController::handle(MethodCall call) {
    if (call.method == QLatin1String("configure")) co_return configure(call.argumentMap());
    if (call.method == QLatin1String("capture")) {
        // The reply goes out without waiting for the picture; the outcome reaches App later as an
        // onAction call.
        startCapture(call.boolArgument(QStringLiteral("sendToCurrent")).value_or(false));
        co_return QVariant();
    }
    if (call.method == QLatin1String("hotkeyAvailable")) co_return m_hotKey->available();
    throw NotImplementedException(m_channel.name(), call.method);
}

// Labels and chips are taken from each call and used by the next overlay to open. The hot key
// changes only when hotkeyKey is present: 0 releases it, any other number replaces it, and missing
// modifiers count as 0. False comes only from a registration that failed.
bool ScreenshotOverlayController::configure(const QVariantMap& arguments) {
    m_labels.apply(arguments);
    m_chips = parseSnapChips(arguments.value(QStringLiteral("directives")));
    const std::optional<qint64> key = channelInt(arguments.value(QStringLiteral("hotkeyKey")));
    if (arguments.isEmpty() || !key) return true;
    if (*key == 0) {
        m_hotKey->unregisterKey();
        return true;
    }
    return m_hotKey->registerKey(*key, channelInt(arguments.value(QStringLiteral("hotkeyModifiers"))).value_or(0));
}

void ScreenshotOverlayController::startCapture(bool sendToCurrent) {
    // A second trigger is dropped, not queued. m_capturing covers the wait for the picture and
    // m_overlay the time after it; capture switches from one to the other without suspending in
    // between.
    if (m_overlay || m_capturing) return;
    fireAndForget(capture(sendToCurrent), QStringLiteral("screenshot.capture"));
}

QCoro::Task<void> ScreenshotOverlayController::capture(bool sendToCurrent) {
    m_capturing = true;
    QPointer<ScreenshotOverlayController> self(this);
    // Only a capture App asks for leaves the main window out; the hot key and the tray never do.
    QPointer<QWidget> host = sendToCurrent ? m_mainWindow : QPointer<QWidget>();
    // A hidden or minimised window is not in the picture anyway, so it is neither passed on nor
    // shown again afterwards.
    const bool hostShown = host && host->isVisible() && !host->isMinimized();
    QCoro::Task<CaptureResult> task =
        m_capture(CaptureOptions{.hostWindow = hostShown ? host.data() : nullptr, .scheduler = m_scheduler.get()});
    CaptureResult result = co_await std::move(task);
    // The controller may have been destroyed during the wait, so no member is touched before this
    // test.
    if (!self) co_return;
    m_capturing = false;
    if (result.refused) {
        // The desktop refused: the first time in a process it has just asked the user, so only a
        // later refusal is worth telling App about.
        if (m_askedThisLaunch) sendAction(QStringLiteral("permission"), QString(), QString());
        m_askedThisLaunch = true;
    }
    std::optional<ScreenshotSession>& session = result.session;
    // Acts only if the window was visible before and is hidden now. The attribute is put back to
    // its earlier value, so that later calls of show activate the window as usual.
    auto showHostAgain = [host, hostShown] {
        if (!host || !hostShown || !host->isHidden()) return;
        const bool wasSet = host->testAttribute(Qt::WA_ShowWithoutActivating);
        host->setAttribute(Qt::WA_ShowWithoutActivating, true);
        host->show();
        host->setAttribute(Qt::WA_ShowWithoutActivating, wasSet);
    };
    if (!session) {
        showHostAgain();
        // Sent on both ways out, so a listener can rely on it; overlayOpened comes before it only
        // when there was a picture.
        Q_EMIT captureEnded();
        co_return;
    }
    auto window = std::make_unique<ScreenshotOverlayWindow>(std::make_shared<const ScreenshotSession>(std::move(*session)), *m_scheduler);
    window->view().labels = m_labels;
    window->view().chips = m_chips;
    window->view().sendToCurrent = sendToCurrent;
    // Holds the guarded pointer rather than this, so an outcome that arrives after the controller
    // is gone does nothing.
    window->onAction = [self](SnapOutcome outcome) {
        if (self) self->finish(std::move(outcome));
    };
    // Stored before it is shown, because finish ignores outcomes while m_overlay is empty.
    m_overlay = std::move(window);
    m_overlay->present();
    // Back on screen beneath the overlay, unactivated: the overlay keeps keyboard and pointer.
    showHostAgain();
    // Showing the main window may have put it on top, so the overlay is raised after it.
    m_overlay->raise();
    Q_EMIT overlayOpened();
    Q_EMIT captureEnded();
}

// The overlay is moved out of m_overlay before it is closed, so another outcome reported during or
// after close returns at the first test. That also frees startCapture for the next capture while
// the file is still being written.
void ScreenshotOverlayController::finish(SnapOutcome outcome) {
    if (!m_overlay) return;
    std::unique_ptr<ScreenshotOverlayWindow> window = std::move(m_overlay);
    window->close();
    // The window is inside its own event handling: it goes once that has returned.
    window.release()->deleteLater();
    // An empty action closes the overlay without telling App anything.
    if (outcome.action.isEmpty()) return;
    if (!outcome.render) {
        sendAction(outcome.action, QString(), outcome.directiveId);
        return;
    }
    // Rendering and encoding a full-screen picture takes longer than a frame: a worker does it.
    auto* watcher = new QFutureWatcher<QString>(this);
    // Connected before setFuture, so that a quick worker's end is not missed. With this as parent
    // and context, nothing is delivered once the controller is gone.
    connect(watcher, &QFutureWatcher<QString>::finished, this,
            [this, watcher, action = outcome.action, id = outcome.directiveId] {
                // Deletion waits for the event loop, so the result can still be read on the next
                // line.
                watcher->deleteLater();
                sendAction(action, watcher->result(), id);
            });
    // The folder is looked up again for each capture: clearing the cache in the settings removes it.
    watcher->setFuture(QtConcurrent::run([render = std::move(*outcome.render), cacheDir = m_cacheDir, now = m_scheduler->nowMs()] {
        // Runs on a worker thread and uses only the captured values, none of the controller's
        // members.
        return writeSnapFile(prepareSnapFolder(cacheDir), render.render(), now);
    }));
}

// Tells listeners in this process first, then App, whose reply is not awaited. The path is empty
// for actions without a picture.
void ScreenshotOverlayController::sendAction(const QString& action, const QString& path, const QString& directiveId) {
    Q_EMIT actionSent(action, path, directiveId);
    fireAndForget(m_channel.invokeMethod(QStringLiteral("onAction"),
                                         QVariantMap{{QStringLiteral("action"), action},
                                                     {QStringLiteral("path"), path},
                                                     {QStringLiteral("directiveId"), directiveId}}),
                  QStringLiteral("screenshot.onAction"));
}

}  // namespace ostrel::host
