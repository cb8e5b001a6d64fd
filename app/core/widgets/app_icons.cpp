/*
 * Looks icons up by code point and draws them in one colour, either as a glyph of the icon font or
 * as a tinted SVG. The table file is expanded twice, into the entries used at run time and into a
 * plain array whose order is checked at compile time. Direct painting, QIcon engines and cached
 * pixmaps all end in paintEntry(), so they look alike. The font and the SVG renderers are loaded
 * on first use and kept from then on.
 */
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/app_icon_font.h"

#include "app/framework/logging/logger.h"

#include <QFont>
#include <QFontInfo>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QPainterPath>
#include <QRawFont>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <algorithm>
#include <iterator>
#include <memory>

namespace ostrel {

namespace {

// Filled during static initialisation, so static initialisers in other source files must not rely
// on its rows.
const QList<AppIconEntry> kAppIconEntries{
#define OSTREL_APP_ICON(constant, codePoint, name, fontCodePoint, svg) {codePoint, name, fontCodePoint, svg},
#include "app/core/widgets/app_icon_table.inc"
#undef OSTREL_APP_ICON
};

// entry() looks code points up by bisection, so the rows must stay in strictly rising order.
constexpr int kTableCodePoints[] = {
#define OSTREL_APP_ICON(constant, codePoint, name, fontCodePoint, svg) codePoint,
#include "app/core/widgets/app_icon_table.inc"
#undef OSTREL_APP_ICON
};
// Equal neighbours fail as well, so 5, 7, 7 is refused and a code point can't appear twice. Ranges
// of no or one element pass without a comparison.
constexpr bool strictlyRising(const int* first, const int* last) {
    for (const int* it = first; it + 1 < last; ++it)
        if (*it >= *(it + 1)) return false;
    return true;
}
static_assert(strictlyRising(std::begin(kTableCodePoints), std::end(kTableCodePoints)),
              "app_icon_table.inc: rows out of code point order, or a code point twice");

constexpr qreal kDisabledOpacity = 0.38;

// Both lookups compare the family they got with this name, so it must match the font's own family
// name exactly.
const QString kIconFontFamily = QStringLiteral("Material Icons");
constexpr int kIconFontPixelSize = 24;

/// Where the desktop's font package puts the uncompressed form of the font, below a data folder.
const QString kIconFontFile = QStringLiteral("fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");

}  // namespace

QRawFont iconFontFromFile() {
    const QString path = QStandardPaths::locate(QStandardPaths::GenericDataLocation, kIconFontFile);
    if (path.isEmpty()) return QRawFont();
    QRawFont font(path, kIconFontPixelSize);
    // A file at the right path may still hold something else, so the family is checked before the
    // font is accepted.
    return font.isValid() && font.familyName() == kIconFontFamily ? font : QRawFont();
}

QRawFont iconFontFromDatabase() {
    QFont wanted(kIconFontFamily);
    wanted.setPixelSize(kIconFontPixelSize);
    // Qt quietly substitutes another font for a missing family. QFontInfo reports the family
    // really used, so a mismatch means the icon font is absent and glyphs would come from the
    // wrong font.
    if (QFontInfo(wanted).family() != wanted.family()) return QRawFont();
    return QRawFont::fromFont(wanted);
}

namespace {

/// The installed Material Icons font, looked up once: its uncompressed file when there is one,
/// else whichever form the font database has. Invalid when the font is not installed, in which
/// case every font glyph counts as missing.
const QRawFont& iconFont() {
    // The initialiser runs once, so the warning is logged at most once. An invalid result is kept
    // too: a font installed while the app runs is not picked up until the next start.
    static const QRawFont font = [] {
        if (QRawFont fromFile = iconFontFromFile(); fromFile.isValid()) return fromFile;
        QRawFont fromDatabase = iconFontFromDatabase();
        if (!fromDatabase.isValid())
            Logger(QStringLiteral("icons")).w(QStringLiteral("the Material Icons font is not installed"));
        return fromDatabase;
    }();
    return font;
}

// Returns 0 for "no glyph", which callers test for; it covers a missing font, a code point of 0 or
// less and a character the font lacks. Going through fromUcs4() keeps code points above 0xFFFF
// whole, as a surrogate pair.
quint32 glyphIndexOf(int fontCodePoint) {
    const QRawFont& font = iconFont();
    if (!font.isValid() || fontCodePoint <= 0 || !font.supportsCharacter(char32_t(fontCodePoint))) return 0;
    const char32_t ucs4 = char32_t(fontCodePoint);
    const QList<quint32> glyphs = font.glyphIndexesForString(QString::fromUcs4(&ucs4, 1));
    return glyphs.isEmpty() ? 0 : glyphs.first();
}

/// SVG renderers by resource path; a resource that does not load is kept as an invalid renderer.
QSvgRenderer& svgRenderer(const QString& path) {
    // The renderers sit behind pointers, so the returned reference stays good when the hash grows.
    // The hash has no lock, so calls must stay on one thread.
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    auto& renderer = renderers[path];
    if (!renderer) renderer = std::make_shared<QSvgRenderer>(path);
    return *renderer;
}

void paintEntry(QPainter& painter, const QRectF& rect, const AppIconEntry& entry, const QColor& color, bool mirrored) {
    if (rect.isEmpty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Flips x around the middle of the rect: for one from 10 to 30 the shift is 40, so x = 10
    // lands on 30 and x = 30 on 10.
    if (mirrored) {
        painter.translate(rect.center().x() * 2, 0);
        painter.scale(-1, 1);
    }
    // A non-zero font code point settles the choice: if the font lacks that glyph nothing is
    // drawn, and the SVG is not tried.
    if (entry.fontCodePoint) {
        if (const quint32 glyph = glyphIndexOf(entry.fontCodePoint)) {
            const QRawFont& font = iconFont();
            // The font draws each glyph in a square em box standing on the baseline.
            const qreal em = font.pixelSize();
            const QPainterPath path = font.pathForGlyph(glyph);
            // Later transforms apply first to the path: it is moved down by the ascent in font
            // units, from baseline to box top, then scaled, then placed. A rect 48 wide with an em
            // of 24 scales by 2.
            painter.translate(rect.topLeft());
            painter.scale(rect.width() / em, rect.height() / em);
            painter.translate(0, font.ascent());
            painter.fillPath(path, color);
        }
    } else if (QSvgRenderer& svg = svgRenderer(QString::fromLatin1(entry.svg)); svg.isValid()) {
        // Drawn in black, then tinted: the alpha of the drawing keeps its anti-aliased edges.
        const qreal ratio = std::max<qreal>(1.0, painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
        // Sized in device pixels for a sharp result: 24 at a ratio of 1.5 gives 36. The minimum of
        // 1 by 1 avoids a null image for tiny rects.
        QImage image((rect.size() * ratio).toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        {
            // The inner block ends this painter before the image is drawn below.
            QPainter tint(&image);
            svg.render(&tint, QRectF(QPointF(0, 0), rect.size()));
            // SourceIn takes the fill's colour and multiplies its alpha by what is already there,
            // so transparent parts stay transparent.
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(QRectF(QPointF(0, 0), rect.size()), color);
        }
        painter.drawImage(rect.topLeft(), image);
    }
    painter.restore();
}

// Keeps its own copy of the entry and the colour. Only the disabled mode changes the drawing; the
// other modes and the on/off state look the same.
class GlyphIconEngine final : public QIconEngine {
public:
    GlyphIconEngine(const AppIconEntry& entry, const QColor& color) : m_entry(entry), m_color(color) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        QColor color = m_color;
        // Multiplies the colour's own alpha, so a half transparent colour goes from 0.5 to 0.19.
        if (mode == QIcon::Disabled) color.setAlphaF(color.alphaF() * kDisabledOpacity);
        const int side = std::min(rect.width(), rect.height());
        // Centres the largest square that fits: a 40 by 24 rect gives a side of 24, set in by 8
        // from the left.
        const QRectF square(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0, side, side);
        paintEntry(*painter, square, m_entry, color, false);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        QPixmap pixmap((QSizeF(size) * scale).toSize());
        pixmap.setDevicePixelRatio(scale);
        // A new pixmap has undefined contents, so it is cleared before anything is painted.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QIconEngine* clone() const override { return new GlyphIconEngine(m_entry, m_color); }
    QString key() const override { return QStringLiteral("ostrel-glyph"); }

private:
    AppIconEntry m_entry;
    QColor m_color;
};

}  // namespace

const QList<AppIconEntry>& AppIcons::entries() { return kAppIconEntries; }

// Bisects to the first row not below codePoint, then checks for equality: with rows 10, 20 and 30,
// asking for 25 stops at 30 and gives null. The pointer leads into the constant list, so callers
// never free it.
const AppIconEntry* AppIcons::entry(int codePoint) {
    const auto it = std::lower_bound(kAppIconEntries.begin(), kAppIconEntries.end(), codePoint,
                                     [](const AppIconEntry& e, int cp) { return e.codePoint < cp; });
    return it != kAppIconEntries.end() && it->codePoint == codePoint ? &*it : nullptr;
}

// Asks the same questions as paintEntry(), so true means there is a glyph or a loaded drawing to
// paint. The first call may load the font or an SVG.
bool AppIcons::has(int codePoint) {
    const AppIconEntry* found = entry(codePoint);
    if (!found) return false;
    if (found->fontCodePoint) return glyphIndexOf(found->fontCodePoint) != 0;
    return svgRenderer(QString::fromLatin1(found->svg)).isValid();
}

QIcon AppIcons::icon(int codePoint, const QColor& color) {
    const AppIconEntry* found = entry(codePoint);
    // QIcon takes ownership of the engine. An unknown code point gives a null icon.
    return found ? QIcon(new GlyphIconEngine(*found, color)) : QIcon();
}

void AppIcons::paint(QPainter& painter, const QRectF& rect, int codePoint, const QColor& color, bool mirrored) {
    if (const AppIconEntry* found = entry(codePoint)) paintEntry(painter, rect, *found, color, mirrored);
}

// The key names everything that shapes the picture: code point, size, colour with alpha, and pixel
// ratio. A new parameter that alters the drawing must join it, or callers would get each other's
// pixmaps. An unknown code point gives a transparent pixmap, which is cached as well.
QPixmap AppIcons::pixmap(int codePoint, int size, const QColor& color, qreal devicePixelRatio) {
    // Every bubble's footer asks for the same few marks: drawing a glyph or a picture each time
    // cost more than the rest of a short bubble.
    const QString key = QStringLiteral("app-icon:%1:%2:%3:%4")
                            .arg(codePoint)
                            .arg(size)
                            .arg(color.rgba(), 0, 16)
                            .arg(devicePixelRatio);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) return cached;
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(painter, QRectF(0, 0, size, size), codePoint, color);
    // Painting has to end before the pixmap is shared with the cache and returned.
    painter.end();
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

}  // namespace ostrel
