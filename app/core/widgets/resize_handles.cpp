/*
 * Turns a left-button drag into deltas along one axis and paints a highlight that fades in while
 * the handle is hovered or dragged. A press only records its position; later moves decide whether
 * a drag begins, and from then on they pass their change to the callback until the release. Hover
 * and drag changes both go through syncActive, which steers the tween that the two subclasses
 * paint with.
 */
#include "app/core/widgets/resize_handles.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/kit_paint.h"
#include "app/core/widgets/theme_follow.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/pointer.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace ostrel {

namespace {

constexpr qreal kHandleBand = 4;
constexpr qreal kHandleLine = 0.5;
constexpr qreal kHandleBandOpacity = 0.18;
/// A mouse drag counts from the first pixel along the axis, as precise pointers do.
constexpr qreal kHandleDragSlop = 1;

}  // namespace

// The hover callback runs syncActive, which uses m_active, so the tween must be built before
// m_hover. The field order in the class ensures that.
ResizeHandle::ResizeHandle(Qt::Orientation dragAxis, DragCallback onDrag, std::function<void()> onDragStart,
                           QWidget* parent)
    : QWidget(parent),
      m_axis(dragAxis),
      m_onDrag(std::move(onDrag)),
      m_onDragStart(std::move(onDragStart)),
      m_active(new motion::Tween(0.0, motion::kShort, motion::easeOutCubic(), this)),
      m_hover(this, [this](bool) { syncActive(); }) {
    setCursor(dragAxis == Qt::Horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    connect(m_active, &motion::Tween::valueChanged, this, qOverload<>(&QWidget::update));
    repaintOnThemeChange(this);
}

qreal ResizeHandle::activeProgress() const { return m_active->real(); }

qreal ResizeHandle::along(const QPointF& point) const { return m_axis == Qt::Horizontal ? point.x() : point.y(); }

qreal ResizeHandle::across(const QPointF& point) const { return m_axis == Qt::Horizontal ? point.y() : point.x(); }

// Reads the combined state, so a pointer that slips off the handle mid-drag does not dim it:
// m_dragging keeps the target at 1.
void ResizeHandle::syncActive() { m_active->animateTo(isActive() ? 1.0 : 0.0); }

bool ResizeHandle::isHovered() const { return m_hover.hovered(); }

void ResizeHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    m_pressed = true;
    // Global positions, because the handle may itself move as its pane is resized and local ones
    // would shift with it.
    m_pressAt = m_lastAt = event->globalPosition();
    event->accept();
}

void ResizeHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed) return QWidget::mouseMoveEvent(event);
    const QPointF at = event->globalPosition();
    if (!m_dragging) {
        const qreal moved = std::abs(along(at - m_pressAt));
        // Measured from the press, so slow movement adds up. 1 along is not enough, 3 along with 2
        // across starts a drag, and 3 along with 5 across waits for a later move. An equal split
        // counts as along.
        if (moved <= kHandleDragSlop || moved < std::abs(across(at - m_pressAt))) return;
        m_dragging = true;
        // The travel that started the drag is dropped: deltas count from here, and onDragStart
        // runs before the first of them.
        m_lastAt = at;
        syncActive();
        if (m_onDragStart) m_onDragStart();
        return;
    }
    const qreal delta = along(at - m_lastAt);
    m_lastAt = at;
    if (delta != 0 && m_onDrag) m_onDrag(delta);
}

void ResizeHandle::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    m_pressed = false;
    m_dragging = false;
    syncActive();
}

VerticalResizeHandle::VerticalResizeHandle(DragCallback onDrag, std::function<void()> onDragStart, QWidget* parent)
    : ResizeHandle(Qt::Horizontal, std::move(onDrag), std::move(onDragStart), parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void VerticalResizeHandle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette palette = ThemeContext::instance().palette();
    // Only the band follows the tween; the hairline below is drawn the same when idle.
    painter.fillRect(QRectF(0, 0, kHandleBand, height()), withOpacity(palette.accent, kHandleBandOpacity * activeProgress()));
    painter.fillRect(QRectF(0, 0, kHandleLine, height()), palette.shadowFaint);
}

HorizontalResizeHandle::HorizontalResizeHandle(DragCallback onDrag, std::function<void()> onDragStart, QWidget* parent)
    : ResizeHandle(Qt::Vertical, std::move(onDrag), std::move(onDragStart), parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(14);
}

void HorizontalResizeHandle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette palette = ThemeContext::instance().palette();
    const qreal t = activeProgress();
    // At the fixed height of 14 the middle is 7, so the band covers 5 to 9 and the hairline 6.75
    // to 7.25. Both take t, so neither shows when idle.
    const qreal middle = height() / 2.0;
    painter.fillRect(QRectF(0, middle - kHandleBand / 2, width(), kHandleBand),
                     withOpacity(palette.accent, kHandleBandOpacity * t));
    painter.fillRect(QRectF(0, middle - kHandleLine / 2, width(), kHandleLine), withOpacity(palette.shadowFaint, t));
}

}  // namespace ostrel
