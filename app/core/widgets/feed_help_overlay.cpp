/*
 * Shows the caller's widget in a scrolling card at the top right of the overlay area. The panel
 * wraps the widget and paints the card, the route derives its geometry from the panel's wanted
 * height, and the opener pushes the route and awaits its end. Panel and route share one shadow
 * margin: the panel insets its painting by it and the route enlarges the rectangle by it, so the
 * two must stay in step.
 */
#include "app/core/widgets/feed_help_overlay.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/overlay_support.h"
#include "app/core/widgets/theme_follow.h"
#include "app/framework/widgets/overlay_stack.h"

#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr int kHelpPanelWidth = 340;
constexpr int kHelpPanelTop = 72;
constexpr int kHelpPanelRight = 24;
constexpr int kHelpPanelBottom = 24;
constexpr int kHelpPanelRadius = 16;
constexpr int kCornerClearance = 8;

class FeedHelpPanel final : public QWidget {
public:
    explicit FeedHelpPanel(QWidget* child) {
        setObjectName(QStringLiteral("feedHelpPanel"));
        auto* layout = new QVBoxLayout(this);
        const int margin = kFloatingCardShadowMargin;
        // The scroll bar stays clear of the rounded corners; the content keeps its 24 of padding.
        layout->setContentsMargins(margin + 1, margin + kCornerClearance, margin + 1, margin + kCornerClearance);
        m_scroll = new QScrollArea;
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setWidgetResizable(true);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->viewport()->setAutoFillBackground(false);
        auto* padded = new QWidget;
        padded->setAutoFillBackground(false);
        auto* inner = new QVBoxLayout(padded);
        // The outer layout already leaves 8 above and below, so 16 more makes 24.
        inner->setContentsMargins(24, 24 - kCornerClearance, 24, 24 - kCornerClearance);
        inner->addWidget(child);
        m_scroll->setWidget(padded);
        layout->addWidget(m_scroll);
        repaintOnThemeChange(this);
    }

    QScrollArea* scroll() const { return m_scroll; }
    /// Everything the child wants, without scrolling.
    int wantedHeight() const {
        // Measures the padded content rather than the scroll area, then adds the outer layout's
        // top and bottom margins.
        return m_scroll->widget()->sizeHint().height() + 2 * (kFloatingCardShadowMargin + kCornerClearance);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette palette = ThemeContext::instance().palette();
        const int margin = kFloatingCardShadowMargin;
        QPainter painter(this);
        paintFloatingCard(painter, QRectF(rect()).adjusted(margin, margin, -margin, -margin), kHelpPanelRadius,
                          palette.surface, palette.border, 1);
    }
private:
    QScrollArea* m_scroll;
};

class FeedHelpRoute final : public OverlayRoute {
public:
    FeedHelpRoute() { setObjectName(QStringLiteral("feedHelpRoute")); }

protected:
    QRect contentGeometry(const QRect& area) const override {
        // The cast relies on buildFeedHelpRoute() giving this route a FeedHelpPanel as content.
        const auto* panel = static_cast<const FeedHelpPanel*>(content());
        if (!panel) return {};
        const int margin = kFloatingCardShadowMargin;
        // An area 600 high leaves at most 504 for the card; one under 96 leaves zero, not a
        // negative height.
        const int maxHeight = std::max(0, area.height() - kHelpPanelTop - kHelpPanelBottom);
        const int height = std::min(panel->wantedHeight() - 2 * margin, maxHeight);
        // QRect::right() is one less than left plus width, hence the 1. In an area 1000 wide
        // starting at 0, the card's left edge is 1000 - 24 - 340 = 636.
        const QRect card(area.right() + 1 - kHelpPanelRight - kHelpPanelWidth, area.top() + kHelpPanelTop,
                         kHelpPanelWidth, height);
        return card.adjusted(-margin, -margin, margin, margin);
    }
};

OverlayRoute* buildFeedHelpRoute(QWidget* child) {
    auto* route = new FeedHelpRoute;
    auto* panel = new FeedHelpPanel(child);
    route->setContent(panel);
    route->setInitialFocus(panel);
    return route;
}

}  // namespace

QCoro::Task<void> showFeedHelpOverlay(QWidget* context, QWidget* child) {
    OverlayStack* stack = OverlayStack::of(context);
    if (!stack) {
        // No panel will adopt the child on this path, so it would leak if it were not deleted
        // here.
        delete child;
        co_return;
    }
    auto pushing = stack->push(buildFeedHelpRoute(child));
    co_await std::move(pushing);
}

}  // namespace ostrel
