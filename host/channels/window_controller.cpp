/*
 * Switches the main window between a login and a main mode on calls from the "window" channel, and
 * keeps its main-mode frame in a JSON file. Channel calls enter through handle, while the window's
 * move, resize and close events enter through eventFilter. Moves and resizes restart a timer that
 * ends in saveFrame, which writes through WindowFrameStore. m_autosaveName switches saving on and
 * off: it is empty in login mode and is set as the last step of setMainMode. The window is held by
 * a QPointer, so methods check it before use.
 */
#include "host/channels/window_controller.h"

#include "host/channels/channel_binding.h"

#include "app/framework/io/atomic_file.h"
#include "app/framework/json/json.h"
#include "app/framework/paths/app_paths.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QFile>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace ostrel::host {

WindowFrameStore::WindowFrameStore(QString path)
    : m_path(path.isEmpty() ? AppPaths::supportDir() + QStringLiteral("/window_frames.json") : std::move(path)) {}

// A missing file, unparsable JSON, an unknown name and a malformed entry all give nullopt, on
// which setMainMode centres the default size.
std::optional<QRect> WindowFrameStore::load(const QString& name) const {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const auto root = parseJsonObject(file.readAll());
    if (!root) return std::nullopt;
    const auto it = root->find(name.toStdString());
    if (it == root->end() || !it->is_object()) return std::nullopt;
    const Json& frame = *it;
    // Types are checked before get<int>; a missing key or a fraction such as 900.5 rejects the
    // whole frame.
    for (const char* key : {"x", "y", "width", "height"})
        if (!frame.contains(key) || !frame[key].is_number_integer()) return std::nullopt;
    const QRect rect(frame["x"].get<int>(), frame["y"].get<int>(), frame["width"].get<int>(), frame["height"].get<int>());
    // x and y may be negative, as on a screen left of the primary one, but the size must be
    // positive.
    if (rect.width() <= 0 || rect.height() <= 0) return std::nullopt;
    return rect;
}

// Reads the file, replaces one entry and writes everything back, so frames under other names
// survive; a file that does not parse is started afresh.
void WindowFrameStore::save(const QString& name, const QRect& frame) const {
    Json root = Json::object();
    QFile file(m_path);
    if (file.open(QIODevice::ReadOnly)) {
        if (auto existing = parseJsonObject(file.readAll())) root = std::move(*existing);
        file.close();
    }
    root[name.toStdString()] = Json{{"x", frame.x()}, {"y", frame.y()}, {"width", frame.width()}, {"height", frame.height()}};
    QString error;
    if (!writeFileAtomically(m_path, QByteArray::fromStdString(root.dump(2)), &error, 0600))
        qWarning().noquote() << "[window] could not save the window frame:" << error;
}

WindowController::WindowController(MethodChannelBus& bus, QWidget* window, Options options)
    : m_channel(bus, QStringLiteral("window"), ChannelSide::Host), m_window(window), m_options(std::move(options)) {
    // Calling an empty std::function throws; with this default hideApplication can call it
    // unchecked, and minimises.
    if (!m_options.trayAvailable) m_options.trayAvailable = [] { return false; };
    m_saveTimer.setSingleShot(true);
    // Each move or resize event restarts the 400 ms, so a continuous drag writes the file once,
    // after it pauses.
    m_saveTimer.setInterval(400);
    connect(&m_saveTimer, &QTimer::timeout, this, &WindowController::saveFrame);
    if (m_window) {
        m_window->installEventFilter(this);
        // Taken before setLoginMode can replace them, since setMainMode restores the flags from
        // here.
        m_mainFlags = m_window->windowFlags();
    }
    bindChannel(m_channel, this);
}

WindowController::~WindowController() {
    // No channel call may reach the controller while its members are being destroyed.
    m_channel.setMethodCallHandler({});
    // An active timer means a change that is not written yet.
    if (m_saveTimer.isActive()) saveFrame();
}

QCoro::Task<QVariant> WindowController::handle(MethodCall call) {
    const QString& method = call.method;
    if (method == QLatin1String("setLoginMode"))
        setLoginMode();
    else if (method == QLatin1String("setMainMode"))
        setMainMode();
    else if (method == QLatin1String("setDarkTitleBar"))
        // Qt has no portable title-bar appearance; the choice is kept for the window to read.
        m_darkTitleBar = channelBool(call.argument(QStringLiteral("dark"))).value_or(false);
    else if (method == QLatin1String("showMainWindow"))
        showMainWindow();
    else if (method == QLatin1String("zoom"))
        zoom();
    else if (method == QLatin1String("closeKeyWindow")) {
        // For the main window this close ends in eventFilter, which hides it instead.
        if (QWidget* active = QApplication::activeWindow()) active->close();
    } else if (method == QLatin1String("editAction"))
        editAction(call.arguments);
    else if (method == QLatin1String("currentMode"))
        co_return m_currentMode;
    else
        throw NotImplementedException(m_channel.name(), method);
    co_return QVariant();
}

void WindowController::applyFlags(Qt::WindowFlags flags) {
    if (m_window->windowFlags() == flags) return;
    QWindow* handle = m_window->windowHandle();
    if (m_window->isVisible() && handle) {
        // A shown window takes the new flags in place. QWidget::setWindowFlags would hide it and
        // make its native window again: the window vanishes for a moment, and is exposed, laid
        // out and painted whole once more.
        m_window->overrideWindowFlags(flags);
        // overrideWindowFlags changes only what the widget records; the native window gets the
        // flags here, and the two must agree.
        handle->setFlags(flags);
        return;
    }
    m_window->setWindowFlags(flags);
}

void WindowController::centre(const QSize& size) {
    QScreen* screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    m_window->resize(size);
    if (!screen) return;
    // On an available area of 1920 × 1040 at the origin, the 400 × 560 login window lands at (760,
    // 240).
    QRect frame(QPoint(), size);
    frame.moveCenter(screen->availableGeometry().center());
    m_window->move(frame.topLeft());
}

void WindowController::setLoginMode() {
    m_currentMode = QStringLiteral("login");
    if (!m_window) return;
    // Keep the main frame as it is now; the login frame is never saved, so saving stops before
    // anything moves.
    if (!m_autosaveName.isEmpty()) saveFrame();
    m_autosaveName.clear();
    applyFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Equal minimum and maximum sizes are what stop the user from resizing the window.
    m_window->setMinimumSize(kLoginSize);
    m_window->setMaximumSize(kLoginSize);
    centre(kLoginSize);
}

void WindowController::setMainMode() {
    // A repeated call must not put the saved frame over the place the user has since given the
    // window.
    if (m_currentMode == QLatin1String("main")) return;
    m_currentMode = QStringLiteral("main");
    if (!m_window) return;
    applyFlags(m_mainFlags);
    // The limits change before the geometry, or login mode's 400 × 560 maximum would clamp the
    // restored frame.
    m_window->setMinimumSize(kMainMinimumSize);
    m_window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (const auto saved = m_options.frames.load(kFrameName)) {
        m_window->setGeometry(*saved);
    } else {
        centre(kMainDefaultSize);
    }
    // Set last, so that move and resize events delivered during the steps above start no save.
    m_autosaveName = kFrameName;
}

void WindowController::saveFrame() {
    m_saveTimer.stop();
    // Minimised and full-screen geometry is not a frame to come back to, so the last saved one
    // stays.
    if (!m_window || m_autosaveName.isEmpty() || m_window->isMinimized() || m_window->isFullScreen()) return;
    // This is the client area without decorations, matching the setGeometry call in setMainMode.
    m_options.frames.save(m_autosaveName, m_window->geometry());
}

void WindowController::zoom() {
    if (!m_window || m_currentMode != QLatin1String("main")) return;
    QScreen* screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect visible = screen->availableGeometry();
    const QRect frame = m_window->frameGeometry();
    const auto near = [](int a, int b) { return std::abs(a - b) < 2; };
    // Zoomed means that a frame is remembered and the window still fills the screen to within a
    // pixel. If the user has moved it since, the next zoom remembers the new place and fills the
    // screen again.
    const bool zoomed = m_restoreFrame && near(frame.left(), visible.left()) && near(frame.top(), visible.top()) &&
                        near(frame.width(), visible.width()) && near(frame.height(), visible.height());
    QRect target;
    if (zoomed) {
        target = *m_restoreFrame;
        m_restoreFrame.reset();
    } else {
        m_restoreFrame = frame;
        target = visible;
    }
    // Frames include the decorations; the geometry Qt sets is the client area inside them.
    const QRect client = m_window->geometry();
    // With a 30-pixel title bar and 1-pixel borders, a 1920 × 1040 target at the origin gives a
    // client area of 1918 × 1009 at (1, 30).
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                           frame.bottom() - client.bottom());
    m_window->setGeometry(target.marginsRemoved(margins));
}

void WindowController::showMainWindow() {
    if (!m_window) return;
    if (m_window->isMinimized())
        m_window->showNormal();
    else
        m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void WindowController::hideApplication() {
    if (!m_window) return;
    // Saved before hiding, because saveFrame skips a minimised window.
    saveFrame();
    if (m_options.trayAvailable())
        m_window->hide();
    else
        m_window->showMinimized();
}

void WindowController::editAction(const QVariant& arguments) {
    static const QStringList actions = {QStringLiteral("undo"), QStringLiteral("redo"), QStringLiteral("cut"),
                                        QStringLiteral("copy"), QStringLiteral("paste"), QStringLiteral("selectAll")};
    const auto map = channelMap(arguments);
    const auto action = map ? channelString(map->value(QStringLiteral("action"))) : std::nullopt;
    // The text becomes the name of the slot to invoke, so only the listed names may pass.
    if (!action || !actions.contains(*action)) return;
    // The focused editor takes the action, as the first responder would; a widget without such a
    // slot ignores it.
    if (QWidget* focus = QApplication::focusWidget()) QMetaObject::invokeMethod(focus, action->toLatin1().constData());
}

bool WindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            // In login mode the name is empty, and moving that window starts no save.
            if (!m_autosaveName.isEmpty()) m_saveTimer.start();
            break;
        case QEvent::Close:
            // Closing the main window hides it; the application goes on (quit from the tray menu).
            event->ignore();
            hideApplication();
            return true;
        default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace ostrel::host
