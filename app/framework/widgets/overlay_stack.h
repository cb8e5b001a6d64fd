#pragma once

// The window's overlay: one stack of routes (dialogs, sheets, popovers, menus, full-window pages)
// above the window's content. A push returns a task of the value the route is closed with.
#include <QColor>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class QVariantAnimation;

namespace ostrel {

class Scheduler;

class OverlayStack;

/// How a route enters and leaves.
enum class RouteTransition {
    /// The barrier and the content fade.
    fade,
    /// The content slides in from the right edge and back out.
    slide,
};

struct OverlayRouteOptions {
    /// Painted over everything below the route; transparent still blocks the clicks.
    QColor barrier = Qt::transparent;
    /// A click on the barrier (outside the content) dismisses the route.
    bool barrierDismissible = true;
    /// Escape inside the route dismisses it.
    bool escapeDismisses = true;
    RouteTransition transition = RouteTransition::fade;
    std::chrono::milliseconds duration{150};
};

namespace detail {
/// What a pushed route's waiter gets once the route is closed.
struct RouteOutcome {
    bool done = false;
    QVariant value;
    std::coroutine_handle<> waiter;
    void complete(const QVariant& result);
};

/// Waits for a RouteOutcome; its value is the route's result.
struct RouteOutcomeAwaiter {
    std::shared_ptr<RouteOutcome> outcome;
    bool await_ready() const noexcept { return outcome->done; }
    void await_suspend(std::coroutine_handle<> handle) { outcome->waiter = handle; }
    QVariant await_resume() const { return outcome->value; }
};
}  // namespace detail

/// One entry of an overlay stack: a full-window layer that paints its barrier and places one
/// content widget. Subclasses choose where the content goes and when a dismissal is allowed.
class OverlayRoute : public QWidget {
    Q_OBJECT

public:
    explicit OverlayRoute(OverlayRouteOptions options = {});
    ~OverlayRoute() override;

    /// Takes ownership of `content`, the part of the route that absorbs clicks.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }
    /// The widget that takes focus when the route opens (default: the route itself).
    void setInitialFocus(QWidget* widget) { m_initialFocus = widget; }

    const OverlayRouteOptions& options() const { return m_options; }
    void setBarrier(const QColor& barrier) {
        m_options.barrier = barrier;
        update();
    }
    void setBarrierDismissible(bool dismissible) { m_options.barrierDismissible = dismissible; }
    /// A veto on dismissals (Escape, barrier, maybePop); explicit closes ignore it.
    void setDismissGuard(std::function<bool()> guard) { m_dismissGuard = std::move(guard); }
    bool mayDismiss() const { return !m_dismissGuard || m_dismissGuard(); }

    /// Closes this route with `result` wherever it stands in its stack.
    void close(const QVariant& result = {});
    /// Closes with no result when a dismissal is allowed; whether it closed.
    bool dismiss();
    bool isClosing() const { return m_closing; }
    /// The transition in progress (entering or leaving), for tests that step it.
    QVariantAnimation* transition() const { return m_animation; }

    /// The route `widget` stands in, if any.
    static OverlayRoute* of(const QWidget* widget);

Q_SIGNALS:
    void closed(const QVariant& result);

protected:
    /// Where the content goes inside `area` (the route's own rectangle); centred at its size hint
    /// bounded by the area unless a subclass says otherwise.
    virtual QRect contentGeometry(const QRect& area) const;
    /// Lays the content out again (after its size hint changed).
    void relayout();

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    /// Tab cycles through the route's own widgets, never into the page below.
    bool focusNextPrevChild(bool next) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class OverlayStack;
    void opened();
    void finish(const QVariant& result);
    void animate(bool entering);
    void applyProgress(qreal progress);

    OverlayRouteOptions m_options;
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_initialFocus;
    QPointer<QWidget> m_focusBefore;
    std::function<bool()> m_dismissGuard;
    std::shared_ptr<detail::RouteOutcome> m_outcome = std::make_shared<detail::RouteOutcome>();
    QVariantAnimation* m_animation = nullptr;
    qreal m_progress = 1.0;
    bool m_closing = false;
};

/// The root navigator of one window: a transparent layer over the window that holds the routes.
/// It is hidden while it holds none, so the window gets every click then.
class OverlayStack : public QWidget {
    Q_OBJECT

public:
    /// The stack of `context`'s window, created on first use; null without a context.
    static OverlayStack* of(QWidget* context);

    /// Shows `route` on top (taking ownership) and completes with the value it is closed with;
    /// invalid when dismissed or destroyed without one.
    QCoro::Task<QVariant> push(OverlayRoute* route);
    /// Closes the top route with `result`.
    void pop(const QVariant& result = {});
    /// Dismisses the top route when it allows it; whether one was closed.
    bool maybePop();
    bool canPop() const { return !routes().isEmpty(); }
    OverlayRoute* top() const;
    /// The open routes, bottom first (closing ones excluded).
    QList<OverlayRoute*> routes() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit OverlayStack(QWidget* window);
    friend class OverlayRoute;
    void routeFinished(OverlayRoute* route);
    void syncVisibility();

    QList<QPointer<OverlayRoute>> m_routes;
};

/// Completes once `context`'s window shows no route (one that is closing has faded out) and has
/// painted itself without it, or after `bound`: a picture of the screen taken then holds no menu
/// the user has just left.
QCoro::Task<void> whenOverlaysGone(QPointer<QWidget> context, Scheduler& scheduler,
                                   std::chrono::milliseconds bound = std::chrono::milliseconds(600));

}  // namespace ostrel
