// The voice recorder over the "recorder" channel, against a fake host that writes the file.
#include "app/core/services/platform/platform_service.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/run_task.h"
#include "app/framework/channels/method_channel.h"
#include "app/framework/paths/app_paths.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/qt_printers.h"
#include "tests/support/temp_roots.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

/// The host's recorder: grants or refuses, "records" by writing `recordedBytes` at the path it is
/// given, or fails to start.
class FakeRecorderHost {
public:
    // The handler keeps a pointer to this object, so the host must stay at one address for as long
    // as the bus may deliver calls to it.
    explicit FakeRecorderHost(MethodChannelBus& bus) {
        bus.setHandler(ChannelSide::Host, QStringLiteral("recorder"), [this](MethodCall call) { return handle(call); });
    }

    // Checking answers with this text, while requesting answers with the boolean below; the two
    // are set independently.
    QString permission = QStringLiteral("granted");
    bool grants = true;
    bool startFails = false;
    QByteArray recordedBytes = "aac in mp4";
    QStringList calls;
    QString startedPath;

private:
    // Each call is logged before it is answered, so a start that fails still shows up in the list.
    QCoro::Task<QVariant> handle(MethodCall call) {
        calls << call.method;
        if (call.method == QLatin1String("checkPermission")) co_return permission;
        if (call.method == QLatin1String("requestPermission")) co_return grants;
        if (call.method == QLatin1String("start")) {
            // Thrown before the path is stored or the file created, so a failed start leaves
            // nothing on disk.
            if (startFails) throw PlatformException(QStringLiteral("START_FAILED"), QStringLiteral("no audio input device"));
            startedPath = call.stringArgument(QStringLiteral("path")).value_or(QString());
            // The file is local to this block, so it is closed and its bytes are flushed before
            // the awaiting caller resumes.
            QFile file(startedPath);
            if (file.open(QIODevice::WriteOnly)) file.write(recordedBytes);
            co_return true;
        }
        if (call.method == QLatin1String("stop")) co_return QVariant();
        throw NotImplementedException(QStringLiteral("recorder"), call.method);
    }
};

// Members are built in declaration order: the host registers on the bus and the service receives
// its address, so the bus has to come before both. The scheduler is shared, which lets a test move
// the clock the service reads.
class RecorderBridge : public ::testing::Test {
protected:
    test::TempRoots roots;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    MethodChannelBus bus;
    FakeRecorderHost host{bus};
    ChannelPlatformService service{ChannelPlatformService::Dependencies{&bus, scheduler, nullptr, {}, nullptr}};
};

TEST_F(RecorderBridge, refused_permission_returns_false_without_starting) {
    host.grants = false;
    EXPECT_FALSE(runTask(service.startRecording()));
    // The full list is compared, which proves that no "start" was sent after the refusal.
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("requestPermission")});
    EXPECT_FALSE(runTask(service.stopRecording())) << "nothing was recorded";
}

TEST_F(RecorderBridge, a_recording_comes_back_as_bytes_with_whole_seconds_and_its_file_is_removed) {
    // Durations are cut to whole seconds but never fall below one: 300 ms gives 1, 2999 ms gives 2
    // and 61500 ms gives 61.
    struct Case {
        qint64 elapsedMs;
        int seconds;
    };
    for (const Case& c : {Case{300, 1}, Case{1000, 1}, Case{2999, 2}, Case{61500, 61}}) {
        // Taken before the start because the file name carries the clock's milliseconds at that
        // moment.
        const qint64 startMs = scheduler->nowMs();
        ASSERT_TRUE(runTask(service.startRecording()));
        EXPECT_EQ(host.startedPath, service.recordingPath());
        EXPECT_EQ(QFileInfo(host.startedPath).fileName(), QStringLiteral("voice_%1.m4a").arg(startMs));
        EXPECT_EQ(QFileInfo(host.startedPath).absolutePath(), QFileInfo(AppPaths::privateTempDir()).absoluteFilePath())
            << "recordings go to the private temporary folder";

        // Only the fake clock moves, so the measured length is exactly the case's value.
        scheduler->fakeClock().advanceMs(c.elapsedMs);
        const auto result = runTask(service.stopRecording());
        ASSERT_TRUE(result) << c.elapsedMs;
        EXPECT_EQ(result->bytes, host.recordedBytes);
        EXPECT_EQ(result->durationSeconds, c.seconds) << c.elapsedMs;
        EXPECT_EQ(result->mimeType, "audio/mp4");
        EXPECT_FALSE(QFileInfo::exists(host.startedPath)) << "the recording's file is deleted once read";
        scheduler->fakeClock().advanceMs(10);  // a fresh file name for the next case
    }
    EXPECT_EQ(host.calls.count(QStringLiteral("stop")), 4);
}

// The host's exception reaches the caller as a plain false. Stopping afterwards gives an empty
// result, since no recording was written.
TEST_F(RecorderBridge, stop_after_a_failed_start_finds_no_file) {
    host.startFails = true;
    EXPECT_FALSE(runTask(service.startRecording()));
    EXPECT_TRUE(host.calls.contains(QStringLiteral("start")));
    EXPECT_FALSE(runTask(service.stopRecording()));
}

TEST_F(RecorderBridge, cancel_deletes_the_file_at_once_and_stops_the_host) {
    ASSERT_TRUE(runTask(service.startRecording()));
    const QString path = host.startedPath;
    ASSERT_TRUE(QFileInfo::exists(path));

    // This is a plain call, not a task: the file is gone when it returns, but the host's "stop" is
    // only certain to have arrived after the events are drained.
    service.cancelRecording();
    EXPECT_FALSE(QFileInfo::exists(path));
    drainEvents();
    EXPECT_EQ(host.calls.last(), QStringLiteral("stop"));
}

TEST_F(RecorderBridge, permission_answers_pass_through_and_odd_ones_read_as_prompt) {
    EXPECT_EQ(runTask(service.checkMicPermission()), "granted");
    host.permission = QStringLiteral("denied");
    EXPECT_EQ(runTask(service.checkMicPermission()), "denied");
    // Replaces the fixture's handler for the same channel, so each method now answers with the
    // number 1. That is neither a permission text nor a boolean, and it is not converted to true.
    bus.setHandler(ChannelSide::Host, QStringLiteral("recorder"),
                   [](MethodCall) -> QCoro::Task<QVariant> { co_return qint64(1); });
    EXPECT_EQ(runTask(service.checkMicPermission()), "prompt");
    EXPECT_FALSE(runTask(service.requestMicPermission())) << "a number is no grant";
}

TEST(RecorderBridgeWithoutHost, every_operation_gives_its_neutral_result) {
    test::TempRoots roots;
    auto scheduler = std::make_shared<FakeScheduler>();
    MethodChannelBus emptyBus;
    // Covers both a missing bus and a bus with no handler. The cast gives the two list entries one
    // type, which the loop needs to deduce it.
    for (MethodChannelBus* bus : {static_cast<MethodChannelBus*>(nullptr), &emptyBus}) {
        ChannelPlatformService service(ChannelPlatformService::Dependencies{bus, scheduler, nullptr, {}, nullptr});
        EXPECT_EQ(runTask(service.checkMicPermission()), "prompt");
        EXPECT_FALSE(runTask(service.requestMicPermission()));
        EXPECT_FALSE(runTask(service.startRecording()));
        EXPECT_FALSE(runTask(service.stopRecording()));
        service.cancelRecording();
        // Lets work begun by the cancel finish while this round's service still exists.
        drainEvents();
    }
}

}  // namespace
}  // namespace ostrel
