// Calls to the host side of a channel whose refusal leaves the app nothing to do.
#include "app/core/services/platform/host_channel_call.h"
#include "app/framework/async/run_task.h"
#include "app/framework/channels/method_channel.h"

#include <QObject>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Separates two kinds of failure: what the host side answers, or its absence, is dropped, while a
// value that cannot be sent is reported to the caller.
TEST(HostChannelCall, a_refusal_or_a_missing_host_is_swallowed_but_arguments_channels_cannot_carry_throw) {
    MethodChannelBus bus;
    QList<MethodCall> calls;
    bus.setHandler(ChannelSide::Host, QStringLiteral("viewer"), [&calls](MethodCall call) -> QCoro::Task<QVariant> {
        // Logged before the refusal is thrown, so the count shows that a refused call still
        // arrived.
        calls.append(call);
        if (call.method == QLatin1String("refuse")) throw PlatformException(QStringLiteral("BAD_ARGS"), QStringLiteral("no"));
        co_return QVariant();
    });

    runTask(callHostIgnoringRefusal(&bus, QStringLiteral("viewer"), QStringLiteral("open"), QVariantMap{{"a", 1}}));
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].method, QStringLiteral("open"));
    EXPECT_EQ(calls[0].argument(QStringLiteral("a")).toInt(), 1);

    EXPECT_NO_THROW(runTask(callHostIgnoringRefusal(&bus, QStringLiteral("viewer"), QStringLiteral("refuse"), {})));
    EXPECT_EQ(calls.size(), 2) << "the refused call reached the host";
    // No handler is registered for "nobody", and the next line has no bus at all. Both tasks
    // finish quietly, and the count staying at 2 shows that neither reached the viewer handler.
    EXPECT_NO_THROW(runTask(callHostIgnoringRefusal(&bus, QStringLiteral("nobody"), QStringLiteral("open"), {})));
    EXPECT_NO_THROW(runTask(callHostIgnoringRefusal(nullptr, QStringLiteral("viewer"), QStringLiteral("open"), {})));
    EXPECT_EQ(calls.size(), 2);

    // A value no channel carries is the caller's fault, not the host's answer.
    QObject object;
    // A QObject pointer fits in a QVariant but not in a channel message. The count checked
    // afterwards shows it is rejected before the handler runs.
    EXPECT_THROW(runTask(callHostIgnoringRefusal(&bus, QStringLiteral("viewer"), QStringLiteral("open"),
                                                 QVariant::fromValue(&object))),
                 ChannelValueError);
    EXPECT_EQ(calls.size(), 2);
}

}  // namespace
}  // namespace ostrel
