/*
 * Steps animations by hand and checks the value on show, so no test waits for real time. Setting
 * the current time of a running animation moves it there directly: on a linear curve, 50 of 100 ms
 * is half the way. The rule shared by tweens, the switcher and the size animation is that a change
 * in mid-run goes on from what is visible. Opacity and scale effects sit on a widget just while
 * the value differs from one.
 */
#include "app/framework/widgets/motion.h"

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <gtest/gtest.h>

namespace ostrel::motion {
namespace {

// A widget without an effect counts as fully opaque, which matches how OpacityMotion and the
// switcher leave a widget once it has faded in.
qreal opacityOf(QWidget* widget) {
    const auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

TEST(MotionCurves, ease_out_cubic_runs_ahead_of_linear_and_lands_on_both_ends) {
    const QEasingCurve curve = easeOutCubic();
    EXPECT_DOUBLE_EQ(curve.valueForProgress(0.0), 0.0);
    EXPECT_NEAR(curve.valueForProgress(1.0), 1.0, 1e-6);
    // Cubic(0.215, 0.61, 0.355, 1.0) is about 0.5 at a fifth of the time and past 0.85 at half time.
    EXPECT_NEAR(curve.valueForProgress(0.2), 0.5, 0.06);
    EXPECT_GT(curve.valueForProgress(0.5), 0.85);
    // The ease-in-out curve is symmetric about the middle.
    EXPECT_NEAR(easeInOut().valueForProgress(0.5), 0.5, 0.01);
    EXPECT_LT(easeInOut().valueForProgress(0.2), 0.2);
}

TEST(MotionCurves, interval_shows_nothing_before_its_start_and_everything_after_its_end) {
    struct Case { qreal t; qreal expected; };
    // Progress is rescaled to the window and clamped: (0.7 - 0.4) / (1.0 - 0.4) = 0.5, while 0.4
    // gives 0 and 1.2 stays at 1.
    for (const Case& c : {Case{0.0, 0.0}, Case{0.4, 0.0}, Case{0.7, 0.5}, Case{1.0, 1.0}, Case{1.2, 1.0}})
        EXPECT_NEAR(interval(c.t, 0.4, 1.0), c.expected, 1e-9) << c.t;
}

TEST(Tween, retargeting_mid_run_starts_from_the_value_shown) {
    Tween tween(0.0, Duration(100), linear());
    QList<qreal> seen;
    QObject::connect(&tween, &Tween::valueChanged, [&](const QVariant& v) { seen.push_back(v.toReal()); });
    tween.animateTo(1.0);
    ASSERT_TRUE(tween.isAnimating());
    tween.animation().setCurrentTime(50);
    EXPECT_NEAR(tween.real(), 0.5, 1e-9);

    tween.animateTo(0.0);
    EXPECT_NEAR(tween.real(), 0.5, 1e-9) << "no jump when the target changes";
    // The second run goes from 0.5 to 0, so half of it shows 0.25. A run started from the old
    // target would show 0.5 here.
    tween.animation().setCurrentTime(50);
    EXPECT_NEAR(tween.real(), 0.25, 1e-9);
    bool finished = false;
    QObject::connect(&tween, &Tween::finished, [&] { finished = true; });
    tween.animation().setCurrentTime(100);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(tween.isAnimating());
    EXPECT_DOUBLE_EQ(tween.real(), 0.0);
    // Looks at every value announced, not just the sampled ones: a brief jump to the abandoned
    // target 1.0 would be caught here.
    for (qreal v : seen) EXPECT_TRUE(v >= 0.0 && v <= 0.5) << v;
}

TEST(Tween, interpolates_colours_and_ignores_a_repeated_target) {
    Tween tween(QColor(0, 0, 0), Duration(150), linear());
    tween.animateTo(QColor(200, 100, 0));
    tween.animation().setCurrentTime(75);
    // 75 of 150 ms is half way, and each channel is interpolated on its own: 200, 100, 0 becomes
    // 100, 50, 0.
    EXPECT_EQ(tween.color(), QColor(100, 50, 0));
    tween.animateTo(QColor(200, 100, 0));
    EXPECT_EQ(tween.animation().currentTime(), 75) << "the same target does not restart the run";
    tween.jumpTo(QColor(1, 2, 3));
    EXPECT_FALSE(tween.isAnimating());
    EXPECT_EQ(tween.color(), QColor(1, 2, 3));
}

TEST(OpacityMotion, keeps_no_effect_on_a_fully_opaque_widget) {
    QWidget widget;
    OpacityMotion opacity(&widget, 1.0, Duration(100), linear());
    EXPECT_EQ(widget.graphicsEffect(), nullptr);
    opacity.fadeTo(0.0);
    // 40 of 100 ms from 1 towards 0 leaves 0.6.
    opacity.tween().animation().setCurrentTime(40);
    EXPECT_NEAR(opacityOf(&widget), 0.6, 1e-9);
    opacity.fadeTo(1.0);
    opacity.tween().animation().setCurrentTime(100);
    // Reaching 1.0 has to remove the effect, because Qt renders a widget that has one through an
    // offscreen pixmap on each repaint.
    EXPECT_EQ(widget.graphicsEffect(), nullptr);
}

TEST(ScaleEffect, is_installed_only_while_the_scale_is_not_one_and_draws_beyond_the_box_when_growing) {
    QWidget widget;
    widget.resize(100, 50);
    setScale(&widget, 1.06);
    auto* effect = qobject_cast<ScaleEffect*>(widget.graphicsEffect());
    ASSERT_NE(effect, nullptr);
    // Growth is spread about the centre: 100 x 1.06 = 106 adds 3 on the left and right, 50 x 1.06
    // = 53 adds 1.5 above and below. Without the larger rectangle the grown edges would be
    // clipped. When shrinking, the box keeps its full size.
    EXPECT_EQ(effect->boundingRectFor(QRectF(0, 0, 100, 50)), QRectF(-3, -1.5, 106, 53));
    setScale(&widget, 0.98);
    EXPECT_EQ(effect->boundingRectFor(QRectF(0, 0, 100, 50)), QRectF(0, 0, 100, 50));
    EXPECT_DOUBLE_EQ(scaleOf(&widget), 0.98);
    setScale(&widget, 1.0);
    EXPECT_EQ(widget.graphicsEffect(), nullptr);
    EXPECT_DOUBLE_EQ(scaleOf(&widget), 1.0);
}

TEST(CrossFadeSwitcher, a_new_key_fades_across_and_the_same_key_swaps_in_place) {
    CrossFadeSwitcher switcher(nullptr, Duration(150), easeOutCubic(), linear());
    switcher.resize(120, 40);
    auto* first = new QLabel(QStringLiteral("first"));
    switcher.show(QStringLiteral("a"), first);
    EXPECT_EQ(switcher.current(), first);
    EXPECT_EQ(switcher.transition(), nullptr) << "nothing to fade from";
    EXPECT_EQ(first->geometry(), switcher.rect());

    // A QPointer, because the switcher deletes the children it replaces and the test has to see
    // that happen.
    QPointer<QLabel> second = new QLabel(QStringLiteral("second"));
    switcher.show(QStringLiteral("b"), second);
    ASSERT_NE(switcher.transition(), nullptr);
    switcher.transition()->setCurrentTime(75);
    // Half of the 150 ms: the new child follows easeOutCubic and the old one the linear curve, so
    // the two opacities do not add up to one.
    EXPECT_NEAR(opacityOf(second), easeOutCubic().valueForProgress(0.5), 1e-6);
    EXPECT_NEAR(opacityOf(first), 0.5, 1e-6) << "the old child leaves on its own curve";

    // The same key mid-fade: the replacement keeps the fade where it stands.
    QPointer<QLabel> third = new QLabel(QStringLiteral("third"));
    switcher.show(QStringLiteral("b"), third);
    // Gone as soon as show() returns, before any event is processed, so two children with the same
    // key do not overlap.
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(switcher.current(), third);
    switcher.transition()->setCurrentTime(150);
    QCoreApplication::processEvents();
    EXPECT_EQ(switcher.transition(), nullptr);
    EXPECT_EQ(third->graphicsEffect(), nullptr);
    EXPECT_EQ(switcher.findChildren<QLabel*>().size(), 1) << "the old child is gone";
}

TEST(PropertyMotion, a_newer_target_replaces_the_running_animation_and_starts_where_the_widget_stands) {
    QWidget parent;
    auto* child = new QWidget(&parent);
    child->setGeometry(0, 0, 100, 40);
    QPointer<QVariantAnimation> first = animateSize(child, QSize(200, 40), Duration(100), linear());
    first->setCurrentTime(50);
    EXPECT_EQ(child->size(), QSize(150, 40));
    QPointer<QVariantAnimation> second = animateSize(child, QSize(100, 40), Duration(100), linear());
    // Deferred deletions wait for the event loop, which does not run here, so they are delivered
    // by hand before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()) << "the older run is dropped";
    second->setCurrentTime(50);
    // The second run starts from the 150 reached so far, so half way to 100 is 125; from the old
    // target 200 it would be 150.
    EXPECT_EQ(child->size(), QSize(125, 40));

    QVariantAnimation* move = animatePosition(child, QPoint(40, 20), Duration(200), linear());
    move->setCurrentTime(100);
    EXPECT_EQ(child->pos(), QPoint(20, 10));
    move->setCurrentTime(200);
    EXPECT_EQ(child->pos(), QPoint(40, 20));
}

TEST(ReducedMotion, is_a_process_wide_flag) {
    EXPECT_FALSE(reducedMotion());
    setReducedMotion(true);
    EXPECT_TRUE(reducedMotion());
    // The flag outlives the test, so leaving it set would switch off motion for later tests in the
    // same process.
    setReducedMotion(false);
}

}  // namespace
}  // namespace ostrel::motion
