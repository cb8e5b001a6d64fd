// Voice messages: the length label, the bars lit by the position, playback through the shared
// player of the platform service, and the bubble of a recording in progress.
#include "app/features/chat/presentation/bubbles/audio_bubble.h"
#include "app/features/chat/presentation/bubbles/pending_voice_bubble.h"
#include "app/features/chat/presentation/floating_cues.h"
#include "app/features/chat/presentation/bubbles/voice_waveform.h"
#include "tests/features/chat/presentation/media_bubble_window.h"

#include <QTest>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using Phase = AudioBubble::Phase;

// The tests put voice bubbles in a test window and drive them from outside. Taps arrive as mouse
// clicks, the answer to a play request comes from the platform object of the window, positions
// come through its audioPositions signal, and the scheduler moves time by hand. Each step is read
// back from the phase, the progress and the bars. The play request, the stop and the position
// signal belong to the one platform of the window, so a test that runs several bubbles in turn has
// to stop the audio between them.
Message voiceMessage() {
    Message message;
    message.id = QStringLiteral("m1");
    message.chatId = QStringLiteral("c1");
    message.senderId = QStringLiteral("u1");
    return message;
}

MediaFragment clip(const QString& url, std::optional<qint64> durationMs) {
    MediaFragment media;
    media.kind = QStringLiteral("audio");
    media.url = url;
    media.duration = durationMs;
    return media;
}

// The control is found by position, 16 pixels right of the left card padding and at half height,
// so a change of the card layout can make this miss it. A failed ASSERT here leaves only this
// helper, and the calling test goes on.
void clickControl(AudioBubble* bubble) {
    QWidget* control = bubble->childAt(QPoint(voiceCardPadding().left() + 16, bubble->height() / 2));
    ASSERT_NE(control, nullptr);
    QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
}

TEST(VoiceLength, whole_seconds_with_halves_rounded_up) {
    // 1499 ms stays at 1 and 1500 ms goes to 2. 59'500 ms reads 60 seconds, as the label has no
    // minutes. A missing length reads like a length of zero.
    const std::pair<std::optional<qint64>, const char*> cases[] = {
        {1499, "1″"}, {1500, "2″"}, {std::nullopt, "0″"}, {0, "0″"}, {59'500, "60″"}};
    for (const auto& [duration, label] : cases)
        EXPECT_EQ(voiceSecondsLabel(voiceSeconds(duration)), QString::fromUtf8(label)) << duration.value_or(-1);
}

TEST(VoiceWaveform, bars_lit_by_progress_or_by_playing) {
    // The count is the progress times 12 bars, rounded up and kept between 1 and 12: 0.51 gives
    // 6.12 and so 7 bars, while 0.0 and -0.3 still light one. Without progress there is no count
    // at all, which is not the same as zero bars.
    const std::pair<std::optional<double>, std::optional<int>> counts[] = {
        {std::nullopt, std::nullopt}, {0.0, 1}, {0.01, 1}, {0.5, 6}, {0.51, 7}, {1.0, 12}, {1.7, 12}, {-0.3, 1}};
    for (const auto& [progress, count] : counts)
        EXPECT_EQ(VoiceWaveform::activeBarCount(progress), count) << progress.value_or(-1);

    // Without progress the playing flag alone decides. With progress 0.25 the limit is 3 bars, so
    // indices 0 to 2 are lit.
    for (int i = 0; i < VoiceWaveform::kBars; ++i) {
        EXPECT_TRUE(VoiceWaveform::isBarActive(i, true, std::nullopt)) << "playing without progress lights all";
        EXPECT_FALSE(VoiceWaveform::isBarActive(i, false, std::nullopt));
        EXPECT_EQ(VoiceWaveform::isBarActive(i, true, 0.25), i < 3) << i;
    }
    QList<qreal> heights;
    for (int i = 0; i < VoiceWaveform::kBars; ++i) heights << VoiceWaveform::barHeight(i);
    EXPECT_EQ(heights, (QList<qreal>{6, 11, 16, 15, 8, 13, 12, 17, 10, 9, 14, 19}));
}

TEST(AudioBubble, a_slow_start_spins_then_plays_follows_the_position_and_ends) {
    test::MediaBubbleWindow env;
    // An unresolved completion keeps the play request open, so the bubble stays between the tap
    // and the answer until the test resolves the gate.
    env.platform->pendingPlay = std::make_shared<SharedCompletion<bool>>();
    const auto gate = env.platform->pendingPlay;
    auto* bubble = env.add(new AudioBubble(env.container, voiceMessage(), clip("/media/v.m4a", 2000), false));
    EXPECT_EQ(bubble->lengthText(), "2″");

    clickControl(bubble);
    EXPECT_EQ(bubble->phase(), Phase::starting);
    // The clip holds only a path; the origin is put in front of it before the platform gets the
    // address.
    EXPECT_EQ(env.platform->playedUrls, QStringList{env.origin + "/media/v.m4a"});
    // Stepping 199 ms and then 1 ms pins the spinner to exactly 200 ms after the tap.
    env.scheduler->advance(199ms);
    EXPECT_EQ(bubble->phase(), Phase::starting);
    env.scheduler->advance(1ms);
    EXPECT_EQ(bubble->phase(), Phase::spinner);

    gate->resolve(true);
    // The phase is polled because the answer need not have reached the bubble when resolve
    // returns.
    ASSERT_TRUE(test::waitUntil([&] { return bubble->phase() == Phase::playing; }));
    EXPECT_EQ(bubble->waveform()->progress(), 0.0) << "every bar but the first waits for the position";
    // 1000 of 2000 ms is 0.5, which lights 6 of the 12 bars.
    Q_EMIT env.platform->audioPositions.position(1000);
    EXPECT_EQ(bubble->progress(), 0.5);
    EXPECT_EQ(VoiceWaveform::activeBarCount(bubble->waveform()->progress()), 6);
    // 5000 of 2000 ms would be 2.5; the progress stops at 1.0.
    Q_EMIT env.platform->audioPositions.position(5000);
    EXPECT_EQ(bubble->progress(), 1.0) << "clamped";

    env.platform->stopAudio();  // the host ends the clip
    EXPECT_EQ(bubble->phase(), Phase::idle);
    EXPECT_EQ(bubble->progress(), std::nullopt);
    Q_EMIT env.platform->audioPositions.position(500);
    EXPECT_EQ(bubble->progress(), std::nullopt) << "positions after the end are ignored";
}

TEST(AudioBubble, playback_answers_and_taps) {
    test::MediaBubbleWindow env;
    struct Case {
        const char* name;
        QString url;
        std::optional<qint64> duration;
        bool hostStarts;
        Phase afterTap;
        std::optional<double> waveformProgress;
        bool waveformPlaying;
    };
    // With a length of 0 no share of the clip can be worked out, so the waveform plays without
    // progress. A known length starts at 0.0 instead.
    const Case cases[] = {
        {"the host starts the clip", "/media/a.m4a", 3000, true, Phase::playing, 0.0, true},
        {"the host refuses", "/media/a.m4a", 3000, false, Phase::idle, std::nullopt, false},
        {"a clip of unknown length lights every bar", "/media/a.m4a", 0, true, Phase::playing, std::nullopt, true},
        {"a clip without an address ignores taps", "", 3000, true, Phase::idle, std::nullopt, false},
    };
    for (const Case& c : cases) {
        // The platform outlives each case, so its answer is set and its list of addresses emptied
        // before the bubble is tapped.
        env.platform->playStarts = c.hostStarts;
        env.platform->playedUrls.clear();
        auto* bubble = env.add(new AudioBubble(env.container, voiceMessage(), clip(c.url, c.duration), true));
        EXPECT_EQ(bubble->hasAddress(), !c.url.isEmpty()) << c.name;
        clickControl(bubble);
        // The answer needs turns of the event loop to reach the bubble before the phase is read.
        test::frames(2);
        EXPECT_EQ(bubble->phase(), c.afterTap) << c.name;
        EXPECT_EQ(bubble->waveform()->progress(), c.waveformProgress) << c.name;
        EXPECT_EQ(bubble->waveform()->playing(), c.waveformPlaying) << c.name;
        // An empty address must not even reach the platform, so no request is counted there.
        EXPECT_EQ(env.platform->playedUrls.size(), c.url.isEmpty() ? 0 : 1) << c.name;
        // Stopping before the delete leaves the shared player idle for the bubble of the next
        // case.
        env.platform->stopAudio();
        delete bubble;
    }
}

TEST(AudioBubble, a_tap_while_starting_stops_and_a_late_start_does_not_revive_it) {
    test::MediaBubbleWindow env;
    env.platform->pendingPlay = std::make_shared<SharedCompletion<bool>>();
    const auto gate = env.platform->pendingPlay;
    auto* bubble = env.add(new AudioBubble(env.container, voiceMessage(), clip("/media/v.m4a", 2000), false));
    clickControl(bubble);
    env.scheduler->advance(300ms);
    ASSERT_EQ(bubble->phase(), Phase::spinner);

    // This click lands on the waveform and not on the control, and it stops the clip as well.
    QTest::mouseClick(bubble->waveform(), Qt::LeftButton, {}, bubble->waveform()->rect().center());
    EXPECT_EQ(bubble->phase(), Phase::idle) << "stopped at once";
    // The host reports success only after the stop; the bubble must not go to playing on that late
    // answer.
    gate->resolve(true);
    test::frames(3);
    EXPECT_EQ(bubble->phase(), Phase::idle) << "the answer of the stopped start is dropped";

    clickControl(bubble);
    test::frames(2);
    EXPECT_EQ(bubble->phase(), Phase::playing);
    // The stopped start counts as one request and the new tap as the second.
    EXPECT_EQ(env.platform->playedUrls.size(), 2);
}

TEST(PendingVoiceBubble, counts_to_a_minute_and_pulses_once_per_arming) {
    test::MediaBubbleWindow env;
    int pulses = 0;
    const qint64 now = env.scheduler->nowMs();
    // The recording began 5.4 s ago, so the label reads 5, then 6 at 6.4 s. After 69 s more it
    // would be at 75.4 s and is held at 60.
    auto* bubble = env.add(
        new PendingVoiceBubble(env.container, now - 5'400, false, QStringLiteral("me"), [&] { ++pulses; }));
    EXPECT_EQ(bubble->secondsText(), "5″");
    env.scheduler->advance(1s);
    EXPECT_EQ(bubble->secondsText(), "6″");
    env.scheduler->advance(69s);
    EXPECT_EQ(bubble->secondsText(), "60″") << "75 s into the recording";
    auto* early = env.add(new PendingVoiceBubble(env.container, env.scheduler->nowMs() + 3000, false, "me"));
    EXPECT_EQ(early->secondsText(), "0″") << "a start in the future counts as now";

    bubble->setCancelArmed(true);
    // Repeating the same value is no new arming, so the pulse callback must not run again.
    bubble->setCancelArmed(true);
    EXPECT_EQ(pulses, 1) << "staying armed pulses once";
    EXPECT_TRUE(bubble->tremble()->isActive()) << "the card trembles while armed";
    // The tween is set to its end by hand, so the final opacity and scale can be read without
    // waiting for the animation.
    bubble->armTween().animation().setCurrentTime(int(PendingVoiceBubble::kArmDuration.count()));
    EXPECT_DOUBLE_EQ(bubble->cardOpacity(), 0.65);
    EXPECT_DOUBLE_EQ(bubble->cardScale(), 0.93);
    // Letting go takes the card back to full opacity and ends the tremble, and it makes the next
    // arming count as a new one.
    bubble->setCancelArmed(false);
    bubble->armTween().animation().setCurrentTime(int(PendingVoiceBubble::kArmDuration.count()));
    EXPECT_DOUBLE_EQ(bubble->cardOpacity(), 1.0);
    EXPECT_FALSE(bubble->tremble()->isActive());
    bubble->setCancelArmed(true);
    EXPECT_EQ(pulses, 2) << "arming again pulses again";
}

TEST(VoiceBubblesLook, gallery_idle_playing_and_recording_in_both_themes_and_languages) {
    test::MediaBubbleWindow env;
    env.window->resize(520, 420);
    env.profiles.insert("me", UserProfile{.id = "me", .nickname = "Mei"});
    env.add(new AudioBubble(env.container, voiceMessage(), clip("/media/idle.m4a", 12'400), false));
    auto* playing = env.add(new AudioBubble(env.container, voiceMessage(), clip("/media/play.m4a", 8000), true));
    env.add(new AudioBubble(env.container, voiceMessage(), clip("", 3000), false));
    auto* recording = env.add(new PendingVoiceBubble(env.container, env.scheduler->nowMs() - 7000, false, "me"));
    auto* armed = env.add(new PendingVoiceBubble(env.container, env.scheduler->nowMs() - 42'000, false, "me"));
    recording->setMinimumWidth(480);
    armed->setMinimumWidth(480);
    armed->setCancelArmed(true);
    armed->armTween().animation().setCurrentTime(int(PendingVoiceBubble::kArmDuration.count()));
    // The stretch takes the spare height, so the bubbles are not spread over the window.
    env.column->addStretch(1);
    clickControl(playing);
    test::frames(2);
    // 3000 of 8000 ms is 0.375, or 4.5 bars, so 5 bars are lit in the picture.
    Q_EMIT env.platform->audioPositions.position(3000);
    // Each bar tween is put at the same moment, so the picture does not depend on how much real
    // time has passed.
    for (int i = 0; i < VoiceWaveform::kBars; ++i) playing->waveform()->barTween(i).animation().setCurrentTime(150);

    for (const bool dark : {false, true}) {
        for (const char* locale : {"en", "zh"}) {
            // The scope object lives for one pass of the loop, so each picture gets its own theme
            // and language; the frames after it let the window repaint.
            test::LookScope look(dark, locale);
            test::frames(2);
            // Only the saving is checked here: an empty result means that no picture was written.
            EXPECT_FALSE(test::saveSnapshot(*env.window, QStringLiteral("voice_bubbles_%1_%2")
                                                             .arg(dark ? "dark" : "light", QString::fromLatin1(locale)))
                             .isEmpty());
        }
    }
}

}  // namespace
}  // namespace ostrel
