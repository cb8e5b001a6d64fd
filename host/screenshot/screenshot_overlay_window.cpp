/*
 * Spreads one capture's view over a frameless widget per screen and carries traffic both ways.
 * Input reaches a pane in local coordinates, gains the pane's offset and goes to the shared view;
 * repaint areas and cursor shapes come back as signals and are passed on to the panes. present()
 * sets the open flag that grabInput() depends on, and close() clears it before giving the grabs
 * back.
 */
#include "host/screenshot/screenshot_overlay_window.h"

#include "host/screenshot/global_hot_key.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPaintEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>

namespace ostrel::host {

// The offset is the screen's corner minus the corner of the session's bounds: with bounds starting
// at (-1920, 0), a screen at (0, 0) gets (1920, 0). The view is kept by reference and must outlive
// the pane.
ScreenshotOverlayPane::ScreenshotOverlayPane(ScreenshotOverlayView& view, const QRect& screenGeometry)
    : QWidget(nullptr), m_view(view), m_offset(QPointF(screenGeometry.topLeft()) - view.session().bounds.topLeft()) {
    Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint;
    // On X11 the overlay stays above everything by leaving the window manager out; a Wayland
    // compositor offers no such thing, so there the pane goes full screen.
    if (!waylandSession()) flags |= Qt::X11BypassWindowManagerHint;
    setWindowFlags(flags);
    // With this and the next attribute Qt clears nothing before a paint, so the view has to cover
    // the whole clip it is given.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Without tracking, Qt reports moves only while a button is held, and hovering needs them
    // before any press.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(screenGeometry);
    setCursor(Qt::CrossCursor);
}

void ScreenshotOverlayPane::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // The painter moves by minus the offset and the clip by plus the offset, so both end up in
    // view coordinates.
    painter.translate(-m_offset);
    m_view.paint(painter, QRectF(event->rect()).translated(m_offset));
}

void ScreenshotOverlayPane::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) m_view.rightMousePress();
    else if (event->button() == Qt::LeftButton) m_view.mousePress(toView(event->position()), 1);
}

// Qt delivers the second press of a double click here instead of to mousePressEvent, so the view
// gets count 1 first and then count 2.
void ScreenshotOverlayPane::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) m_view.rightMousePress();
    else if (event->button() == Qt::LeftButton) m_view.mousePress(toView(event->position()), 2);
}

void ScreenshotOverlayPane::mouseMoveEvent(QMouseEvent* event) { m_view.pointerMoved(toView(event->position())); }

void ScreenshotOverlayPane::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) m_view.mouseRelease(toView(event->position()));
}

void ScreenshotOverlayPane::keyPressEvent(QKeyEvent* event) { m_view.keyPress(event->key(), event->modifiers()); }

ScreenshotOverlayWindow::ScreenshotOverlayWindow(std::shared_ptr<const ScreenshotSession> session, Scheduler& scheduler, QObject* parent)
    : QObject(parent), m_session(session), m_view(std::make_unique<ScreenshotOverlayView>(session, scheduler)) {
    for (QScreen* screen : QGuiApplication::screens()) {
        auto* pane = new ScreenshotOverlayPane(*m_view, screen->geometry());
        m_panes.append(pane);
    }
    // At least one pane must exist, since the popup handler takes the first without checking.
    if (m_panes.isEmpty()) m_panes.append(new ScreenshotOverlayPane(*m_view, m_session->bounds.toAlignedRect()));
    connect(m_view.get(), &ScreenshotOverlayView::dirty, this, [this](const QRectF& area) {
        for (ScreenshotOverlayPane* pane : std::as_const(m_panes)) {
            const QRectF local = area.translated(-pane->offset()).intersected(QRectF(pane->rect()));
            // An area across two screens updates both panes; rounding outward keeps fractional
            // edges from being left stale.
            if (!local.isEmpty()) pane->update(local.toAlignedRect());
        }
    });
    connect(m_view.get(), &ScreenshotOverlayView::cursorChanged, this, [this](Qt::CursorShape shape) {
        for (ScreenshotOverlayPane* pane : std::as_const(m_panes)) pane->setCursor(shape);
    });
    m_view->onAction = [this](SnapOutcome outcome) {
        if (onAction) onAction(std::move(outcome));
    };
    m_view->popupMenu = [this](QMenu& menu, QPointF at) {
        ScreenshotOverlayPane* pane = m_panes.first();
        // The menu takes the pointer while it is open; the overlay takes it back afterwards.
        connect(&menu, &QMenu::aboutToHide, this, [this] { QTimer::singleShot(0, this, [this] { grabInput(); }); },
                Qt::UniqueConnection);
        menu.popup(pane->mapToGlobal((at - pane->offset())).toPoint());
    };
}

ScreenshotOverlayWindow::~ScreenshotOverlayWindow() {
    close();
    // The panes have no parent, so they are deleted here, while the view they refer to still
    // exists.
    qDeleteAll(m_panes);
}

void ScreenshotOverlayWindow::grabInput() {
    // The deferred call after a menu closes can arrive when the overlay is already closed; it must
    // not grab then.
    if (!m_open || m_panes.isEmpty()) return;
    ScreenshotOverlayPane* first = m_panes.first();
    first->activateWindow();
    first->setFocus();
    first->grabKeyboard();
    first->grabMouse();
}

void ScreenshotOverlayWindow::present() {
    m_open = true;
    for (ScreenshotOverlayPane* pane : std::as_const(m_panes)) {
        if (waylandSession()) pane->showFullScreen();
        else pane->show();
    }
    raise();
    grabInput();
    // Feeds the current position in once, so the outline does not wait for the first real mouse
    // move.
    m_view->pointerMoved(m_view->pointerLocation());
}

void ScreenshotOverlayWindow::raise() {
    for (ScreenshotOverlayPane* pane : std::as_const(m_panes)) pane->raise();
}

void ScreenshotOverlayWindow::close() {
    if (!m_open) return;
    m_open = false;
    for (ScreenshotOverlayPane* pane : std::as_const(m_panes)) {
        pane->releaseKeyboard();
        pane->releaseMouse();
        pane->hide();
    }
}

}  // namespace ostrel::host
