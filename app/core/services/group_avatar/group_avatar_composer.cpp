/*
 * Paints a square group picture from a list of cells and encodes it as PNG. Composition hands the
 * cells to a worker thread, where the layout gives each cell a rectangle in fractions of the tile,
 * the cells are painted one by one, the corners are cut last and the image is encoded in memory.
 * The functions work on values passed to them and share only constant palettes, so several
 * compositions can run at once.
 */
#include "app/core/services/group_avatar/group_avatar_composer.h"

#include "app/core/db/database_errors.h"
#include "app/core/theme/app_text_styles.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace ostrel {

namespace {

constexpr int kMaxGroupAvatarCells = 9;
constexpr qreal kGroupAvatarLetterScale = 0.55;

// The picture fills the cell and keeps its proportions: the longer side is cropped evenly.
QRectF coverSourceRect(const QSize& picture, const QRectF& cell) {
    const qreal scale = std::max(cell.width() / picture.width(), cell.height() / picture.height());
    const QSizeF visible(cell.width() / scale, cell.height() / scale);
    return QRectF(QPointF((picture.width() - visible.width()) / 2, (picture.height() - visible.height()) / 2), visible);
}

void paintGroupAvatarCell(QPainter& painter, const QRectF& rect, const MemberCellSource& cell) {
    // A picture takes precedence over letter and background. The background is not filled in that
    // case, so the tile colour shows through transparent parts.
    if (cell.image && !cell.image->isNull()) {
        painter.drawImage(rect, *cell.image, coverSourceRect(cell.image->size(), rect));
        return;
    }
    if (cell.background) painter.fillRect(rect, *cell.background);
    if (!cell.letter) return;
    QFont font;
    font.setFamilies(AppTextStyles::fontFamilies());
    font.setWeight(QFont::Medium);
    // The narrower side decides, so letters also fit the tall halves of a two-cell layout: 100 px
    // gives 55 px. A pixel size must be above zero, hence the lower bound.
    font.setPixelSize(std::max(1, qRound(kGroupAvatarLetterScale * std::min(rect.width(), rect.height()))));
    painter.setFont(font);
    painter.setPen(cell.foreground.value_or(QColor(Qt::black)));
    // Centred by its ink rather than its line box: "…" sits on the baseline and would otherwise
    // hang in the lower half of its cell.
    const QFontMetricsF metrics(font, painter.device());
    const QRectF ink = metrics.tightBoundingRect(*cell.letter);
    // Measured from the baseline, with negative values above it. Ink from -60 to 0 has its middle
    // at -30, so a cell centred at y = 75 gets its baseline at 105. A glyph without ink falls back
    // to the font's ascent and descent.
    const qreal inkMiddle = ink.isEmpty() ? (metrics.descent() - metrics.ascent()) / 2 : ink.center().y();
    const QPointF baseline(rect.center().x() - metrics.horizontalAdvance(*cell.letter) / 2, rect.center().y() - inkMiddle);
    painter.drawText(baseline, *cell.letter);
}

QByteArray encodeGroupAvatarPng(const QColor& tile, const QList<MemberCellSource>& cells) {
    const QImage image = paintGroupAvatar(tile, cells);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || bytes.isEmpty()) throw AppException(QStringLiteral("group avatar PNG encode failed"));
    return bytes;
}

}  // namespace

// Rectangles in fractions of the tile, filled row by row. Three faces leave the lower right
// quarter free, which the caller may fill with a blank fourth cell. From five on, a 3x3 grid is
// used: index 5 lands in column 2, row 1, at (2/3, 1/3).
QList<QRectF> groupAvatarLayoutRects(int faces) {
    switch (faces) {
    case 0:
        return {};
    case 1:
        return {QRectF(0, 0, 1, 1)};
    case 2:
        return {QRectF(0, 0, 0.5, 1), QRectF(0.5, 0, 0.5, 1)};
    case 3:
        return {QRectF(0, 0, 0.5, 0.5), QRectF(0.5, 0, 0.5, 0.5), QRectF(0, 0.5, 0.5, 0.5)};
    case 4:
        return {QRectF(0, 0, 0.5, 0.5), QRectF(0.5, 0, 0.5, 0.5), QRectF(0, 0.5, 0.5, 0.5), QRectF(0.5, 0.5, 0.5, 0.5)};
    default:
        break;
    }
    QList<QRectF> cells;
    for (int i = 0; i < faces; ++i) cells.append(QRectF((i % 3) / 3.0, (i / 3) / 3.0, 1 / 3.0, 1 / 3.0));
    return cells;
}

MemberCellSource MemberCellSource::ofImage(QImage image) { return {std::move(image), {}, {}, {}}; }

MemberCellSource MemberCellSource::ofLetter(QString letter, QColor background, QColor foreground) {
    return {{}, std::move(letter), background, foreground};
}

MemberCellSource MemberCellSource::overflow(QColor background, QColor foreground) {
    return ofLetter(QString(QChar(0x2026)), background, foreground);
}

MemberCellSource MemberCellSource::blank(QColor background) { return {{}, {}, background, {}}; }

const GroupAvatarPalette& GroupAvatarPalette::of(Brightness brightness) {
    static const GroupAvatarPalette dark{QColor::fromRgba(0xFF28251F), QColor::fromRgba(0xFF2F2C25),
                                         QColor::fromRgba(0xFFB3ADA2)};
    static const GroupAvatarPalette light{QColor::fromRgba(0xFFFFFFFF), QColor::fromRgba(0xFFF5F3EE),
                                          QColor::fromRgba(0xFF5A5A55)};
    return brightness == Brightness::dark ? dark : light;
}

QImage paintGroupAvatar(const QColor& tile, const QList<MemberCellSource>& cells) {
    if (cells.isEmpty()) throw InvalidArgumentException(QStringLiteral("cells"), QStringLiteral("must contain at least 1 cell"));
    // Cells past the ninth are dropped silently, which keeps the 3x3 grid inside the tile.
    const QList<MemberCellSource> drawn = cells.mid(0, kMaxGroupAvatarCells);
    const QList<QRectF> rects = groupAvatarLayoutRects(int(drawn.size()));

    // An alpha channel is required, because the corners end up transparent.
    QImage image(kGroupAvatarTilePx, kGroupAvatarTilePx, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    painter.setLayoutDirection(Qt::LeftToRight);
    const QRectF bounds(0, 0, kGroupAvatarTilePx, kGroupAvatarTilePx);
    painter.fillRect(bounds, tile);
    for (qsizetype i = 0; i < drawn.size(); ++i) {
        const QRectF unit = rects[i];
        const QRectF rect(unit.x() * kGroupAvatarTilePx, unit.y() * kGroupAvatarTilePx, unit.width() * kGroupAvatarTilePx,
                          unit.height() * kGroupAvatarTilePx);
        painter.save();
        // Keeps a letter's ink from spilling into neighbouring cells. The restore below lifts the
        // clip again, which the corner clearing depends on.
        painter.setClipRect(rect);
        paintGroupAvatarCell(painter, rect, drawn[i]);
        painter.restore();
    }
    // The raster engine clips paths without anti-aliasing, so the corners are cleared afterwards
    // with an anti-aliased fill of everything outside the rounded rectangle.
    QPainterPath outside;
    outside.addRect(bounds);
    QPainterPath rounded;
    rounded.addRoundedRect(bounds, kGroupAvatarCornerRadius, kGroupAvatarCornerRadius);
    // Clear mode erases whatever the brush colour is, so the black has no effect on the result. It
    // has to come after all the cells, or they would paint over the corners.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillPath(outside.subtracted(rounded), QColor(Qt::black));
    painter.end();
    return image;
}

QCoro::Task<QByteArray> composeGroupAvatarPng(QColor tile, QList<MemberCellSource> cells) {
    // Checked before the worker starts, so an empty list reaches the awaiting caller as
    // InvalidArgumentException and not as a text carried in the future.
    if (cells.isEmpty()) throw InvalidArgumentException(QStringLiteral("cells"), QStringLiteral("must contain at least 1 cell"));
    // Exceptions do not cross QtConcurrent's future into the coroutine: carry the text instead.
    QFuture<std::pair<QByteArray, QString>> encoding = QtConcurrent::run(
        [](QColor color, QList<MemberCellSource> list) -> std::pair<QByteArray, QString> {
            try {
                return {encodeGroupAvatarPng(color, list), {}};
            } catch (const AppException& error) {
                return {{}, error.message()};
            }
        },
        tile, std::move(cells));
    std::pair<QByteArray, QString> encoded = co_await encoding;
    // Empty bytes can stand for failure because encodeGroupAvatarPng() throws rather than
    // returning an empty array.
    if (encoded.first.isEmpty()) throw AppException(encoded.second);
    co_return std::move(encoded.first);
}

}  // namespace ostrel
