/*
 * Checks how the host's recorder channel starts, replaces and stops recordings, using fake
 * recorders that write each step into a shared log. A test sets how the fakes behave, sends calls
 * over the bus, then compares the answers, the handler's state and the exact order of the log. One
 * start can be stretched over fake time, to let a stop arrive in the middle of it. The last test
 * uses the handler's own recorder instead and runs only on a machine without an audio input.
 */
#include "app/framework/async/run_task.h"
#include "app/framework/channels/method_channel.h"
#include "app/framework/time/scheduler.h"
#include "host/channels/recorder_handler.h"

#include <QFileInfo>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

/// What the fake recorders did, in order, and how they behave.
struct Studio {
    // Shared by all recorders of a test, so the order of steps between an old and a new recorder
    // shows too.
    QStringList log;
    QStringList refused;           // paths whose start fails
    FakeScheduler* scheduler = nullptr;  // when set, a start takes `startTime` on it
    std::chrono::milliseconds startTime{0};
};

class FakeVoiceRecorder final : public host::VoiceRecorder {
public:
    explicit FakeVoiceRecorder(Studio& studio) : m_studio(studio) {}
    // The destructor logs, so "release" marks the moment the handler lets go of a recorder, even
    // one that never got to record.
    ~FakeVoiceRecorder() override { m_studio.log.append("release " + m_path); }

    QCoro::Task<void> start(QString path) override {
        // The path is kept before anything can fail, so that the later "stop" and "release"
        // entries name the right recording.
        m_path = path;
        m_studio.log.append("start " + path);
        if (m_studio.scheduler) {
            auto starting = m_studio.scheduler->sleepFor(m_studio.startTime);
            co_await starting;
        }
        // The refusal comes after the wait, as late as a real one might. A refused start therefore
        // logs "start" but not "recording".
        if (m_studio.refused.contains(path))
            throw PlatformException(QStringLiteral("START_FAILED"), QStringLiteral("AVAudioRecorder.record() returned false"));
        m_studio.log.append("recording " + path);
    }

    QCoro::Task<void> stop() override {
        m_studio.log.append("stop " + m_path);
        co_return;
    }

private:
    Studio& m_studio;
    QString m_path;
};

class RecorderChannelTest : public ::testing::Test {
protected:
    // Each call of the factory makes a new recorder that writes into this fixture's studio, so the
    // handler must not outlive the fixture.
    host::RecorderHandler::CreateRecorder fakes() {
        return [this] { return std::make_unique<FakeVoiceRecorder>(studio); };
    }

    QVariant call(const QString& method, const QVariant& arguments = {}) {
        return runTask(bus.invoke(ChannelSide::App, QStringLiteral("recorder"), method, arguments));
    }

    /// The code and message of the channel error the call ends with; empty when it answers.
    std::pair<QString, QString> errorOf(const QString& method, const QVariant& arguments = {}) {
        try {
            call(method, arguments);
        } catch (const PlatformException& e) {
            return {e.code(), e.errorMessage()};
        }
        // A pair of empty strings means success, so comparing with an expected code also fails
        // when the call was wrongly accepted.
        return {};
    }

    static QVariantMap at(const QString& path) { return {{QStringLiteral("path"), path}}; }

    Studio studio;
    MethodChannelBus bus;
};

TEST_F(RecorderChannelTest, AnswersPermissionsAndRefusesBadCalls) {
    host::RecorderHandler handler(bus, fakes());

    EXPECT_EQ(call("checkPermission"), QVariant(QStringLiteral("granted")));
    EXPECT_EQ(call("requestPermission"), QVariant(true));
    EXPECT_FALSE(call("stop").isValid()) << "stop without a recording";

    const std::pair<QString, QString> missingPath{"BAD_ARGS", "missing path"};
    // In turn: no arguments, a bare string, an empty map, a path that is not a string, a wrong
    // key, and a list instead of a map.
    for (const QVariant& arguments : {QVariant(), QVariant(QStringLiteral("/tmp/voice.m4a")), QVariant(QVariantMap{}),
                                      QVariant(QVariantMap{{"path", 5}}), QVariant(QVariantMap{{"file", "/tmp/v.m4a"}}),
                                      QVariant(QVariantList{QStringLiteral("/tmp/v.m4a")})})
        EXPECT_EQ(errorOf("start", arguments), missingPath) << arguments.toString().toStdString();
    // Even a recorder made and dropped unused would have logged "release".
    EXPECT_TRUE(studio.log.isEmpty()) << "no recorder is made for a refused call";
    EXPECT_THROW(call("pause"), NotImplementedException);

    // An empty path passes the argument check; whether it records is the recorder's answer.
    studio.refused = QStringList{QString()};
    EXPECT_EQ(errorOf("start", at("")), std::make_pair(QStringLiteral("START_FAILED"),
                                                       QStringLiteral("AVAudioRecorder.record() returned false")));
    // With an empty path the entries end in the space. The failed recorder is released at once and
    // is not stopped first.
    EXPECT_EQ(studio.log, (QStringList{"start ", "release "}));
}

TEST_F(RecorderChannelTest, StartReplacesFailedStartKeepsStopClears) {
    host::RecorderHandler handler(bus, fakes());

    EXPECT_EQ(call("start", at("/tmp/a.m4a")), QVariant(true));
    EXPECT_TRUE(handler.isRecording());
    EXPECT_EQ(handler.currentPath(), std::optional<QString>("/tmp/a.m4a"));

    studio.log.clear();
    EXPECT_EQ(call("start", at("/tmp/b.m4a")), QVariant(true));
    EXPECT_EQ(handler.currentPath(), std::optional<QString>("/tmp/b.m4a"));
    // The new recording runs before the old one is stopped. This order is what lets a failed
    // start, as with c below, leave the current recording untouched.
    EXPECT_EQ(studio.log, (QStringList{"start /tmp/b.m4a", "recording /tmp/b.m4a", "stop /tmp/a.m4a", "release /tmp/a.m4a"}))
        << "the replaced recording is finished and let go";

    studio.log.clear();
    // Recorder b is still running here, so its path must survive the refused start of c.
    studio.refused = QStringList{"/tmp/c.m4a"};
    EXPECT_EQ(errorOf("start", at("/tmp/c.m4a")).first, QStringLiteral("START_FAILED"));
    EXPECT_TRUE(handler.isRecording());
    EXPECT_EQ(handler.currentPath(), std::optional<QString>("/tmp/b.m4a"));
    EXPECT_EQ(studio.log, (QStringList{"start /tmp/c.m4a", "release /tmp/c.m4a"})) << "b keeps recording";

    studio.log.clear();
    EXPECT_FALSE(call("stop").isValid());
    EXPECT_FALSE(handler.isRecording());
    EXPECT_EQ(handler.currentPath(), std::nullopt);
    EXPECT_EQ(studio.log, (QStringList{"stop /tmp/b.m4a", "release /tmp/b.m4a"}));

    // A second stop finds no recorder: it answers as the first did and touches nothing.
    studio.log.clear();
    EXPECT_FALSE(call("stop").isValid());
    EXPECT_TRUE(studio.log.isEmpty());
}

TEST_F(RecorderChannelTest, StopSentWhileStartingStopsThatRecording) {
    // The studio and the handler's pending start point to this clock, so it is declared before the
    // handler and outlives it.
    FakeScheduler clock;
    studio.scheduler = &clock;
    studio.startTime = 200ms;
    host::RecorderHandler handler(bus, fakes());

    // App's cancel sends "stop" without waiting for the "start" before it to answer.
    auto starting = bus.invoke(ChannelSide::App, QStringLiteral("recorder"), QStringLiteral("start"), at("/tmp/a.m4a"));
    auto stopping = bus.invoke(ChannelSide::App, QStringLiteral("recorder"), QStringLiteral("stop"), QVariant());
    // The stop is driven first, and the clock must pass the 200 ms before it can finish. If it
    // answered at once because nothing was recording, the start would complete afterwards and keep
    // the microphone on.
    EXPECT_FALSE(runTaskOnFakeTime(std::move(stopping), clock).isValid());
    EXPECT_EQ(runTaskOnFakeTime(std::move(starting), clock), QVariant(true));

    // The stop takes effect only after "recording", so the start still answers true although its
    // recording has already ended.
    EXPECT_EQ(studio.log, (QStringList{"start /tmp/a.m4a", "recording /tmp/a.m4a", "stop /tmp/a.m4a", "release /tmp/a.m4a"}));
    EXPECT_FALSE(handler.isRecording()) << "the microphone is not left running";
    EXPECT_EQ(handler.currentPath(), std::nullopt);
}

TEST(RecorderOnThisMachine, StartWithoutAnAudioInputFailsAndLeavesNothingBehind) {
    // With an input present the start could succeed and record for real, so the failure can be
    // tested only where there is none.
    if (!QMediaDevices::audioInputs().isEmpty()) GTEST_SKIP() << "this machine has an audio input";
    QTemporaryDir dir;
    MethodChannelBus bus;
    // No factory is passed, so the handler makes its own recorder rather than a fake.
    host::RecorderHandler handler(bus);
    const QString path = dir.filePath("voice_1.m4a");

    try {
        runTask(bus.invoke(ChannelSide::App, QStringLiteral("recorder"), QStringLiteral("start"), QVariantMap{{"path", path}}));
        ADD_FAILURE() << "recording started without an audio input";
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.code(), QStringLiteral("START_FAILED"));
        EXPECT_EQ(e.errorMessage(), QStringLiteral("no audio input device"));
        EXPECT_FALSE(e.details().isValid());
    }
    // A failed first start must leave no current recording, no path and no file on disk, and a
    // stop after it answers as if nothing had been started.
    EXPECT_FALSE(handler.isRecording());
    EXPECT_EQ(handler.currentPath(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(runTask(bus.invoke(ChannelSide::App, QStringLiteral("recorder"), QStringLiteral("stop"), QVariant())).isValid());
}

}  // namespace
}  // namespace ostrel
