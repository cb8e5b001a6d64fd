#include "app/core/widgets/feed_help_overlay.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/overlay_support.h"
#include "app/core/widgets/theme_follow.h"
#include "app/framework/widgets/overlay_stack.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr int kHelpPanelWidth = 340;
constexpr int kHelpPanelTop = 72;
constexpr int kHelpPanelRight = 24;
constexpr int kHelpPanelBottom = 24;
constexpr int kHelpPanelRadius = 16;

class FeedHelpPanel final : public QWidget {
public:
    explicit FeedHelpPanel(QWidget* child) {
        setObjectName(QStringLiteral("feedHelpPanel"));
        auto* layout = new QVBoxLayout(this);
        const int margin = kFloatingCardShadowMargin;
        layout->setContentsMargins(margin + 1, margin + 1, margin + 1, margin + 1);
        m_scroll = new QScrollArea;
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setWidgetResizable(true);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->viewport()->setAutoFillBackground(false);
        auto* padded = new QWidget;
        padded->setAutoFillBackground(false);
        auto* inner = new QVBoxLayout(padded);
        inner->setContentsMargins(24, 24, 24, 24);
        inner->addWidget(child);
        m_scroll->setWidget(padded);
        layout->addWidget(m_scroll);
        repaintOnThemeChange(this);
    }

    QScrollArea* scroll() const { return m_scroll; }
    /// Everything the child wants, without scrolling.
    int wantedHeight() const {
        return m_scroll->widget()->sizeHint().height() + 2 * (kFloatingCardShadowMargin + 1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette palette = ThemeContext::instance().palette();
        const int margin = kFloatingCardShadowMargin;
        QPainter painter(this);
        paintFloatingCard(painter, QRectF(rect()).adjusted(margin, margin, -margin, -margin), kHelpPanelRadius,
                          palette.surface, palette.border, 1);
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        const int margin = kFloatingCardShadowMargin;
        // The scrolling child stays inside the rounded corners; the shadow ring stays outside the mask.
        QPainterPath outline;
        outline.addRoundedRect(QRectF(rect()).adjusted(margin, margin, -margin, -margin), kHelpPanelRadius,
                               kHelpPanelRadius);
        m_scroll->setMask(QRegion(outline.translated(-m_scroll->pos()).toFillPolygon().toPolygon()));
    }

private:
    QScrollArea* m_scroll;
};

class FeedHelpRoute final : public OverlayRoute {
public:
    FeedHelpRoute() { setObjectName(QStringLiteral("feedHelpRoute")); }

protected:
    QRect contentGeometry(const QRect& area) const override {
        const auto* panel = static_cast<const FeedHelpPanel*>(content());
        if (!panel) return {};
        const int margin = kFloatingCardShadowMargin;
        const int maxHeight = std::max(0, area.height() - kHelpPanelTop - kHelpPanelBottom);
        const int height = std::min(panel->wantedHeight() - 2 * margin, maxHeight);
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
        delete child;
        co_return;
    }
    auto pushing = stack->push(buildFeedHelpRoute(child));
    co_await std::move(pushing);
}

}  // namespace ostrel
