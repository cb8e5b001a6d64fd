/*
 * Shows routes in a layer over a window's content and hands each route's closing value back to the
 * coroutine that pushed it. A push registers the route, shows the layer, then gives the route
 * focus and starts its entrance. Closing runs the other way: the exit transition starts, the stack
 * drops the route, focus goes back, and the shared outcome resumes the caller on a later turn. A
 * closing route leaves the stack's list at once but stays a child widget until its exit ends, so
 * visibility depends on both the list and the children.
 */
#include "app/framework/widgets/overlay_stack.h"

#include "app/framework/async/event_loop.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/widgets/motion.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace ostrel {

namespace detail {

// The first completion wins, so the one from the route's destructor changes nothing after a normal
// close. The value is stored even without a waiter: a later await finds done set and does not
// suspend.
void RouteOutcome::complete(const QVariant& result) {
    if (done) return;
    done = true;
    value = result;
    if (!waiter) return;
    const std::coroutine_handle<> handle = std::exchange(waiter, {});
    // Resumed on the next turn: the closing click or key handler finishes before the caller's
    // code after the push runs.
    QMetaObject::invokeMethod(qApp, [handle] { handle.resume(); }, Qt::QueuedConnection);
}

}  // namespace detail

namespace {

bool focusIsWithin(const QWidget* widget) {
    for (const QWidget* focus = widget->window()->focusWidget(); focus; focus = focus->parentWidget()) {
        if (focus == widget) return true;
    }
    return false;
}

}  // namespace

// ---- OverlayRoute -------------------------------------------------------------------------------

OverlayRoute::OverlayRoute(OverlayRouteOptions options) : m_options(std::move(options)) {
    setObjectName(QStringLiteral("overlayRoute"));
    setFocusPolicy(Qt::ClickFocus);
}

// A route destroyed without being closed still releases its waiter, with an invalid value.
OverlayRoute::~OverlayRoute() { m_outcome->complete({}); }

void OverlayRoute::setContent(QWidget* content) {
    if (m_content) m_content->removeEventFilter(this);
    m_content = content;
    if (!content) return;
    content->setParent(this);
    content->installEventFilter(this);
    relayout();
    content->show();
}

QRect OverlayRoute::contentGeometry(const QRect& area) const {
    if (!m_content) return {};
    // The minimum size is applied last and beats the area: a hint of 500x300 in an area of 400x600
    // is cut to 400x300, and a minimum width of 450 then makes it 450x300.
    const QSize size = m_content->sizeHint().boundedTo(area.size()).expandedTo(m_content->minimumSize());
    QRect box(QPoint(), size);
    box.moveCenter(area.center());
    return box;
}

void OverlayRoute::relayout() {
    if (!m_content) return;
    QRect box = contentGeometry(rect());
    // The offset shrinks as progress grows: in a route 800 wide, progress 0.25 shifts the content
    // 600 to the right, and 1.0 leaves it in place.
    if (m_options.transition == RouteTransition::slide) box.translate(qRound((1.0 - m_progress) * width()), 0);
    m_content->setGeometry(box);
}

bool OverlayRoute::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_content && event->type() == QEvent::LayoutRequest) relayout();
    return QWidget::eventFilter(watched, event);
}

void OverlayRoute::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void OverlayRoute::paintEvent(QPaintEvent*) {
    if (m_options.barrier.alpha() == 0) return;
    QPainter painter(this);
    QColor barrier = m_options.barrier;
    // Scales the configured alpha on a copy, so the option keeps its full value: a barrier of
    // alpha 0.5 is painted at 0.25 when progress is 0.5.
    barrier.setAlphaF(barrier.alphaF() * m_progress);
    painter.fillRect(rect(), barrier);
}

void OverlayRoute::mousePressEvent(QMouseEvent* event) {
    // Accepted in every case, so the press does not travel on to the parent, even when the barrier
    // is transparent or the route is closing.
    event->accept();
    if (m_closing) return;
    const bool outside = !m_content || !m_content->geometry().contains(event->position().toPoint());
    if (outside && m_options.barrierDismissible) dismiss();
}

void OverlayRoute::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (m_options.escapeDismisses) dismiss();
        // Escape stops here even when the option or the guard refuses the dismissal.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool OverlayRoute::event(QEvent* event) {
    // Window-wide shortcuts of the page below must not take Escape from an open route.
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

// Walks the window's focus chain, which is a ring, until it meets a widget of this route that can
// take Tab, or is back at its start. Returning true with no candidate leaves the focus where it is
// and keeps Qt from searching further up the parents.
bool OverlayRoute::focusNextPrevChild(bool next) {
    QWidget* start = window()->focusWidget();
    if (!start || !isAncestorOf(start)) start = this;
    QWidget* at = start;
    do {
        at = next ? at->nextInFocusChain() : at->previousInFocusChain();
        const bool candidate = at != this && isAncestorOf(at) && at->isVisibleTo(this) && at->isEnabled() &&
                               (at->focusPolicy() & Qt::TabFocus);
        if (candidate) {
            at->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    } while (at != start);
    return true;
}

bool OverlayRoute::dismiss() {
    if (m_closing || !mayDismiss()) return false;
    close(QVariant());
    return true;
}

void OverlayRoute::close(const QVariant& result) {
    if (m_closing) return;
    // Set before finish(), so that top() already skips this route when the focus is handed on, and
    // a second close from a slot does nothing.
    m_closing = true;
    finish(result);
}

void OverlayRoute::opened() {
    // Remembered before the route takes the focus, since finish() gives it back to this widget.
    m_focusBefore = window()->focusWidget();
    QWidget* target = m_initialFocus ? m_initialFocus.data() : this;
    target->setFocus(Qt::PopupFocusReason);
    animate(true);
}

void OverlayRoute::finish(const QVariant& result) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Asked before routeFinished(), which may hide the layer and so move the focus away.
    const bool hadFocus = focusIsWithin(this);
    auto* stack = qobject_cast<OverlayStack*>(parentWidget());
    // Must come before routeFinished(): syncVisibility() keeps the layer up only for a closing
    // route whose animation already exists.
    animate(false);
    if (stack) stack->routeFinished(this);
    if (hadFocus) {
        clearFocus();
        OverlayRoute* next = stack ? stack->top() : nullptr;
        // The widget that had the focus may have been hidden meanwhile (a page rebuilt behind the
        // route): focus given to it would go nowhere, and the keys with it.
        const bool canTakeFocus = m_focusBefore && m_focusBefore->isVisible() && m_focusBefore->isEnabled();
        // The old widget must belong to the route now on top, or to no route when none is open.
        // Otherwise the focus would land beneath an open route.
        if (canTakeFocus && OverlayRoute::of(m_focusBefore) == next) {
            m_focusBefore->setFocus(Qt::PopupFocusReason);
        } else if (next) {
            next->setFocus(Qt::PopupFocusReason);
        }
    }
    // The copy keeps the outcome alive should a slot of closed() delete the route.
    const std::shared_ptr<detail::RouteOutcome> outcome = m_outcome;
    Q_EMIT closed(result);
    outcome->complete(result);
}

void OverlayRoute::animate(bool entering) {
    // Deleting a running entrance drops its finished handler too. The exit then starts from the
    // progress reached: closed at 0.4, a route fades from 0.4 to 0 without first jumping to 1.
    delete m_animation;
    m_animation = nullptr;
    if (m_options.duration.count() <= 0 || !isVisible() || motion::reducedMotion()) {
        applyProgress(entering ? 1.0 : 0.0);
        if (!entering) deleteLater();
        return;
    }
    // Progress is 1.0 by default, so without this the first paint would show the route fully open.
    if (entering) applyProgress(0.0);
    auto* animation = new QVariantAnimation(this);
    m_animation = animation;
    animation->setDuration(int(m_options.duration.count()));
    animation->setEasingCurve(motion::easeOutCubic());
    animation->setStartValue(m_progress);
    animation->setEndValue(entering ? 1.0 : 0.0);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        applyProgress(value.toReal());
    });
    connect(animation, &QVariantAnimation::finished, this, [this, entering] {
        m_animation = nullptr;
        // The curve may stop a hair short of its end; the route settles exactly there.
        applyProgress(entering ? 1.0 : 0.0);
        if (!entering) deleteLater();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void OverlayRoute::applyProgress(qreal progress) {
    m_progress = progress;
    if (m_options.transition == RouteTransition::slide) {
        relayout();
    } else if (m_content) {
        // The effect sits on the content alone: the barrier fades as it is painted.
        if (progress >= 1.0) {
            // Removing the effect deletes it, so settled content is painted directly rather than
            // through an offscreen picture.
            m_content->setGraphicsEffect(nullptr);
        } else {
            auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_content->graphicsEffect());
            if (!effect) {
                effect = new QGraphicsOpacityEffect(m_content);
                m_content->setGraphicsEffect(effect);
            }
            effect->setOpacity(progress);
        }
    }
    update();
}

OverlayRoute* OverlayRoute::of(const QWidget* widget) {
    for (QWidget* at = const_cast<QWidget*>(widget); at; at = at->parentWidget()) {
        if (auto* route = qobject_cast<OverlayRoute*>(at)) return route;
    }
    return nullptr;
}

// ---- OverlayStack -------------------------------------------------------------------------------

OverlayStack::OverlayStack(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("overlayStack"));
    setGeometry(window->rect());
    window->installEventFilter(this);
    hide();
    // A page rebuilding its controls under a route deletes the focused one and the focus goes
    // nowhere: the route on top takes it back, so the keyboard (Escape) still reaches it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now || m_routes.isEmpty()) return;
        // Checked again a little later, because by then another widget may have the focus or the
        // route may be closing. The focus is also null when the user switches to another window,
        // and then nothing should be taken.
        postMicrotask(this, [this] {
            OverlayRoute* route = top();
            if (!route || route->isClosing() || QApplication::focusWidget() || !this->window()->isActiveWindow()) return;
            route->setFocus(Qt::OtherFocusReason);
        });
    });
}

OverlayStack* OverlayStack::of(QWidget* context) {
    if (!context) return nullptr;
    QWidget* window = context->window();
    if (auto* existing = window->findChild<OverlayStack*>(QString(), Qt::FindDirectChildrenOnly)) return existing;
    return new OverlayStack(window);
}

bool OverlayStack::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
            // Goes through the children rather than m_routes, so a route still playing its exit is
            // resized as well.
            for (QObject* child : children()) {
                if (auto* route = qobject_cast<OverlayRoute*>(child)) route->setGeometry(rect());
            }
        } else if (event->type() == QEvent::ChildAdded && isVisible()) {
            // Whatever the window gains later (snack hosts, late pages) stays below the routes.
            QMetaObject::invokeMethod(this, [this] { raise(); }, Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The route is listed before syncVisibility(), which shows the layer because of it; only under a
// visible layer does opened() find the route visible and animate it.
QCoro::Task<QVariant> OverlayStack::push(OverlayRoute* route) {
    const std::shared_ptr<detail::RouteOutcome> outcome = route->m_outcome;
    route->setParent(this);
    route->setGeometry(rect());
    m_routes.append(route);
    syncVisibility();
    route->show();
    route->raise();
    route->opened();
    detail::RouteOutcomeAwaiter awaiter{outcome};
    co_return co_await awaiter;
}

void OverlayStack::pop(const QVariant& result) {
    if (OverlayRoute* route = top()) route->close(result);
}

bool OverlayStack::maybePop() {
    OverlayRoute* route = top();
    return route && route->dismiss();
}

OverlayRoute* OverlayStack::top() const {
    const QList<OverlayRoute*> open = routes();
    return open.isEmpty() ? nullptr : open.back();
}

QList<OverlayRoute*> OverlayStack::routes() const {
    QList<OverlayRoute*> open;
    for (const QPointer<OverlayRoute>& route : m_routes) {
        // A route is marked as closing shortly before routeFinished() takes it off the list, so
        // both states are filtered here.
        if (route && !route->isClosing()) open.append(route);
    }
    return open;
}

void OverlayStack::routeFinished(OverlayRoute* route) {
    m_routes.removeAll(route);
    // Queued so that the check runs after the destruction is over and the route is no longer among
    // the children.
    connect(route, &QObject::destroyed, this, [this] { syncVisibility(); }, Qt::QueuedConnection);
    syncVisibility();
}

void OverlayStack::syncVisibility() {
    m_routes.removeAll(nullptr);
    bool anyShown = !m_routes.isEmpty();
    for (QObject* child : children()) {
        auto* route = qobject_cast<OverlayRoute*>(child);
        // A route on its way out keeps the layer up until its exit transition is over.
        if (route && route->isClosing() && route->m_animation) anyShown = true;
    }
    // Once every route is on its way out the fading layer takes no click: what the user clicks
    // right after a sheet closes reaches the window below.
    setAttribute(Qt::WA_TransparentForMouseEvents, m_routes.isEmpty());
    setVisible(anyShown);
    if (anyShown) raise();
}

// Polls in steps of 16 ms and counts steps, not real time: a bound of 600 allows 38 sleeps, 608 ms
// in all. The context is checked again after each sleep, as it may be destroyed meanwhile.
QCoro::Task<void> whenOverlaysGone(QPointer<QWidget> context, Scheduler& scheduler, std::chrono::milliseconds bound) {
    constexpr std::chrono::milliseconds step(16);
    for (std::chrono::milliseconds waited(0); waited < bound; waited += step) {
        if (!context) co_return;
        // Looked up directly, since OverlayStack::of() would create a stack where there is none.
        const auto* stack = context->window()->findChild<OverlayStack*>(QString(), Qt::FindDirectChildrenOnly);
        // The stack hides itself once its last route, closing ones included, is gone.
        if (!stack || !stack->isVisible()) break;
        co_await scheduler.sleep(step);
    }
    // Unlike update(), repaint() paints before it returns, so the window is redrawn when the task
    // completes, also after the bound has run out.
    if (context && context->window()->isVisible()) context->window()->repaint();
}

}  // namespace ostrel
