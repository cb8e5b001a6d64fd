#include "app/main/app_appearance.h"

#include "app/core/providers/device_prefs_providers.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/core/theme/desktop_appearance.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/theme_follow.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/pointer.h"
#include "tests/support/fake_desktop_portal.h"
#include "tests/support/fakes/fake_platform_services.h"
#include "tests/support/temp_roots.h"
#include "tests/support/ui_helpers.h"

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QProxyStyle>
#include <QToolButton>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Portal settings are addressed by namespace and key. Under this namespace "color-scheme" is 1 for
// a dark preference and 2 for a light one.
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");

/// Whether any image format plug-in is mapped into this process.
bool imageFormatPluginLoaded() {
    // Linux lists each mapped file here with its path, so a loaded plug-in shows up by its folder
    // name. If the file cannot be opened the answer is false.
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
}
const QString kColorScheme = QStringLiteral("color-scheme");

class AppAppearanceTest : public ::testing::Test {
protected:
    // The portal has to be up and set to light before start() is called, so that system mode
    // begins from a known state. A failed assertion here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(bus.connected());
        ASSERT_TRUE(bus.startPortal());
        bus.setSetting(kAppearance, kColorScheme, 2u);
        preferences = std::make_shared<Preferences>(roots.path() + QStringLiteral("/preferences.json"), *scheduler);
    }

    // Call it once per test, after any desktop setting that must be in place from the start. The
    // preferences are written before the container exists, so the notifiers find them on their
    // first read.
    void start(ThemeMode mode, double fontScale = 1.0) {
        preferences->setString(ThemeModeNotifier::key, ThemeModeNotifier::nameOf(mode));
        preferences->setDouble(FontScaleNotifier::key, fontScale);
        container = std::make_unique<ProviderContainer>(std::vector<Override>{
            schedulerProvider.overrideWithValue(std::static_pointer_cast<Scheduler>(scheduler)),
            preferencesStoreProvider.overrideWithValue(preferences),
            windowServiceProvider.overrideWithValue(std::static_pointer_cast<WindowService>(window)),
            desktopAppearanceProvider.overrideWithValue(
                std::make_shared<DesktopAppearance>(bus.connect(QStringLiteral("app")))),
        });
        root = std::make_unique<QWidget>();
        appearance = new AppAppearance(*container, root.get());
    }

    void TearDown() override {
        // The widget goes before the container because the AppAppearance created with it was given
        // a reference to that container.
        root.reset();
        container.reset();
        // Later tests start from the light theme at scale 1.
        ThemeContext::instance().setTheme(AppTheme::light());
        ThemeContext::instance().setTextScaler({});
        motion::setReducedMotion(false);
    }

    static Brightness brightness() { return ThemeContext::instance().brightness(); }

    // Members are destroyed in reverse order. The scheduler stands before the preferences, which
    // are built on a reference to it, and the temporary folder outlives the preferences file
    // inside it.
    test::TempRoots roots;
    test::PrivateBus bus;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<Preferences> preferences;
    std::shared_ptr<fakes::FakeWindowService> window = std::make_shared<fakes::FakeWindowService>();
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<QWidget> root;
    AppAppearance* appearance = nullptr;
};

TEST_F(AppAppearanceTest, system_mode_follows_the_desktop_both_ways_while_fixed_modes_do_not) {
    start(ThemeMode::system);
    EXPECT_EQ(brightness(), Brightness::light);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), AppPalette::light().canvas);

    // The new value travels over the bus, so brightness is polled instead of read straight away.
    bus.setSetting(kAppearance, kColorScheme, 1u);
    ASSERT_TRUE(test::waitUntil([] { return brightness() == Brightness::dark; }));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), AppPalette::dark().canvas);
    // The app's own palette is dark now; the desktop turning light must still win.
    bus.setSetting(kAppearance, kColorScheme, 2u);
    ASSERT_TRUE(test::waitUntil([] { return brightness() == Brightness::light; }));
    // Ends on dark so that the fixed light mode chosen next disagrees with the desktop; otherwise
    // the checks below could pass by coincidence.
    bus.setSetting(kAppearance, kColorScheme, 1u);
    ASSERT_TRUE(test::waitUntil([] { return brightness() == Brightness::dark; }));

    container->read(themeModeProvider).setMode(ThemeMode::light);
    EXPECT_EQ(brightness(), Brightness::light);
    // Two changes ending on dark make sure that there is something to ignore. The frames that
    // follow give both signals time to arrive before brightness is checked.
    bus.setSetting(kAppearance, kColorScheme, 2u);
    bus.setSetting(kAppearance, kColorScheme, 1u);
    test::frames(5);
    EXPECT_EQ(brightness(), Brightness::light) << "a fixed mode ignores the desktop";
    test::frames(2);
    // The recorded calls keep their history, so this finds the request made during an earlier dark
    // phase even though the app is light now.
    EXPECT_TRUE(window->calls.contains(QStringLiteral("setDarkTitleBar:true")));
}

TEST_F(AppAppearanceTest, the_font_scale_preference_changes_the_fonts_drawn) {
    start(ThemeMode::light, 1.0);
    // The expected factor starts from the density of the screen the test runs on, so the test does
    // not depend on one pixel ratio.
    const qreal density = DesktopDensityScale::factorFor(root->devicePixelRatioF());
    EXPECT_DOUBLE_EQ(ThemeContext::instance().textScaler().factor(), density);

    QLabel label(QStringLiteral("Ostrel 设置"));
    // The label's font is never set by hand again: it can grow later only if the theme change runs
    // this callback.
    followTheme(&label, [&label] { label.setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium())); });
    const int widthAtOne = QFontMetrics(label.font()).horizontalAdvance(label.text());
    const qreal appFontAtOne = QApplication::font().pointSizeF();

    // Writing to the store goes around the notifier, so the provider has to be invalidated before
    // it reads 1.2.
    preferences->setDouble(FontScaleNotifier::key, 1.2);
    container->invalidate(fontScaleProvider);
    test::frames(1);
    EXPECT_DOUBLE_EQ(ThemeContext::instance().textScaler().factor(), density * 1.2);
    EXPECT_NEAR(QApplication::font().pointSizeF(), appFontAtOne * 1.2, 0.01) << "stock widgets grow too";
    const int widthAtLarge = QFontMetrics(label.font()).horizontalAdvance(label.text());
    // Text widths do not scale exactly, because glyph advances are rounded. A label 100 pixels
    // wide at scale 1 has to end up between 110 and 130, around the ideal 120.
    EXPECT_GT(widthAtLarge, widthAtOne * 1.1);
    EXPECT_LT(widthAtLarge, widthAtOne * 1.3);
}

TEST_F(AppAppearanceTest, stock_widgets_use_fusion_with_the_kits_tooltip_delay_and_reduced_motion_comes_from_the_desktop) {
    bus.setSetting(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), false);
    start(ThemeMode::system);
    ASSERT_TRUE(test::waitUntil([] { return motion::reducedMotion(); }));
    const auto* style = qobject_cast<QProxyStyle*>(QApplication::style());
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->baseStyle()->name().toLower(), QStringLiteral("fusion"));
    EXPECT_EQ(style->styleHint(QStyle::SH_ToolTip_WakeUpDelay), pointer::kTooltipWakeUpMs);

    // A menu bar's overflow button gets the style's chevrons: drawn, and without opening every
    // image format plug-in as the stock icon's first read does.
    const bool pluginsBefore = imageFormatPluginLoaded();
    QMenuBar bar(root.get());
    bar.addMenu(QStringLiteral("File"));
    // This is the object name Qt gives its own overflow button, so the lookup depends on the Qt in
    // use.
    auto* overflow = bar.findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
    ASSERT_NE(overflow, nullptr);
    const QImage drawn = overflow->icon().pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
    // Counts pixels that are not fully transparent; an empty icon of 16 by 16 would give 0.
    int inked = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) inked += qAlpha(drawn.pixel(x, y)) > 0 ? 1 : 0;
    EXPECT_GT(inked, 10) << "the chevrons are drawn";
    if (!pluginsBefore) EXPECT_FALSE(imageFormatPluginLoaded());
}

// The factor is a density share times the user's scale: 0.95 at pixel ratio 1 and 0.875 at ratio
// 2. With a user scale of 1.2 at ratio 1 that makes 1.14.
TEST(DesktopTextScaler, composes_density_and_the_users_scale) {
    struct Case { qreal ratio; double user; qreal factor; };
    for (const Case& c : {Case{1.0, 1.0, 0.95}, Case{2.0, 1.0, 0.875}, Case{1.0, 1.2, 0.95 * 1.2}, Case{2.0, 0.85, 0.875 * 0.85}})
        EXPECT_DOUBLE_EQ(desktopTextScaler(c.ratio, c.user).factor(), c.factor) << c.ratio << " " << c.user;
    // Here 0.95 * 2.0 is 1.9 and is cut to 1.3, while the 1.14 below stays under the limit and
    // passes unchanged.
    EXPECT_DOUBLE_EQ(desktopTextScaler(1.0, 2.0).clamped(1.3).factor(), 1.3) << "menu rows stop at 1.3";
    EXPECT_DOUBLE_EQ(desktopTextScaler(1.0, 1.2).clamped(1.3).factor(), 0.95 * 1.2);
}

}  // namespace
}  // namespace ostrel
