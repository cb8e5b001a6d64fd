/*
 * Paints the stored image stretched over the whole widget and turns keys and left-button drags
 * into paging, closing and panning. The widget does not set its own size or position here: the
 * scroll view resizes it to match the magnification, and a drag moves it by handing that view a
 * new origin.
 */
#include "host/image_viewer/pannable_image_view.h"

#include "host/image_viewer/zooming_scroll_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace ostrel::host {

PannableImageView::PannableImageView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::OpenHandCursor);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void PannableImageView::setImage(const QImage& image, QSize original) {
    m_image = image;
    // An empty original size falls back to the decoded one, so the layout has pixels to count.
    m_original = original.isEmpty() ? image.size() : original;
    update();
}

void PannableImageView::clear() {
    m_image = QImage();
    m_original = QSize();
    update();
}

void PannableImageView::paintEvent(QPaintEvent*) {
    if (m_image.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(rect()), m_image);
}

void PannableImageView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Right:
        // Returning without the base call keeps the arrows from the scroll area, which would
        // scroll on them, even when no handler is set.
        if (onNavigate) onNavigate(1);
        return;
    case Qt::Key_Left:
        if (onNavigate) onNavigate(-1);
        return;
    case Qt::Key_Escape:
        if (window()) window()->close();
        return;
    default: QWidget::keyPressEvent(event);
    }
}

void PannableImageView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_dragging = true;
    // Global coordinates, because the widget itself moves while it scrolls and local ones would
    // shift with it.
    m_dragStartLocation = event->globalPosition();
    m_dragStartScrollOrigin = scrollViewRef ? scrollViewRef->visibleOrigin() : QPointF();
    setCursor(Qt::ClosedHandCursor);
}

void PannableImageView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging || !scrollViewRef) return;
    // Dividing by the magnification keeps the image under the pointer at every zoom.
    const QPointF moved = (event->globalPosition() - m_dragStartLocation) / scrollViewRef->magnification();
    // Measured from the drag's start, so rounding does not add up over many moves. At
    // magnification 2, dragging 40 pixels right from origin 150 gives 150 - 20 = 130.
    scrollViewRef->scrollToOrigin(m_dragStartScrollOrigin - moved);
}

void PannableImageView::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    m_dragging = false;
    setCursor(Qt::OpenHandCursor);
}

}  // namespace ostrel::host
