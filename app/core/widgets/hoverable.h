#pragma once

// Hover with a chosen cursor, and the hover lift of tiles.
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/pointer.h"

#include <QWidget>
#include <functional>

namespace ostrel {

/// A region that knows whether the pointer is over it and shows `cursor` there. Its content comes
/// from `build(hovered)`: called at once with false, then each time hovered flips (never for the
/// value it already has). A builder may return a new widget, which replaces the content, or update
/// the current one in place and return it. Clickable content takes the click cursor, content that
/// only reacts visually the arrow.
class Hoverable : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget*(Hoverable& self, bool hovered)>;
    Hoverable(Qt::CursorShape cursor, Builder build, QWidget* parent = nullptr);

    bool hovered() const;
    QWidget* content() const { return m_content; }

Q_SIGNALS:
    void hoveredChanged(bool hovered);

private:
    void rebuild(bool hovered);

    Builder m_build;
    QWidget* m_content = nullptr;
    pointer::HoverWatcher m_hover;
};

/// A tile that lifts under the pointer: the child drawn 1.06 times its size about its centre while
/// hovered (over 150 ms, linear), with the click cursor. It takes no taps; the caller wraps its own.
class TileHoverLift : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kHoverScale = 1.06;

    explicit TileHoverLift(QWidget* child, QWidget* parent = nullptr);

    bool hovered() const;
    /// For tests: the lift's animation.
    motion::Tween& lift() { return m_lift; }

private:
    motion::Tween m_lift;
    pointer::HoverWatcher m_hover;
};

}  // namespace ostrel
