/*
 * Drives the tray controller from both ends: method calls go in over the "tray" channel as the app
 * sends them, and badge texts and menu entries come out at a fake tray, whose stored callbacks
 * play the user's clicks. The menu is asked for anew on each read, so it reflects the labels and
 * the window's visibility at that moment. The shortcut and icon helpers are tested without a
 * controller. The closing tests put the app's own tray service in front of the channel, first with
 * the real controller and then with no host or one that refuses.
 */
#include "app/core/services/platform/tray_service.h"
#include "app/framework/async/run_task.h"
#include "app/framework/channels/method_channel.h"
#include "host/channels/status_item_controller.h"
#include "host/channels/system_tray_icon.h"

#include <QWidget>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using host::TrayMenuEntry;
using Action = TrayMenuEntry::Action;

/// Stands in for the desktop's tray, which Xvfb and offscreen lack.
struct FakeTray : host::TrayIcon {
    QStringList badges;
    std::function<void()> activate;
    std::function<QList<TrayMenuEntry>()> menu;
    std::function<void(Action)> choose;

    void setBadgeText(const QString& text) override { badges.append(text); }
    // The callbacks are empty until this runs, and calling an empty std::function throws, so the
    // controller has to connect while the fixture is being built.
    void connect(std::function<void()> onActivate, std::function<QList<TrayMenuEntry>()> entries,
                 std::function<void(Action)> onChoose) override {
        activate = std::move(onActivate);
        menu = std::move(entries);
        choose = std::move(onChoose);
    }
};

class StatusItemTest : public ::testing::Test {
protected:
    StatusItemTest() {
        // The raw pointer is taken before the move, because the controller owns the tray from then
        // on; it is good only as long as the controller lives.
        auto tray = std::make_unique<FakeTray>();
        fake = tray.get();
        controller = std::make_unique<host::StatusItemController>(
            bus, std::move(tray), &window,
            host::StatusItemController::Actions{.capture = [this] { ++captures; }, .quit = [this] { ++quits; }});
    }

    QVariant call(const QString& method, const QVariant& arguments = {}) {
        return runTask(bus.invoke(ChannelSide::App, QStringLiteral("tray"), method, arguments));
    }
    // The placeholder tells "no badge was ever set" from an empty badge, which is a valid result.
    QString lastBadge() const { return fake->badges.isEmpty() ? QStringLiteral("<none>") : fake->badges.last(); }
    QStringList titles() const {
        QStringList out;
        for (const TrayMenuEntry& entry : fake->menu()) out.append(entry.title);
        return out;
    }

    MethodChannelBus bus;
    QWidget window;
    FakeTray* fake = nullptr;
    int captures = 0;
    int quits = 0;
    // Declared last so that it is destroyed first, while the bus, window and counters handed to it
    // still exist.
    std::unique_ptr<host::StatusItemController> controller;
};

TEST_F(StatusItemTest, UnreadCountShowsTheBadge) {
    struct Case {
        QVariant arguments;
        QString badge;
    };
    // Counts above 99 are capped, and zero or less clears the badge. Only integer values count:
    // the text "7", 7.0 and true all clear it, as do a missing count and a bare 8 outside a map.
    const std::vector<Case> cases = {
        {QVariantMap{{"count", 7}}, "7"},
        {QVariantMap{{"count", 0}}, ""},
        {QVariantMap{{"count", qint64(99)}}, "99"},
        {QVariantMap{{"count", 100}}, "99+"},
        {QVariantMap{{"count", qint64(5000)}}, "99+"},
        {QVariantMap{{"count", -3}}, ""},
        {QVariantMap{{"count", 1}}, "1"},
        {QVariantMap{{"count", QStringLiteral("7")}}, ""},
        {QVariantMap{{"count", 7.0}}, ""},
        {QVariantMap{{"count", true}}, ""},
        {QVariantMap{{"count", 12}}, "12"},
        {QVariantMap{}, ""},
        {QVariant(8), ""},
    };
    for (const Case& c : cases) {
        // Without this marker a call that sets nothing could pass on the previous case's badge, as
        // with 100 followed by 5000, which both expect "99+".
        fake->badges.append(QStringLiteral("<stale>"));
        EXPECT_FALSE(call("setUnreadCount", c.arguments).isValid());
        EXPECT_EQ(lastBadge(), c.badge) << c.arguments.toString().toStdString();
        EXPECT_EQ(controller->badgeText(), c.badge);
    }
}

TEST_F(StatusItemTest, UnknownMethodIsNotImplemented) {
    EXPECT_THROW(call("setTitle", QVariantMap{{"title", "x"}}), NotImplementedException);
}

TEST_F(StatusItemTest, MenuStartsWithDefaultsAndNoScreenshotEntry) {
    // The window has not been shown yet, so the toggle entry offers to show it; the empty title is
    // the separator.
    EXPECT_EQ(titles(), (QStringList{"显示 Ostrel", "", "退出 Ostrel"}));
    const QList<TrayMenuEntry> entries = fake->menu();
    EXPECT_EQ(entries[1].action, Action::Separator);
    EXPECT_EQ(entries[2].shortcut, QKeySequence(QKeySequence::Quit));
}

TEST_F(StatusItemTest, ConfigureUpdatesLabelsAndShortcut) {
    call("configure", QVariantMap{{"show", "Show"}, {"hide", "Hide"}, {"quit", "Quit"}, {"screenshot", "Capture"},
                                  {"screenshotShortcut", "⌘⌥A"}, {"screenshotHotkeyKey", 65},
                                  {"screenshotHotkeyModifiers", qint64(9)}});
    window.show();
    const QList<TrayMenuEntry> entries = fake->menu();
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0], (TrayMenuEntry{Action::Toggle, "Hide", {}}));
    EXPECT_EQ(entries[1], (TrayMenuEntry{Action::Capture, "Capture", QKeySequence(Qt::META | Qt::ALT | Qt::Key_A)}));
    EXPECT_EQ(entries[3].title, QStringLiteral("Quit"));

    // Empty or mistyped labels keep the old ones; a missing screenshot label removes the entry.
    call("configure", QVariantMap{{"show", ""}, {"hide", 3}, {"screenshotHotkeyKey", 65}});
    // While the window is hidden the toggle entry uses the show label, which the empty string
    // above has left at "Show".
    window.hide();
    EXPECT_EQ(titles(), (QStringList{"Show", "", "Quit"}));

    // Arguments that are not a map clear the screenshot entry and shortcut only.
    call("configure", QVariantMap{{"screenshot", "Capture"}, {"screenshotHotkeyKey", 66}});
    call("configure", QVariant(QStringLiteral("nonsense")));
    EXPECT_EQ(titles(), (QStringList{"Show", "", "Quit"}));
    call("configure", QVariantMap{{"screenshot", "Capture"}, {"screenshotHotkeyKey", "66"}});
    EXPECT_EQ(fake->menu()[1].shortcut, QKeySequence()) << "a key that is not an integer counts as none";
}

TEST(TrayShortcut, FollowsTheHotKeyEncoding) {
    struct Case {
        qint64 key, modifiers;
        QKeySequence expected;
    };
    // The modifiers are bits: 1 Alt, 2 Ctrl, 4 Shift, 8 Meta, so 9 is Meta+Alt and 15 is all four.
    // Keys 112 to 123 are F1 to F12; 124, one past them, gives an empty sequence whatever the
    // modifiers, and so do 32 and 0.
    const std::vector<Case> cases = {
        {65, 9, QKeySequence(Qt::META | Qt::ALT | Qt::Key_A)},
        {112, 2, QKeySequence(Qt::CTRL | Qt::Key_F1)},
        {123, 4, QKeySequence(Qt::SHIFT | Qt::Key_F12)},
        {48, 0, QKeySequence(Qt::Key_0)},
        {90, 15, QKeySequence(Qt::META | Qt::ALT | Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
        {32, 8, QKeySequence()},
        {0, 0, QKeySequence()},
        {124, 2, QKeySequence()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::trayShortcut(c.key, c.modifiers), c.expected) << c.key << "/" << c.modifiers;
}

TEST_F(StatusItemTest, ClickAndMenuActionsShowHideCaptureAndQuit) {
    window.show();
    // The title names what a click will do, not the present state, so a visible window reads as
    // "hide".
    EXPECT_EQ(titles().first(), QStringLiteral("隐藏 Ostrel"));
    fake->activate();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(titles().first(), QStringLiteral("显示 Ostrel"));
    fake->choose(Action::Toggle);
    EXPECT_TRUE(window.isVisible());

    // No screenshot label is configured, so the menu does not list this entry; the callback acts
    // on the action alone.
    fake->choose(Action::Capture);
    fake->choose(Action::Quit);
    EXPECT_EQ(captures, 1);
    EXPECT_EQ(quits, 1);
}

TEST(TrayIconImage, DrawsTheBadgeOnlyWhenThereIsText) {
    const QImage plain = host::trayIconImage({});
    const QImage badged = host::trayIconImage(QStringLiteral("99+"));
    EXPECT_EQ(plain.size(), QSize(64, 64));
    EXPECT_NE(plain, badged);
    // The badge sits in the top right corner, which the plain icon leaves clear.
    EXPECT_EQ(qAlpha(plain.pixel(62, 12)), 0);
    const QColor corner = badged.pixelColor(60, 16);
    EXPECT_GT(corner.red(), 150);
    // Drawing the same text twice gives identical images, so the difference found above comes from
    // the badge.
    EXPECT_EQ(host::trayIconImage(QStringLiteral("7")), host::trayIconImage(QStringLiteral("7")));
}

// App's side over the real controller.
TEST_F(StatusItemTest, TrayServiceDrivesTheController) {
    ChannelTrayService service(&bus);
    runTask(service.setUnreadCount(100));
    EXPECT_EQ(controller->badgeText(), QStringLiteral("99+"));
    runTask(service.configure({.show = "S", .hide = "H", .quit = "Q", .screenshot = "C", .screenshotShortcut = "⌃F1",
                               .screenshotHotkeyKey = 112, .screenshotHotkeyModifiers = 2}));
    window.hide();
    EXPECT_EQ(titles(), (QStringList{"S", "C", "", "Q"}));
    EXPECT_EQ(fake->menu()[1].shortcut, QKeySequence(Qt::CTRL | Qt::Key_F1));
}

TEST(TrayService, FailuresAreSwallowed) {
    MethodChannelBus bus;
    ChannelTrayService service(&bus);
    EXPECT_NO_THROW(runTask(service.setUnreadCount(3))) << "no host at all";
    // The host is there and refuses: the call reaches it, and its failure goes no further.
    QStringList refused;
    bus.setHandler(ChannelSide::Host, QStringLiteral("tray"), [&refused](MethodCall call) -> QCoro::Task<QVariant> {
        refused << call.method;
        // The co_return after the throw is never reached but makes the lambda a coroutine, so the
        // exception is carried in the task and surfaces when that is awaited.
        throw PlatformException(QStringLiteral("BAD_ARGS"), QStringLiteral("no"));
        co_return QVariant();
    });
    EXPECT_NO_THROW(runTask(service.configure({})));
    EXPECT_NO_THROW(runTask(service.setUnreadCount(4)));
    // Both calls have to be counted, or a service that sent nothing would pass the checks above as
    // well.
    EXPECT_EQ(refused.size(), 2) << refused.join(QLatin1Char(' ')).toStdString();
}

}  // namespace
}  // namespace ostrel
