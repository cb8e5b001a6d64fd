#pragma once

// The gesture part of ink surfaces and desktop rows: tap, long press and secondary tap with the
// pressed and hovered states they draw from, keyboard activation and button semantics.
#include "app/framework/time/scheduler.h"
#include "app/framework/widgets/pointer.h"

#include <QPointF>
#include <QWidget>
#include <functional>

namespace ostrel {

/// Where a secondary (right-button) tap ended.
struct TapUpDetails {
    QPointF localPosition;
    QPointF globalPosition;
};

struct InkCallbacks {
    std::function<void()> onTap;
    std::function<void()> onLongPress;
    std::function<void(const TapUpDetails&)> onSecondaryTapUp;

    bool any() const { return onTap || onLongPress || onSecondaryTapUp; }
};

/// Holds one content widget and turns presses on it (those its children leave alone) into the
/// callbacks: a primary press released inside without moving further than the touch slop taps; held
/// for the long-press delay it long-presses instead (and the release then does not tap); a secondary
/// press released inside reports where. With a tap it takes keyboard focus by Tab, Enter and Space
/// tap, and it is announced as a button. Subclasses draw from hovered() and pressed(). A callback
/// may destroy the surface (closing the sheet or replacing the list row it stands in): it runs from
/// a copy, and the surface touches nothing of its own after it.
class InkResponse : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kLongPressDelay{500};
    static constexpr qreal kTouchSlop = 18.0;

    /// `scheduler` times the long press and must outlive the widget.
    InkResponse(Scheduler& scheduler, InkCallbacks callbacks, QWidget* content, QWidget* parent = nullptr);

    bool tappable() const { return m_callbacks.any(); }
    bool hovered() const { return m_hover.hovered(); }
    bool pressed() const { return m_pressed; }
    QWidget* content() const { return m_content; }
    /// For a surface moved without the pointer moving (a list reordering its rows).
    void recheckHover();

Q_SIGNALS:
    /// hovered() or pressed() changed.
    void inkStateChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setPressed(bool pressed);
    void cancelPress();
    /// Runs a copy of `callback`, which stays whole when the call destroys this surface.
    static void run(std::function<void()> callback);

    Scheduler& m_scheduler;
    InkCallbacks m_callbacks;
    QWidget* m_content = nullptr;
    bool m_pressed = false;
    bool m_longPressed = false;
    Qt::MouseButton m_pressButton = Qt::NoButton;
    QPointF m_pressPosition;
    ScopedTimer m_longPressTimer;
    pointer::HoverWatcher m_hover;
};

}  // namespace ostrel
