/*
 * Checks that a voice message without a duration is measured once and that the result reaches both
 * the open timeline and the stored row. The fixture replaces the audio probe with one that records
 * each address and then waits, so the test decides when the answer arrives.
 */
#include "app/framework/async/shared_completion.h"
#include "app/framework/async/fire_and_forget.h"
#include "tests/features/chat/logic/timeline/timeline_test_support.h"

namespace ostrel {
namespace {

using namespace test;

class AudioDurationTest : public TimelineTest {
protected:
    // The lambda captures this, so the probe must not be called once the fixture is gone.
    void addOverrides(std::vector<Override>& overrides) override {
        overrides.push_back(audioDurationProbeProvider.overrideWithValue(
            MessageNotifier::AudioDurationProbe([this](QString url) { return probe(std::move(url)); })));
    }

    // Records the address before waiting, so a probe counts even while its answer is outstanding.
    QCoro::Task<std::optional<qint64>> probe(QString url) {
        probed << url;
        const SharedCompletion<std::optional<qint64>> answer = probeAnswer;
        auto waiting = answer.wait();
        co_return co_await waiting;
    }

    static Message voiceMessage(const QString& id) {
        Message m = storedText(id, 1000);
        MediaFragment audio;
        audio.kind = QStringLiteral("audio");
        audio.url = QStringLiteral("/files/voice.wav");
        m.fragments = {audio};
        return m;
    }

    static std::optional<qint64> durationOf(const Message& m) { return m.fragments.front().as<MediaFragment>()->duration; }

    QStringList probed;
    SharedCompletion<std::optional<qint64>> probeAnswer;
};

TEST_F(AudioDurationTest, a_voice_message_without_duration_is_probed_once_and_stored) {
    store({voiceMessage(QStringLiteral("v1"))});
    MessageNotifier& timeline = open();
    // Both calls get this same copy without a duration, so only the probe in progress can stop the
    // second one.
    const Message stored = *timeline.state().itemById(QStringLiteral("v1"));
    // Neither call can finish before probeAnswer is resolved below, so they are started without
    // being waited for.
    fireAndForget(timeline.ensureAudioDuration(stored), QStringLiteral("test_probe_1"));
    fireAndForget(timeline.ensureAudioDuration(stored), QStringLiteral("test_probe_2"));
    settle();
    EXPECT_EQ(probed, (QStringList{QStringLiteral("/files/voice.wav")})) << "a probe in progress is not repeated";

    probeAnswer.resolve(std::optional<qint64>(4200));
    settle();
    EXPECT_EQ(durationOf(*timeline.state().itemById(QStringLiteral("v1"))), 4200);
    const QList<Message> rows = run(repo.loadPage(kChat));
    // A single row shows that the duration updated the stored message instead of adding another.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(durationOf(rows.front()), 4200);
}

}  // namespace
}  // namespace ostrel
