/*
 * Shows a list of actions at the bottom edge and passes on the chosen one. showAppActionSheet
 * finds the overlay stack, has buildActionSheetRoute assemble the route, panel, scroll area and
 * rows, and waits for the push to finish. A row closes the route first and then gives its action
 * to runAfterClose. The height flows the other way: the row list's size hint becomes the panel's,
 * and the route caps it at three quarters of the area.
 */
#include "app/core/widgets/app_action_sheet.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/overlay_support.h"
#include "app/core/widgets/theme_follow.h"
#include "app/framework/widgets/overlay_stack.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr int kSheetRowHeight = 56;
constexpr int kSheetMaxWidth = 640;

/// One action: optional icon, label, and a check mark when selected.
class ActionSheetRow final : public QWidget {
public:
    ActionSheetRow(AppSheetAction action, std::function<void()> onTap)
        : m_action(std::move(action)), m_onTap(std::move(onTap)) {
        setObjectName(QStringLiteral("actionSheetRow"));
        setAccessibleName(m_action.label);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // Makes Qt repaint the row when the pointer enters or leaves, which the underMouse test in
        // paintEvent depends on.
        setAttribute(Qt::WA_Hover);
        setFixedHeight(kSheetRowHeight);
        repaintOnThemeChange(this);
    }
    const AppSheetAction& action() const { return m_action; }

protected:
    // Works inwards from both ends: x moves right past the icon, right moves left past the tick,
    // and the label gets the room between. A row 300 wide with both has x at 56 and right at 252,
    // which leaves 196 for the label.
    void paintEvent(QPaintEvent*) override {
        const AppPalette palette = ThemeContext::instance().palette();
        const QColor colour = m_action.destructive ? palette.danger : palette.textPrimary;
        QPainter painter(this);
        if (underMouse() || hasFocus()) painter.fillRect(rect(), palette.hoverFill);
        int x = 16;
        if (!m_action.icon.isNull()) {
            painter.drawPixmap(QRect(x, (height() - 24) / 2, 24, 24), tintedIcon(m_action.icon, 24, colour, devicePixelRatioF()));
            x += 24 + 16;
        }
        int right = width() - 16;
        if (m_action.selected) {
            right -= 20;
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(palette.accent, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            // right is now the left edge of a 20 by 20 box, and the tick's points are offsets
            // within it.
            const QRectF box(right, (height() - 20) / 2.0, 20, 20);
            QPainterPath tick;
            tick.moveTo(box.left() + 4, box.top() + 10.5);
            tick.lineTo(box.left() + 8.5, box.top() + 15);
            tick.lineTo(box.left() + 16, box.top() + 6);
            painter.drawPath(tick);
            right -= 12;
        }
        painter.setFont(ThemeContext::instance().font(AppTextStyles::bodyLarge()));
        painter.setPen(colour);
        // A row too narrow for its icon and tick gets an empty text box instead of a negative
        // width.
        const QRect text(x, 0, std::max(0, right - x), height());
        painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                         painter.fontMetrics().elidedText(m_action.label, Qt::ElideRight, text.width()));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // A release outside the row does nothing, so a press can be abandoned by moving off before
        // letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) m_onTap();
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
            m_onTap();
            return;
        }
        // Other keys go to the base class, which leaves them for the parent widgets.
        QWidget::keyPressEvent(event);
    }

private:
    AppSheetAction m_action;
    std::function<void()> m_onTap;
};

class ActionSheetPanel final : public QWidget {
public:
    ActionSheetPanel() {
        setObjectName(QStringLiteral("actionSheet"));
        repaintOnThemeChange(this);
    }
    /// The scroll area inside reports a small hint of its own; the sheet wants its rows' height.
    void setList(QWidget* list) { m_list = list; }
    QSize sizeHint() const override { return m_list ? m_list->sizeHint() : QWidget::sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath outline;
        // The outline reaches 16 below the widget, as far as the corner radius, so the lower arcs
        // are clipped away and the sheet meets the window edge with square corners.
        outline.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, 16), 16, 16);
        painter.fillPath(outline, ThemeContext::instance().palette().surface);
    }

private:
    // Becomes null if the list is destroyed, and sizeHint then falls back to the widget's own.
    QPointer<QWidget> m_list;
};

class ActionSheetRoute final : public OverlayRoute {
public:
    ActionSheetRoute() : OverlayRoute(OverlayRouteOptions{.barrier = ThemeContext::instance().palette().dialogBarrier}) {
        setObjectName(QStringLiteral("actionSheetRoute"));
        // The barrier colour is a value taken at construction, so a theme change has to set it
        // again.
        connect(&ThemeContext::instance(), &ThemeContext::changed, this,
                [this] { setBarrier(ThemeContext::instance().palette().dialogBarrier); });
    }

protected:
    QRect contentGeometry(const QRect& area) const override {
        if (!content()) return {};
        const int width = std::min(area.width(), kSheetMaxWidth);
        const int height = std::min(content()->sizeHint().height(), area.height() * 3 / 4);
        // bottom() is the last pixel row inside the rectangle, hence the + 1. In a 1000 by 800
        // area at the origin, a sheet with a hint of 300 is 640 wide and starts at 180, 500; a
        // longer list stops at 600 high and scrolls.
        return {area.left() + (area.width() - width) / 2, area.bottom() + 1 - height, width, height};
    }
};

// The scroll area, the list and the rows are created without a parent; the layout or scroll area
// they are added to gives them one and with it their owner.
OverlayRoute* buildActionSheetRoute(const QList<AppSheetAction>& actions, const std::optional<QString>& title) {
    auto* route = new ActionSheetRoute;
    auto* panel = new ActionSheetPanel;
    auto* outer = new QVBoxLayout(panel);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The list takes the viewport's width, so a long label is elided in its row rather than
    // scrolled sideways.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 8, 0, 48);
    column->setSpacing(0);
    // An absent title leaves out both the heading and the line under it; a present but empty one
    // still adds them.
    if (title) {
        auto* heading = new QLabel(*title);
        heading->setObjectName(QStringLiteral("actionSheetTitle"));
        heading->setAlignment(Qt::AlignCenter);
        heading->setWordWrap(true);
        heading->setContentsMargins(20, 12, 20, 12);
        followTheme(heading, [heading] {
            heading->setFont(ThemeContext::instance().font(AppTextStyles::bodySmall()));
            QPalette colours = heading->palette();
            colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().textTertiary);
            heading->setPalette(colours);
        });
        column->addWidget(heading);
        auto* hairline = new QWidget;
        hairline->setFixedHeight(1);
        // A plain widget paints its Window colour only with this set; without it the line would be
        // invisible.
        hairline->setAutoFillBackground(true);
        followTheme(hairline, [hairline] {
            QPalette colours = hairline->palette();
            colours.setColor(QPalette::Window, ThemeContext::instance().palette().divider);
            hairline->setPalette(colours);
        });
        column->addWidget(hairline);
    }
    for (const AppSheetAction& action : actions) {
        const std::function<void()> callback = action.onTap;
        // Closing comes before the action is handed on, so an action that opens another overlay
        // does not compete with this sheet.
        column->addWidget(new ActionSheetRow(action, [route, callback] {
            route->close();
            runAfterClose(callback, QStringLiteral("action_sheet.action"));
        }));
    }
    scroll->setWidget(list);
    outer->addWidget(scroll);
    // The route measures the panel by its size hint, so the list is known before the panel becomes
    // the route's content.
    panel->setList(list);
    route->setContent(panel);
    // The panel is named rather than the first row, since a focused row paints the hover fill and
    // would look chosen already.
    route->setInitialFocus(panel);
    return route;
}

}  // namespace

// actions and title are taken by value because the coroutine keeps its own copies while suspended;
// context is used only before the wait.
QCoro::Task<void> showAppActionSheet(QWidget* context, QList<AppSheetAction> actions, std::optional<QString> title) {
    OverlayStack* stack = OverlayStack::of(context);
    // Without an overlay stack the task completes at once and no action runs.
    if (!stack) co_return;
    auto pushing = stack->push(buildActionSheetRoute(actions, title));
    co_await std::move(pushing);
}

}  // namespace ostrel
