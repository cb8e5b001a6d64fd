#pragma once

// Draws a group's composite avatar: up to nine cells (member pictures, letters, an overflow mark,
// a blank filler) inside one tile with rounded corners, encoded as PNG.
#include "app/core/theme/brightness.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// The tile's edge in pixels.
inline constexpr int kGroupAvatarTilePx = 150;
/// The corner radius of the tile, in pixels.
inline constexpr qreal kGroupAvatarCornerRadius = 36;

/// One cell: a picture, or a ground with an optional letter.
struct MemberCellSource {
    std::optional<QImage> image;
    std::optional<QString> letter;
    std::optional<QColor> background;
    std::optional<QColor> foreground;

    static MemberCellSource ofImage(QImage image);
    static MemberCellSource ofLetter(QString letter, QColor background, QColor foreground);
    /// "…" on the ground: the group has more members than cells.
    static MemberCellSource overflow(QColor background, QColor foreground);
    /// Fills the fourth quarter of a three-member group.
    static MemberCellSource blank(QColor background);
};

/// The fixed colours of a composite: the tile's ground, and ground and text of the cells that are
/// no member picture.
struct GroupAvatarPalette {
    QColor tile;
    QColor cellBackground;
    QColor cellForeground;

    static const GroupAvatarPalette& of(Brightness brightness);
};

/// Rectangles in the unit square, one per member face, in drawing order: one face fills it, two
/// split it, three leave the bottom-right quarter empty, four take the quarters, and any other count
/// fills a 3 × 3 grid row by row.
QList<QRectF> groupAvatarLayoutRects(int faces);

/// The tile as a 150 × 150 image. Throws InvalidArgumentException ("cells") without a cell; cells
/// past the ninth are not drawn. Safe on any thread.
QImage paintGroupAvatar(const QColor& tile, const QList<MemberCellSource>& cells);

/// The tile as PNG bytes, drawn and encoded on a worker thread. Throws like paintGroupAvatar, and
/// AppException when encoding yields nothing.
QCoro::Task<QByteArray> composeGroupAvatarPng(QColor tile, QList<MemberCellSource> cells);

}  // namespace ostrel
