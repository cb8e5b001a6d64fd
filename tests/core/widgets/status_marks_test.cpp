// Status marks: badge texts and sizes, the locate ring's triggers and shape, the refresh flash on
// fake time, the pulse, the transfer bar, and a gallery.
#include "app/core/widgets/locate_ring.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/core/widgets/refresh_flash.h"
#include "app/core/widgets/status_marks.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/motion.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/ui_helpers.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

TEST(UnreadBadgeTest, text_caps_at_99_and_a_label_wins) {
    struct Case {
        QString label;
        int count;
        QString expected;
    };
    // The cap lies between 99 and 100, zero is still written out, and a label replaces the number
    // even where the count would be capped.
    const Case cases[] = {
        {QString(), 99, QStringLiteral("99")},
        {QString(), 100, QStringLiteral("99+")},
        {QString(), 0, QStringLiteral("0")},
        {QStringLiteral("?"), 500, QStringLiteral("?")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unreadBadgeText(c.label, c.count), c.expected) << c.count;
        // The widget is asked as well as the free function, so the two can't drift apart.
        UnreadBadge badge({.label = c.label, .count = c.count, .large = true});
        EXPECT_EQ(badge.text(), c.expected);
    }
}

TEST(UnreadBadgeTest, sizes_of_the_three_forms) {
    UnreadBadge single({.count = 7, .large = true});
    // A single digit gives a badge as wide as it is high.
    EXPECT_EQ(single.sizeHint(), QSize(20, 20));
    UnreadBadge capped({.count = 120, .large = true});
    // The metrics must be built from the same style as the badge's text, down to weight and letter
    // spacing, or the expected width of the capped form would be off. That width is the advance of
    // "99+" plus 16, rounded up to a whole pixel.
    const QFontMetricsF metrics(ThemeContext::instance().font(AppTextStyles::labelSmall().copyWith({.height = 1, .weight = 600, .letterSpacing = 0})));
    EXPECT_EQ(capped.sizeHint().width(), static_cast<int>(std::ceil(metrics.horizontalAdvance(QStringLiteral("99+")) + 16)));
    EXPECT_EQ(capped.sizeHint().height(), 20);
    // Without large the badge takes its compact form, 16 high. The width has just a lower bound
    // here, as it may grow with the text.
    UnreadBadge compact({.label = QStringLiteral("?"), .ringColor = Qt::transparent});
    EXPECT_GE(compact.sizeHint().width(), 16);
    EXPECT_EQ(compact.sizeHint().height(), 16);
    // The dot wins over the count: 5 is given, yet no text is shown and the size stays fixed.
    UnreadBadge dot({.dot = true, .count = 5});
    EXPECT_EQ(dot.sizeHint(), QSize(10, 10));
    EXPECT_TRUE(dot.text().isEmpty());
}

TEST(LocateRingTest, ring_closes_in_holds_and_fades) {
    struct Case {
        qreal t;
        qreal inflate;
        qreal opacity;
    };
    // The times are fractions of the run. The ring starts at the full spread of 12, unseen, has
    // closed in to a third of it by 0.18, holds until 0.55 and then fades without changing its
    // size.
    const Case cases[] = {
        {0.0, 12, 0}, {0.18, 4, 1}, {0.5, 4, 1}, {0.55, 4, 1}, {1.0, 4, 0},
    };
    for (const Case& c : cases) {
        const LocateRingFrame frame = locateRingFrame(c.t, 12);
        EXPECT_NEAR(frame.inflate, c.inflate, 1e-6) << c.t;
        EXPECT_NEAR(frame.opacity, c.opacity, 1e-6) << c.t;
    }
    // Between 0.55 and 1 the test asks just for a partly faded ring, which leaves the easing curve
    // free to change.
    const LocateRingFrame fading = locateRingFrame(0.8, 12);
    EXPECT_GT(fading.opacity, 0);
    EXPECT_LT(fading.opacity, 1);
}

TEST(LocateRingTest, flare_plays_when_its_tick_rises_above_zero) {
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* target = new LocateRingTarget(new QLabel(QStringLiteral("row")), 12);
    auto* flare = new LocateFlare(target, 3);
    layout->addWidget(flare);
    page.show();
    // A target first seeing a raised tick points at itself: that row is the one asked for.
    EXPECT_TRUE(target->isPlaying());
    EXPECT_EQ(target->lastSeenTick(), 3);

    struct Step {
        int tick;
        bool plays;
    };
    // The ring has to play on a rise to a value above zero. Falling from 3 to 0 does nothing but
    // lets 1 count as a rise again; the second 1 is no change, and 2 rises once more.
    const Step steps[] = {{0, false}, {1, true}, {1, false}, {2, true}};
    for (const Step& step : steps) {
        // Moving the animation to its end stops it, so isPlaying after setTick tells about this
        // step and not about a ring left from the one before.
        target->ring()->setCurrentTime(LocateRingTarget::kRingDurationMs);
        ASSERT_FALSE(target->isPlaying());
        flare->setTick(step.tick);
        EXPECT_EQ(target->isPlaying(), step.plays) << "tick " << step.tick;
    }
}

TEST(LocateRingTest, controller_flashes_and_the_ring_draws_outside_the_target) {
    QWidget page;
    page.resize(300, 200);
    LocateRingController controller;
    // The target's own parent is exactly its size: the ring must not be clipped to it.
    auto* row = new QWidget(&page);
    auto* target = new LocateRingTarget(new QLabel(QStringLiteral("file.pdf")), 6, &controller);
    auto* rowLayout = new QVBoxLayout(row);
    // Qt's default margins would make the target smaller than its row, and there would be room for
    // the ring inside the parent.
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->addWidget(target);
    row->setGeometry(40, 40, 120, 48);
    page.show();
    EXPECT_FALSE(target->isPlaying());
    controller.flash();
    ASSERT_TRUE(target->isPlaying());
    // The time is set by hand, so the picture doesn't depend on how fast the test runs.
    target->ring()->setCurrentTime(300);
    const QImage shot = page.grab().toImage();
    // The ring lies a third of the spread outside the target's left edge, in the accent colour.
    const QColor ring = shot.pixelColor(40 - 2, 40 + 24);
    // High red with low blue rules out greys: a light one has too much blue and a dark one too
    // little red.
    EXPECT_GT(ring.red(), 200);
    EXPECT_LT(ring.blue(), 150);
    test::saveSnapshot(page, QStringLiteral("locate_ring_holding"));

    LocateRingController other;
    // From here the target must follow the new controller alone, so a flash of the first one is
    // expected to do nothing.
    target->setController(&other);
    // The ring of the first flash has to be ended, or the target would still be playing whichever
    // controller it listened to.
    target->ring()->setCurrentTime(LocateRingTarget::kRingDurationMs);
    controller.flash();
    EXPECT_FALSE(target->isPlaying());
    other.flash();
    EXPECT_TRUE(target->isPlaying());
}

TEST(LocateRingTest, ring_in_a_scroll_view_follows_the_target_as_it_scrolls) {
    QScrollArea area;
    area.resize(300, 200);
    auto* content = new QWidget;
    content->setFixedSize(280, 600);
    // The target is placed by hand in the content, without a layout, so its edges are known
    // numbers for the pixel checks.
    auto* target = new LocateRingTarget(new QLabel(QStringLiteral("message")), 12, nullptr, content);
    target->setGeometry(40, 100, 160, 40);
    area.setWidget(content);
    area.show();
    target->play();
    target->ring()->setCurrentTime(300);
    const auto accentAt = [&](QPoint at) {
        // Grabbing the viewport shows what is visible after scrolling and clipping, in the
        // viewport's own coordinates.
        const QColor color = area.viewport()->grab().toImage().pixelColor(at);
        return color.red() > 200 && color.blue() < 150;
    };
    // Held, the ring runs 4 outside the target's left edge.
    EXPECT_TRUE(accentAt(QPoint(36, 120)));
    // Scrolled by 60, the middle of the target moves from 120 to 60 in the viewport. The ring has
    // to be found there and be gone from its old place.
    area.verticalScrollBar()->setValue(60);
    target->ring()->setCurrentTime(320);
    EXPECT_TRUE(accentAt(QPoint(36, 60)));
    EXPECT_FALSE(accentAt(QPoint(36, 120)));
}

// A list lends a row's content out while the ring runs on it: kept aside in a hidden holder outside
// the view (a recycled row), then taken into another row. The ring hides while its target is not
// under the view, and shows around it again where it comes back.
TEST(LocateRingTest, a_target_taken_out_of_the_view_while_the_ring_runs_hides_it_and_brings_it_back) {
    QWidget page;
    auto* pageLayout = new QVBoxLayout(&page);
    auto* area = new QScrollArea;
    pageLayout->addWidget(area);
    // The holder is a child of the page but not of the scroll area, so what is put in it is
    // outside the view while still in the same window.
    auto* holder = new QWidget(&page);
    holder->hide();
    page.resize(320, 260);
    auto* content = new QWidget;
    content->setFixedSize(280, 600);
    auto* bubble = new QWidget(content);
    bubble->setGeometry(40, 100, 160, 40);
    auto* bubbleLayout = new QVBoxLayout(bubble);
    bubbleLayout->setContentsMargins(0, 0, 0, 0);
    auto* target = new LocateRingTarget(new QLabel(QStringLiteral("message")), 12);
    bubbleLayout->addWidget(target);
    area->setWidget(content);
    page.show();
    target->play();
    target->ring()->setCurrentTime(300);
    const auto accentAt = [&](QPoint at) {
        const QColor color = area->viewport()->grab().toImage().pixelColor(at);
        return color.red() > 200 && color.blue() < 150;
    };
    // The ring must be seen here first, or its absence later would prove nothing.
    ASSERT_TRUE(accentAt(QPoint(36, 120)));

    bubble->setParent(holder);
    // Changing the parent hides a widget, so it has to be shown again explicitly. Under the hidden
    // holder it still isn't visible, which is the state of a recycled row.
    bubble->show();
    // Several frames pass while the target is away, as a single one might not reveal a ring that
    // is drawn again later.
    for (const int at : {320, 400, 500}) target->ring()->setCurrentTime(at);
    // Out of view the ring is hidden but not ended; its run has to go on for it to come back
    // below.
    EXPECT_TRUE(target->isPlaying());
    EXPECT_FALSE(accentAt(QPoint(36, 120))) << "no ring where the target was";

    // Taken into another row of the view, lower down, while the ring still runs.
    auto* otherRow = new QWidget(content);
    otherRow->setGeometry(0, 200, 280, 60);
    bubble->setParent(otherRow);
    bubble->setGeometry(40, 10, 160, 40);
    bubble->show();
    // A child added to a parent already on screen stays hidden until it is shown, so without this
    // the bubble in the row would be invisible too.
    otherRow->show();
    target->ring()->setCurrentTime(520);
    // The row starts at 200, the bubble 10 below that, and half its height is 20, which makes 230.
    // Across, it is again 40 - 4 = 36.
    EXPECT_TRUE(accentAt(QPoint(36, 230))) << "the ring around the target where it came back";
    EXPECT_FALSE(accentAt(QPoint(36, 120)));
}

TEST(RefreshFlashTest, bar_shows_until_450_ms_after_the_latest_refresh) {
    auto scheduler = std::make_shared<FakeScheduler>();
    // With the fake scheduler in place the indicator's timer moves just when the test advances it,
    // so the limit can be checked to the millisecond.
    ProviderContainer container({schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler))});
    // The counter starts at 5 and not at zero, so an indicator that took a raised value for a
    // refresh would be caught.
    container.set(refreshFlashProvider, 5);
    RefreshFlashIndicator indicator(container, new QLabel(QStringLiteral("list")));
    indicator.show();
    // The counter as found is no refresh.
    EXPECT_FALSE(indicator.isFlashing());

    container.update(refreshFlashProvider, [](int n) { return n + 1; });
    EXPECT_TRUE(indicator.isFlashing());
    EXPECT_EQ(indicator.slot()->key().toString(), QStringLiteral("flash-on"));
    scheduler->advance(200ms);
    // The second refresh comes at 200 ms and has to restart the wait. The bar is still on at 649,
    // past the 450 of the first refresh, and goes off at 650.
    container.update(refreshFlashProvider, [](int n) { return n + 1; });
    scheduler->advance(449ms);
    EXPECT_TRUE(indicator.isFlashing());
    scheduler->advance(1ms);
    EXPECT_FALSE(indicator.isFlashing());
    EXPECT_EQ(indicator.slot()->key().toString(), QStringLiteral("flash-off"));
}

TEST(RefreshFlashTest, indicator_gone_before_its_timer_is_safe) {
    auto scheduler = std::make_shared<FakeScheduler>();
    ProviderContainer container({schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler))});
    {
        // The inner block destroys the indicator while the timer of its refresh is still pending.
        RefreshFlashIndicator indicator(container, nullptr);
        container.update(refreshFlashProvider, [](int n) { return n + 1; });
    }
    // One second is well past the 450 ms, so a timer still tied to the destroyed indicator would
    // fire here. The update after it does the same for a listener left in the container. There is
    // nothing to compare: the test passes by reaching its end.
    scheduler->advance(1s);
    container.update(refreshFlashProvider, [](int n) { return n + 1; });
}

TEST(ActivityPulseTest, pulses_while_active_and_is_opaque_at_once_when_stopped) {
    ActivityPulse pulse(new QLabel(QStringLiteral("working")), true, 0.4);
    ASSERT_NE(pulse.pulse()->state(), QAbstractAnimation::Stopped);
    // At the start of the run the opacity is the lowest value given to the constructor, 0.4.
    pulse.pulse()->setCurrentTime(0);
    EXPECT_NEAR(pulse.opacity(), 0.4, 1e-6);
    pulse.pulse()->setCurrentTime(ActivityPulse::kPulseMs / 2);
    EXPECT_GT(pulse.opacity(), 0.4);
    EXPECT_LT(pulse.opacity(), 1.0);
    pulse.setActive(false);
    // The comparison is exact and no time is advanced first, so stopping has to set full opacity
    // directly and not fade towards it.
    EXPECT_EQ(pulse.opacity(), 1.0);
    EXPECT_EQ(pulse.pulse()->state(), QAbstractAnimation::Stopped);
}

TEST(FileTransferProgressBarTest, percentage_and_indeterminate_bar) {
    // 0.555 shows that the percentage is rounded, as cutting off 55.5 would give 55. No fraction
    // means no text, which is different from a fraction of zero.
    const std::pair<std::optional<qreal>, QString> cases[] = {
        {0.555, QStringLiteral("56%")}, {0.0, QStringLiteral("0%")}, {1.0, QStringLiteral("100%")}, {std::nullopt, QString()}};
    for (const auto& [fraction, text] : cases) EXPECT_EQ(fileTransferPercentText(fraction), text);

    FileTransferProgressBar bar;
    bar.resize(240, 20);
    bar.show();
    EXPECT_TRUE(bar.percentLabel()->text().isEmpty());
    EXPECT_TRUE(bar.bar()->isAnimating());
    // Setting a fraction turns the indeterminate bar into a fixed one: the text appears and the
    // animation stops.
    bar.setFraction(0.25);
    EXPECT_EQ(bar.percentLabel()->text(), QStringLiteral("25%"));
    EXPECT_FALSE(bar.bar()->isAnimating());
}

TEST(StatusMarksGalleryTest, gallery_marks_in_every_look) {
    for (const test::KitLook& look : test::kKitLooks) {
        // The look is set up before the texts, the palette and the widgets are fetched, and it
        // stays for this turn of the loop, so the picture is drawn in one look throughout.
        test::ScopedKitLook scoped(look);
        const AppLocalizations& texts = activeAppLocalizations();
        auto canvas = test::makeKitCanvas();
        canvas->setFixedWidth(360);
        auto* column = new QVBoxLayout(canvas.get());
        column->setSpacing(14);

        auto* badges = new QWidget;
        auto* badgeRow = new QHBoxLayout(badges);
        // The rings take the colour of the canvas, so around a badge they blend into the backdrop.
        const QColor surface = ThemeContext::instance().palette().canvas;
        for (UnreadBadge::Options options :
             {UnreadBadge::Options{.count = 3, .large = true}, UnreadBadge::Options{.count = 42, .large = true},
              UnreadBadge::Options{.count = 250, .large = true},
              UnreadBadge::Options{.label = QStringLiteral("?"), .ringColor = surface},
              UnreadBadge::Options{.count = 8, .ringColor = surface},
              UnreadBadge::Options{.dot = true, .ringColor = surface}})
            badgeRow->addWidget(new UnreadBadge(options));
        badgeRow->addStretch(1);
        column->addWidget(badges);

        auto* skeletons = new QWidget;
        auto* skeletonColumn = new QVBoxLayout(skeletons);
        auto* first = new SkeletonBox(std::nullopt, 14, 6);
        auto* second = new SkeletonBox(180.0, 14, 6);
        skeletonColumn->addWidget(first);
        skeletonColumn->addWidget(second);
        column->addWidget(skeletons);

        column->addWidget(new FileTransferProgressBar(0.555));
        column->addWidget(new FileTransferProgressBar(std::nullopt));
        auto* pulseLabel = new QLabel(texts.commonCopyFilePreparing());
        auto* pulse = new ActivityPulse(pulseLabel, true, 0.4);
        column->addWidget(pulse);

        auto* ringHolder = new QWidget;
        ringHolder->setFixedHeight(80);
        auto* ringTarget = new LocateRingTarget(new QLabel(texts.commonCopyFile()), 12, nullptr, ringHolder);
        // In a holder 80 high the target leaves 16 above and 16 below, more than the spread of 12,
        // so the ring has room at its widest.
        ringTarget->setGeometry(20, 16, 200, 48);
        column->addWidget(ringHolder);

        auto* flashList = new QLabel(texts.commonDone());
        auto scheduler = std::make_shared<FakeScheduler>();
        ProviderContainer container({schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler))});
        auto* flash = new RefreshFlashIndicator(container, flashList);
        column->addWidget(flash);

        test::showAtNaturalSize(*canvas);
        // From here the animations are set to chosen times, so the gallery shows them part of the
        // way through and looks alike from run to run.
        second->shimmer()->setCurrentTime(1200);
        pulse->pulse()->setCurrentTime(800);
        ringTarget->play();
        ringTarget->ring()->setCurrentTime(400);
        // The refresh has to come after the indicator was made, since the count it finds at first
        // doesn't make it flash.
        container.update(refreshFlashProvider, [](int n) { return n + 1; });
        // The slot may have no transition running, so the pointer is tested before the time is
        // set.
        if (auto* transition = flash->slot()->transition()) transition->setCurrentTime(150);
        // The look's suffix goes into the file name, which keeps the pictures of different looks
        // apart.
        EXPECT_FALSE(
            test::saveSnapshot(*canvas, QStringLiteral("status_marks_%1").arg(QLatin1String(look.suffix))).isEmpty());
    }
}

}  // namespace
}  // namespace ostrel
