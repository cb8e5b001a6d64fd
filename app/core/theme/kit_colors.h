#pragma once

#include <QColor>

namespace ostrel {

/// Fixed colours of the widget kit that look the same in both brightnesses and belong to no
/// palette role.
struct KitColors {
    /// The window close dot and the cross drawn on it under the pointer.
    static QColor windowCloseDot() { return QColor::fromRgb(0xFF5F57); }
    static QColor windowCloseGlyph() { return QColor::fromRgb(0x6E0700); }
    /// The soft shadows under the product icon: black at `alpha` of 255.
    static QColor brandShadow(int alpha) { return QColor(0, 0, 0, alpha); }
    /// The hairline of shade under a raised app tile.
    static QColor tileShadow() { return QColor(0, 0, 0, 20); }
    /// The neutral illustrations are drawn with; the palette's `borderStrong` replaces it.
    static QColor illustrationNeutral() { return QColor::fromRgb(0xD6D2CC); }
    /// The floating copy check next to an anchor.
    static QColor ackCheckFill() { return QColor::fromRgb(0x6B8E5A); }
    /// QR codes stay dark on white in the dark theme too, so every camera reads them.
    static QColor qrModule() { return QColor::fromRgb(0x1A1A18); }
    static QColor qrBackground() { return QColor::fromRgb(0xFFFFFF); }
    /// The spinner over an avatar whose picture uploads, on the dark veil in both themes.
    static QColor uploadSpinner() { return QColor::fromRgb(0xFFFFFF); }
    /// Glyphs and text on the scrims over pictures (upload progress, send failure), in both themes.
    static QColor onImageScrim() { return QColor::fromRgb(0xFFFFFF); }
    /// The check glyph on the floating copy check.
    static QColor ackCheckGlyph() { return QColor::fromRgb(0xFFFFFF); }
    /// Behind inline code in the Markdown editor: a translucent light grey.
    /// Code drawn with a highlight theme that names no root colours.
    static QColor codeFallbackBackground() { return QColor::fromRgb(0xFFFFFF); }
    static QColor codeFallbackText() { return QColor::fromRgb(0x000000); }
    static QColor markdownEditorCodeFill() { return QColor::fromRgba(0x80F0F0F0); }
    /// The image cropper is a dark room in both themes: a black backdrop, white controls, the
    /// picture outside the crop area shaded, the zoom chip a faint white pill.
    static QColor cropperBackdrop() { return QColor(0, 0, 0); }
    static QColor cropperInk() { return QColor(255, 255, 255); }
    static QColor cropperShade() { return QColor(0, 0, 0, 140); }
    static QColor cropperChip() { return QColor(255, 255, 255, 31); }
    static QColor cropperSpinner() { return QColor(255, 255, 255, 179); }
};

}  // namespace ostrel
