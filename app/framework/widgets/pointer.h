#pragma once

// Pointer basics of the widget kit: hover from enter and leave, the click cursor, raw pointer events
// of a whole subtree, accessible names and roles for custom widgets, and the stock widget style with
// the kit's tooltip delays.
#include <QAccessible>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <cstddef>
#include <functional>

class QStyle;

namespace ostrel::pointer {

/// How long the pointer rests before a tooltip shows, and how long after one hid another shows at
/// once while moving between controls.
inline constexpr int kTooltipWakeUpMs = 500;
inline constexpr int kTooltipFallAsleepMs = 2000;

/// The Fusion style with the kit's tooltip delays, for QApplication::setStyle.
QStyle* createAppStyle();

/// The click cursor over `widget` when `clickable`, else whatever the widget beneath shows.
void setClickCursor(QWidget* widget, bool clickable);

// How the kit's pointer helpers live. A helper that calls back into a widget (HoverWatcher,
// PointerListener) is a member of the widget class whose state its callback touches, never a child
// left to Qt: QWidget's own destructor runs after every subclass destructor and still sends the
// widget a leave when it was the last one under the mouse (a row clicked in a sheet that then
// closes, a tile clicked in a popover that fades out), and a child helper would pass it on into a
// class that is already gone. As a member the helper goes with the class it calls. The helpers
// cannot be created with `new`, so none is ever left to Qt.

/// Hover of one widget, from its enter and leave events; `onChange` runs only when the state flips.
/// The widget's children count as part of it, so moving onto a child keeps it hovered.
class HoverWatcher : public QObject {
    Q_OBJECT
public:
    HoverWatcher(QWidget* widget, std::function<void(bool hovered)> onChange);
    static void* operator new(std::size_t) = delete;
    static void* operator new[](std::size_t) = delete;
    bool hovered() const { return m_hovered; }
    /// Takes the hover from where the pointer is now. Enter and leave follow the pointer's own
    /// moves only: a widget moved under a resting pointer, or out from under it, hears nothing.
    void recheck();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void set(bool hovered);

    QPointer<QWidget> m_widget;
    std::function<void(bool)> m_onChange;
    bool m_hovered = false;
};

/// One raw pointer event seen by a PointerListener.
struct PointerEvent {
    enum class Kind { down, move, up, cancel };
    Kind kind = Kind::down;
    /// Mouse pointers and touch points have their own ids.
    int pointerId = 0;
    /// In the listener's root widget's coordinates.
    QPointF position;
    QPointF globalPosition;
    /// Buttons held after the event (a touch point counts as the primary button).
    Qt::MouseButtons buttons;
    /// The button that changed, for down and up.
    Qt::MouseButton button = Qt::NoButton;
    quint64 timestampMs = 0;
};

/// Sees every pointer event inside `root`'s subtree, whichever widget handles it, without taking it
/// from that widget: how a wrapper reacts to presses its content consumes (a hold, a forgiving tap).
class PointerListener : public QObject {
    Q_OBJECT
public:
    enum class Touch {
        /// Touch reaches the content as the mouse events Qt makes of the first finger; reported as
        /// those. The content keeps working by touch.
        asMouse,
        /// Every finger is reported as a pointer of its own and the mouse events made of them are
        /// not. The root takes the touch sequences its content leaves, so its content gets no mouse
        /// events from touch.
        points,
    };

    PointerListener(QWidget* root, std::function<void(const PointerEvent&)> onEvent, Touch touch = Touch::asMouse);
    static void* operator new(std::size_t) = delete;
    static void* operator new[](std::size_t) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QObject* object);
    /// Reports one event; true when the report ended it (its widget is gone).
    bool deliver(QObject* watched, const PointerEvent& report);
    /// An event a child ignores travels on to its parent as a copy: the same type, time and place
    /// arriving at an ancestor of the widget that saw it last are the same event.
    bool seenBefore(QObject* receiver, QEvent::Type type, quint64 timestamp, QPointF globalPosition);

    QPointer<QWidget> m_root;
    std::function<void(const PointerEvent&)> m_onEvent;
    Touch m_touch;
    QPointer<QWidget> m_lastReceiver;
    QEvent::Type m_lastType = QEvent::None;
    quint64 m_lastTimestamp = 0;
    QPointF m_lastGlobalPosition;
};

/// Announces `widget` to assistive technology with `role` and `name`; a non-empty `press` becomes
/// the accessible press action (a button's "click"). Calling it again replaces all three.
void setAccessible(QWidget* widget, QAccessible::Role role, const QString& name, std::function<void()> press = {});

}  // namespace ostrel::pointer
