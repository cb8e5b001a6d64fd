#pragma once

#include <QImage>
#include <QList>
#include <QRectF>
#include <optional>
#include <qcoro/qcorotask.h>

class QWidget;

namespace ostrel {
class Scheduler;
}

namespace ostrel::host {

/// The screens frozen for one capture. Rectangles are in logical pixels ("points"): `bounds` in
/// Qt's global space (already top-left based), `windowRects` in view coordinates, i.e. global minus
/// the origin of `bounds`.
struct ScreenshotSession {
    QImage image;     ///< everything on all screens, at `scale` pixels per point
    QImage altImage;  ///< the same without the main window; null when there is none
    QRectF bounds;
    qreal scale = 1;
    QList<QRectF> windowRects;  ///< on-screen windows, front-most first
    int selfIndex = -1;         ///< the main window's entry; only known with an altImage

    bool hasAltImage() const { return !altImage.isNull(); }
};

struct WindowRectList {
    QList<QRectF> rects;
    int index = -1;
};

/// Qt's global space already has its origin at the top-left of the primary screen, so the flip
/// between the two display coordinate systems is the identity here.
inline QRectF globalToScreen(const QRectF& rect) { return rect; }

/// The union of all screens' geometries; null without screens.
QRectF screensBounds();

/// The rectangles of the visible top-level windows (front-most first), moved into view coordinates
/// of `bounds`, and the index of `window` among them (-1 when not asked or not found). On X11 the
/// window manager's stacking list with frame extents, or without one the root's viewable children;
/// docks, desktops, notifications and nearly transparent windows are left out.
WindowRectList collectWindowRects(const QRectF& bounds, std::optional<quint64> window = std::nullopt);

/// The available (work-area) geometry of the screen that holds most of `viewRect`, in view
/// coordinates of `bounds`; the first screen when none meets it; (0, 0, bounds size) without screens.
QRectF visibleScreenFrame(const QRectF& viewRect, const QRectF& bounds);

/// Grabs every screen and composes them at the largest device pixel ratio; null on failure.
QImage grabScreens(const QRectF& bounds, qreal scale);

struct CaptureOptions {
    /// The main window to leave out of `altImage`; only used when it is visible and not minimised.
    /// It is left hidden: the caller shows it again beneath the overlay.
    QWidget* hostWindow = nullptr;
    /// Bounds the wait for the hidden main window's unmap.
    Scheduler* scheduler = nullptr;
};

/// Result of a capture attempt: a session, or none; `refused` when the desktop said no.
struct CaptureResult {
    std::optional<ScreenshotSession> session;
    bool refused = false;
};

/// Freezes the screens. No session without screens, with bounds under one point or when the grab
/// fails. With a host window the picture is grabbed once more after hiding it (`altImage`, kept only
/// at the same size) and `selfIndex` names its rectangle.
QCoro::Task<std::optional<ScreenshotSession>> captureSession(CaptureOptions options);

}  // namespace ostrel::host
