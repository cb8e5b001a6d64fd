/*
 * Starts the whole host in one process, with its main window, channel bus and app root, and checks
 * where start-up ends. HostAppRun wires the parts together in its constructor; the tests then poll
 * the app's route and the window's mode until they settle. A signed-out start must stay at login
 * size, while a session stored beforehand must lead to the main window.
 */
#include "app/core/network/service_endpoints.h"
#include "app/core/providers/session_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/app_router.h"
#include "app/framework/async/run_task.h"
#include "app/framework/channels/method_channel.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/scheduler.h"
#include "app/main/app_entry.h"
#include "app/main/kestrin_app.h"
#include "host/channels/host_channels.h"
#include "host/channels/window_controller.h"
#include "host/main_window.h"
#include "tests/support/service_fixture.h"
#include "tests/support/stored_session.h"
#include "tests/support/temp_roots.h"
#include "tests/support/ui_helpers.h"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

/// The host as `ostrel` starts it: the main window, every native channel, and App's root inside.
class HostAppRun {
public:
    explicit HostAppRun(AppStartOptions options = {}) {
        // Connected before any channel is registered, since a handler installed earlier would be
        // missed. App-side handlers are skipped and the bus prefix is cut off, which leaves plain
        // names such as "window".
        QObject::connect(&bus, &MethodChannelBus::handlerInstalled, &bus, [this](ChannelSide side, const QString& name) {
            if (side == ChannelSide::Host) hostChannels << name.mid(MethodChannelBus::prefix.size());
        });
        channels = host::registerHostChannels(bus, window);
        runApp(window.engineView(), &bus, std::move(options));
        window.show();
    }
    KestrinApp* root() const { return window.engineView()->findChild<KestrinApp*>(); }
    // Empty while there is no root widget or no router, so a test can poll it as soon as the run
    // is built.
    QString path() const {
        const std::shared_ptr<AppRouter> router = root() ? *root()->container().read(appRouterProvider) : nullptr;
        return router ? router->currentPath() : QString();
    }
    QString mode() { return runTask(bus.invoke(ChannelSide::App, QStringLiteral("window"), QStringLiteral("currentMode"), {})).toString(); }
    QSize size() const { return window.geometry().size(); }

    // Members are destroyed in reverse order, so the channels go before the window and the bus
    // they were registered with.
    MethodChannelBus bus;
    host::MainWindow window;
    std::unique_ptr<host::HostChannels> channels;
    QStringList hostChannels;
};

class HostAppTest : public ::testing::Test {
protected:
    // Set before the test body builds a run, and unset afterwards so that it does not carry over
    // to later tests in the process.
    void SetUp() override { qputenv("OSTREL_SECURE_STORE", "file"); }
    void TearDown() override { qunsetenv("OSTREL_SECURE_STORE"); }
    test::TempRoots roots;
};

TEST_F(HostAppTest, ChannelsAreRegisteredInStartUpOrder) {
    HostAppRun run;
    // Compares order and length, so a missing, extra or twice installed channel fails too.
    EXPECT_EQ(run.hostChannels, (QStringList{"window", "recorder", "clipboard", "tray", "finder", "downloads_dir", "qr",
                                             "appnap", "imageviewer", "screenshot"}));
}

TEST_F(HostAppTest, SignedOutTheAppShowsInTheLoginWindow) {
    HostAppRun run;
    ASSERT_TRUE(test::waitUntil([&] { return run.path() == "/welcome"; })) << run.path().toStdString();
    test::frames(2);
    EXPECT_EQ(run.mode(), "login");
    EXPECT_EQ(run.size(), host::WindowController::kLoginSize);
    EXPECT_FALSE(test::saveSnapshot(run.window, "host_app_login").isEmpty());
}

TEST_F(HostAppTest, ARestoredSessionSwitchesTheWindowToMainMode) {
    // Declared before the service, which is given its address, so that it is destroyed after it.
    QtScheduler realTime;
    test::ServiceFixture service(test::ServiceFixture::Options{
        .configure = [](service::ServiceSettings& settings) { settings.fixedSignInCode = QStringLiteral("135790"); },
        .scheduler = &realTime});
    // Must come before the run is built, because the app looks for a session as it starts. The
    // code equals the fixed one set above.
    ASSERT_TRUE(test::leaveStoredSession(service.baseUrl(), QStringLiteral("grace@example.com"), QStringLiteral("135790")));

    AppStartOptions options;
    options.extraOverrides.push_back(serviceEndpointsProvider.overrideWithValue(ServiceEndpoints(service.baseUrl())));
    HostAppRun run(std::move(options));
    ASSERT_TRUE(test::waitUntil([&] { return run.path() == "/chat"; })) << run.path().toStdString();
    // Polled separately, as reaching "/chat" does not prove that the window has changed mode.
    ASSERT_TRUE(test::waitUntil([&] { return run.mode() == "main"; }));
    test::frames(2);
    EXPECT_EQ(run.size(), host::WindowController::kMainDefaultSize);
    EXPECT_FALSE(test::saveSnapshot(run.window, "host_app_main").isEmpty());
}

}  // namespace
}  // namespace ostrel
