#pragma once

#include "app/core/theme/app_palette.h"

#include <QColor>
#include <QPointF>

namespace ostrel {

struct BoxShadow {
    QColor color;
    QPointF offset;
    qreal blurRadius = 0.0;

    bool operator==(const BoxShadow&) const = default;
};

/// A filled circle with a border and one shadow.
struct CircleDecoration {
    QColor fill;
    QColor borderColor;
    qreal borderWidth = 0.0;
    BoxShadow shadow;

    bool operator==(const CircleDecoration&) const = default;
};

struct AppDecorations {
    /// Avatar circles: `avatarFill` with a 1-pixel `avatarRing` border and one soft shadow.
    static CircleDecoration avatarCircle(const AppPalette& palette);
};

}  // namespace ostrel
