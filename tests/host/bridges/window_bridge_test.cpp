/*
 * Checks that ChannelWindowService turns its methods into the right calls on the window and appnap
 * channels, and what it does when no host answers. A Recorder sits on the host side and keeps each
 * call as text, so tests compare whole lists, including their order. The last test drives the real
 * AppNapHandler directly over the bus.
 */
#include "app/core/services/platform/window_bridge.h"
#include "app/framework/async/run_task.h"
#include "app/framework/channels/method_channel.h"
#include "host/channels/app_nap_handler.h"
#include "tests/support/message_capture.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

/// Records every call the host side receives on `channel`.
struct Recorder {
    // The handler keeps a pointer to this object, so a Recorder must stay in place for as long as
    // calls can arrive on the bus.
    Recorder(MethodChannelBus& bus, const QString& channel) {
        bus.setHandler(ChannelSide::Host, channel, [this](MethodCall call) -> QCoro::Task<QVariant> {
            // The entry is the method name, followed by the dark and action values when there are
            // arguments. A call has only one of the two and the other adds no text, which gives
            // "setDarkTitleBar true" or "editAction paste".
            calls.append(call.method + (call.arguments.isValid() ? QStringLiteral(" ") + call.argument("dark").toString() +
                                                                       call.argument("action").toString()
                                                                 : QString()));
            co_return QVariant();
        });
    }
    QStringList calls;
};

TEST(WindowBridge, DarkTitleBarIsSentOnlyOnChange) {
    MethodChannelBus bus;
    Recorder window(bus, QStringLiteral("window"));
    ChannelWindowService service(&bus);
    // The second true repeats the first and is not sent, so four calls leave three records. The
    // very first value is always sent.
    for (bool dark : {true, true, false, true}) runTask(service.setDarkTitleBar(dark));
    EXPECT_EQ(window.calls, (QStringList{"setDarkTitleBar true", "setDarkTitleBar false", "setDarkTitleBar true"}));
}

TEST(WindowBridge, SendsEachOperationOnItsChannel) {
    MethodChannelBus bus;
    Recorder window(bus, QStringLiteral("window"));
    Recorder appnap(bus, QStringLiteral("appnap"));
    ChannelWindowService service(&bus);
    runTask(service.setNetworkActivity(false));
    runTask(service.setNetworkActivity(true));
    runTask(service.setLoginMode());
    runTask(service.setMainMode());
    runTask(service.showMainWindow());
    runTask(service.zoom());
    runTask(service.closeKeyWindow());
    runTask(service.sendEditAction(QStringLiteral("paste")));
    // Network activity false is sent as end and true as begin, on a channel apart from the window
    // calls.
    EXPECT_EQ(appnap.calls, (QStringList{"end", "begin"}));
    EXPECT_EQ(window.calls, (QStringList{"setLoginMode", "setMainMode", "showMainWindow", "zoom", "closeKeyWindow",
                                         "editAction paste"}));
}

TEST(WindowBridge, MissingHostIsLoggedAndOtherErrorsReachTheCaller) {
    MethodChannelBus bus;
    ChannelWindowService service(&bus);
    {
        test::MessageCapture capture;
        EXPECT_NO_THROW(runTask(service.showMainWindow()));
        EXPECT_NO_THROW(runTask(service.sendEditAction(QStringLiteral("undo"))));
        EXPECT_NO_THROW(runTask(service.setNetworkActivity(true)));
        EXPECT_TRUE(capture.text().contains(
            "[window] showMainWindow: native channel missing — expected in non-desktop or unit-test contexts."));
        EXPECT_TRUE(capture.text().contains("[window] sendEditAction(undo): native channel missing"));
        EXPECT_TRUE(capture.text().contains("[window] setNetworkActivity: native channel missing"));
    }
    bus.setHandler(ChannelSide::Host, QStringLiteral("window"), [](MethodCall) -> QCoro::Task<QVariant> {
        throw PlatformException(QStringLiteral("BROKEN"));
        // Never reached, but the co_return makes this lambda a coroutine, so the exception travels
        // through the task to the caller.
        co_return QVariant();
    });
    EXPECT_THROW(runTask(service.zoom()), PlatformException);
}

TEST(AppNapChannel, BeginAndEndTrackOneActivity) {
    MethodChannelBus bus;
    host::AppNapHandler handler(bus);
    const auto call = [&bus](const char* method) {
        return runTask(bus.invoke(ChannelSide::App, QStringLiteral("appnap"), QString::fromLatin1(method), {}));
    };
    // An end with no activity held is accepted and changes nothing.
    EXPECT_FALSE(call("end").isValid());
    EXPECT_FALSE(handler.activityHeld());
    call("begin");
    // Begins are not counted: after two of them a single end releases the activity.
    call("begin");
    EXPECT_TRUE(handler.activityHeld());
    call("end");
    EXPECT_FALSE(handler.activityHeld());
    EXPECT_THROW(call("pause"), NotImplementedException);
}

}  // namespace
}  // namespace ostrel
