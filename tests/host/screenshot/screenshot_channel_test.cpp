// The "screenshot" channel as App drives it: configure's labels, chips and hot key, the capture
// request, the X11 hot key against a real server (a combination another client holds, Num Lock,
// presses during an open overlay) and the final action with its file.
#include "app/framework/async/run_task.h"
#include "app/framework/channels/method_channel.h"
#include "app/framework/time/scheduler.h"
#include "host/screenshot/global_hot_key.h"
#include "host/screenshot/screenshot_overlay_controller.h"
#include "host/screenshot/screenshot_overlay_window.h"

#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

namespace ostrel::host {
namespace {

/// Records what configure asks of the hot key.
struct FakeHotKey : GlobalHotKey {
    QList<std::pair<qint64, qint64>>* registered;
    int* removed;
    bool accept = true;
    FakeHotKey(QList<std::pair<qint64, qint64>>* r, int* u) : registered(r), removed(u) {}
    bool available() const override { return true; }
    bool registerKey(qint64 key, qint64 modifiers) override {
        registered->append({key, modifiers});
        return accept && hotKeySym(key) != 0;
    }
    void unregisterKey() override { ++*removed; }
    void press() { pressed(); }
};

ScreenshotSession fakeSession() {
    ScreenshotSession session;
    session.bounds = QRectF(QGuiApplication::primaryScreen()->geometry());
    session.image = QImage(session.bounds.size().toSize(), QImage::Format_RGB32);
    session.image.fill(Qt::darkCyan);
    return session;
}

struct ChannelFixture {
    explicit ChannelFixture(std::unique_ptr<GlobalHotKey> hotKey = nullptr) {
        if (!hotKey) {
            auto fake = std::make_unique<FakeHotKey>(&registered, &removed);
            fakeHotKey = fake.get();
            hotKey = std::move(fake);
        }
        controller = std::make_unique<ScreenshotOverlayController>(
            bus, &mainWindow,
            ScreenshotOverlayController::Options{
                .hotKey = std::move(hotKey),
                .scheduler = scheduler,
                .cacheDir = dir.path(),
                .capture = [this](CaptureOptions options) -> QCoro::Task<CaptureResult> {
                    captureHosts.append(options.hostWindow);
                    co_return CaptureResult{fakeSession(), false};
                }});
        bus.setHandler(ChannelSide::App, QStringLiteral("screenshot"), [this](MethodCall call) -> QCoro::Task<QVariant> {
            if (call.method == QLatin1String("onAction")) actions.append(call.argumentMap());
            co_return QVariant();
        });
    }

    QVariant call(const QString& method, const QVariant& arguments = {}) {
        return runTask(bus.invoke(ChannelSide::App, QStringLiteral("screenshot"), method, arguments));
    }
    /// Waits until the capture under way has opened its overlay.
    bool overlayOpens() { return QTest::qWaitFor([this] { return controller->overlay() != nullptr; }, 5000); }
    bool actionArrives(int count = 1) { return QTest::qWaitFor([&] { return actions.size() >= count; }, 10000); }

    QTemporaryDir dir;
    MethodChannelBus bus;
    QWidget mainWindow;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    QList<std::pair<qint64, qint64>> registered;
    int removed = 0;
    FakeHotKey* fakeHotKey = nullptr;
    QList<QWidget*> captureHosts;
    QList<QVariantMap> actions;
    std::unique_ptr<ScreenshotOverlayController> controller;
};

TEST(ScreenshotChannel, ConfigureLabelsChipsAndHotKey) {
    ChannelFixture f;
    EXPECT_EQ(f.call("configure", QVariantMap{{"labelSave", "Save"}, {"labelCopy", "Copy"}, {"directives", QVariantList{QVariantMap{{"id", "a"}, {"name", "A"}}}}}),
              QVariant(true));
    EXPECT_EQ(f.controller->labels().save, "Save");
    ASSERT_EQ(f.controller->chips().size(), 1);

    // An empty map keeps labels and hot key and empties the chips.
    EXPECT_EQ(f.call("configure", QVariantMap{}), QVariant(true));
    EXPECT_EQ(f.controller->labels().save, "Save");
    EXPECT_TRUE(f.controller->chips().isEmpty());
    EXPECT_TRUE(f.registered.isEmpty());
    EXPECT_EQ(f.removed, 0);

    // Empty, missing or non-string labels keep the field; arguments that are no map read as empty.
    f.call("configure", QVariantMap{{"labelSave", ""}, {"labelCopy", 5}, {"labelPen", "Pen"}});
    EXPECT_EQ(f.controller->labels().save, "Save");
    EXPECT_EQ(f.controller->labels().copy, "Copy");
    EXPECT_EQ(f.controller->labels().pen, "Pen");
    EXPECT_EQ(f.controller->labels().rect, SnapLabels().rect);
    EXPECT_EQ(f.call("configure", QVariant(QStringLiteral("x"))), QVariant(true));

    const QVariantList directives = {
        QVariantMap{{"name", "no id"}},
        QVariantMap{{"id", ""}, {"name", "empty id"}},
        QVariantMap{{"id", "n1"}},
        QVariantMap{{"id", "n2"}, {"name", 7}},
        QVariantMap{{"id", "k1"}, {"name", ""}},
        QVariantMap{{"id", "k2"}, {"name", "Fix"}, {"agent", "Ada"}, {"caption", "check"}},
        QVariantMap{{"id", "k3"}, {"name", "Bare"}, {"agent", 4}},
    };
    f.call("configure", QVariantMap{{"directives", directives}});
    EXPECT_EQ(f.controller->chips(), QList<SnapChip>({SnapChip{"k1", "", "", ""}, SnapChip{"k2", "Fix", "Ada", "check"},
                                                      SnapChip{"k3", "Bare", "", ""}}));
    f.call("configure", QVariantMap{{"directives", QVariantList{QVariantMap{{"id", "a"}, {"name", "A"}}, QStringLiteral("x")}}});
    EXPECT_TRUE(f.controller->chips().isEmpty());

    // The hot key: registered with its modifiers, removed with 0, refused for an unknown key.
    struct HotKeyCase {
        QVariantMap arguments;
        bool result;
        QList<std::pair<qint64, qint64>> registered;
        int removed;
    };
    const std::vector<HotKeyCase> cases = {
        {{{"hotkeyKey", 83}, {"hotkeyModifiers", 5}}, true, {{83, 5}}, 0},
        {{{"hotkeyKey", qint64(65)}}, true, {{65, 0}}, 0},
        {{{"hotkeyKey", 0}, {"hotkeyModifiers", 5}}, true, {}, 1},
        {{{"hotkeyKey", 32}, {"hotkeyModifiers", 5}}, false, {{32, 5}}, 0},
        {{{"hotkeyKey", "83"}}, true, {}, 0},
        {{{"hotkeyKey", 112}, {"hotkeyModifiers", "x"}}, true, {{112, 0}}, 0},
    };
    for (const HotKeyCase& c : cases) {
        f.registered.clear();
        f.removed = 0;
        EXPECT_EQ(f.call("configure", c.arguments), QVariant(c.result)) << c.arguments.value("hotkeyKey").toString().toStdString();
        EXPECT_EQ(f.registered, c.registered);
        EXPECT_EQ(f.removed, c.removed);
    }

    EXPECT_EQ(f.call("hotkeyAvailable"), QVariant(true));
    EXPECT_THROW(f.call("unknown"), NotImplementedException);
}

TEST(ScreenshotChannel, OnlyAppCapturesLeaveTheMainWindowOut) {
    ChannelFixture f;
    f.mainWindow.resize(300, 200);
    f.mainWindow.show();
    f.call("configure", QVariantMap{{"labelSendToCurrent", "Into chat"}});

    EXPECT_EQ(f.call("capture", QVariantMap{{"sendToCurrent", true}}), QVariant());
    ASSERT_TRUE(f.overlayOpens());
    EXPECT_EQ(f.captureHosts, QList<QWidget*>({&f.mainWindow}));
    ScreenshotOverlayView& view = f.controller->overlay()->view();
    EXPECT_TRUE(view.sendToCurrent);
    EXPECT_EQ(view.labels.sendToCurrent, "Into chat");
    // A second request while one is on screen does nothing.
    f.call("capture", QVariantMap{{"sendToCurrent", true}});
    f.fakeHotKey->press();
    EXPECT_EQ(f.captureHosts.size(), 1);
    view.keyPress(Qt::Key_Escape, {});
    EXPECT_EQ(f.controller->overlay(), nullptr);
    ASSERT_TRUE(f.actionArrives());
    EXPECT_EQ(f.actions.last(), (QVariantMap{{"action", "cancel"}, {"path", ""}, {"directiveId", ""}}));

    // The hot key and a capture without the flag never leave it out.
    f.fakeHotKey->press();
    ASSERT_TRUE(f.overlayOpens());
    EXPECT_FALSE(f.controller->overlay()->view().sendToCurrent);
    f.controller->overlay()->view().perform(QStringLiteral("manage"));
    f.call("capture", QVariantMap{{"sendToCurrent", "yes"}});
    ASSERT_TRUE(f.overlayOpens());
    f.controller->overlay()->view().perform(QStringLiteral("cancel"));
    // The tray's capture entry reaches the registered controller.
    ASSERT_EQ(ScreenshotOverlayController::shared(), f.controller.get());
    ScreenshotOverlayController::shared()->startCapture(false);
    ASSERT_TRUE(f.overlayOpens());
    EXPECT_EQ(f.captureHosts, QList<QWidget*>({&f.mainWindow, nullptr, nullptr, nullptr}));
}

/// Drags a 100 × 50 selection from (10, 10).
void selectArea(ScreenshotOverlayView& view) {
    view.pointerMoved({10, 10});
    view.mousePress({10, 10});
    view.pointerMoved({110, 60});
    view.mouseRelease({110, 60});
}

TEST(ScreenshotChannel, FileActionsArriveWithAPrivatePng) {
    ChannelFixture f;
    f.call("configure", QVariantMap{{"directives", QVariantList{QVariantMap{{"id", "d1"}, {"name", "Fix"}}}}});
    f.call("capture", QVariantMap{{"sendToCurrent", false}});
    ASSERT_TRUE(f.overlayOpens());
    ScreenshotOverlayView& view = f.controller->overlay()->view();
    selectArea(view);
    view.perform(QStringLiteral("directive"), QStringLiteral("d1"));
    EXPECT_EQ(f.controller->overlay(), nullptr);  // closed before the file is written
    ASSERT_TRUE(f.actionArrives());
    const QVariantMap action = f.actions.last();
    EXPECT_EQ(action.value("action"), "directive");
    EXPECT_EQ(action.value("directiveId"), "d1");
    const QString path = action.value("path").toString();
    EXPECT_TRUE(path.startsWith(f.controller->snapFolder() + "/ostrel-snap-")) << path.toStdString();
    EXPECT_TRUE(path.endsWith(".png"));
    EXPECT_EQ(QImage(path).size(), QSize(100, 50));
    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
}

TEST(ScreenshotChannel, AFolderClearedAwayIsMadeAgainForTheNextCapture) {
    ChannelFixture f;
    const QString folder = f.controller->snapFolder();
    ASSERT_FALSE(folder.isEmpty());
    // Settings → Storage → Clear empties the cache folder, this one included.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    for (const char* action : {"save", "sendTo"}) {
        SCOPED_TRACE(action);
        f.call("capture", QVariantMap{{"sendToCurrent", false}});
        ASSERT_TRUE(f.overlayOpens());
        ScreenshotOverlayView& view = f.controller->overlay()->view();
        selectArea(view);
        const qsizetype before = f.actions.size();
        view.perform(QString::fromLatin1(action));
        ASSERT_TRUE(f.actionArrives(int(before) + 1));
        const QString path = f.actions.last().value("path").toString();
        EXPECT_TRUE(path.startsWith(folder + "/")) << path.toStdString();
        EXPECT_EQ(QImage(path).size(), QSize(100, 50));
        EXPECT_EQ(QFileInfo(folder).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    }
}

// --- The X11 hot key against the running X server --------------------------------------------

bool runXdotool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(10000) && process.exitCode() == 0;
}

/// The X server's Num Lock state, from the keyboard's indicator lights.
bool numLockOn() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(c, xcb_query_pointer(c, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root), nullptr);
    const bool on = reply && (reply->mask & XCB_MOD_MASK_2);
    free(reply);
    return on;
}

/// Returns once the X server has handled every request this process sent before.
void syncWithServer() {
    xcb_connection_t* c = qApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

class X11HotKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
    }
};

TEST_F(X11HotKeyTest, GrabsAreRefusedWhileAnotherClientHoldsTheCombination) {
    X11GlobalHotKey hotKey;
    EXPECT_TRUE(hotKey.available());
    EXPECT_TRUE(hotKey.registerKey(83, 5));
    EXPECT_TRUE(hotKey.active());
    EXPECT_FALSE(hotKey.registerKey(32, 5));  // no such key: and the old one is gone
    EXPECT_FALSE(hotKey.active());

    // Another client takes Alt+Shift+S first.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    // The ungrab above has reached the server before the other client asks.
    syncWithServer();
    // The keycode of "s" as the server maps it; the grab is of the plain combination only.
    xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
        other, xcb_get_keyboard_mapping(other, xcb_get_setup(other)->min_keycode,
                                        xcb_get_setup(other)->max_keycode - xcb_get_setup(other)->min_keycode + 1),
        nullptr);
    ASSERT_NE(mapping, nullptr);
    xcb_keycode_t keycode = 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
    for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(mapping) && !keycode; ++i)
        if (syms[i] == 's') keycode = xcb_keycode_t(xcb_get_setup(other)->min_keycode + i / mapping->keysyms_per_keycode);
    free(mapping);
    ASSERT_NE(keycode, 0);
    xcb_generic_error_t* error = xcb_request_check(
        other, xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    ASSERT_EQ(error, nullptr);

    EXPECT_FALSE(hotKey.registerKey(83, 5));
    EXPECT_FALSE(hotKey.active());
    EXPECT_TRUE(hotKey.registerKey(83, 9));  // another combination is free
    // Once the other client lets go, the combination is free again.
    xcb_ungrab_key(other, keycode, root, XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT);
    free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
    EXPECT_TRUE(hotKey.registerKey(83, 5));
    xcb_disconnect(other);
}

TEST_F(X11HotKeyTest, APressOpensTheOverlayWithNumLockOnAndNotTwice) {
    ChannelFixture f(std::make_unique<X11GlobalHotKey>());
    ASSERT_EQ(f.call("configure", QVariantMap{{"hotkeyKey", 83}, {"hotkeyModifiers", 5}}), QVariant(true));
    const bool lockWasOn = numLockOn();
    if (!lockWasOn) ASSERT_TRUE(runXdotool({"key", "Num_Lock"}));
    ASSERT_TRUE(numLockOn());

    ASSERT_TRUE(runXdotool({"key", "alt+shift+s"}));
    ASSERT_TRUE(f.overlayOpens());
    EXPECT_EQ(f.captureHosts, QList<QWidget*>({nullptr}));

    // Pressed again while the overlay is open, then Escape to the overlay: the press, which the
    // server delivered first, started nothing.
    ASSERT_TRUE(runXdotool({"key", "alt+shift+s", "Escape"}));
    ASSERT_TRUE(f.actionArrives());
    EXPECT_EQ(f.actions.last().value("action"), "cancel");
    EXPECT_EQ(f.captureHosts.size(), 1);

    if (!lockWasOn) runXdotool({"key", "Num_Lock"});
    // Removed: the combination reaches other clients again.
    EXPECT_EQ(f.call("configure", QVariantMap{{"hotkeyKey", 0}}), QVariant(true));
    EXPECT_FALSE(static_cast<X11GlobalHotKey&>(f.controller->hotKey()).active());
}

}  // namespace
}  // namespace ostrel::host
