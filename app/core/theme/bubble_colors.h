#pragma once

#include "app/core/theme/app_palette.h"

#include <QColor>

namespace ostrel {

/// The colours of message bubbles and system rows: palette roles where one means the same thing,
/// and the few tones of their own.
struct BubbleColors {
    const AppPalette& palette;
    bool dark = false;

    QColor ownFill() const { return palette.bubbleOutgoing; }
    QColor peerFill() const { return palette.bubbleIncoming; }
    QColor encryptedOwnFill() const { return palette.encryptedBubble; }
    QColor encryptedPeerFill() const { return palette.bubbleIncoming; }
    QColor encryptedOwnBorder() const { return QColor::fromRgb(0x8E7BC8); }
    QColor encryptedPeerBorder() const { return palette.encryptedBorder; }
    /// The lock, links and mentions inside encrypted bubbles.
    QColor encryptedAccent() const { return palette.encryptedText; }
    QColor accent() const { return palette.accent; }
    /// The 1-wide outline over a wallpaper or a custom colour scheme.
    QColor hairline() const { return palette.hairline; }
    /// Time, check mark and spinner of the footer.
    QColor metaInk() const { return palette.bubbleMeta; }
    /// The time pill above a row and the system pills.
    QColor pillFill() const { return QColor::fromRgb(dark ? 0x2A2722 : 0xF0EDE7); }
    QColor pillText() const { return palette.textSecondary; }
    QColor secondaryText() const { return palette.textSecondary; }
    QColor tertiaryText() const { return palette.textTertiary; }
    QColor divider() const { return palette.divider; }
    /// Table rules inside an own bubble: the divider all but vanishes on the own fills (light and
    /// dark alike), so the rules take a quarter of the text colour over `fill`.
    QColor ownTableBorder(const QColor& fill) const { return lerpColor(fill, palette.textPrimary, 0.25); }
    QColor danger() const { return palette.danger; }
    /// The kind icon of a history-synced media placeholder.
    QColor placeholderKindIcon() const { return palette.iconMuted; }
    /// Behind inline code: the code-block tone at half opacity.
    QColor inlineCodeTint() const { return QColor::fromRgba(dark ? 0x80322E27 : 0x80F0F0F0); }
    QColor codeBlockFill() const { return QColor::fromRgb(dark ? 0x322E27 : 0xF0F0F0); }
    QColor quoteFill() const { return palette.surfaceMuted; }
    /// The two soft shadows under a bubble: black at these alphas.
    static QColor nearShadow() { return QColor(0, 0, 0, 15); }
    static QColor farShadow() { return QColor(0, 0, 0, 10); }
};

}  // namespace ostrel
