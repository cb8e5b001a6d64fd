#pragma once

#include <QColor>

namespace ostrel {

/// The warm tones of attachment sets, the staging tray and the send confirmation, which sit
/// between the bubble colours and belong to no palette role.
struct AttachmentColors {
    bool dark = false;

    QColor ownFill() const { return QColor::fromRgb(dark ? 0x3D342A : 0xF4ECE2); }
    QColor ownBorder() const { return QColor::fromRgb(dark ? 0x4A3F32 : 0xE2D8CA); }
    QColor peerFill() const { return QColor::fromRgb(dark ? 0x28251F : 0xFFFFFF); }
    QColor peerBorder() const { return QColor::fromRgb(dark ? 0x3A3630 : 0xE8E6E0); }
    /// Between file rows, and the outline of tray tiles and their remove button.
    QColor rule() const { return QColor::fromRgb(dark ? 0x3A3630 : 0xE8E6E0); }
    /// The confirmation dialog's page and its file cards.
    QColor dialogBackground() const { return QColor::fromRgb(dark ? 0x1F1D1A : 0xFAFAF8); }
    QColor cardFill() const { return QColor::fromRgb(dark ? 0x28251F : 0xFFFFFF); }
    QColor cardShadow() const { return QColor(0, 0, 0, 20); }
    QColor closeIcon(bool hovered) const {
        if (hovered) return QColor::fromRgb(dark ? 0xF4EFE7 : 0x1A1A18);
        return QColor::fromRgb(dark ? 0xB3ADA2 : 0x5A5A55);
    }

    /// An own caption's fill taken from the chat's wallpaper palette (0xAARRGGBB).
    static QColor wallpaperFill(quint32 argb) { return QColor::fromRgba(argb); }

    static QColor progressScrim() { return QColor(0, 0, 0, 0x40); }
    static QColor failureScrim() { return QColor(0, 0, 0, 0x66); }
    static QColor onScrim() { return QColor::fromRgb(0xFFFFFF); }
};

}  // namespace ostrel
