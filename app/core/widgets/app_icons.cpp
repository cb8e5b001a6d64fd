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
#include <memory>

namespace ostrel {

namespace {

// Glyphs by meaning: where the font has an outlined and a filled form, the entry takes the one the
// page means (a selected tab is filled, an idle one outlined); the few forms the font lacks are SVGs.
const QList<AppIconEntry> kAppIconEntries{
    {0xE0B7, "apps", 0xE5C3, ""},
    {0xE0E1, "block", 0xE14B, ""},
    {0xE155, "chat_bubble_outline", 0xE0CB, ""},
    {0xE156, "check", 0xE5CA, ""},
    {0xE15A, "check_circle_outline", 0xE92D, ""},
    {0xE163, "circle", 0xEF4A, ""},
    {0xE16A, "close", 0xE5CD, ""},
    {0xE185, "computer", 0xE30A, ""},
    {0xE207, "drag_indicator", 0xE945, ""},
    {0xE238, "error_outline", 0xE001, ""},
    {0xE30B, "help_outline", 0xE8FD, ""},
    {0xE33D, "info_outline", 0xE88F, ""},
    {0xE3AE, "lock", 0xE897, ""},
    {0xE3B1, "lock_outline", 0xE899, ""},
    {0xE3C3, "mail_outline", 0xE0E1, ""},
    {0xE3C8, "link", 0xE157, ""},
    {0xE402, "more_horiz", 0xE5D3, ""},
    {0xE4E2, "smartphone", 0xE32C, ""},
    {0xE4F4, "push_pin", 0xF10D, ""},
    {0xE556, "schedule", 0xE8B5, ""},
    {0xE67F, "trending_up", 0xE8E5, ""},
    {0xEE49, "insert_emoticon", 0xE24E, ""},
    {0xEEFF, "broken_image", 0xE3AD, ""},
    {0xEF27, "campaign", 0xEF49, ""},
    {0xEF28, "highlight_off", 0xE888, ""},
    {0xEF53, "check_box_outline_blank", 0xE835, ""},
    {0xEF62, "cloud_download", 0xE2C0, ""},
    {0xEFAB, "delete_forever", 0xE92B, ""},
    {0xEFAE, "description", 0xE873, ""},
    {0xEFBB, "devices_other", 0xE337, ""},
    {0xEFF2, "file_download", 0xE2C4, ""},
    {0xF00D, "edit", 0xE3C9, ""},
    {0xF036, "explore_off", 0xE9A8, ""},
    {0xF090, "folder_open", 0xE2C8, ""},
    {0xF091, "folder_outline", 0, ":/ostrel/icons/folder_outline.svg"},
    {0xF0DB, "group", 0xE7EF, ""},
    {0xF120, "image", 0xE3F4, ""},
    {0xF126, "inbox", 0xE156, ""},
    {0xF12D, "insert_drive_file", 0xE24D, ""},
    {0xF156, "layers_clear", 0xE53C, ""},
    {0xF196, "warning_amber_rounded", 0xF083, ""},
    {0xF1F5, "movie", 0xE02C, ""},
    {0xF275, "group_add", 0xE7F0, ""},
    {0xF29E, "photo_library", 0xE413, ""},
    {0xF35A, "sentiment_satisfied_alt", 0xE0ED, ""},
    {0xF36E, "settings", 0xE8B8, ""},
    {0xF378, "share", 0xE80D, ""},
    {0xF3A8, "smart_toy", 0xF06C, ""},
    {0xF4AD, "wallpaper", 0xE1BC, ""},
    {0xF537, "add", 0xE145, ""},
    {0xF571, "arrow_back_ios_new", 0xE2EA, ""},
    {0xF58E, "attach_file", 0xE226, ""},
    {0xF5EC, "broken_image", 0xE3AD, ""},
    {0xF616, "cancel", 0xE5C9, ""},
    {0xF62F, "chat_bubble_outline", 0xE0CB, ""},
    {0xF630, "chat_bubble", 0xE0CA, ""},
    {0xF634, "check_circle", 0xE86C, ""},
    {0xF635, "check_box", 0xE834, ""},
    {0xF636, "check", 0xE5CA, ""},
    {0xF637, "checklist", 0xE6B1, ""},
    {0xF63B, "chevron_right", 0xE5CC, ""},
    {0xF647, "close", 0xE5CD, ""},
    {0xF64E, "cloud_off", 0xE2C1, ""},
    {0xF66C, "content_copy", 0xE14D, ""},
    {0xF696, "delete_outline", 0xE92E, ""},
    {0xF713, "error_outline", 0xE001, ""},
    {0xF77E, "folder", 0xE2C7, ""},
    {0xF7A1, "forward", 0xE154, ""},
    {0xF7FE, "mic_off", 0xE02B, ""},
    {0xF815, "info_outline", 0xE88F, ""},
    {0xF82B, "keyboard_arrow_down", 0xE313, ""},
    {0xF85A, "language", 0xE894, ""},
    {0xF889, "lock", 0xE897, ""},
    {0xF8BB, "mic", 0xE029, ""},
    {0xF0028, "notifications_off", 0xE7F6, ""},
    {0xF0034, "open_in_new", 0xE89E, ""},
    {0xF0041, "logout", 0xE9BA, ""},
    {0xF0052, "pause_circle_filled", 0xE035, ""},
    {0xF005D, "people_outline", 0xE7FC, ""},
    {0xF005E, "people", 0xE7FB, ""},
    {0xF006C, "person", 0xE7FD, ""},
    {0xF006E, "person_remove", 0xEF66, ""},
    {0xF00A1, "play_circle_filled", 0xE038, ""},
    {0xF00CB, "qr_code", 0xEF6B, ""},
    {0xF00CC, "qr_code_scanner", 0xF206, ""},
    {0xF00E9, "refresh", 0xE5D5, ""},
    {0xF00FE, "reply", 0xE15E, ""},
    {0xF0114, "rotate_right", 0xE41A, ""},
    {0xF013C, "search_off", 0xEA76, ""},
    {0xF013D, "search", 0xE8B6, ""},
    {0xF014C, "sentiment_filled", 0, ":/ostrel/icons/sentiment_filled.svg"},
    {0xF0156, "settings_backup_restore", 0xE8BA, ""},
    {0xF01D1, "star_border", 0xE83A, ""},
    {0xF01D4, "star", 0xE838, ""},
    {0xF0206, "sync_problem", 0xE629, ""},
    {0xF0207, "sync", 0xE627, ""},
    {0xF0235, "person_add", 0xE7FE, ""},
    {0xF0258, "tune", 0xE429, ""},
    {0xF0261, "undo", 0xE166, ""},
    {0xF0263, "unfold_more", 0xE5D7, ""},
    {0xF02A0, "warning_amber", 0xF083, ""},
    {0xF0300, "redo", 0xE15A, ""},
    {0xF0301, "title", 0xE264, ""},
    {0xF0302, "format_bold", 0xE238, ""},
    {0xF0303, "format_italic", 0xE23F, ""},
    {0xF0304, "format_list_bulleted", 0xE241, ""},
    {0xF0305, "format_quote", 0xE244, ""},
    {0xF0306, "code", 0xE86F, ""},
    {0xF0307, "keyboard_hide", 0xE31A, ""},
};

constexpr qreal kDisabledOpacity = 0.38;

const QString kIconFontFamily = QStringLiteral("Material Icons");
constexpr int kIconFontPixelSize = 24;

/// Where the desktop's font package puts the uncompressed form of the font, below a data folder.
const QString kIconFontFile = QStringLiteral("fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");

}  // namespace

QRawFont iconFontFromFile() {
    const QString path = QStandardPaths::locate(QStandardPaths::GenericDataLocation, kIconFontFile);
    if (path.isEmpty()) return QRawFont();
    QRawFont font(path, kIconFontPixelSize);
    return font.isValid() && font.familyName() == kIconFontFamily ? font : QRawFont();
}

QRawFont iconFontFromDatabase() {
    QFont wanted(kIconFontFamily);
    wanted.setPixelSize(kIconFontPixelSize);
    if (QFontInfo(wanted).family() != wanted.family()) return QRawFont();
    return QRawFont::fromFont(wanted);
}

namespace {

/// The installed Material Icons font, looked up once: its uncompressed file when there is one,
/// else whichever form the font database has. Invalid when the font is not installed, in which
/// case every font glyph counts as missing.
const QRawFont& iconFont() {
    static const QRawFont font = [] {
        if (QRawFont fromFile = iconFontFromFile(); fromFile.isValid()) return fromFile;
        QRawFont fromDatabase = iconFontFromDatabase();
        if (!fromDatabase.isValid())
            Logger(QStringLiteral("icons")).w(QStringLiteral("the Material Icons font is not installed"));
        return fromDatabase;
    }();
    return font;
}

quint32 glyphIndexOf(int fontCodePoint) {
    const QRawFont& font = iconFont();
    if (!font.isValid() || fontCodePoint <= 0 || !font.supportsCharacter(char32_t(fontCodePoint))) return 0;
    const char32_t ucs4 = char32_t(fontCodePoint);
    const QList<quint32> glyphs = font.glyphIndexesForString(QString::fromUcs4(&ucs4, 1));
    return glyphs.isEmpty() ? 0 : glyphs.first();
}

/// SVG renderers by resource path; a resource that does not load is kept as an invalid renderer.
QSvgRenderer& svgRenderer(const QString& path) {
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    auto& renderer = renderers[path];
    if (!renderer) renderer = std::make_shared<QSvgRenderer>(path);
    return *renderer;
}

void paintEntry(QPainter& painter, const QRectF& rect, const AppIconEntry& entry, const QColor& color, bool mirrored) {
    if (rect.isEmpty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (mirrored) {
        painter.translate(rect.center().x() * 2, 0);
        painter.scale(-1, 1);
    }
    if (entry.fontCodePoint) {
        if (const quint32 glyph = glyphIndexOf(entry.fontCodePoint)) {
            const QRawFont& font = iconFont();
            // The font draws each glyph in a square em box standing on the baseline.
            const qreal em = font.pixelSize();
            const QPainterPath path = font.pathForGlyph(glyph);
            painter.translate(rect.topLeft());
            painter.scale(rect.width() / em, rect.height() / em);
            painter.translate(0, font.ascent());
            painter.fillPath(path, color);
        }
    } else if (QSvgRenderer& svg = svgRenderer(QString::fromLatin1(entry.svg)); svg.isValid()) {
        // Drawn in black, then tinted: the alpha of the drawing keeps its anti-aliased edges.
        const qreal ratio = std::max<qreal>(1.0, painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
        QImage image((rect.size() * ratio).toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        {
            QPainter tint(&image);
            svg.render(&tint, QRectF(QPointF(0, 0), rect.size()));
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(QRectF(QPointF(0, 0), rect.size()), color);
        }
        painter.drawImage(rect.topLeft(), image);
    }
    painter.restore();
}

class GlyphIconEngine final : public QIconEngine {
public:
    GlyphIconEngine(const AppIconEntry& entry, const QColor& color) : m_entry(entry), m_color(color) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        QColor color = m_color;
        if (mode == QIcon::Disabled) color.setAlphaF(color.alphaF() * kDisabledOpacity);
        const int side = std::min(rect.width(), rect.height());
        const QRectF square(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0, side, side);
        paintEntry(*painter, square, m_entry, color, false);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        QPixmap pixmap((QSizeF(size) * scale).toSize());
        pixmap.setDevicePixelRatio(scale);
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

const AppIconEntry* AppIcons::entry(int codePoint) {
    const auto it = std::lower_bound(kAppIconEntries.begin(), kAppIconEntries.end(), codePoint,
                                     [](const AppIconEntry& e, int cp) { return e.codePoint < cp; });
    return it != kAppIconEntries.end() && it->codePoint == codePoint ? &*it : nullptr;
}

bool AppIcons::has(int codePoint) {
    const AppIconEntry* found = entry(codePoint);
    if (!found) return false;
    if (found->fontCodePoint) return glyphIndexOf(found->fontCodePoint) != 0;
    return svgRenderer(QString::fromLatin1(found->svg)).isValid();
}

QIcon AppIcons::icon(int codePoint, const QColor& color) {
    const AppIconEntry* found = entry(codePoint);
    return found ? QIcon(new GlyphIconEngine(*found, color)) : QIcon();
}

void AppIcons::paint(QPainter& painter, const QRectF& rect, int codePoint, const QColor& color, bool mirrored) {
    if (const AppIconEntry* found = entry(codePoint)) paintEntry(painter, rect, *found, color, mirrored);
}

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
    painter.end();
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

}  // namespace ostrel
