/*
 * Checks method calls between the two sides of a channel that share one bus. A test installs a
 * handler on one side, invokes from the other, and lets runTask drive the returned coroutine to
 * its end, so the handler's value comes back as a QVariant and its exception surfaces in the test.
 * windowHandler supplies a shared set of outcomes, and tests that need something else install a
 * small lambda. Because delivery is queued, a handler's effects can be checked only after the task
 * has run.
 */
#include "app/framework/async/run_task.h"
#include "app/framework/channels/method_channel.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

class MethodChannelTest : public ::testing::Test {
protected:
    // Declared before both channels because they are built from it; members are destroyed in
    // reverse order, so the bus outlives them.
    MethodChannelBus bus;
    MethodChannel hostSide{bus, QStringLiteral("window"), ChannelSide::Host};
    MethodChannel appSide{bus, QStringLiteral("window"), ChannelSide::App};
};

// A handler that answers like a host would: a value, a failure, or "not implemented".
QCoro::Task<QVariant> windowHandler(MethodCall call) {
    if (call.method == "getTitle") co_return QStringLiteral("Ostrel");
    if (call.method == "echo") co_return call.arguments;
    if (call.method == "setTitle") {
        const auto title = call.stringArgument("title");
        // The offending argument travels as the exception's details, which lets the caller check
        // that its type survived the crossing.
        if (!title) throw PlatformException("bad_args", "title must be a string", call.argument("title"));
        co_return true;
    }
    throw NotImplementedException("window", call.method);
}

TEST_F(MethodChannelTest, ValueErrorAndNotImplementedInBothDirections) {
    // The pairs hold pointers, so both rounds work on the fixture's own channels: first app calls
    // host, then host calls app.
    for (auto [caller, callee] : {std::pair{&appSide, &hostSide}, std::pair{&hostSide, &appSide}}) {
        callee->setMethodCallHandler(windowHandler);
        EXPECT_EQ(runTask(caller->invokeMethod("getTitle")).toString(), "Ostrel");
        EXPECT_EQ(runTask(caller->invokeMethod("setTitle", QVariantMap{{"title", "x"}})).toBool(), true);
        try {
            runTask(caller->invokeMethod("setTitle", QVariantMap{{"title", qint64(5)}}));
            ADD_FAILURE() << "expected PlatformException";
        } catch (const PlatformException& e) {
            EXPECT_EQ(e.code(), "bad_args");
            EXPECT_EQ(e.details().typeId(), QMetaType::LongLong);  // arrived as a number, untouched
        }
        EXPECT_THROW(runTask(caller->invokeMethod("minimize")), NotImplementedException);
        // In the next round this side is the caller. Clearing its handler leaves the other side's
        // as the only one that could answer.
        callee->setMethodCallHandler({});
    }
}

TEST_F(MethodChannelTest, NoHandlerMeansNotImplemented) {
    EXPECT_THROW(runTask(appSide.invokeMethod("getTitle")), NotImplementedException);
    // A handler on the caller's own side does not answer its own calls.
    appSide.setMethodCallHandler(windowHandler);
    EXPECT_THROW(runTask(appSide.invokeMethod("getTitle")), NotImplementedException);
}

TEST_F(MethodChannelTest, NumberWhereStringExpectedArrivesAsNumber) {
    hostSide.setMethodCallHandler(windowHandler);
    // If the channel turned values into text or widened them on the way out or back, the type ids
    // below would no longer be Int and Double.
    const QVariant echoed = runTask(appSide.invokeMethod("echo", QVariantMap{{"title", 42}, {"list", QVariantList{1.5, "a"}}}));
    const QVariantMap map = echoed.toMap();
    EXPECT_EQ(map["title"].typeId(), QMetaType::Int);
    EXPECT_FALSE(channelString(map["title"]));
    EXPECT_EQ(channelInt(map["title"]), 42);
    EXPECT_EQ(map["list"].toList()[0].typeId(), QMetaType::Double);
}

TEST_F(MethodChannelTest, DeliveryIsQueuedNeverReentrant) {
    bool handlerRan = false;
    hostSide.setMethodCallHandler([&](MethodCall) -> QCoro::Task<QVariant> {
        handlerRan = true;
        co_return QVariant();
    });
    auto task = appSide.invokeMethod("anything");
    EXPECT_FALSE(handlerRan);  // not inside the caller
    runTask(std::move(task));
    EXPECT_TRUE(handlerRan);
}

TEST_F(MethodChannelTest, ValuesChannelsDoNotCarryAreRefused) {
    hostSide.setMethodCallHandler(windowHandler);
    EXPECT_THROW(runTask(appSide.invokeMethod("echo", QVariant(QDateTime::currentDateTime()))), ChannelValueError);
    EXPECT_THROW(runTask(appSide.invokeMethod("echo", QVariantMap{{"nested", QVariantList{QUrl("x:y")}}})),
                 ChannelValueError);
    // Replies follow the same rule as arguments: this call carries none, and the refused QUrl is
    // the handler's result.
    hostSide.setMethodCallHandler([](MethodCall) -> QCoro::Task<QVariant> { co_return QVariant(QUrl("x:y")); });
    EXPECT_THROW(runTask(appSide.invokeMethod("any")), ChannelValueError);
}

TEST_F(MethodChannelTest, OtherHandlerFailuresBecomePlatformExceptions) {
    hostSide.setMethodCallHandler([](MethodCall) -> QCoro::Task<QVariant> {
        throw std::runtime_error("disk full");
        // Control does not get here, but the co_return makes the lambda a coroutine. Without it
        // the throw would happen while the handler is being called, not inside its task.
        co_return QVariant();
    });
    try {
        runTask(appSide.invokeMethod("save"));
        ADD_FAILURE() << "expected PlatformException";
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.code(), "error");
        EXPECT_EQ(e.errorMessage(), "disk full");
    }
}

TEST(MethodChannelNames, ShortAndFullNamesMeetOnOneChannel) {
    EXPECT_EQ(MethodChannelBus::fullName("tray"), "com.quarrow.ostrel/tray");
    MethodChannelBus bus;
    MethodChannel full(bus, "com.quarrow.ostrel/tray", ChannelSide::Host);
    full.setMethodCallHandler([](MethodCall) -> QCoro::Task<QVariant> { co_return qint64(1); });
    MethodChannel shortName(bus, "tray", ChannelSide::App);
    EXPECT_EQ(runTask(shortName.invokeMethod("x")).toLongLong(), 1);
}

}  // namespace
}  // namespace ostrel
