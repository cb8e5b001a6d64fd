/*
 * Places, draws and closes a small floating card near a point. contentGeometry asks the size
 * callback, lets placeAnchoredCard choose the spot and grows the result by the shadow margin;
 * cardRect and cardGeometry take the same margin off again. These must agree on the margin, or the
 * painted card, the click test and the placement drift apart.
 */
#include "app/core/widgets/anchored_card.h"

#include "app/core/theme/app_decorations.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/kit_paint.h"

#include <QAbstractScrollArea>
#include <QMouseEvent>
#include <QScrollBar>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

namespace ostrel {

namespace {

constexpr qreal kAnchorGap = 8;
constexpr qreal kEdgeMargin = 16;

KitBoxDecoration anchoredCardDecoration() {
    const AppPalette palette = ThemeContext::instance().palette();
    QColor shadow = palette.black;
    const auto shadowAt = [&shadow](int alpha, qreal dy, qreal blur) {
        QColor colour = shadow;
        colour.setAlpha(alpha);
        return BoxShadow{colour, QPointF(0, dy), blur};
    };
    // Three layers from tight to wide; alpha counts to 255, so each is at most about 4 percent
    // opaque.
    return KitBoxDecoration{palette.surface, 10, palette.divider, 0.5,
                            {shadowAt(10, 1, 3), shadowAt(10, 4, 12), shadowAt(8, 8, 24)}};
}

}  // namespace

void useCardScrollBar(QAbstractScrollArea* area, QMargins inset) {
    QScrollBar* bar = area->verticalScrollBar();
    const auto apply = [bar, inset] {
        const QString handle = ThemeContext::instance().palette().textTertiary.name(QColor::HexArgb);
        // The side insets are added to the width because the margins come out of it: with the
        // default right inset of 2 the bar is 8 wide and 6 remain for the handle.
        bar->setStyleSheet(QStringLiteral("QScrollBar:vertical{background:transparent;width:%2px;margin:%3px %4px %5px %6px;}"
                                          "QScrollBar::handle:vertical{background:%1;border-radius:3px;min-height:24px;}"
                                          "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;}"
                                          "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent;}")
                               .arg(handle)
                               .arg(6 + inset.left() + inset.right())
                               .arg(inset.top())
                               .arg(inset.right())
                               .arg(inset.bottom())
                               .arg(inset.left()));
    };
    // The bar is the connection's context, so the connection ends with it and the lambda cannot
    // run on a deleted bar.
    QObject::connect(&ThemeContext::instance(), &ThemeContext::changed, bar, apply);
    apply();
}

QRectF placeAnchoredCard(const QSizeF& area, const QSizeF& card, const QPointF& anchor, qreal topMargin) {
    const qreal w = card.width();
    const qreal h = card.height();
    qreal x = anchor.x() + kAnchorGap;
    // In an area 400 wide, a card of 200 at anchor 300 would end at 508, beyond 384, so it flips
    // to 300 - 8 - 200 = 92.
    if (x + w > area.width() - kEdgeMargin) x = anchor.x() - kAnchorGap - w;
    qreal y = anchor.y() + kAnchorGap;
    if (y + h > area.height() - kEdgeMargin) y = anchor.y() - kAnchorGap - h;
    // The outer max has the last word: a card of 390 in an area of 400 gets -6 from the min and
    // then 16. std::clamp would not do here, as its low bound must not exceed its high one.
    x = std::max(kEdgeMargin, std::min(x, area.width() - w - kEdgeMargin));
    y = std::max(topMargin, std::min(y, area.height() - h - kEdgeMargin));
    return {QPointF(x, y), card};
}

AnchoredCardFrame::AnchoredCardFrame(QWidget* body, QWidget* parent) : QWidget(parent), m_body(body) {
    auto* layout = new QVBoxLayout(this);
    const int margin = kAnchoredCardShadowMargin;
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(0);
    layout->addWidget(body);
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, qOverload<>(&QWidget::update));
}

QRect AnchoredCardFrame::cardRect() const {
    const int margin = kAnchoredCardShadowMargin;
    return rect().adjusted(margin, margin, -margin, -margin);
}

void AnchoredCardFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintBoxDecoration(painter, QRectF(cardRect()), anchoredCardDecoration());
}

void AnchoredCardFrame::mousePressEvent(QMouseEvent* event) {
    // The shadow margin belongs to the outside: a click there closes the card like the barrier.
    if (!cardRect().contains(event->position().toPoint())) {
        if (OverlayRoute* route = OverlayRoute::of(this)) route->dismiss();
    }
    // Accepted inside and outside the card alike, so the press does not travel on to the parent
    // widget.
    event->accept();
}

AnchoredCardRoute::AnchoredCardRoute(QPointF anchorInStack, qreal topMargin, std::function<QSize(const QSize&)> cardSize)
    : OverlayRoute(OverlayRouteOptions{}), m_anchor(anchorInStack), m_topMargin(topMargin), m_cardSize(std::move(cardSize)) {
}

QRect AnchoredCardRoute::cardGeometry() const {
    if (!content()) return {};
    const int margin = kAnchoredCardShadowMargin;
    return content()->geometry().adjusted(margin, margin, -margin, -margin);
}

QRect AnchoredCardRoute::contentGeometry(const QRect& area) const {
    // An area 600 high allows a card of 560. The bound on the next line holds even when the
    // callback returns more than it was offered.
    const QSize maxCard(area.width(), std::max(0, area.height() - 40));
    const QSize card = m_cardSize(maxCard).boundedTo(maxCard);
    const QRectF placed = placeAnchoredCard(QSizeF(area.size()), QSizeF(card), m_anchor, m_topMargin);
    const int margin = kAnchoredCardShadowMargin;
    // toAlignedRect rounds outward, so a fractional anchor never cuts the card: 100 wide at x 10.5
    // becomes 101 wide at 10.
    return placed.toAlignedRect().adjusted(-margin, -margin, margin, margin);
}

}  // namespace ostrel
