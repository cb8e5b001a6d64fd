/*
 * Tracks one press at a time: a press records its button and position, and a move beyond the slop
 * or the release ends it through cancelPress(). In between, the long-press timer may fire and mark
 * the press as used up. Presses without a matching callback go on to QWidget. Changes of the
 * pressed or hovered state are announced through inkStateChanged(), and callbacks come last in
 * each path.
 */
#include "app/core/widgets/ink_response.h"

#include <QKeyEvent>
#include <QLineF>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace ostrel {

InkResponse::InkResponse(Scheduler& scheduler, InkCallbacks callbacks, QWidget* content, QWidget* parent)
    : QWidget(parent),
      m_scheduler(scheduler),
      m_callbacks(std::move(callbacks)),
      m_content(content),
      m_hover(this, [this](bool) { Q_EMIT inkStateChanged(); }) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (m_content) layout->addWidget(m_content);
    if (m_callbacks.onTap) {
        setFocusPolicy(Qt::TabFocus);
        pointer::setAccessible(this, QAccessible::Button, accessibleName(), [this] { run(m_callbacks.onTap); });
    }
}

void InkResponse::recheckHover() { m_hover.recheck(); }

void InkResponse::run(std::function<void()> callback) {
    if (callback) callback();
}

void InkResponse::setPressed(bool pressed) {
    if (pressed == m_pressed) return;
    m_pressed = pressed;
    Q_EMIT inkStateChanged();
}

void InkResponse::cancelPress() {
    m_longPressTimer.cancel();
    m_pressButton = Qt::NoButton;
    setPressed(false);
}

void InkResponse::mousePressEvent(QMouseEvent* event) {
    const bool primary = event->button() == Qt::LeftButton && (m_callbacks.onTap || m_callbacks.onLongPress);
    const bool secondary = event->button() == Qt::RightButton && m_callbacks.onSecondaryTapUp;
    if (!primary && !secondary) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    m_pressButton = event->button();
    m_pressPosition = event->position();
    m_longPressed = false;
    setPressed(true);
    if (primary && m_callbacks.onLongPress) {
        // m_pressButton stays set after the timer fires, so the release is still claimed here and
        // m_longPressed stops it from tapping. The pressed state is cleared first because nothing
        // may be touched after the callback.
        m_longPressTimer = m_scheduler.singleShot(kLongPressDelay, this, [this] {
            m_longPressed = true;
            setPressed(false);
            run(m_callbacks.onLongPress);
        });
    }
}

void InkResponse::mouseMoveEvent(QMouseEvent* event) {
    // The straight distance counts: 12 across and 12 down is about 17 and keeps the press, 12 and
    // 16 is 20 and ends it.
    if (m_pressButton != Qt::NoButton && QLineF(m_pressPosition, event->position()).length() > kTouchSlop) cancelPress();
    QWidget::mouseMoveEvent(event);
}

void InkResponse::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != m_pressButton || m_pressButton == Qt::NoButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    // Copied because cancelPress() clears the button, and it has to run before a callback that may
    // destroy the surface.
    const Qt::MouseButton button = m_pressButton;
    const bool longPressed = m_longPressed;
    cancelPress();
    if (!rect().contains(event->position().toPoint())) return;
    if (button == Qt::LeftButton && !longPressed) {
        run(m_callbacks.onTap);
    } else if (button == Qt::RightButton && m_callbacks.onSecondaryTapUp) {
        const auto onSecondaryTapUp = m_callbacks.onSecondaryTapUp;
        onSecondaryTapUp(TapUpDetails{event->position(), event->globalPosition()});
    }
}

void InkResponse::keyPressEvent(QKeyEvent* event) {
    const bool activation = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
    // Keypad Enter carries KeypadModifier, so that one is ignored; Ctrl+Enter and the like pass
    // on.
    if (activation && m_callbacks.onTap && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        run(m_callbacks.onTap);
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace ostrel
