/*
 * Shows a picture behind a crop area and hands back the framed part as PNG bytes. setImage()
 * decodes on a worker thread, layoutArea() then places picture and area, and crop() cuts and
 * encodes on a worker again; results arrive through callbacks. With an aspect ratio the area
 * stands still while the picture is panned and zoomed under it; without one the picture stands
 * still and the area's corners are dragged. Both modes share m_offset, the picture's top left in
 * the view, and pixelScale(), through which areaInImage() turns the area into picture pixels.
 */
#include "app/core/widgets/image_crop_view.h"

#include "app/core/theme/kit_colors.h"
#include "app/core/theme/theme_context.h"
#include "app/core/utils/avatar_transforms.h"
#include "app/core/utils/image_encode.h"
#include "app/core/widgets/progress_indicators.h"

#include <QFutureWatcher>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <array>
#include <cmath>

namespace ostrel {

namespace {

// The smallest crop area a corner drag leaves, in view pixels.
constexpr qreal kCropMinSide = 40;
// One wheel notch (120 eighths of a degree) zooms by this factor.
constexpr qreal kCropWheelStep = 1.1;

// Runs on a worker thread, so it works on its arguments alone and touches nothing of the view. A
// rectangle wholly outside the picture gives no result.
std::optional<QByteArray> cropAndEncode(const QImage& image, const QRect& source) {
    const QRect bounded = source.intersected(image.rect());
    if (bounded.isEmpty()) return std::nullopt;
    // Lossless: the upload step decides whether the picture is re-encoded at all.
    return encodeImage(image.copy(bounded), "png");
}

// Bytes that cannot be decoded become a null image, which the view treats as no picture: only the
// backdrop is painted and crop() answers with nothing.
QImage decodeForCropping(const QByteArray& bytes) { return decodeAvatarImage(bytes).value_or(QImage()); }

}  // namespace

// A ratio of zero or less counts as none and puts the view in the free mode with draggable
// corners. This also keeps the division by the ratio in layoutArea() valid.
ImageCropView::ImageCropView(std::optional<qreal> aspectRatio, Callbacks callbacks, QWidget* parent)
    : QWidget(parent),
      m_aspectRatio(aspectRatio && *aspectRatio > 0 ? aspectRatio : std::nullopt),
      m_callbacks(std::move(callbacks)),
      m_spinner(new CircularProgressIndicator(36, 3, this)) {
    setObjectName(QStringLiteral("imageCropView"));
    setMinimumSize(120, 120);
    m_spinner->hide();
    if (m_aspectRatio) setCursor(Qt::OpenHandCursor);
    setAttribute(Qt::WA_AcceptTouchEvents);
}

ImageCropView::~ImageCropView() {
    // The workers hold copies of what they need; their results are simply dropped.
    if (m_decoding) m_decoding->disconnect(this);
    if (m_cropping) m_cropping->disconnect(this);
}

bool ImageCropView::preparing() const { return m_decoding != nullptr; }

void ImageCropView::setImage(const QByteArray& bytes) {
    if (m_decoding) {
        // Dropping the watcher does not stop the decode already running; cutting the connection is
        // what keeps its late result from replacing the newer picture.
        m_decoding->disconnect(this);
        m_decoding->deleteLater();
    }
    m_image = QImage();
    m_zoom = 1.0;
    m_spinner->setColor(ThemeContext::instance().palette().accent);
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
    m_spinner->show();
    auto* watcher = new QFutureWatcher<QImage>(this);
    m_decoding = watcher;
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher] {
        if (watcher != m_decoding) return;
        m_image = watcher->result();
        m_decoding = nullptr;
        watcher->deleteLater();
        m_spinner->hide();
        // Makes layoutArea() start afresh instead of carrying the previous picture's framing over
        // to this one.
        m_needsLayout = true;
        layoutArea();
        update();
        if (m_callbacks.onScale) m_callbacks.onScale(m_zoom);
    });
    // Started only after the connection is made, so that a quick finish cannot be missed.
    watcher->setFuture(QtConcurrent::run(&decodeForCropping, bytes));
    update();
}

void ImageCropView::crop() {
    // One crop at a time: a call made while another is running is ignored and gets no callback of
    // its own.
    if (m_cropping) return;
    if (m_image.isNull() || m_area.isEmpty()) {
        // With nothing to crop the answer comes at once, before crop() returns, not later as for a
        // real crop.
        if (m_callbacks.onCropped) m_callbacks.onCropped(std::nullopt);
        return;
    }
    // Fixed now, on the view's thread, so panning or zooming while the worker runs does not change
    // what is cut out.
    const QRect source = cropSource();
    auto* watcher = new QFutureWatcher<std::optional<QByteArray>>(this);
    connect(watcher, &QFutureWatcher<std::optional<QByteArray>>::finished, this, [this, watcher] {
        const std::optional<QByteArray> result = watcher->result();
        watcher->deleteLater();
        // Cleared before the callback so that the callback may itself start another crop.
        m_cropping = nullptr;
        if (m_callbacks.onCropped) m_callbacks.onCropped(result);
    });
    m_cropping = watcher;
    // The worker gets its own QImage value, so a setImage() in the meantime does not disturb it.
    watcher->setFuture(QtConcurrent::run(&cropAndEncode, m_image, source));
}

// View pixels per picture pixel. Zoom counts only with an aspect ratio: a base of 0.5 at zoom 3
// gives 1.5.
qreal ImageCropView::pixelScale() const { return m_aspectRatio ? m_baseScale * m_zoom : m_baseScale; }

QRectF ImageCropView::imageRect() const {
    if (m_image.isNull()) return {};
    return QRectF(m_offset, QSizeF(m_image.size()) * pixelScale());
}

QRectF ImageCropView::areaInImage() const {
    if (m_image.isNull()) return {};
    const qreal scale = pixelScale();
    // The inverse of imageRect(): take off the picture's offset, then divide by the scale. The
    // result is not rounded; cropSource() does that.
    return QRectF((m_area.topLeft() - m_offset) / scale, m_area.size() / scale);
}

QRect ImageCropView::cropSource() const {
    if (m_image.isNull()) return {};
    const QRectF area = areaInImage();
    QRect source(qRound(area.x()), qRound(area.y()), std::clamp(qRound(area.width()), 1, m_image.width()),
                 std::clamp(qRound(area.height()), 1, m_image.height()));
    // Rounding may push an edge a pixel past the picture: shift back rather than lose the shape.
    if (source.right() >= m_image.width()) source.moveRight(m_image.width() - 1);
    if (source.bottom() >= m_image.height()) source.moveBottom(m_image.height() - 1);
    if (source.left() < 0) source.moveLeft(0);
    if (source.top() < 0) source.moveTop(0);
    return source;
}

void ImageCropView::layoutArea() {
    // Leaving early keeps m_needsLayout set, so a fresh picture gets its first layout from a later
    // resize that leaves room for it.
    if (m_image.isNull() || width() <= 0 || height() <= 0) return;
    const QRectF bounds = QRectF(rect()).adjusted(kAreaMargin, kAreaMargin, -kAreaMargin, -kAreaMargin);
    if (bounds.width() <= 0 || bounds.height() <= 0) return;
    const QSizeF picture(m_image.size());
    if (m_aspectRatio) {
        // The largest area of the ratio inside the margins; the picture just covers it.
        QSizeF areaSize(bounds.width(), bounds.width() / *m_aspectRatio);
        // In bounds of 400 by 300 a ratio of 1 first gives 400 by 400, too high, and so becomes
        // 300 by 300.
        if (areaSize.height() > bounds.height()) areaSize = QSizeF(bounds.height() * *m_aspectRatio, bounds.height());
        m_area = QRectF(bounds.center() - QPointF(areaSize.width() / 2, areaSize.height() / 2), areaSize);
        // The larger factor makes both sides cover the area: for a 1200 by 600 picture and a 300
        // by 300 area it is 0.5 rather than 0.25, and the picture is shown 600 by 300.
        m_baseScale = std::max(areaSize.width() / picture.width(), areaSize.height() / picture.height());
        if (m_needsLayout) {
            m_zoom = 1.0;
            m_offset = m_area.center() - QPointF(picture.width(), picture.height()) * m_baseScale / 2;
        }
        clampOffset();
    } else {
        // The whole picture fitted; the area starts as all of it.
        const QRectF before = m_needsLayout ? QRectF() : areaInImage();
        // Changed only after the old area was read back in picture pixels, which needs the old
        // scale. The smaller factor shows the whole picture: 1200 by 600 in 400 by 300 is scaled
        // by a third to 400 by 200.
        m_baseScale = std::min(bounds.width() / picture.width(), bounds.height() / picture.height());
        const QSizeF shown = picture * m_baseScale;
        m_offset = bounds.center() - QPointF(shown.width() / 2, shown.height() / 2);
        m_area = before.isEmpty() ? imageRect()
                                  : QRectF(m_offset + before.topLeft() * m_baseScale, before.size() * m_baseScale);
    }
    m_needsLayout = false;
    reportArea();
}

void ImageCropView::clampOffset() {
    const QSizeF shown = QSizeF(m_image.size()) * pixelScale();
    // Keeps the picture's edges from coming inside the area. With the area from 100 to 300 and the
    // picture shown 500 wide, x stays between -200 and 100. std::clamp needs the lower bound not
    // to exceed the upper, so the shown picture must be no smaller than the area; the covering
    // base scale and the lowest zoom of 1 serve that.
    m_offset.setX(std::clamp(m_offset.x(), m_area.right() - shown.width(), m_area.left()));
    m_offset.setY(std::clamp(m_offset.y(), m_area.bottom() - shown.height(), m_area.top()));
}

void ImageCropView::zoomBy(qreal factor, QPointF anchor) {
    if (!m_aspectRatio || m_image.isNull() || factor <= 0) return;
    const qreal next = std::clamp(m_zoom * factor, 1.0, kMaxZoom);
    // At either end of the zoom range nothing changes, so there is no repaint and no callback.
    if (qFuzzyCompare(next, m_zoom)) return;
    // The picture point under the anchor stays under it.
    const QPointF pictureAt = (anchor - m_offset) / pixelScale();
    // Set between the two uses of pixelScale(): the point is taken at the old scale, the offset at
    // the new one. With the anchor at 100, the offset at 20 and the scale going from 0.5 to 1, the
    // point is 160 and the new offset -60.
    m_zoom = next;
    m_offset = anchor - pictureAt * pixelScale();
    // Near an edge this may move the anchored point after all, since covering the area comes
    // first.
    clampOffset();
    update();
    reportArea();
    if (m_callbacks.onScale) m_callbacks.onScale(m_zoom);
}

void ImageCropView::panBy(QPointF delta) {
    if (!m_aspectRatio || m_image.isNull()) return;
    m_offset += delta;
    clampOffset();
    update();
    reportArea();
}

void ImageCropView::reportArea() {
    // Reports in picture pixels, not view pixels, so the numbers do not depend on the widget's
    // size.
    if (m_callbacks.onCropArea && !m_image.isNull()) m_callbacks.onCropArea(areaInImage());
}

std::optional<ImageCropView::Corner> ImageCropView::cornerAt(QPointF point) const {
    const std::array<std::pair<Corner, QPointF>, 4> corners{{{Corner::topLeft, m_area.topLeft()},
                                                             {Corner::topRight, m_area.topRight()},
                                                             {Corner::bottomLeft, m_area.bottomLeft()},
                                                             {Corner::bottomRight, m_area.bottomRight()}}};
    for (const auto& [corner, at] : corners) {
        // The reach is kCornerDotSize to every side of the corner, wider than the dot painted
        // there. Where two corners are both in reach, the first in the list wins.
        if (std::abs(point.x() - at.x()) <= kCornerDotSize && std::abs(point.y() - at.y()) <= kCornerDotSize)
            return corner;
    }
    return std::nullopt;
}

void ImageCropView::dragCorner(Corner corner, QPointF point) {
    const QRectF limits = imageRect();
    QRectF next = m_area;
    const qreal x = std::clamp(point.x(), limits.left(), limits.right());
    const qreal y = std::clamp(point.y(), limits.top(), limits.bottom());
    switch (corner) {
    case Corner::topLeft:
        // Each case stops the dragged corner kCropMinSide short of the opposite one, so the area
        // cannot turn inside out.
        next.setTopLeft({std::min(x, next.right() - kCropMinSide), std::min(y, next.bottom() - kCropMinSide)});
        break;
    case Corner::topRight:
        next.setTopRight({std::max(x, next.left() + kCropMinSide), std::min(y, next.bottom() - kCropMinSide)});
        break;
    case Corner::bottomLeft:
        next.setBottomLeft({std::min(x, next.right() - kCropMinSide), std::max(y, next.top() + kCropMinSide)});
        break;
    case Corner::bottomRight:
        next.setBottomRight({std::max(x, next.left() + kCropMinSide), std::max(y, next.top() + kCropMinSide)});
        break;
    }
    // Where the picture is shown smaller than the minimum side, the corner was pushed past its
    // edge; this trims the area back to the picture, which may leave it below the minimum.
    m_area = next.intersected(limits);
    update();
    reportArea();
}

void ImageCropView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_image.isNull()) return QWidget::mousePressEvent(event);
    if (m_aspectRatio) {
        m_dragFrom = event->position();
        setCursor(Qt::ClosedHandCursor);
    } else {
        m_dragCorner = cornerAt(event->position());
        // A press away from the corners leaves m_dragFrom empty, so the moves that follow drag
        // nothing.
        if (m_dragCorner) m_dragFrom = event->position();
    }
    event->accept();
}

void ImageCropView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragFrom) {
        if (!m_aspectRatio) setCursor(cornerAt(event->position()) ? Qt::SizeAllCursor : Qt::ArrowCursor);
        return QWidget::mouseMoveEvent(event);
    }
    if (m_dragCorner) {
        dragCorner(*m_dragCorner, event->position());
    } else {
        panBy(event->position() - *m_dragFrom);
    }
    // panBy() takes the step since the previous event, so the start moves along. A pull beyond the
    // picture's edge is not saved up: moving back pans at once.
    m_dragFrom = event->position();
    event->accept();
}

void ImageCropView::mouseReleaseEvent(QMouseEvent* event) {
    m_dragFrom.reset();
    m_dragCorner.reset();
    if (m_aspectRatio) setCursor(Qt::OpenHandCursor);
    QWidget::mouseReleaseEvent(event);
}

void ImageCropView::wheelEvent(QWheelEvent* event) {
    const int eighths = event->angleDelta().y();
    if (eighths == 0 || !m_aspectRatio) return QWidget::wheelEvent(event);
    // One notch forward multiplies the zoom by 1.1, two in one event by 1.21, and one notch back
    // divides it by 1.1. Finer wheel steps give matching fractions.
    zoomBy(std::pow(kCropWheelStep, eighths / 120.0), event->position());
    event->accept();
}

bool ImageCropView::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture's value is the change since the last event, so 0.05 means a factor of
            // 1.05. A value of -1 or less is turned away by zoomBy().
            zoomBy(1.0 + gesture->value(), gesture->position());
            return true;
        }
    }
    return QWidget::event(event);
}

void ImageCropView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
    if (!m_image.isNull()) {
        // A new size keeps the zoom and the middle of what was framed.
        const QRectF framed = areaInImage();
        // The framed part was read first because this changes both scale and area. Without a ratio
        // it carries the area over itself; with one, the middle is put back below.
        layoutArea();
        if (m_aspectRatio && !framed.isEmpty()) {
            m_offset = m_area.center() - framed.center() * pixelScale();
            clampOffset();
        }
    }
}

void ImageCropView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), KitColors::cropperBackdrop());
    if (m_image.isNull() || m_area.isEmpty()) return;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(imageRect(), m_image);

    QPainterPath shade;
    // The crop area lies inside both shapes, so the odd-even rule leaves it clear and shades only
    // what is around it.
    shade.setFillRule(Qt::OddEvenFill);
    shade.addRect(rect());
    shade.addRoundedRect(m_area, kAreaRadius, kAreaRadius);
    painter.fillPath(shade, KitColors::cropperShade());

    QColor outline = KitColors::cropperInk();
    outline.setAlphaF(0.8);
    painter.setPen(QPen(outline, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(m_area, kAreaRadius, kAreaRadius);
    if (!m_aspectRatio) {
        for (Corner corner : {Corner::topLeft, Corner::topRight, Corner::bottomLeft, Corner::bottomRight})
            paintCornerDot(painter, corner);
    }
}

void ImageCropView::paintCornerDot(QPainter& painter, Corner corner) const {
    // A square centred on the corner; its dot sits in the quarter that lies inside the area.
    const qreal half = kCornerDotSize / 2.0;
    const qreal dot = kCornerDotSize / 2.0;
    QPointF at;
    switch (corner) {
    case Corner::topLeft: at = m_area.topLeft() + QPointF(half - dot, half - dot); break;
    case Corner::topRight: at = m_area.topRight() + QPointF(-half, half - dot); break;
    case Corner::bottomLeft: at = m_area.bottomLeft() + QPointF(half - dot, -half); break;
    case Corner::bottomRight: at = m_area.bottomRight() + QPointF(-half, -half); break;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(KitColors::cropperInk());
    painter.drawEllipse(QRectF(at, QSizeF(dot, dot)));
}

}  // namespace ostrel
