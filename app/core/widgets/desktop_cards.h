#pragma once

// The card surface of the agent pages, its header row, and the quiet text link used under cards.
#include "app/core/widgets/kit_paint.h"
#include "app/framework/widgets/pointer.h"

#include <QAbstractButton>
#include <functional>
#include <optional>

namespace ostrel {

class ElidedLabel;

namespace motion {
class OpacityMotion;
}

/// The card look of the desktop agent pages: `color` (default the surface colour), corner radius
/// 12, one hairline shadow at rest and three soft ones while hovered.
KitBoxDecoration desktopCardDecoration(std::optional<QColor> color, bool hovered);

/// An icon and a label in the tertiary colour, secondary under the pointer; a click runs `onTap`.
class QuietLink final : public QAbstractButton {
    Q_OBJECT

public:
    QuietLink(int iconCodePoint, const QString& label, std::function<void()> onTap, QWidget* parent = nullptr);

    bool isHovered() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_icon;
    pointer::HoverWatcher m_hover;
};

/// The header row of an agent card: the leading widget, 12, the name over an optional subtitle
/// (one line each, cut with an ellipsis), then the trailing widget, which fades in (150 ms,
/// linear) while the card is hovered.
class DesktopAgentCardHeader final : public QWidget {
    Q_OBJECT

public:
    DesktopAgentCardHeader(QWidget* leading, const QString& name, const QString& subtitle = {},
                           QWidget* trailing = nullptr, bool trailingVisible = false, QWidget* parent = nullptr);

    void setTrailingVisible(bool visible);
    ElidedLabel* nameLabel() const { return m_name; }
    ElidedLabel* subtitleLabel() const { return m_subtitle; }
    /// The trailing widget's fade, or null without one.
    motion::OpacityMotion* trailingFade() const { return m_fade; }

private:
    ElidedLabel* m_name;
    ElidedLabel* m_subtitle = nullptr;
    motion::OpacityMotion* m_fade = nullptr;
};

}  // namespace ostrel
