#pragma once

// A surface that responds to pointer and keyboard: material ink, or a flat desktop row highlight.
#include "app/core/widgets/ink_response.h"

#include <QMargins>
#include <QWidget>
#include <optional>

namespace ostrel {

/// The hover colour of a material ink surface.
enum class InkHover {
    /// The toolkit's usual faint overlay.
    material,
    /// A 6 % overlay of the text colour.
    ink,
    /// The flat fill desktop rows hover with.
    neutral,
};

struct InkSurfaceOptions {
    std::optional<qreal> borderRadius;
    std::optional<QMargins> padding;
    /// A desktop list row (DesktopRowInk) in place of material ink.
    bool desktopRow = false;
    InkHover hover = InkHover::material;
};

/// The child (in `padding` when given) made responsive: without any callback it is the content
/// alone, with no ink and no cursor of its own; with `desktopRow` a DesktopRowInk, neither selected
/// nor focused; otherwise material ink whose hover colour `hover` picks, clipped to `borderRadius`.
class InkSurface : public QWidget {
    Q_OBJECT
public:
    InkSurface(Scheduler& scheduler, QWidget* child, InkCallbacks callbacks, InkSurfaceOptions options = {},
               QWidget* parent = nullptr);

    /// The responding part, or null when the surface takes no input.
    InkResponse* response() const { return m_response; }

    /// The hover colour `hover` stands for in the current theme.
    static QColor hoverColor(InkHover hover);

private:
    InkResponse* m_response = nullptr;
};

}  // namespace ostrel
