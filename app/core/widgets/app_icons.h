#pragma once

// The app's icons, addressed by the code points the pages use for them. The Material Icons font
// installed on the desktop numbers its glyphs otherwise, so each entry names the glyph it means and
// gives that glyph's code point in the font, or an SVG of ours where the font has no such glyph.
#include <QColor>
#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

namespace ostrel {

struct AppIconEntry {
    /// The code point pages use.
    int codePoint = 0;
    /// What the glyph shows, in the icon set's own naming ("content_copy").
    const char* name = "";
    /// Its code point in the installed Material Icons font; 0 when it comes from an SVG.
    int fontCodePoint = 0;
    /// The SVG resource drawing it; empty when it comes from the font.
    const char* svg = "";
};

class AppIcons {
public:
    /// Every entry, in code point order.
    static const QList<AppIconEntry>& entries();
    /// The entry of `codePoint`, or null.
    static const AppIconEntry* entry(int codePoint);

    /// Whether `codePoint` can be drawn: its entry exists and its font glyph or SVG is there.
    static bool has(int codePoint);

    /// The icon of `codePoint` drawn in `color` at any size (disabled: at 38 % opacity); a null
    /// icon for an unknown code point. Icons are recoloured, never cached per theme: callers pass
    /// the role colour of the moment and ask again when the theme changes.
    static QIcon icon(int codePoint, const QColor& color);
    /// The glyph filling `rect` (a square is best), mirrored when `mirrored`.
    static void paint(QPainter& painter, const QRectF& rect, int codePoint, const QColor& color, bool mirrored = false);
    static QPixmap pixmap(int codePoint, int size, const QColor& color, qreal devicePixelRatio = 1.0);
};

}  // namespace ostrel
