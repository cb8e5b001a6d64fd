/*
 * Moves widget properties over time and keeps costly graphics effects installed only while they
 * are needed. Tween holds the shown value and its target apart, so a new target starts from what
 * is on screen; OpacityMotion feeds such a tween into an opacity effect. Position and size use Qt
 * property animations owned by the widget, while scale is set directly through its own effect.
 * CrossFadeSwitcher drives two opacity effects from one transition and ends in settle, which
 * leaves a single child without an effect. A widget has room for one graphics effect, so these
 * helpers replace each other's.
 */
#include "app/framework/widgets/motion.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <algorithm>
#include <atomic>

namespace ostrel::motion {

namespace {

// Relaxed access is enough because the flag stands alone and publishes no other data.
std::atomic<bool> g_reducedMotion{false};

// The curve implicitly starts at (0, 0); the two given control points lead it to (1, 1).
QEasingCurve cubicBezier(qreal x1, qreal y1, qreal x2, qreal y2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1.0, 1.0));
    return curve;
}

// No start value is set, so Qt takes the property's current value when the animation starts. The
// returned animation deletes itself after it stops, so callers must not keep the pointer beyond
// that.
QVariantAnimation* runPropertyAnimation(QWidget* widget, const QByteArray& property, const QVariant& to,
                                        Duration duration, const QEasingCurve& curve) {
    // One running animation per property: the newest target wins and starts from what is shown.
    const QByteArray name = "ostrelMotion_" + property;
    // Direct children only, or the animation of a nested widget with the same property would be
    // found and stopped.
    if (auto* running = widget->findChild<QPropertyAnimation*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly)) {
        running->stop();
        running->deleteLater();
        // Deletion waits for the event loop; without its name the old animation cannot be found
        // again in the meantime.
        running->setObjectName(QString());
    }
    auto* animation = new QPropertyAnimation(widget, property, widget);
    animation->setObjectName(QString::fromLatin1(name));
    animation->setDuration(static_cast<int>(duration.count()));
    animation->setEasingCurve(curve);
    animation->setEndValue(to);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

}  // namespace

QEasingCurve easeOutCubic() { return cubicBezier(0.215, 0.61, 0.355, 1.0); }
QEasingCurve easeInOut() { return cubicBezier(0.42, 0.0, 0.58, 1.0); }
QEasingCurve easeOut() { return cubicBezier(0.0, 0.0, 0.58, 1.0); }
QEasingCurve linear() { return QEasingCurve(QEasingCurve::Linear); }

// With begin 0.5 and end 1.0, t = 0.75 gives inner the progress 0.5. When begin equals end, one of
// the two guards returns first, so the division never sees zero.
qreal interval(qreal t, qreal begin, qreal end, const QEasingCurve& inner) {
    if (t <= begin) return 0.0;
    if (t >= end) return 1.0;
    return inner.valueForProgress((t - begin) / (end - begin));
}

bool reducedMotion() { return g_reducedMotion.load(std::memory_order_relaxed); }
void setReducedMotion(bool reduced) { g_reducedMotion.store(reduced, std::memory_order_relaxed); }

Tween::Tween(const QVariant& initial, Duration duration, const QEasingCurve& curve, QObject* parent)
    : QObject(parent), m_value(initial), m_target(initial), m_duration(duration), m_curve(curve) {
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // Setting start and end values reports a value too; only a run shows it.
        if (m_animation.state() != QAbstractAnimation::Stopped) show(value);
    });
    connect(&m_animation, &QVariantAnimation::finished, this, [this] {
        // Lands on the exact target before listeners hear that the run is over.
        show(m_target);
        Q_EMIT finished();
    });
}

void Tween::animateTo(const QVariant& target) { animateTo(target, m_duration, m_curve); }

void Tween::animateTo(const QVariant& target, Duration duration, const QEasingCurve& curve) {
    // A run already heading for this target goes on undisturbed, and no extra finished signal is
    // sent.
    if (target == m_target) return;
    m_target = target;
    // Stopping by hand does not make Qt emit finished, so an interrupted run reports nothing.
    m_animation.stop();
    if (m_value == target || duration.count() <= 0) {
        show(target);
        Q_EMIT finished();
        return;
    }
    m_animation.setDuration(static_cast<int>(duration.count()));
    m_animation.setEasingCurve(curve);
    // A run from 0 to 1 caught at 0.4 and sent back to 0 goes from 0.4 to 0, over the full
    // duration.
    m_animation.setStartValue(m_value);
    m_animation.setEndValue(target);
    m_animation.start();
}

void Tween::jumpTo(const QVariant& value) {
    m_animation.stop();
    // The target moves along with the value; otherwise a later animateTo towards the old target
    // would be ignored as unchanged. A jump emits no finished signal.
    m_target = value;
    show(value);
}

// Every change after construction passes through here, so listeners hear of a value only when it
// differs from the last one.
void Tween::show(const QVariant& value) {
    if (value == m_value) return;
    m_value = value;
    Q_EMIT valueChanged(m_value);
}

OpacityMotion::OpacityMotion(QWidget* widget, qreal initial, Duration duration, const QEasingCurve& curve)
    : QObject(widget), m_widget(widget), m_tween(initial, duration, curve, this) {
    connect(&m_tween, &Tween::valueChanged, this, [this](const QVariant& value) { apply(value.toReal()); });
    // The tween does not announce its initial value, so it is applied by hand.
    apply(initial);
}

// At full opacity only an opacity effect is removed; one of another type stays. Below that, any
// other effect is replaced, and Qt deletes the one it replaces.
void OpacityMotion::apply(qreal opacity) {
    if (!m_widget) return;
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_widget->graphicsEffect());
    if (opacity >= 1.0) {
        if (effect) m_widget->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(m_widget);
        m_widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

void ScaleEffect::setScale(qreal scale) {
    if (qFuzzyCompare(scale, m_scale)) return;
    m_scale = scale;
    // The area to paint depends on the scale, so Qt must drop its cached rectangle before the
    // repaint.
    updateBoundingRect();
    update();
}

// A 200 by 100 source at 1.1 needs 220 by 110 about the same centre, 10 further left and 5 further
// up. A shrunken widget keeps the source rectangle, so the area it uncovers is repainted too.
QRectF ScaleEffect::boundingRectFor(const QRectF& sourceRect) const {
    if (m_scale <= 1.0) return sourceRect;
    const QSizeF grown = sourceRect.size() * m_scale;
    const QPointF centre = sourceRect.center();
    return QRectF(centre.x() - grown.width() / 2, centre.y() - grown.height() / 2, grown.width(), grown.height());
}

void ScaleEffect::draw(QPainter* painter) {
    // The source draws itself straight onto the device, past any transform of the painter, so it
    // is taken as a pixmap and that is scaled.
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    if (pixmap.isNull()) return;
    // Uses the device-independent size because the pixmap may hold more pixels than logical units
    // on a dense screen.
    const QPointF centre = QRectF(offset, pixmap.deviceIndependentSize()).center();
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // Moves the centre to the origin, scales, and moves it back, so the centre stays in place; the
    // painter applies these steps to the pixmap in reverse order.
    painter->translate(centre);
    painter->scale(m_scale, m_scale);
    painter->translate(-centre);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}

// A scale of 1 removes only a ScaleEffect, while any other scale replaces whatever effect the
// widget has.
void setScale(QWidget* widget, qreal scale) {
    if (!widget) return;
    auto* effect = qobject_cast<ScaleEffect*>(widget->graphicsEffect());
    if (qFuzzyCompare(scale, 1.0)) {
        if (effect) widget->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new ScaleEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setScale(scale);
}

qreal scaleOf(const QWidget* widget) {
    const auto* effect = widget ? qobject_cast<const ScaleEffect*>(widget->graphicsEffect()) : nullptr;
    return effect ? effect->scale() : 1.0;
}

// Position and size run under different names, so both can animate at once on one widget.
QVariantAnimation* animatePosition(QWidget* widget, const QPoint& to, Duration duration, const QEasingCurve& curve) {
    return runPropertyAnimation(widget, "pos", to, duration, curve);
}

QVariantAnimation* animateSize(QWidget* widget, const QSize& to, Duration duration, const QEasingCurve& curve) {
    return runPropertyAnimation(widget, "size", to, duration, curve);
}

CrossFadeSwitcher::CrossFadeSwitcher(QWidget* parent, Duration duration, const QEasingCurve& inCurve,
                                     const QEasingCurve& outCurve)
    : QWidget(parent), m_duration(duration), m_inCurve(inCurve), m_outCurve(outCurve) {}

CrossFadeSwitcher::~CrossFadeSwitcher() {
    // Stopped by hand, so settle does not run during destruction.
    if (m_transition) m_transition->stop();
}

void CrossFadeSwitcher::show(const QVariant& key, QWidget* child) {
    if (!child) return;
    child->setParent(this);
    child->setGeometry(rect());
    // Changing the parent hides a widget, so it has to be shown again.
    child->show();
    if (m_current && key == m_key) {
        // Same key: the new child takes the old one's place as it stands, mid-fade included.
        if (m_transition) {
            // The running transition looks up the current child's effect on each tick, so this new
            // effect is picked up and the fade carries on.
            auto* effect = new QGraphicsOpacityEffect(child);
            const auto* old = qobject_cast<QGraphicsOpacityEffect*>(m_current->graphicsEffect());
            effect->setOpacity(old ? old->opacity() : 1.0);
            child->setGraphicsEffect(effect);
        }
        delete m_current.data();
        m_current = child;
        updateGeometry();
        return;
    }
    m_key = key;
    if (m_transition) {
        m_transition->stop();
        delete m_transition.data();
    }
    // A third child arriving mid-fade: the one already leaving goes at once.
    if (m_leaving) delete m_leaving.data();
    m_leaving = m_current;
    m_current = child;
    updateGeometry();
    // The first child, or a zero duration, needs no fade; settle removes the leaving child at
    // once.
    if (!m_leaving || m_duration.count() <= 0) {
        settle();
        return;
    }
    // A child interrupted at 0.6 fades out from 0.6, not from 1. The value is read before the new
    // effect below replaces the old one.
    const qreal leavingFrom = [this] {
        const auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_leaving->graphicsEffect());
        return effect ? effect->opacity() : 1.0;
    }();
    auto* inEffect = new QGraphicsOpacityEffect(child);
    inEffect->setOpacity(0.0);
    child->setGraphicsEffect(inEffect);
    auto* outEffect = new QGraphicsOpacityEffect(m_leaving);
    outEffect->setOpacity(leavingFrom);
    m_leaving->setGraphicsEffect(outEffect);
    m_current->raise();

    auto* transition = new QVariantAnimation(this);
    transition->setDuration(static_cast<int>(m_duration.count()));
    transition->setStartValue(0.0);
    transition->setEndValue(1.0);
    // Children and effects are looked up anew on each tick, since either child may have been
    // replaced or deleted. With leavingFrom 0.6 and the out curve at 0.5, the old child is drawn
    // at 0.3.
    connect(transition, &QVariantAnimation::valueChanged, this, [this, leavingFrom](const QVariant& value) {
        const qreal t = value.toReal();
        if (m_current)
            if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_current->graphicsEffect()))
                effect->setOpacity(m_inCurve.valueForProgress(t));
        if (m_leaving)
            if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_leaving->graphicsEffect()))
                effect->setOpacity(leavingFrom * (1.0 - m_outCurve.valueForProgress(t)));
    });
    connect(transition, &QVariantAnimation::finished, this, &CrossFadeSwitcher::settle);
    m_transition = transition;
    transition->start();
}

void CrossFadeSwitcher::settle() {
    if (m_transition) {
        // This can run inside the transition's own finished signal, so the sender must not be
        // deleted on the spot.
        m_transition->deleteLater();
        m_transition = nullptr;
    }
    if (m_leaving) delete m_leaving.data();
    if (m_current) m_current->setGraphicsEffect(nullptr);
    // The leaving child no longer counts towards the size hint, so the layout has to ask again.
    updateGeometry();
}

// Hints of 100 by 40 and 80 by 60 give 100 by 60: each dimension takes its own maximum, so neither
// child is cramped during a fade.
QSize CrossFadeSwitcher::sizeHint() const {
    QSize hint(0, 0);
    for (const QWidget* child : {m_current.data(), m_leaving.data()})
        if (child) hint = hint.expandedTo(child->sizeHint());
    return hint;
}

QSize CrossFadeSwitcher::minimumSizeHint() const {
    QSize hint(0, 0);
    for (const QWidget* child : {m_current.data(), m_leaving.data()})
        if (child) hint = hint.expandedTo(child->minimumSizeHint());
    return hint;
}

// No layout manages the children, so both are resized here, including the one fading out.
void CrossFadeSwitcher::resizeEvent(QResizeEvent* event) {
    for (QWidget* child : {m_current.data(), m_leaving.data()})
        if (child) child->setGeometry(rect());
    QWidget::resizeEvent(event);
}

}  // namespace ostrel::motion
