/*
 * Keeps a stack of pages inside one widget and slides the top one in or out, while each push is a
 * coroutine waiting for its page's result. The entry list changes at once and decides which page
 * is current; the slide only brings the picture into line. One slide runs at a time, since a new
 * one first forces the last to its end. The result travels through an outcome shared by the entry
 * and the waiting coroutine, so it outlives the popped entry.
 */
#include "app/framework/widgets/nested_navigator.h"

#include "app/framework/widgets/motion.h"

#include <QVariantAnimation>

namespace ostrel {

namespace {

bool focusInside(const QWidget* widget) {
    for (const QWidget* focus = widget->window()->focusWidget(); focus; focus = focus->parentWidget()) {
        if (focus == widget) return true;
    }
    return false;
}

}  // namespace

NestedNavigator::NestedNavigator(QWidget* firstPage, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("nestedNavigator"));
    firstPage->setParent(this);
    firstPage->setGeometry(rect());
    firstPage->show();
    m_entries.append({firstPage, std::make_shared<detail::RouteOutcome>()});
}

NestedNavigator::~NestedNavigator() { abandon(); }

void NestedNavigator::abandon() {
    // Completing only queues the resumption, so no waiting caller runs, or changes m_entries,
    // during this loop.
    for (const Entry& entry : m_entries) entry.outcome->complete({});
}

QWidget* NestedNavigator::currentPage() const { return m_entries.isEmpty() ? nullptr : m_entries.back().page.data(); }

QCoro::Task<QVariant> NestedNavigator::push(QWidget* page) {
    auto outcome = std::make_shared<detail::RouteOutcome>();
    QWidget* below = currentPage();
    const bool hadFocus = below && focusInside(below);
    page->setParent(this);
    page->setGeometry(rect());
    m_entries.append({page, outcome});
    page->show();
    page->raise();
    if (hadFocus) page->setFocus(Qt::OtherFocusReason);
    slide(page, below, true);
    // Only the step from one page to two changes the answer of canPop().
    if (m_entries.size() == 2) Q_EMIT canPopChanged(true);
    detail::RouteOutcomeAwaiter awaiter{outcome};
    co_return co_await awaiter;
}

void NestedNavigator::pop(const QVariant& result) {
    if (!canPop()) return;
    // A push still sliding in would hide the page below when it ends: end it before showing that page.
    finishTransition();
    const Entry top = m_entries.takeLast();
    QWidget* below = currentPage();
    // The page may have been destroyed elsewhere; its entry still counts as a level and its waiter
    // is still completed below.
    if (top.page) {
        const bool hadFocus = focusInside(top.page);
        top.page->setAttribute(Qt::WA_TransparentForMouseEvents);
        if (below) {
            below->show();
            if (hadFocus) below->setFocus(Qt::OtherFocusReason);
        }
        slide(top.page, below, false);
    }
    if (m_entries.size() == 1) Q_EMIT canPopChanged(false);
    top.outcome->complete(result);
}

void NestedNavigator::finishTransition() {
    // A transition still running ends where it was going.
    if (m_animation) m_animation->setCurrentTime(m_animation->duration());
}

void NestedNavigator::slide(QWidget* moving, QWidget* below, bool entering) {
    finishTransition();
    QPointer<QWidget> movingGuard(moving);
    QPointer<QWidget> belowGuard(below);
    const auto finish = [this, movingGuard, belowGuard, entering] {
        m_animation = nullptr;
        if (entering) {
            if (belowGuard) belowGuard->hide();
        } else if (movingGuard) {
            movingGuard->hide();
            // Deferred because the pop may come from a handler of this very page, which must
            // return before the page goes.
            movingGuard->deleteLater();
        }
    };
    if (!isVisible() || motion::reducedMotion()) {
        if (movingGuard) movingGuard->move(0, 0);
        finish();
        return;
    }
    auto* animation = new QVariantAnimation(this);
    m_animation = animation;
    animation->setDuration(int(motion::kPage.count()));
    animation->setEasingCurve(motion::easeOutCubic());
    animation->setStartValue(entering ? 1.0 : 0.0);
    animation->setEndValue(entering ? 0.0 : 1.0);
    // The width is read on each tick, so a resize during the slide is followed: at a width of 400,
    // a value of 0.25 puts the page at x = 100.
    connect(animation, &QVariantAnimation::valueChanged, this, [this, movingGuard](const QVariant& value) {
        if (movingGuard) movingGuard->move(qRound(value.toReal() * width()), 0);
    });
    connect(animation, &QVariantAnimation::finished, this, finish);
    if (movingGuard) movingGuard->move(entering ? width() : 0, 0);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void NestedNavigator::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    for (QObject* child : children()) {
        // Only the size changes, so a page halfway through a slide keeps its offset until the next
        // tick.
        if (auto* page = qobject_cast<QWidget*>(child)) page->resize(size());
    }
}

NestedNavigator* NestedNavigator::of(const QWidget* widget) {
    for (QWidget* at = const_cast<QWidget*>(widget); at; at = at->parentWidget()) {
        if (auto* navigator = qobject_cast<NestedNavigator*>(at)) return navigator;
    }
    return nullptr;
}

}  // namespace ostrel
