#pragma once

// Small pieces the kit's dialogs, menus and sheets share.
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <functional>

class QPainter;

namespace ostrel {

/// Runs `callback` through fireAndForget: what a dialog, menu or sheet does after it closed, so a
/// failure is logged and never escapes the slot that closed it.
void runAfterClose(std::function<void()> callback, const QString& tag);

/// `icon` at `size` as a silhouette in `colour`.
QPixmap tintedIcon(const QIcon& icon, int size, const QColor& colour, qreal devicePixelRatio);

/// A rounded card: `fill`, an optional border and the two soft shadows of floating panels
/// (black at 4 % and 8 %), drawn inside `box` with room left for the shadows by the caller.
void paintFloatingCard(QPainter& painter, const QRectF& box, qreal radius, const QColor& fill,
                       const QColor& border = Qt::transparent, qreal borderWidth = 0);

/// Room the soft shadows of paintFloatingCard need around the card.
inline constexpr int kFloatingCardShadowMargin = 12;

}  // namespace ostrel
