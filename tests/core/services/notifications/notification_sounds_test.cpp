#include "app/core/services/notifications/notification_sounds.h"

#include "app/framework/async/run_task.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/ui_helpers.h"

#include <QSoundEffect>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Shared by pointer, because the service owns the recorders and a test still reads the log after
// the service is gone.
struct PlayerLog {
    QStringList calls;
    int haptics = 0;
};

class RecordingTonePlayer final : public TonePlayer {
public:
    explicit RecordingTonePlayer(std::shared_ptr<PlayerLog> log) : m_log(std::move(log)) {}
    // Stops are logged in the same list as plays, so a test sees that the old sound is cut before
    // the new one starts.
    void stop() override { m_log->calls << QStringLiteral("stop"); }
    void play(const QString& assetPath) override { m_log->calls << QStringLiteral("play:") + assetPath; }

private:
    std::shared_ptr<PlayerLog> m_log;
};

class RecordingHaptics final : public Haptics {
public:
    explicit RecordingHaptics(std::shared_ptr<PlayerLog> log) : m_log(std::move(log)) {}
    void heavyImpact() override { ++m_log->haptics; }
    // Left out of the count: the haptics number stands for heavy impacts alone.
    void mediumImpact() override {}

private:
    std::shared_ptr<PlayerLog> m_log;
};

class NotificationSoundsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        preferences = std::make_shared<Preferences>(dir.filePath(QStringLiteral("prefs.json")), scheduler);
    }
    // Hands the recorders over to the service; the test keeps its view of them through the log.
    std::unique_ptr<ToneNotificationSoundService> makeService() {
        return std::make_unique<ToneNotificationSoundService>(std::make_unique<RecordingTonePlayer>(log),
                                                              std::make_unique<RecordingHaptics>(log), preferences,
                                                              [this] { return inFront; });
    }

    QTemporaryDir dir;
    FakeScheduler scheduler;
    std::shared_ptr<Preferences> preferences;
    std::shared_ptr<PlayerLog> log = std::make_shared<PlayerLog>();
    bool inFront = true;
};

// Sound and vibration are decided separately, both count as on when never set, and neither happens
// while the app is not in front. An unknown tone key falls back to knock. The "system" tone plays
// no file, yet the vibration stays: that row expects no player calls and one impact.
TEST_F(NotificationSoundsTest, incoming_tone_follows_state_preferences_and_tone) {
    const QStringList knock{QStringLiteral("stop"), QStringLiteral("play:sounds/knock.wav")};
    const QStringList glass{QStringLiteral("stop"), QStringLiteral("play:sounds/glass.wav")};
    struct Case {
        bool inFront;
        std::optional<bool> sound;
        std::optional<bool> vibrate;
        std::optional<QString> tone;
        QStringList calls;
        int haptics;
    };
    const Case cases[] = {
        {true, std::nullopt, std::nullopt, std::nullopt, knock, 1},
        {true, true, false, QStringLiteral("glass"), glass, 0},
        {true, true, true, QStringLiteral("knock"), knock, 1},
        {true, true, true, QStringLiteral("no-such-tone"), knock, 1},
        {true, true, true, QStringLiteral("system"), {}, 1},
        {true, true, false, QStringLiteral("system"), {}, 0},
        {true, false, true, QStringLiteral("glass"), {}, 1},
        {true, false, false, QStringLiteral("glass"), {}, 0},
        {false, true, true, QStringLiteral("glass"), {}, 0},
        {false, std::nullopt, std::nullopt, std::nullopt, {}, 0},
    };
    for (const Case& c : cases) {
        const auto set = [this](const QString& key, const std::optional<bool>& value) {
            // An empty value removes the key, so that a row tests a missing preference and not the
            // one left by the row before.
            if (value) preferences->setBool(key, *value);
            else preferences->remove(key);
        };
        set(QStringLiteral("notif_sound_enabled"), c.sound);
        set(QStringLiteral("notif_vibrate_enabled"), c.vibrate);
        if (c.tone) preferences->setString(QStringLiteral("notif_tone"), *c.tone);
        else preferences->remove(QStringLiteral("notif_tone"));
        inFront = c.inFront;
        *log = {};
        // The temporary service lives until the end of this statement, and runTask has finished
        // the task by then.
        runTask(makeService()->playIncomingMessageSound());
        const QString label = QStringLiteral("front=%1 sound=%2 vibrate=%3 tone=%4")
                                  .arg(c.inFront)
                                  .arg(c.sound ? int(*c.sound) : -1)
                                  .arg(c.vibrate ? int(*c.vibrate) : -1)
                                  .arg(c.tone.value_or(QStringLiteral("-")));
        EXPECT_EQ(log->calls, c.calls) << qPrintable(label);
        EXPECT_EQ(log->haptics, c.haptics) << qPrintable(label);
    }
}

// A preview plays even with the app in the background and sound switched off, and never vibrates
// although vibration is on. The system tone adds nothing to the log, not even a stop.
TEST_F(NotificationSoundsTest, preview_ignores_state_and_preferences) {
    inFront = false;
    preferences->setBool(QStringLiteral("notif_sound_enabled"), false);
    preferences->setBool(QStringLiteral("notif_vibrate_enabled"), true);
    auto service = makeService();
    service->previewTone(NotificationTone::warmBell);
    service->previewTone(NotificationTone::system);
    EXPECT_EQ(log->calls, (QStringList{QStringLiteral("stop"), QStringLiteral("play:sounds/warm_bell.wav")}));
    EXPECT_EQ(log->haptics, 0);
}

// The key doubles as the file name, "knock" giving "sounds/knock.wav", so a key cannot be renamed
// without its file. The system tone has a key but no asset, and a missing key means knock.
TEST(NotificationTone, keys_round_trip_and_only_selectable_tones_have_assets) {
    for (const NotificationTone tone : notification_tone::selectable()) {
        EXPECT_EQ(notification_tone::fromKey(notification_tone::keyOf(tone)), tone);
        EXPECT_EQ(notification_tone::assetPath(tone),
                  QStringLiteral("sounds/") + notification_tone::keyOf(tone) + QStringLiteral(".wav"));
    }
    EXPECT_EQ(notification_tone::selectable().size(), 5);
    EXPECT_FALSE(notification_tone::selectable().contains(NotificationTone::system));
    EXPECT_EQ(notification_tone::fromKey(QStringLiteral("system")), NotificationTone::system);
    EXPECT_EQ(notification_tone::assetPath(NotificationTone::system), std::nullopt);
    EXPECT_EQ(notification_tone::fromKey(std::nullopt), NotificationTone::knock);
}

TEST(NotificationTone, every_asset_loads_as_a_sound_effect) {
    for (const NotificationTone tone : notification_tone::selectable()) {
        const QString asset = *notification_tone::assetPath(tone);
        QSoundEffect effect;
        effect.setSource(QUrl(QStringLiteral("qrc:/assets/") + asset));
        // Loading is asynchronous and leaves the Loading state on an error as well, so the status
        // is compared with Ready afterwards.
        ASSERT_TRUE(test::waitUntil([&] { return effect.status() != QSoundEffect::Loading; })) << qPrintable(asset);
        EXPECT_EQ(effect.status(), QSoundEffect::Ready) << qPrintable(asset);
    }
}

}  // namespace
}  // namespace ostrel
