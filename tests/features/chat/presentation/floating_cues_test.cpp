// The chat room's floating cues: the pill's plural text, clicks on the whole box (padding
// included, shadow excluded), the tremble's motion and haptic pulse through its lifecycle, and
// screenshots.
#include "app/core/services/notifications/notification_sounds.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_context.h"
#include "app/features/chat/presentation/floating_cues.h"
#include "app/framework/widgets/motion.h"
#include "app/l10n/app_localizations.h"
#include "tests/support/ui_helpers.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <array>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Real widgets run in shown windows while time is fed by hand: the sway by setting the animation's
// current time, the pulse by advancing a FakeScheduler. CountingHaptics counts medium impacts and
// ignores heavy ones, so a pulse becomes a number to compare. TrembleFixture ties window, child,
// scheduler and counter together for the tremble tests. Locale, theme and reduced motion are
// shared by the whole process, so a test that changes them affects whatever runs after it.
class CountingHaptics final : public Haptics {
public:
    void heavyImpact() override {}
    void mediumImpact() override { ++medium; }
    int medium = 0;
};

TEST(NewMessagesPillTest, reads_the_count_with_its_plural) {
    setActiveLocale(QLocale(QLocale::English));
    const std::array<std::pair<int, const char*>, 3> cases{{{1, "1 new message"}, {2, "2 new messages"}, {12, "12 new messages"}}};
    // One pill serves all the cases, so each setCount has to refresh the text already built. The
    // click callback stays empty because nothing here clicks.
    NewMessagesPill pill(0, {});
    for (const auto& [count, text] : cases) {
        pill.setCount(count);
        EXPECT_EQ(pill.text(), QString::fromUtf8(text)) << count;
    }
}

// The box's corners lie in its padding; the shadow margin around the box takes no clicks.
TEST(FloatingCuesTest, a_click_anywhere_on_the_box_taps_and_the_shadow_does_not) {
    int pillTaps = 0;
    int buttonTaps = 0;
    // The counters are declared before the window, so they outlive the cues whose callbacks hold
    // references to them.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* pill = new NewMessagesPill(3, [&] { ++pillTaps; });
    auto* button = new ScrollToBottomButton([&] { ++buttonTaps; });
    layout->addWidget(pill, 0, Qt::AlignCenter);
    layout->addWidget(button, 0, Qt::AlignCenter);
    window.resize(400, 400);
    window.show();
    // The boxes below are computed from widget sizes, so the layout must have run first.
    test::frames(2);

    // Both cues keep the same room for their shadows around the box.
    const int margin = (button->width() - 40) / 2;
    // The margin is what the button has beyond its 40 px box, halved: a button 60 px wide would
    // give 10 on each side. It is then taken off the pill too.
    const QRect pillBox = pill->rect().adjusted(margin, margin, -margin, -margin);
    QTest::mouseClick(pill, Qt::LeftButton, {}, pillBox.center());
    // 14 px in from either end at mid height. With the click in the centre that makes three taps.
    QTest::mouseClick(pill, Qt::LeftButton, {}, QPoint(pillBox.left() + 14, pillBox.center().y()));
    QTest::mouseClick(pill, Qt::LeftButton, {}, QPoint(pillBox.right() - 14, pillBox.center().y()));
    EXPECT_EQ(pillTaps, 3);
    QTest::mouseClick(pill, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(pillTaps, 3) << "the shadow is not part of the box";

    const QRect buttonBox = button->rect().adjusted(margin, margin, -margin, -margin);
    EXPECT_EQ(buttonBox.size(), QSize(40, 40));
    QTest::mouseClick(button, Qt::LeftButton, {}, buttonBox.center());
    // In a 40 px box the centre is at offset 19, so 14 further down is offset 33, still inside the
    // last row at 39.
    QTest::mouseClick(button, Qt::LeftButton, {}, buttonBox.center() + QPoint(0, 14));
    EXPECT_EQ(buttonTaps, 2);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(buttonTaps, 2);
}

TEST(FloatingCuesTest, gallery_light_and_dark_english_and_chinese) {
    const std::array<std::pair<const char*, bool>, 4> looks{
        {{"light_en", false}, {"dark_en", true}, {"light_zh", false}, {"dark_zh", true}}};
    for (const auto& [suffix, dark] : looks) {
        // Theme and locale are set before the window and cues are built, so the widgets are
        // created under the look they are pictured in.
        ThemeContext::instance().setTheme(dark ? AppTheme::desktopDarkTheme() : AppTheme::desktopLightTheme());
        // The suffix does double duty: it names the snapshot and its ending picks the locale, so
        // "dark_zh" gives Chinese.
        setActiveLocale(QLocale(QString::fromUtf8(suffix).endsWith("zh") ? QLocale::Chinese : QLocale::English));
        QWidget window;
        window.setAutoFillBackground(true);
        QPalette background = window.palette();
        background.setColor(QPalette::Window, ThemeContext::instance().palette().chatCanvas);
        window.setPalette(background);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(new NewMessagesPill(1, {}), 0, Qt::AlignCenter);
        layout->addWidget(new NewMessagesPill(12, {}), 0, Qt::AlignCenter);
        layout->addWidget(new ScrollToBottomButton({}), 0, Qt::AlignCenter);
        window.resize(360, 480);
        window.show();
        test::frames(2);
        EXPECT_FALSE(test::saveSnapshot(window, QStringLiteral("floating_cues_") + suffix).isEmpty());
    }
    // The last look leaves dark and Chinese behind in shared state; later tests expect light and
    // English.
    ThemeContext::instance().setTheme(AppTheme::desktopLightTheme());
    setActiveLocale(QLocale(QLocale::English));
}

// Member order matters: the window is declared after the scheduler and the haptics, so it and the
// wrapper inside it are destroyed while both still exist.
struct TrembleFixture {
    FakeScheduler scheduler;
    std::shared_ptr<CountingHaptics> haptics = std::make_shared<CountingHaptics>();
    QWidget window;
    QLabel* child = new QLabel(QStringLiteral("voice"));
    TrembleWrapper* wrapper = nullptr;

    explicit TrembleFixture(bool active) {
        // Cleared before the wrapper is built, so a setting left by an earlier test can't hold
        // back the sway of a wrapper that starts active.
        motion::setReducedMotion(false);
        auto* layout = new QVBoxLayout(&window);
        wrapper = new TrembleWrapper(child, scheduler, active, haptics);
        layout->addWidget(wrapper);
        window.resize(200, 80);
        window.show();
        test::frames(1);
    }
    ~TrembleFixture() { motion::setReducedMotion(false); }
};

TEST(TrembleWrapperTest, inactive_it_neither_moves_nor_pulses_and_it_returns_exactly_to_rest) {
    TrembleFixture f(false);
    const QRect rest = f.child->geometry();
    // A running pulse beats every 240 ms and would have counted four times in this second.
    f.scheduler.advance(std::chrono::seconds(1));
    EXPECT_EQ(f.haptics->medium, 0);
    EXPECT_EQ(f.child->graphicsEffect(), nullptr);
    EXPECT_EQ(f.wrapper->animation().state(), QAbstractAnimation::Stopped);

    f.wrapper->setActive(true);
    // Setting the time by hand makes the values exact. The period is 120 ms, so 30 ms is 90
    // degrees, where the sine is 1, and 60 ms is 180 degrees, where it is 0 again.
    f.wrapper->animation().setCurrentTime(30);  // a quarter period: the largest turn
    EXPECT_NEAR(f.wrapper->rotation(), TrembleWrapper::kMaxRotation, 1e-6);
    EXPECT_NEAR(f.wrapper->shift(), 0, 1e-6);
    f.wrapper->animation().setCurrentTime(60);  // half a period: the sway to the left
    EXPECT_NEAR(f.wrapper->rotation(), 0, 1e-6);
    EXPECT_NEAR(f.wrapper->shift(), -TrembleWrapper::kMaxShift, 1e-6);
    EXPECT_EQ(f.child->geometry(), rest) << "the sway is painted, the child stays in its box";
    // 960 / 240 = 4 pulses. The pulse follows the scheduler alone, so the jumps of the animation
    // above add none.
    f.scheduler.advance(std::chrono::milliseconds(960));
    EXPECT_EQ(f.haptics->medium, 4);

    f.wrapper->setActive(false);
    EXPECT_EQ(f.child->graphicsEffect(), nullptr);
    // Compared exactly, not with EXPECT_NEAR: stopping has to reset the values, not leave the last
    // frame's remainder.
    EXPECT_EQ(f.wrapper->rotation(), 0);
    EXPECT_EQ(f.wrapper->shift(), 0);
    EXPECT_EQ(f.wrapper->animation().currentValue().toReal(), 0.0);
    EXPECT_EQ(f.child->geometry(), rest);
    f.scheduler.advance(std::chrono::seconds(1));
    EXPECT_EQ(f.haptics->medium, 4);
    EXPECT_FALSE(f.wrapper->isPulsing());
}

TEST(TrembleWrapperTest, with_reduced_motion_the_child_stays_still_but_the_pulse_runs) {
    TrembleFixture f(false);
    // Set after the fixture, whose constructor turns reduced motion off, and before setActive,
    // which starts the tremble.
    motion::setReducedMotion(true);
    f.wrapper->setActive(true);
    f.wrapper->animation().setCurrentTime(30);
    EXPECT_EQ(f.child->graphicsEffect(), nullptr);
    EXPECT_EQ(f.wrapper->rotation(), 0);
    f.scheduler.advance(std::chrono::milliseconds(480));
    EXPECT_EQ(f.haptics->medium, 2);
}

TEST(TrembleWrapperTest, removing_an_active_wrapper_ends_the_pulse) {
    // Built active, so the first pulse is due 240 ms after construction without a call to
    // setActive.
    TrembleFixture f(true);
    f.scheduler.advance(std::chrono::milliseconds(240));
    EXPECT_EQ(f.haptics->medium, 1);
    // A deleted child widget removes itself from its parent, so the window won't delete it again.
    // f.wrapper dangles from here on and must not be used.
    delete f.wrapper;
    // Nothing may stay scheduled, or a later advance would call into the deleted wrapper.
    EXPECT_EQ(f.scheduler.pendingCount(), 0);
    f.scheduler.advance(std::chrono::seconds(1));
    EXPECT_EQ(f.haptics->medium, 1);
}

}  // namespace
}  // namespace ostrel
