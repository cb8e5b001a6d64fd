#pragma once

#include "host/screenshot/screenshot_overlay_view.h"

#include <QObject>
#include <QWidget>
#include <memory>

namespace ostrel::host {

class ScreenshotOverlayView;

/// One screen's share of the overlay: a frameless window over that screen that paints its part of
/// the view and passes its events on in view coordinates.
class ScreenshotOverlayPane : public QWidget {
    Q_OBJECT
public:
    ScreenshotOverlayPane(ScreenshotOverlayView& view, const QRect& screenGeometry);

    /// Where this pane's top-left lies in view coordinates.
    QPointF offset() const { return m_offset; }
    QPointF toView(const QPointF& local) const { return local + m_offset; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    ScreenshotOverlayView& m_view;
    QPointF m_offset;
};

/// The overlay of one capture: one pane per screen, all showing the same view. The first pane holds
/// the keyboard and the mouse while the overlay is open.
class ScreenshotOverlayWindow : public QObject {
    Q_OBJECT
public:
    ScreenshotOverlayWindow(std::shared_ptr<const ScreenshotSession> session, Scheduler& scheduler, QObject* parent = nullptr);
    ~ScreenshotOverlayWindow() override;

    ScreenshotOverlayView& view() { return *m_view; }
    const QList<ScreenshotOverlayPane*>& panes() const { return m_panes; }

    /// Shows the panes, takes keyboard and mouse, and outlines what lies under the pointer.
    void present();
    /// Raises the panes above windows shown after them.
    void raise();
    /// Releases keyboard and mouse and hides the panes.
    void close();

    /// Set by the controller: the view's final action.
    std::function<void(SnapOutcome)> onAction;

private:
    void grabInput();

    std::shared_ptr<const ScreenshotSession> m_session;
    std::unique_ptr<ScreenshotOverlayView> m_view;
    QList<ScreenshotOverlayPane*> m_panes;
    bool m_open = false;
};

}  // namespace ostrel::host
