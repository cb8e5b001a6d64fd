/*
 * Runs callbacks for closed overlays and paints their shared visuals. A callback is wrapped in a
 * coroutine whose task goes to fireAndForget. The painting helpers keep no state; a card is built
 * back to front from two shadows, the fill and then the border.
 */
#include "app/core/widgets/overlay_support.h"

#include "app/core/theme/theme_context.h"
#include "app/framework/async/fire_and_forget.h"

#include <QPainter>
#include <QPainterPath>

namespace ostrel {

namespace {

// Takes the callback by value so the coroutine frame owns it. The body starts at the call, and a
// throw lands in the task rather than in the caller.
QCoro::Task<void> invokeClosedCallback(std::function<void()> callback) {
    callback();
    co_return;
}

void paintSoftShadow(QPainter& painter, const QRectF& box, qreal radius, qreal alpha, qreal offsetY, qreal blur) {
    // A blur approximated by rings of falling opacity around the card's outline.
    const int steps = 6;
    for (int step = steps; step >= 1; --step) {
        const qreal spread = blur * step / steps / 2;
        QColor shade = ThemeContext::instance().palette().black;
        // The rings are filled shapes: under the card all six overlap to about alpha, while the
        // outermost edge gets only alpha / 6.
        shade.setAlphaF(alpha / steps);
        QPainterPath ring;
        ring.addRoundedRect(box.translated(0, offsetY / 2).adjusted(-spread, -spread, spread, spread), radius + spread,
                            radius + spread);
        painter.fillPath(ring, shade);
    }
}

}  // namespace

void runAfterClose(std::function<void()> callback, const QString& tag) {
    if (!callback) return;
    auto running = invokeClosedCallback(std::move(callback));
    fireAndForget(std::move(running), tag);
}

QPixmap tintedIcon(const QIcon& icon, int size, const QColor& colour, qreal devicePixelRatio) {
    QPixmap glyph = icon.pixmap(QSize(size, size), devicePixelRatio);
    if (glyph.isNull()) return glyph;
    QPainter tint(&glyph);
    // SourceIn keeps the glyph's alpha and takes only the colour from the fill.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(glyph.rect(), colour);
    return glyph;
}

void paintFloatingCard(QPainter& painter, const QRectF& box, qreal radius, const QColor& fill, const QColor& border,
                       qreal borderWidth) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Reaches lowest: offset 8 / 2 plus spread 32 / 6 is about 9.3, within
    // kFloatingCardShadowMargin.
    paintSoftShadow(painter, box, radius, 0.08, 8, 32 / 3.0);
    paintSoftShadow(painter, box, radius, 0.04, 2, 8 / 3.0);
    QPainterPath outline;
    outline.addRoundedRect(box, radius, radius);
    painter.fillPath(outline, fill);
    if (borderWidth > 0 && border.alpha() > 0) {
        painter.setPen(QPen(border, borderWidth));
        // A stroke straddles its path, so half its width inward puts its outer edge on the box.
        const qreal inset = borderWidth / 2;
        painter.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
    }
    painter.restore();
}

}  // namespace ostrel
