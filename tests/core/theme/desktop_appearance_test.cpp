/*
 * Runs the appearance watcher against a fake settings portal on a private D-Bus bus, so the real
 * desktop has no influence. Initial settings are stored before the watcher is built, and later
 * ones arrive while it runs, so the tests wait for the effect of a change instead of expecting it
 * at once. A missing portal, a missing setting and a missing bus must all leave it on light.
 */
#include "app/core/theme/desktop_appearance.h"

#include "tests/support/fake_desktop_portal.h"
#include "tests/support/ui_helpers.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

TEST(DesktopAppearance, follows_the_portal_colour_scheme_both_ways) {
    test::PrivateBus bus;
    ASSERT_TRUE(bus.connected());
    ASSERT_TRUE(bus.startPortal());
    bus.setSetting(kAppearance, kColorScheme, 1u);

    DesktopAppearance appearance(bus.connect(QStringLiteral("app")));
    EXPECT_TRUE(appearance.prefersDark()) << "read at start, through the double variant of Read";
    QSignalSpy changes(&appearance, &DesktopAppearance::changed);

    // The changes field is the running total of signals since the spy was made, not the number for
    // that step.
    struct Step { uint scheme; bool dark; int changes; };
    // 2 is "prefer light", 0 "no preference" (light); a repeat changes nothing.
    for (const Step& step : {Step{2, false, 1}, Step{1, true, 2}, Step{1, true, 2}, Step{0, false, 3}}) {
        bus.setSetting(kAppearance, kColorScheme, step.scheme);
        ASSERT_TRUE(test::waitUntil([&] { return appearance.prefersDark() == step.dark; })) << step.scheme;
        // On the repeated step the wait above succeeds immediately. The extra frames give a
        // surplus signal time to arrive before the count is checked.
        test::frames(2);
        EXPECT_EQ(changes.size(), step.changes) << step.scheme;
    }
    // Other settings of the same group leave it alone.
    bus.setSetting(kAppearance, QStringLiteral("accent-color"), 1u);
    test::frames(2);
    EXPECT_EQ(changes.size(), 3);
}

TEST(DesktopAppearance, the_desktops_animation_switch_sets_reduced_motion) {
    test::PrivateBus bus;
    ASSERT_TRUE(bus.connected());
    ASSERT_TRUE(bus.startPortal());
    bus.setSetting(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), false);
    DesktopAppearance appearance(bus.connect(QStringLiteral("app")));
    // Unlike the colour scheme, this value may still be unread when the constructor returns, so
    // the test waits for it.
    EXPECT_TRUE(test::waitUntil([&] { return appearance.reducedMotion(); })) << "read without holding up the start";
    bus.setSetting(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), true);
    EXPECT_TRUE(test::waitUntil([&] { return !appearance.reducedMotion(); }));
}

TEST(DesktopAppearance, is_light_without_a_portal_or_a_bus) {
    test::PrivateBus bus;
    ASSERT_TRUE(bus.connected());
    // Has to be built before startPortal() below, while nothing on the bus answers for the portal.
    DesktopAppearance noPortal(bus.connect(QStringLiteral("app")));
    EXPECT_FALSE(noPortal.prefersDark());

    ASSERT_TRUE(bus.startPortal());
    DesktopAppearance noSetting(bus.connect(QStringLiteral("app2")));
    EXPECT_FALSE(noSetting.prefersDark()) << "a portal without the setting answers with an error";

    // Naming a connection that was never opened gives a disconnected QDBusConnection.
    DesktopAppearance noBus(QDBusConnection(QStringLiteral("not-connected")));
    EXPECT_FALSE(noBus.prefersDark());
}

}  // namespace
}  // namespace ostrel
