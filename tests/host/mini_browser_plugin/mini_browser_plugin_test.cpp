// The mini browser as the host has it: the plug-in opened by the first call, long after the
// application object was made without Qt::AA_ShareOpenGLContexts. Nothing of Qt WebEngine is linked
// into this program, unlike the handler's own tests.
#include "app/features/local_agents/logic/eyes/fetch_host_guard.h"
#include "app/framework/async/run_task.h"
#include "app/framework/channels/method_channel.h"
#include "app/framework/time/scheduler.h"
#include "host/channels/mini_browser_channel.h"
#include "tests/support/canned_http_server.h"
#include "tests/support/temp_roots.h"

#include <QCoreApplication>
#include <QFile>
#include <gtest/gtest.h>
#include <unistd.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// The lambda runs during static initialisation, so the variable is in the environment before any
// test can start the engine, which reads it only when it comes up.
const bool kPluginTestEnvironment = [] {
    // Chromium's sandbox refuses to run as root.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return true;
}();

// The memory map of the process names each library mapped into it, whether linked at build time or
// opened later, so this tells if the engine has come in by any route. A map that cannot be opened
// counts as not mapped.
bool webEngineMapped() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

class MiniBrowserPluginTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(kPluginTestEnvironment); }

    // Both tests build their channel here and differ only in the plug-in path. The channel works
    // on the fixture's bus, so the caller must let go of it before the fixture ends.
    std::unique_ptr<host::MiniBrowserChannel> channelFor(const QString& pluginPath) {
        return std::make_unique<host::MiniBrowserChannel>(
            bus, pluginPath,
            host::MiniBrowserOptions{.scheduler = std::make_shared<QtScheduler>(),
                                     .policy = std::make_shared<PublicFetchPolicy>(QStringList{server.origin()})});
    }
    QVariant call(const QString& method, const QVariant& arguments) {
        // The wait of 90 s equals the 90000 ms that the render call passes as its own timeout.
        return runTask(bus.invoke(ChannelSide::App, QStringLiteral("minibrowser"), method, arguments), 90s);
    }

    test::TempRoots roots;
    test::CannedHttpServer server{[](const test::CannedRequest&) {
        return test::CannedReply{.status = 200, .headers = {{"Content-Type", "text/html"}}, .body = "<p>loaded late</p>"};
    }};
    MethodChannelBus bus;
};

TEST_F(MiniBrowserPluginTest, TheFirstCallLoadsTheBrowserWhichRendersWithoutTheAttributeSetAtStart) {
    ASSERT_FALSE(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
    const auto channel = channelFor(QStringLiteral(OSTREL_MINI_BROWSER_PLUGIN));
    // Making the channel must not load anything yet. This holds only while no earlier test in the
    // same process has loaded the engine.
    EXPECT_FALSE(webEngineMapped());
    EXPECT_EQ(channel->backend(), nullptr);

    // The script leaves the text of the body in a global, and the answer carries it back as
    // "html". The server sends "<p>loaded late</p>", so getting "loaded late" without the tags
    // shows that the page was really rendered and the script run in it.
    const QVariantMap answer =
        call("render", QVariantMap{{"url", QString(server.origin() + "/page")},
                                   {"script", "globalThis.__ostrelEyes = document.body.innerText;"},
                                   {"timeoutMs", 90000}})
            .toMap();
    EXPECT_EQ(answer.value("html").toString(), "loaded late");
    EXPECT_TRUE(webEngineMapped());
    EXPECT_NE(channel->backend(), nullptr);
}

TEST_F(MiniBrowserPluginTest, WithoutThePluginEveryCallIsNotImplemented) {
    const QString notAPlugin = roots.path() + QStringLiteral("/libostrel_mini_browser.so");
    // This file exists under a plausible library name but holds plain text, so opening it fails
    // later than for a missing path. It is closed before use so that its content is on disk.
    QFile file(notAPlugin);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a library");
    file.close();
    for (const QString& path : QStringList{roots.path() + QStringLiteral("/missing.so"), notAPlugin}) {
        const auto channel = channelFor(path);
        // "render" is a real method and "openDoor" is not. Without a plug-in both must end in the
        // same exception.
        for (const char* method : {"render", "openDoor"})
            EXPECT_THROW(call(method, QVariantMap{{"url", QString(server.origin() + "/page")}, {"script", "1"}}),
                         NotImplementedException)
                << path.toStdString() << " " << method;
        EXPECT_EQ(channel->backend(), nullptr);
    }
    // The calls carried a working address, so an empty list proves they failed before any page was
    // fetched.
    EXPECT_TRUE(server.requests().isEmpty());
}

}  // namespace
}  // namespace ostrel
