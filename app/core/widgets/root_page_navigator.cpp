/*
 * Pushes and pops pages over two kinds of host: a nested navigator found from the calling widget,
 * and the window's overlay stack. A push hands the page to its host and waits for the result that
 * a later pop or close supplies. The "nearest" calls try the nested navigator first and fall back
 * to the stack, while the root calls use the stack or the route the caller stands in.
 */
#include "app/core/widgets/root_page_navigator.h"

#include "app/core/theme/theme_context.h"
#include "app/framework/widgets/nested_navigator.h"
#include "app/framework/widgets/overlay_stack.h"

#include <QDebug>

namespace ostrel {

namespace {

/// A page covering the whole window, on the canvas colour.
class WindowPageRoute final : public OverlayRoute {
public:
    WindowPageRoute(QWidget* page, RouteTransition transition)
        : OverlayRoute(OverlayRouteOptions{.barrierDismissible = false,
                                           .escapeDismisses = false,
                                           .transition = transition,
                                           .duration = std::chrono::milliseconds(250)}) {
        setObjectName(QStringLiteral("windowPageRoute"));
        // A plain QWidget paints no background of its own, so without the fill whatever lies under
        // the page would show through.
        page->setAutoFillBackground(true);
        QPalette colours = page->palette();
        colours.setColor(QPalette::Window, ThemeContext::instance().palette().canvas);
        page->setPalette(colours);
        setContent(page);
    }

protected:
    QRect contentGeometry(const QRect& area) const override { return area; }
};

// Takes the page over in both outcomes: it becomes the content of a new route, or, with no stack
// to push on, it is deleted and the caller gets an invalid QVariant. After such a failed push the
// page pointer must not be used.
QCoro::Task<QVariant> pushWindowPage(QWidget* context, QWidget* page, RouteTransition transition) {
    OverlayStack* stack = OverlayStack::of(context);
    if (!stack) {
        qWarning() << "page navigator: no window to push a page on";
        delete page;
        co_return QVariant();
    }
    auto pushing = stack->push(new WindowPageRoute(page, transition));
    co_return co_await std::move(pushing);
}

class OverlayPageNavigator final : public PageNavigator {
public:
    QCoro::Task<QVariant> pushOnRoot(QWidget* context, QWidget* page) override {
        auto pushing = pushWindowPage(context, page, RouteTransition::fade);
        co_return co_await std::move(pushing);
    }

    QCoro::Task<QVariant> pushOnNearest(QWidget* context, QWidget* page) override {
        if (NestedNavigator* navigator = NestedNavigator::of(context)) {
            auto pushing = navigator->push(page);
            co_return co_await std::move(pushing);
        }
        auto pushing = pushWindowPage(context, page, RouteTransition::slide);
        co_return co_await std::move(pushing);
    }

    bool nearestCanPop(QWidget* context) const override {
        // Where a nested navigator exists its answer is final and the stack is not asked.
        // popNearest goes further: when that navigator cannot pop, it closes the route around it.
        if (NestedNavigator* navigator = NestedNavigator::of(context)) return navigator->canPop();
        OverlayStack* stack = OverlayStack::of(context);
        return stack && stack->canPop();
    }

    void popNearest(QWidget* context, const QVariant& result) override {
        NestedNavigator* navigator = NestedNavigator::of(context);
        if (navigator && navigator->canPop()) {
            navigator->pop(result);
            return;
        }
        popRoot(context, result);
    }

    bool rootCanPop(QWidget* context) const override {
        OverlayStack* stack = OverlayStack::of(context);
        return stack && stack->canPop();
    }

    void popRootToFirst(QWidget* context) override {
        OverlayStack* stack = OverlayStack::of(context);
        // Closing routes leave the stack at once, so this ends while their transitions still run.
        while (stack && stack->canPop()) stack->pop();
    }

    void popRoot(QWidget* context, const QVariant& result) override {
        // The route the calling page stands in: a page under a dialog closes its own sheet, not
        // the dialog above it.
        OverlayRoute* own = OverlayRoute::of(context);
        // A route that is already closing is not closed a second time, and a caller outside any
        // route has none of its own. In both cases the stack is asked to pop instead.
        if (own && !own->isClosing()) {
            own->close(result);
        } else if (OverlayStack* stack = OverlayStack::of(context)) {
            stack->pop(result);
        }
    }
};

}  // namespace

std::shared_ptr<PageNavigator> makeOverlayPageNavigator() { return std::make_shared<OverlayPageNavigator>(); }

}  // namespace ostrel
