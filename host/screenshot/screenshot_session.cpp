/*
 * Collects what one capture needs: the screens' bounds, their picture and the window rectangles,
 * topmost first. captureSession() drives the rest: it reads the rectangles, grabs the screens and,
 * if the host window is visible and listed, hides it, waits for the unmap and grabs a second
 * picture. Rectangles end up relative to the top-left of the bounds in logical units, while
 * pictures measure the bounds times the scale. Without an X connection the list is empty and the
 * second grab is skipped.
 */
#include "host/screenshot/screenshot_session.h"

#include "host/screenshot/x11_connection.h"

#include "app/framework/time/scheduler.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <qpa/qplatformscreen.h>
#include <xcb/xcb.h>

#include <chrono>
#include <coroutine>
#include <memory>

namespace ostrel::host {

namespace {

/// A native (device pixel) rectangle of the X server in Qt's logical global space: each screen
/// keeps its native origin and scales what lies inside it by its own ratio.
QRectF nativeToLogical(const QRect& native) {
    // The screen with the largest overlap decides the conversion. Starting at -1 lets a rectangle
    // outside all screens still take the first one. For example, native (4040, 100) sized 800x600
    // on a ratio 2 screen with native origin (3840, 0) and logical origin (1920, 0) becomes (2020,
    // 50) sized 400x300.
    QScreen* best = nullptr;
    qint64 bestArea = -1;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect nativeGeometry = screen->handle() ? screen->handle()->geometry() : screen->geometry();
        const QRect common = nativeGeometry.intersected(native);
        const qint64 area = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
        if (area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    if (!best) return QRectF(native);
    const QRect nativeGeometry = best->handle() ? best->handle()->geometry() : best->geometry();
    const qreal ratio = best->devicePixelRatio() > 0 ? best->devicePixelRatio() : 1.0;
    const QPointF origin = best->geometry().topLeft();
    return QRectF(origin + QPointF(native.topLeft() - nativeGeometry.topLeft()) / ratio, QSizeF(native.size()) / ratio);
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    // The 1 asks for existing atoms only, so a name no client has registered gives XCB_ATOM_NONE,
    // which property32() answers with an empty list.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : XCB_ATOM_NONE;
    free(reply);
    return result;
}

/// The 32-bit values of a window property; empty when it is missing.
QList<quint32> property32(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    QList<quint32> values;
    if (name == XCB_ATOM_NONE) return values;
    // The length is counted in 32-bit units, so at most 4096 values are read. A property of
    // another type comes back without data and also yields an empty list.
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, name, type, 0, 4096), nullptr);
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const quint32*>(xcb_get_property_value(reply));
        // The reply gives its length in bytes, hence the division by 4.
        const int count = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < count; ++i) values.append(data[i]);
    }
    free(reply);
    return values;
}

// Each lookup waits for a server reply, so the atoms are resolved once per listing and reused for
// all its windows.
struct X11Atoms {
    xcb_atom_t stacking, frameExtents, windowType, typeDock, typeDesktop, typeNotification, opacity;
    explicit X11Atoms(xcb_connection_t* c)
        : stacking(atom(c, "_NET_CLIENT_LIST_STACKING")),
          frameExtents(atom(c, "_NET_FRAME_EXTENTS")),
          windowType(atom(c, "_NET_WM_WINDOW_TYPE")),
          typeDock(atom(c, "_NET_WM_WINDOW_TYPE_DOCK")),
          typeDesktop(atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP")),
          typeNotification(atom(c, "_NET_WM_WINDOW_TYPE_NOTIFICATION")),
          opacity(atom(c, "_NET_WM_WINDOW_OPACITY")) {}
};

/// Docks, desktops, notifications and windows at opacity 0.01 or less are never outlined.
bool skipped(xcb_connection_t* c, const X11Atoms& atoms, xcb_window_t window) {
    // A window can list several types, and one match is enough to skip it. The check for
    // XCB_ATOM_NONE stops a zero entry from matching an atom that was not found.
    for (quint32 type : property32(c, window, atoms.windowType, XCB_ATOM_ATOM)) {
        if (type != XCB_ATOM_NONE && (type == atoms.typeDock || type == atoms.typeDesktop || type == atoms.typeNotification))
            return true;
    }
    // A window without the property counts as opaque. The value runs up to 0xffffffff, so
    // 0x80000000 is about 0.5 and the window is kept.
    const QList<quint32> opacity = property32(c, window, atoms.opacity, XCB_ATOM_CARDINAL);
    return !opacity.isEmpty() && double(opacity.first()) / 0xffffffffu <= 0.01;
}

/// The window's outer rectangle on the root in native pixels (with `frame` extents added); null
/// when it is not viewable or cannot be read.
QRect nativeRect(xcb_connection_t* c, xcb_window_t root, xcb_window_t window, const QList<quint32>& frame,
                 bool wantTopLevel) {
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    // Viewable means that the window and its ancestors are mapped. With `wantTopLevel`, input-only
    // windows and override-redirect ones, such as menus, are turned away too, as no window manager
    // has sorted them out.
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                          (!wantTopLevel || (attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT && !attributes->override_redirect));
    free(attributes);
    if (!viewable) return {};
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    // The geometry reply gives a position relative to the parent, which may be a window manager's
    // frame, so the root position is asked for separately.
    xcb_translate_coordinates_reply_t* origin =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
    QRect rect;
    if (geometry && origin) {
        rect = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        // Extents of 4, 4, 30, 4 turn a window at (100, 100) sized 800x600 into (96, 70) sized
        // 808x634. A list of another length leaves the rectangle as it is.
        if (frame.size() == 4)
            rect.adjust(-int(frame[0]), -int(frame[2]), int(frame[1]), int(frame[3]));  // left, right, top, bottom
    }
    free(geometry);
    free(origin);
    return rect;
}

/// X11 windows bottom-most first, with the native rectangle of each.
QList<std::pair<quint64, QRect>> x11Windows(xcb_connection_t* c) {
    QList<std::pair<quint64, QRect>> windows;
    const X11Atoms atoms(c);
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it)) {
        const xcb_window_t root = it.data->root;
        const QList<quint32> clients = property32(c, root, atoms.stacking, XCB_ATOM_WINDOW);
        if (!clients.isEmpty()) {
            for (quint32 client : clients) {
                if (skipped(c, atoms, client)) continue;
                const QRect rect = nativeRect(c, root, client, property32(c, client, atoms.frameExtents, XCB_ATOM_CARDINAL), false);
                if (!rect.isNull()) windows.append({client, rect});
            }
            continue;
        }
        // No window manager: the root's children are the top-level windows, in stacking order.
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
        if (!tree) continue;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            if (skipped(c, atoms, children[i])) continue;
            const QRect rect = nativeRect(c, root, children[i], {}, true);
            if (!rect.isNull()) windows.append({children[i], rect});
        }
        free(tree);
    }
    return windows;
}

/// Resumes the capture once the X server has unmapped `window`, or when the bound runs out.
class UnmapWaiter final : public QAbstractNativeEventFilter {
public:
    // Listening starts at construction, so a waiter made before the window is hidden also sees an
    // unmap that arrives before the co_await.
    explicit UnmapWaiter(quint64 window) : m_window(window) { QCoreApplication::instance()->installNativeEventFilter(this); }
    ~UnmapWaiter() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        // The top bit marks events sent by another client; masking it off leaves the plain event
        // type.
        if ((event->response_type & ~0x80) == XCB_UNMAP_NOTIFY &&
            reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window == m_window)
            done();
        // The event is only observed; false lets Qt go on handling it.
        return false;
    }
    void done() {
        // Both the event and the timer can call this. Emptying the handle before resuming keeps
        // the coroutine from being resumed twice, and if nothing waits yet, the flag makes the
        // later co_await go straight on.
        if (m_resume) std::exchange(m_resume, {}).resume();
        m_done = true;
    }
    bool await_ready() const noexcept { return m_done; }
    void await_suspend(std::coroutine_handle<> handle) { m_resume = handle; }
    void await_resume() const noexcept {}

private:
    quint64 m_window;
    bool m_done = false;
    std::coroutine_handle<> m_resume;
};

}  // namespace

QRectF screensBounds() {
    QRectF bounds;
    // Uniting with a null rectangle gives the other one, so the first screen sets the start; with
    // no screens the result stays null and captureSession() gives up.
    for (QScreen* screen : QGuiApplication::screens()) bounds = bounds.united(globalToScreen(QRectF(screen->geometry())));
    return bounds;
}

WindowRectList collectWindowRects(const QRectF& bounds, std::optional<quint64> window) {
    WindowRectList list;
    xcb_connection_t* connection = x11Connection();
    if (!connection) return list;
    const QList<std::pair<quint64, QRect>> windows = x11Windows(connection);
    // Walking backwards turns bottom-first into topmost first.
    for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
        const QRectF rect = nativeToLogical(it->second);
        if (rect.width() < 1 || rect.height() < 1) continue;
        // Taken before the append, so the index is the place this rectangle is about to get,
        // counting only those kept.
        if (window && *window == it->first) list.index = int(list.rects.size());
        list.rects.append(rect.translated(-bounds.topLeft()));
    }
    return list;
}

QRectF visibleScreenFrame(const QRectF& viewRect, const QRectF& bounds) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty()) return QRectF(QPointF(0, 0), bounds.size());
    const QRectF global = viewRect.translated(bounds.topLeft());
    // The screen sharing the most area with the rectangle wins, and the first one if none does.
    // Its available geometry, without panels and docks, is returned in view coordinates.
    QScreen* best = nullptr;
    qreal bestScore = -1;
    for (QScreen* screen : screens) {
        const QRectF common = globalToScreen(QRectF(screen->geometry())).intersected(global);
        const qreal score = common.isEmpty() ? 0 : common.width() * common.height();
        if (score > bestScore) {
            best = screen;
            bestScore = score;
        }
    }
    return globalToScreen(QRectF(best->availableGeometry())).translated(-bounds.topLeft());
}

QImage grabScreens(const QRectF& bounds, qreal scale) {
    const QSize pixels = (bounds.size() * scale).toSize();
    if (pixels.isEmpty()) return {};
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.size() == 1 && QRectF(screens.first()->geometry()) == bounds) {
        // One screen: its grab is the picture, without composing a copy.
        const QImage shot = screens.first()->grabWindow(0).toImage();
        // A grab of any other size falls through to the composing path, which scales it to the
        // expected pixels.
        if (shot.size() == pixels) return shot.convertToFormat(QImage::Format_RGB32);
    }
    QImage image(pixels, QImage::Format_RGB32);
    // Screens of unequal size leave gaps within the bounds, and those stay black.
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    bool any = false;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QPixmap shot = screen->grabWindow(0);
        if (shot.isNull()) continue;
        any = true;
        // With bounds starting at (-1920, 0) and scale 2, a 1920x1080 screen at (0, 0) fills
        // 3840x2160 pixels from (3840, 0). The source is the whole shot, so one from a ratio 1
        // screen is enlarged.
        const QRectF target((QRectF(screen->geometry()).topLeft() - bounds.topLeft()) * scale, QSizeF(screen->geometry().size()) * scale);
        painter.drawPixmap(target, shot, QRectF(QPointF(0, 0), QSizeF(shot.size())));
    }
    painter.end();
    // A null image tells the caller that no screen could be grabbed, which an all-black picture
    // would hide.
    return any ? image : QImage();
}

// The options are taken by value so that they live in the coroutine's frame across its
// suspensions.
QCoro::Task<std::optional<ScreenshotSession>> captureSession(CaptureOptions options) {
    const QRectF bounds = screensBounds();
    if (bounds.isNull() || bounds.width() < 1 || bounds.height() < 1) co_return std::nullopt;
    qreal ratio = 1;
    // The densest screen sets the scale, so no screen loses pixels: ratios 1 and 2 give 2.
    for (QScreen* screen : QGuiApplication::screens()) ratio = std::max(ratio, screen->devicePixelRatio());

    QPointer<QWidget> host = options.hostWindow;
    const bool leaveOut = host && host->isVisible() && !host->isMinimized();
    // The rectangles are read while the main window is still on screen, so it can be picked.
    const std::optional<quint64> hostId = leaveOut ? std::optional<quint64>(host->winId()) : std::nullopt;
    WindowRectList rects = collectWindowRects(bounds, hostId);

    ScreenshotSession session;
    session.bounds = bounds;
    session.image = grabScreens(bounds, ratio);
    if (session.image.isNull()) co_return std::nullopt;
    // Derived from the actual image, because its pixel size was rounded to whole numbers and may
    // differ slightly from the ratio.
    session.scale = session.image.width() / bounds.width();
    if (!(session.scale > 0)) session.scale = 1;

    // A window missing from the list cannot be picked, so it is neither hidden nor left out of a
    // second picture.
    if (leaveOut && rects.index >= 0) {
        auto waiter = std::make_shared<UnmapWaiter>(*hostId);
        // The window is still hidden when the session is returned; nothing here shows it again.
        host->hide();
        // Sends buffered requests now, so that they do not sit in the queue while the coroutine
        // waits.
        if (xcb_connection_t* connection = x11Connection()) xcb_flush(connection);
        TimerHandle bound;
        // The unmap or 300 ms, whichever comes first, ends the wait. Without a scheduler the
        // waiter is done at once and the co_await does not suspend.
        if (options.scheduler) bound = options.scheduler->singleShot(std::chrono::milliseconds(300), [waiter] { waiter->done(); });
        else waiter->done();
        co_await *waiter;
        bound.cancel();
        // Without a compositor the windows beneath repaint what the unmap exposed only when their
        // clients get to it: give them a moment.
        if (options.scheduler) co_await options.scheduler->sleep(std::chrono::milliseconds(80));
        else QCoreApplication::processEvents();
        QImage alt = grabScreens(bounds, ratio);
        // Both pictures must share one size, since the same scale and view coordinates serve for
        // either; a second one that differs is dropped.
        if (alt.size() == session.image.size()) session.altImage = std::move(alt);
    }
    session.windowRects = std::move(rects.rects);
    // The index is given out only together with a second picture, as leaving the window out needs
    // one.
    session.selfIndex = session.hasAltImage() ? rects.index : -1;
    co_return session;
}

}  // namespace ostrel::host
