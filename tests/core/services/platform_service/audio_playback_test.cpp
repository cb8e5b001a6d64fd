// The shared player's play generation (against a fake player) and the duration probe (against
// the real Qt player on a generated WAV file).
#include "app/core/services/platform/audio_duration_probe.h"
#include "app/core/services/platform/audio_player.h"
#include "app/core/services/platform/platform_service.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/run_task.h"
#include "app/framework/media/media_plugin.h"
#include "app/framework/media/media_plugin_loader.h"
#include "app/framework/paths/app_plugin_path.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/qt_printers.h"
#include "tests/core/services/platform_service/wav_file.h"
#include "tests/support/temp_roots.h"
#include "tests/support/ui_helpers.h"

#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <atomic>
#include <future>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// Records each source before it may fail, so a test can see what a failed start tried to play.
// finish stands for the sound reaching its end.
class FakeAudioPlayer final : public AudioPlayer {
public:
    QCoro::Task<void> play(AudioSource source) override {
        played.push_back(source);
        if (failStart) throw AppException(QStringLiteral("no audio sink"));
        // This makes the function a coroutine, so the exception above is stored in the task and
        // raised where it is awaited, not at the call.
        co_return;
    }
    void stop() override { ++stops; }
    void finish() { Q_EMIT completed(); }

    QList<AudioSource> played;
    bool failStart = false;
    int stops = 0;
};

/// Resolves "x" to "/cache/x" after `latency` of fake time; URLs in `broken` fail.
struct FakeResolver {
    std::shared_ptr<FakeScheduler> scheduler;
    std::chrono::milliseconds latency = 0ms;
    QStringList broken;
    QStringList asked;

    AudioCacheResolve function() {
        // A plain lambda that calls a static coroutine: pointer and url are copied into the
        // coroutine's frame, while the captures of a coroutine lambda would be lost with the
        // lambda.
        return [this](QString url) { return resolve(this, url); };
    }
    static QCoro::Task<QString> resolve(FakeResolver* self, QString url) {
        self->asked << url;
        auto waiting = self->scheduler->sleep(self->latency);
        co_await waiting;
        if (self->broken.contains(url)) throw AppException(QStringLiteral("download failed"));
        co_return QStringLiteral("/cache/") + url;
    }
};

// Counts how often the completion callback of each of the two sounds ran.
struct Calls {
    int a = 0;
    int b = 0;
};

// Both plays are started before either is awaited, so the second overtakes the first while that
// one is still resolving its address.
QCoro::Task<std::pair<bool, bool>> playTwoAtOnce(ChannelPlatformService* service, Calls* calls) {
    auto first = service->playAudio(QStringLiteral("a"), [calls] { ++calls->a; });
    auto second = service->playAudio(QStringLiteral("b"), [calls] { ++calls->b; });
    const bool firstStarted = co_await first;
    const bool secondStarted = co_await second;
    co_return std::pair{firstStarted, secondStarted};
}

QCoro::Task<bool> playThenStop(ChannelPlatformService* service, Calls* calls) {
    auto playing = service->playAudio(QStringLiteral("a"), [calls] { ++calls->a; });
    // Comes before the await on purpose: with a resolver latency set, the play is still resolving
    // here.
    service->stopAudio();
    const bool started = co_await playing;
    co_return started;
}

class PlayGeneration : public ::testing::Test {
protected:
    // The service member already holds the resolver's function by now. That works because the
    // function reads the scheduler through the resolver's address when it is called, so the
    // resolver must stay in place.
    PlayGeneration() { resolver.scheduler = scheduler; }

    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<FakeAudioPlayer> player = std::make_shared<FakeAudioPlayer>();
    FakeResolver resolver;
    ChannelPlatformService service{
        ChannelPlatformService::Dependencies{nullptr, scheduler, player, resolver.function(), nullptr}};
    Calls calls;
};

// Both addresses resolve after 100 ms of fake time, but only "b" is handed to the player. The
// first play returns false, yet its callback still runs once, so a caller waiting for the end of
// its sound is not left hanging.
TEST_F(PlayGeneration, the_second_of_two_quick_plays_wins_and_the_first_completes_once) {
    resolver.latency = 100ms;
    const auto [first, second] = runTaskOnFakeTime(playTwoAtOnce(&service, &calls), *scheduler);
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
    ASSERT_EQ(player->played.size(), 1) << "the overtaken play never starts";
    EXPECT_EQ(player->played[0].location, "/cache/b");
    EXPECT_TRUE(player->played[0].isLocalFile);
    EXPECT_EQ(calls.a, 1) << "replaced by the second play";
    EXPECT_EQ(calls.b, 0);

    // The end is signalled twice to show that the callback is used up by the first signal.
    player->finish();
    player->finish();
    EXPECT_EQ(calls.a, 1);
    EXPECT_EQ(calls.b, 1) << "the end of the sound, once";
}

TEST_F(PlayGeneration, stop_completes_the_sound_once_and_later_ends_are_ignored) {
    ASSERT_TRUE(runTaskOnFakeTime(service.playAudio(QStringLiteral("a"), [this] { ++calls.a; }), *scheduler));
    service.stopAudio();
    service.stopAudio();
    player->finish();
    EXPECT_EQ(calls.a, 1);
    // A lower bound, which leaves the service free to stop the player at other moments too.
    EXPECT_GE(player->stops, 2);
}

// The stop comes during the 100 ms of resolving. The play must notice this when the address
// arrives, and must not run the callback a second time.
TEST_F(PlayGeneration, a_play_stopped_while_resolving_never_starts_and_completes_only_through_the_stop) {
    resolver.latency = 100ms;
    EXPECT_FALSE(runTaskOnFakeTime(playThenStop(&service, &calls), *scheduler));
    EXPECT_TRUE(player->played.isEmpty());
    EXPECT_EQ(calls.a, 1) << "the stop completes it; the overtaken play adds nothing";
    service.stopAudio();
    EXPECT_EQ(calls.a, 1);
}

// Two failures in a row: the download fails, so the original URL is played as a non-local source,
// and then the player refuses to start. The result is false, with one completion that neither the
// stop nor a late end repeats.
TEST_F(PlayGeneration, a_failed_start_completes_once_and_an_unresolved_url_plays_from_the_network) {
    resolver.broken = {QStringLiteral("https://files.example/v.m4a")};
    player->failStart = true;
    EXPECT_FALSE(runTaskOnFakeTime(service.playAudio(resolver.broken[0], [this] { ++calls.a; }), *scheduler));
    ASSERT_EQ(player->played.size(), 1);
    EXPECT_EQ(player->played[0].location, resolver.broken[0]);
    EXPECT_FALSE(player->played[0].isLocalFile);
    EXPECT_EQ(calls.a, 1);
    service.stopAudio();
    player->finish();
    EXPECT_EQ(calls.a, 1);
}

TEST_F(PlayGeneration, positions_of_the_shared_player_reach_subscribers) {
    QObject context;
    QList<qint64> seen;
    service.subscribeAudioPosition(&context, [&seen](qint64 ms) { seen << ms; });
    Q_EMIT player->positionChanged(250);
    Q_EMIT player->positionChanged(500);
    // Compared without running events, so positions have to arrive directly within the emit.
    EXPECT_EQ(seen, (QList<qint64>{250, 500}));
}

// ---- duration probe on the real player ---------------------------------------------------------

class RealPlayer : public ::testing::Test {
protected:
    // Runs once before the suite, so that the first use of the real player does not eat into a
    // test's time bound.
    static void SetUpTestSuite() { test::warmUpAudioProbe(); }

    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = roots.path() + QLatin1Char('/') + name;
        QFile file(path);
        // EXPECT and not ASSERT, which cannot be used in a function that returns a value. The file
        // is flushed and closed when the function returns, before the path is read.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    AudioCacheResolve resolveToSelf() {
        return [this](QString url) -> QCoro::Task<QString> {
            resolved << url;
            return passThrough(url);
        };
    }
    static QCoro::Task<QString> passThrough(QString url) { co_return url; }

    test::TempRoots roots;
    std::shared_ptr<QtScheduler> scheduler = std::make_shared<QtScheduler>();
    QStringList resolved;
    ChannelPlatformService service{ChannelPlatformService::Dependencies{nullptr, scheduler, nullptr, resolveToSelf(), nullptr}};
};

TEST_F(RealPlayer, a_wav_file_reports_its_length) {
    const QString path = writeFile(QStringLiteral("tone.wav"), test::wavFile(1.5));
    const std::optional<qint64> duration = runTask(service.probeAudioDurationMs(path), 10s);
    ASSERT_TRUE(duration);
    EXPECT_NEAR(double(*duration), 1500.0, 50.0);
    // Even a local path is passed through the cache's resolver.
    EXPECT_EQ(resolved, QStringList{path});
}

TEST_F(RealPlayer, an_empty_url_gives_none_without_asking_the_cache) {
    EXPECT_FALSE(runTask(service.probeAudioDurationMs(QString())));
    EXPECT_TRUE(resolved.isEmpty());
}

TEST_F(RealPlayer, a_file_that_is_no_audio_gives_none_within_the_bound) {
    QByteArray noise(64 * 1024, Qt::Uninitialized);
    // Fills the buffer with the same bytes on each run: i = 1 gives 7919 % 251 = 138. The largest
    // product, 65535 * 7919, still fits an int.
    for (int i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919) % 251);
    const QString path = writeFile(QStringLiteral("notes.m4a"), "not a sound at all\n" + noise);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(runTask(service.probeAudioDurationMs(path), 10s));
    // The extra second allows for the work around the bound on a slow machine.
    EXPECT_LT(elapsed.elapsed(), ChannelPlatformService::probeBound.count() + 1000);
}

// ---- the probe thread ------------------------------------------------------------------------------

TEST(AudioProbeThread, a_read_that_hangs_holds_neither_the_ui_thread_nor_the_bound_and_frees_the_thread_after) {
    auto fakeTime = std::make_shared<FakeScheduler>();
    const QThread* uiThread = QThread::currentThread();
    std::promise<void> unstick;
    // A shared future can be copied, so the reader holds its own copy and does not depend on this
    // variable.
    const std::shared_future<void> unstuck = unstick.get_future().share();
    std::atomic<bool> readOnUiThread{false};
    std::atomic<bool> entered{false};
    // A decoder that hangs: it comes back only when the test lets it, long after the bound.
    const AudioDurationReader hanging = [&, unstuck](QString, std::chrono::milliseconds, AudioDurationReport report) {
        if (QThread::currentThread() == uiThread) {
            readOnUiThread = true;  // blocking here would hang the test instead of failing it
            return;
        }
        entered = true;
        // Limited, so that the probe thread comes free even if the test fails to release it.
        unstuck.wait_for(60s);
        report(qint64(5000));
    };
    const qint64 startMs = fakeTime->nowMs();
    // The probe runs on fake time while the read blocks a real thread, so the 3000 ms bound passes
    // at once and the result is empty.
    EXPECT_EQ(runTaskOnFakeTime(probeAudioFileDurationMs(QStringLiteral("/voice/stuck.m4a"), fakeTime, 3000ms, hanging),
                                *fakeTime),
              std::nullopt);
    EXPECT_EQ(fakeTime->nowMs() - startMs, 3000) << "given up at the bound";
    // Waits in real time, since the probe may have given up on fake time before the other thread
    // even began the read.
    EXPECT_TRUE(test::waitUntil([&] { return entered.load(); }, 10s)) << "the read runs, elsewhere";
    EXPECT_FALSE(readOnUiThread);

    unstick.set_value();
    // The late answer of the hung read goes nowhere; the next probe gets its own.
    const AudioDurationReader quick = [](QString, std::chrono::milliseconds, AudioDurationReport report) {
        report(qint64(1500));
    };
    // Uses the real clock because this probe has to wait for the thread to come free; fake time
    // would run past the bound first. The 60 s bound lies below the task's 70 s, and 1500 instead
    // of 5000 shows that the late report was not mixed in.
    EXPECT_EQ(runTask(probeAudioFileDurationMs(QStringLiteral("/voice/next.m4a"), std::make_shared<QtScheduler>(), 60s, quick),
                      70s),
              1500);
}

// ---- the media plug-in ---------------------------------------------------------------------------

// Without the plug-in the players fail as on a machine without sound, so the tests above and below
// could pass or skip unseen: it must load here, as in the app, from beside the app's code.
TEST(MediaPluginLoad, the_plugin_loads_once_beside_the_apps_code_even_first_on_the_probe_thread) {
    // The warm-up's duration read opens the plug-in on the probe thread (when no test did before).
    test::warmUpAudioProbe();
    QString failure;
    MediaPlugin* plugin = mediaPlugin(&failure);
    ASSERT_NE(plugin, nullptr) << failure.toStdString() << ", looked for "
                               << appPluginPath(QString::fromLatin1(kMediaPluginFile)).toStdString();
    // A second request returns the same object and does not load the plug-in again.
    EXPECT_EQ(mediaPlugin(), plugin);
    auto* entry = dynamic_cast<QObject*>(plugin);
    ASSERT_NE(entry, nullptr);
    // The plug-in object belongs to the main thread even when the probe thread was the first to
    // ask for it.
    EXPECT_EQ(entry->thread(), QCoreApplication::instance()->thread());
    EXPECT_NE(plugin->createTone(), nullptr);
    EXPECT_NE(plugin->createPlayback({}), nullptr);
}

// ---- the Qt player itself ------------------------------------------------------------------------

QCoro::Task<void> playThenStopAtOnce(AudioPlayer* player, QString path) {
    // The start runs up to its first wait before the stop is called, and the failure it causes is
    // raised by the await.
    auto playing = player->play(AudioSource{path, true});
    player->stop();
    co_await playing;
}

// Junk bytes and an early stop both end the start with an AppException. The stop has to do so well
// within the player's 5 s bound, hence the limit of one second.
TEST_F(RealPlayer, the_qt_player_refuses_what_is_no_sound_and_a_stop_ends_a_start_at_once) {
    QtAudioPlayer player(scheduler, 5s);
    const QString junk = writeFile(QStringLiteral("junk.m4a"), QByteArray(4096, 'x'));
    EXPECT_THROW(runTask(player.play(AudioSource{junk, true}), 10s), AppException);

    const QString tone = writeFile(QStringLiteral("tone.wav"), test::wavFile(1.0));
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_THROW(runTask(playThenStopAtOnce(&player, tone), 10s), AppException);
    EXPECT_LT(elapsed.elapsed(), 1000) << "the stop does not wait for the start's bound";
}

TEST_F(RealPlayer, the_qt_player_plays_a_short_tone_to_its_end_and_tells_once) {
    QtAudioPlayer player(scheduler, 5s);
    int completions = 0;
    QList<qint64> positions;
    QObject::connect(&player, &AudioPlayer::completed, [&completions] { ++completions; });
    QObject::connect(&player, &AudioPlayer::positionChanged, [&positions](qint64 ms) { positions << ms; });
    const QString tone = writeFile(QStringLiteral("tone.wav"), test::wavFile(0.5));
    try {
        runTask(player.play(AudioSource{tone, true}), 10s);
    } catch (const AppException& e) {
        // A machine without sound output is no fault of the player, so the test is skipped with
        // the reason.
        GTEST_SKIP() << "no audio sink on this machine: " << e.what();
    }
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 3000 && completions == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Lets a second completion arrive, if there is one, before the count is compared with 1.
    drainEvents();
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(positions.isEmpty());
}

}  // namespace
}  // namespace ostrel
