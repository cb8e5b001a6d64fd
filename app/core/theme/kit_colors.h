#pragma once

#include <QColor>

namespace ostrel {

/// Fixed colours of the widget kit that look the same in both brightnesses and belong to no
/// palette role.
struct KitColors {
    /// The window close dot and the cross drawn on it under the pointer.
    static QColor windowCloseDot() { return QColor::fromRgb(0xFF5F57); }
    static QColor windowCloseGlyph() { return QColor::fromRgb(0x6E0700); }
    /// QR codes stay dark on white in the dark theme too, so every camera reads them.
    static QColor qrModule() { return QColor::fromRgb(0x1A1A18); }
    static QColor qrBackground() { return QColor::fromRgb(0xFFFFFF); }
};

}  // namespace ostrel
