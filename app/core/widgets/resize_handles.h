#pragma once

// Drag handles that report pointer movement to the pane whose size they control (the chat list's
// width, the composer's height). They keep no size: the caller clamps and stores it.
#include "app/framework/widgets/pointer.h"

#include <QWidget>
#include <functional>

namespace ostrel {

namespace motion {
class Tween;
}

/// The shared behaviour of both handles: hover and drag state, the resize cursor, and drags along
/// the handle's axis only. A drag starts once the pointer has moved past the drag threshold along
/// the axis (and more along it than across), then reports each move's delta along the axis.
class ResizeHandle : public QWidget {
    Q_OBJECT

public:
    using DragCallback = std::function<void(qreal delta)>;

    bool isHovered() const;
    bool isDragging() const { return m_dragging; }
    bool isActive() const { return isHovered() || m_dragging; }
    /// The active highlight (0 idle, 1 active), for tests to step.
    motion::Tween& activeTween() const { return *m_active; }

protected:
    ResizeHandle(Qt::Orientation dragAxis, DragCallback onDrag, std::function<void()> onDragStart, QWidget* parent);

    qreal activeProgress() const;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    qreal along(const QPointF& point) const;
    qreal across(const QPointF& point) const;
    void syncActive();

    Qt::Orientation m_axis;
    DragCallback m_onDrag;
    std::function<void()> m_onDragStart;
    bool m_pressed = false;
    bool m_dragging = false;
    QPointF m_pressAt;
    QPointF m_lastAt;
    motion::Tween* m_active;
    pointer::HoverWatcher m_hover;
};

/// The handle between two columns: it takes the width it is given and reports horizontal moves.
/// A hairline runs down its left edge; a 4-wide accent band shows there while it is active.
class VerticalResizeHandle final : public ResizeHandle {
    Q_OBJECT

public:
    VerticalResizeHandle(DragCallback onDrag, std::function<void()> onDragStart = nullptr, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {6, 0}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// The handle above the composer: full width, 14 high, reporting vertical moves. A 4-high accent
/// band and a hairline show across its middle while it is active.
class HorizontalResizeHandle final : public ResizeHandle {
    Q_OBJECT

public:
    HorizontalResizeHandle(DragCallback onDrag, std::function<void()> onDragStart = nullptr, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {0, 14}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace ostrel
