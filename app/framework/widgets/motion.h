#pragma once

// Short animated state changes of the widget kit: the curves, a retargetable value animation,
// helpers for the usual animated properties, a cross-fade switcher and the reduced-motion flag.
//
// Animations run on QVariantAnimation (Qt's animation clock); tests step them with
// `animation().setCurrentTime(ms)`. Delays and dwell times before or between animations are not
// animations: they go through the Scheduler, so tests move them on fake time.
#include <QColor>
#include <QEasingCurve>
#include <QGraphicsEffect>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QVariant>
#include <QVariantAnimation>
#include <QWidget>
#include <chrono>
#include <functional>


namespace ostrel::motion {

using Duration = std::chrono::milliseconds;

/// Hover, press and small state changes.
inline constexpr Duration kShort{150};
/// Page-level moves.
inline constexpr Duration kPage{220};

/// Cubic(0.215, 0.61, 0.355, 1.0): quick start, long gentle landing. The kit's default.
QEasingCurve easeOutCubic();
/// Cubic(0.42, 0.0, 0.58, 1.0).
QEasingCurve easeInOut();
/// Cubic(0.0, 0.0, 0.58, 1.0).
QEasingCurve easeOut();
QEasingCurve linear();

/// `t` (0..1) mapped through `inner` inside [begin, end]: 0 before `begin`, 1 after `end`. So an
/// animation can show nothing for its first part, as the press-and-hold shrink does.
qreal interval(qreal t, qreal begin, qreal end, const QEasingCurve& inner = QEasingCurve(QEasingCurve::Linear));

/// Whether the desktop asks for animations to be left out. Process-wide; the appearance settings
/// set it and the kit's widgets read it where a motion is decorative.
bool reducedMotion();
void setReducedMotion(bool reduced);

/// One animated value (qreal, QColor, QPointF, QSizeF, QRectF or anything QVariantAnimation
/// interpolates) that can be sent to a new target at any time: the animation restarts from the
/// value shown, so an interrupted hover never jumps.
class Tween : public QObject {
    Q_OBJECT
public:
    Tween(const QVariant& initial, Duration duration, const QEasingCurve& curve, QObject* parent = nullptr);

    QVariant value() const { return m_value; }
    qreal real() const { return m_value.toReal(); }
    QColor color() const { return m_value.value<QColor>(); }
    QPointF point() const { return m_value.toPointF(); }
    QSizeF size() const { return m_value.toSizeF(); }
    QVariant target() const { return m_target; }
    bool isAnimating() const { return m_animation.state() == QAbstractAnimation::Running; }

    /// Animates from the current value to `target` over the tween's duration and curve; a target
    /// equal to the one already set changes nothing.
    void animateTo(const QVariant& target);
    /// The same, this once with another duration and curve (a reverse run, say).
    void animateTo(const QVariant& target, Duration duration, const QEasingCurve& curve);
    /// Stops any run and shows `value` at once.
    void jumpTo(const QVariant& value);

    void setDuration(Duration duration) { m_duration = duration; }
    void setCurve(const QEasingCurve& curve) { m_curve = curve; }

    /// For tests: step with setCurrentTime.
    QVariantAnimation& animation() { return m_animation; }

Q_SIGNALS:
    void valueChanged(const QVariant& value);
    /// A run reached its target.
    void finished();

private:
    void show(const QVariant& value);

    QVariantAnimation m_animation;
    QVariant m_value;
    QVariant m_target;
    Duration m_duration;
    QEasingCurve m_curve;
};

/// A widget's opacity as a tween. Installs an opacity effect only while the widget is not fully
/// opaque, since an effect renders the widget through an offscreen pixmap on every paint.
class OpacityMotion : public QObject {
    Q_OBJECT
public:
    OpacityMotion(QWidget* widget, qreal initial = 1.0, Duration duration = kShort,
                  const QEasingCurve& curve = easeOutCubic());

    void fadeTo(qreal opacity) { m_tween.animateTo(opacity); }
    void fadeTo(qreal opacity, Duration duration, const QEasingCurve& curve) {
        m_tween.animateTo(opacity, duration, curve);
    }
    void jumpTo(qreal opacity) { m_tween.jumpTo(opacity); }
    qreal opacity() const { return m_tween.real(); }
    Tween& tween() { return m_tween; }

private:
    void apply(qreal opacity);

    QPointer<QWidget> m_widget;
    Tween m_tween;
};

/// Draws a widget scaled about its centre, beyond its own box when it grows (as a shadow does), while
/// it stays a real widget with its children and its hit area. Installed by setScale only while the
/// scale is not 1, since an effect costs a render per paint; a widget holds one effect at a time,
/// so a scaled widget is not also faded by OpacityMotion.
class ScaleEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    explicit ScaleEffect(QObject* parent = nullptr) : QGraphicsEffect(parent) {}
    qreal scale() const { return m_scale; }
    void setScale(qreal scale);
    QRectF boundingRectFor(const QRectF& sourceRect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    qreal m_scale = 1.0;
};

/// Shows `widget` at `scale` (1: as it is, with no effect installed).
void setScale(QWidget* widget, qreal scale);
/// The scale setScale last gave `widget`.
qreal scaleOf(const QWidget* widget);

/// Animates a widget's position (offset in its parent) or size with a property animation owned by
/// the widget; the animation is returned so tests can step it. A newer call replaces a running one.
QVariantAnimation* animatePosition(QWidget* widget, const QPoint& to, Duration duration = kShort,
                                   const QEasingCurve& curve = easeOutCubic());
QVariantAnimation* animateSize(QWidget* widget, const QSize& to, Duration duration = kShort,
                               const QEasingCurve& curve = easeOutCubic());

/// Shows one child at a time, keyed by a value: a child with a new key cross-fades in over the
/// previous one (in with `inCurve`, the old one out with `outCurve`); a child with the key in force
/// replaces it without a transition. Children fill the switcher; its size hint is the largest of
/// the children shown.
class CrossFadeSwitcher : public QWidget {
    Q_OBJECT
public:
    explicit CrossFadeSwitcher(QWidget* parent = nullptr, Duration duration = kShort,
                               const QEasingCurve& inCurve = easeOutCubic(),
                               const QEasingCurve& outCurve = easeOutCubic());
    ~CrossFadeSwitcher() override;

    /// Takes ownership of `child`.
    void show(const QVariant& key, QWidget* child);
    using QWidget::show;
    QVariant key() const { return m_key; }
    /// The child of the key in force.
    QWidget* current() const { return m_current; }
    /// For tests: the running transition, or null.
    QVariantAnimation* transition() const { return m_transition; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void settle();

    Duration m_duration;
    QEasingCurve m_inCurve;
    QEasingCurve m_outCurve;
    QVariant m_key;
    QPointer<QWidget> m_current;
    QPointer<QWidget> m_leaving;
    QPointer<QVariantAnimation> m_transition;
};

}  // namespace ostrel::motion
