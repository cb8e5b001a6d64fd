#pragma once

// The round window-style buttons of desktop sheets and secondary windows: a red close dot that
// shows its cross under the pointer, and a grey back dot that darkens under it.
#include "app/framework/widgets/pointer.h"

#include <QAbstractButton>
#include <functional>

namespace ostrel {

namespace motion {
class Tween;
}

/// A 24 × 24 button whose face is a centred circle of diameter `size`, its colour animated over
/// 150 ms (ease-out-cubic) as the pointer comes and goes. Keyboard focus alone changes nothing.
class WindowDotButton : public QAbstractButton {
    Q_OBJECT

public:
    bool isHovered() const;
    qreal diameter() const { return m_size; }
    /// The hover transition (0 idle, 1 hovered), for tests to step.
    motion::Tween& hoverTween() const { return *m_hover; }
    QSize sizeHint() const override { return {24, 24}; }

protected:
    /// `tooltip` is asked again after a language change.
    WindowDotButton(std::function<void()> onPressed, qreal size, std::function<QString()> tooltip, QWidget* parent);
    QRectF circle() const;
    void changeEvent(QEvent* event) override;

    qreal hoverProgress() const;

private:
    void applyTooltip();

    std::function<QString()> m_tooltip;
    qreal m_size;
    motion::Tween* m_hover;
    pointer::HoverWatcher m_hoverWatch;
};

/// The close dot (#FF5F57); the cross shows only while the pointer is over it. Tooltip "Close".
class MacTrafficLightClose final : public WindowDotButton {
    Q_OBJECT

public:
    explicit MacTrafficLightClose(std::function<void()> onPressed, qreal size = 12, QWidget* parent = nullptr);
    /// Whether the cross is drawn now.
    bool showsGlyph() const { return isHovered(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// The back dot: the palette's dot grey, darker while hovered. Tooltip "Back".
class MacBackDot final : public WindowDotButton {
    Q_OBJECT

public:
    explicit MacBackDot(std::function<void()> onPressed, qreal size = 12, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace ostrel
