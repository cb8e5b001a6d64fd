/*
 * Zooms and scrolls one image widget by resizing it and moving hidden scroll bars. Wheel notches
 * and pinches both end in the anchored setMagnification, which clamps the factor, lays the image
 * out and then scrolls. Origins go in and out in original image pixels, while the scroll bars
 * count screen pixels, so each conversion uses the current magnification.
 */
#include "host/image_viewer/zooming_scroll_view.h"

#include "host/image_viewer/pannable_image_view.h"

#include <QNativeGestureEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace ostrel::host {

ZoomingScrollView::ZoomingScrollView(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    // Hidden bars still hold the scroll position, and they take no room, so zooming does not
    // change the viewport size that the fit is computed from.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // What the clip view's centring does: an axis on which the image is smaller stays centred.
    setAlignment(Qt::AlignCenter);
    // The scroll area must not stretch the widget, since layoutImage sets its size.
    setWidgetResizable(false);
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents, false);
}

void ZoomingScrollView::setImageView(PannableImageView* view) {
    m_view = view;
    view->scrollViewRef = this;
    setWidget(view);
    layoutImage();
}

void ZoomingScrollView::layoutImage() {
    if (!m_view) return;
    const QSize original = m_view->originalSize();
    // At least one pixel per side: a width of 5 at 0.05 would otherwise round to 0.
    const QSize shown = original.isEmpty() ? QSize(1, 1)
                                           : QSize(std::max(1, int(std::lround(original.width() * m_magnification))),
                                                   std::max(1, int(std::lround(original.height() * m_magnification))));
    m_view->resize(shown);
}

void ZoomingScrollView::setMagnification(double magnification) {
    setMagnification(magnification, QPointF(viewport()->width() / 2.0, viewport()->height() / 2.0));
}

void ZoomingScrollView::setMagnification(double magnification, QPointF anchor) {
    const double next = std::clamp(magnification, kMinMagnification, kMaxMagnification);
    // With no image to anchor, the factor is only kept; setImageView lays out with it later.
    if (!m_view) {
        m_magnification = next;
        return;
    }
    // The image point under the anchor before the change…
    const QPointF widgetPos = m_view->mapFrom(viewport(), anchor.toPoint());
    const QPointF imagePoint = widgetPos / m_magnification;
    const double before = m_magnification;
    m_magnification = next;
    layoutImage();
    // …stays under it afterwards.
    const QPointF newWidgetPos = imagePoint * m_magnification;
    // The layout has to come first, as the bars' ranges follow the widget's size and setValue
    // clamps to them. With anchor x 300 over widget x 500, going from 1.0 to 2.0 puts the point at
    // 1000 and the bar at 700.
    horizontalScrollBar()->setValue(int(std::lround(newWidgetPos.x() - anchor.x())));
    verticalScrollBar()->setValue(int(std::lround(newWidgetPos.y() - anchor.y())));
    const double fitted = fittedMagnification();
    // Fires only on an upward crossing of the fitted scale; zooming back out and in again fires it
    // again.
    if (onMagnified && before <= fitted && next > fitted) onMagnified(next);
}

double ZoomingScrollView::fittedMagnification() const {
    if (!m_view) return 1.0;
    const QSize original = m_view->originalSize();
    const QSize visible = viewport()->size();
    if (original.width() <= 0 || original.height() <= 0 || visible.width() <= 0 || visible.height() <= 0) return 1.0;
    // The tighter axis decides, and 1.0 prevents enlarging: 4000 × 1000 in a 1000 × 800 viewport
    // gives min(0.25, 0.8, 1.0) = 0.25.
    const double fit = std::min({double(visible.width()) / original.width(), double(visible.height()) / original.height(), 1.0});
    return std::clamp(fit, kMinMagnification, kMaxMagnification);
}

// Sets the factor directly, so onMagnified is not called.
void ZoomingScrollView::fitToWindow() {
    m_magnification = 1.0;
    layoutImage();
    m_magnification = fittedMagnification();
    layoutImage();
}

QPointF ZoomingScrollView::visibleOrigin() const {
    return QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value()) / m_magnification;
}

void ZoomingScrollView::scrollToOrigin(QPointF imageOrigin) {
    horizontalScrollBar()->setValue(int(std::lround(imageOrigin.x() * m_magnification)));
    verticalScrollBar()->setValue(int(std::lround(imageOrigin.y() * m_magnification)));
}

void ZoomingScrollView::wheelEvent(QWheelEvent* event) {
    if (!event->pixelDelta().isNull()) {
        QScrollArea::wheelEvent(event);
        return;
    }
    // An angle delta of 120 is one notch, so 360 zooms by 1.05³, about 1.16. A purely horizontal
    // turn gives 0 and is accepted without zooming.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches != 0.0) setMagnification(m_magnification * std::pow(1.05, notches), event->position());
    event->accept();
}

bool ZoomingScrollView::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture value is a relative step: 0.1 multiplies the current factor by 1.1.
            setMagnification(m_magnification * (1.0 + gesture->value()), viewport()->mapFromGlobal(gesture->globalPosition()));
            return true;
        }
    }
    return QScrollArea::event(event);
}

}  // namespace ostrel::host
