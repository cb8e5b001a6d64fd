#pragma once

// Small cards opened at a pointer position (the emoji picker, the quick phrases popover): where
// they go, the card they are drawn on, and the overlay route that holds them.
#include "app/framework/widgets/overlay_stack.h"

#include <QMargins>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>
#include <functional>

class QAbstractScrollArea;

namespace ostrel {

/// Gives the vertical scroll bar of `area` the app's thin look: a rounded handle 6 wide in the
/// tertiary text colour on no track, following the theme. `inset` is the clear room around the
/// handle; the default suits a list inside a small floating card, and panes against a rounded
/// window edge keep the handle clear of the corners with a larger one.
void useCardScrollBar(QAbstractScrollArea* area, QMargins inset = QMargins(0, 2, 2, 2));

/// Right of and below the anchor by 8; to the left or above when it would come closer than 16 to
/// the right or bottom edge; then kept 16 from the left, right and bottom and `topMargin` from the
/// top of `area`. Where an area is too small for both bounds, the left and top bounds win.
QRectF placeAnchoredCard(const QSizeF& area, const QSizeF& card, const QPointF& anchor, qreal topMargin);

/// Room around the card for its shadows.
inline constexpr int kAnchoredCardShadowMargin = 28;

/// A card in the floating-card look (surface, thin divider border, radius 10, three soft
/// shadows) holding one body widget; the card sits kAnchoredCardShadowMargin inside the frame.
class AnchoredCardFrame : public QWidget {
    Q_OBJECT
public:
    explicit AnchoredCardFrame(QWidget* body, QWidget* parent = nullptr);
    QWidget* body() const { return m_body; }
    /// The card itself in frame coordinates.
    QRect cardRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QWidget* m_body;
};

/// The route of an anchored card: a transparent barrier that closes it on a click outside the
/// card, Escape, a 150 ms fade, and the card placed by placeAnchoredCard. `cardSize` is asked
/// with the largest card the window allows.
class AnchoredCardRoute final : public OverlayRoute {
    Q_OBJECT
public:
    AnchoredCardRoute(QPointF anchorInStack, qreal topMargin, std::function<QSize(const QSize& maxCard)> cardSize);
    /// The card's rectangle in stack coordinates, as last laid out.
    QRect cardGeometry() const;
    /// Lays the card out again (its content changed size).
    void refit() { relayout(); }

protected:
    QRect contentGeometry(const QRect& area) const override;

private:
    QPointF m_anchor;
    qreal m_topMargin;
    std::function<QSize(const QSize&)> m_cardSize;
};

}  // namespace ostrel
