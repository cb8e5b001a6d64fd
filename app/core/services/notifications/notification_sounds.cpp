/*
 * Plays short tones through a sound effect of the media plug-in, for an arriving message or as a
 * preview. Both ways end in playTone(), which turns the tone into an asset path, stops the
 * previous sound and starts the new one; only the message path asks the foreground check and the
 * preferences first.
 */
#include "app/core/services/notifications/notification_sounds.h"

#include "app/framework/media/media_plugin.h"
#include "app/framework/media/media_plugin_loader.h"
#include "app/framework/prefs/preferences.h"

#include <QUrl>

namespace ostrel {

namespace {

class SoundEffectTonePlayer final : public TonePlayer {
public:
    // Before the first play there is no effect to stop, and stopping does not open the plug-in.
    void stop() override {
        if (m_tone) m_tone->stop();
    }
    void play(const QString& assetPath) override {
        if (!m_tone) {
            // The first tone opens the media plug-in; without it nothing sounds, as without a device.
            MediaPlugin* plugin = mediaPlugin();
            // m_tone stays empty here, so the next play asks for the plug-in again.
            if (!plugin) return;
            m_tone = plugin->createTone();
        }
        // "sounds/knock.wav" becomes "qrc:/assets/sounds/knock.wav".
        m_tone->play(QUrl(QStringLiteral("qrc:/assets/") + assetPath));
    }

private:
    std::unique_ptr<MediaTone> m_tone;
};

}  // namespace

std::unique_ptr<TonePlayer> makeSoundEffectTonePlayer() { return std::make_unique<SoundEffectTonePlayer>(); }

ToneNotificationSoundService::ToneNotificationSoundService(std::unique_ptr<TonePlayer> player,
                                                           std::unique_ptr<Haptics> haptics,
                                                           std::shared_ptr<Preferences> preferences,
                                                           std::function<bool()> inFront)
    : m_player(std::move(player)),
      m_haptics(std::move(haptics)),
      m_preferences(std::move(preferences)),
      m_inFront(std::move(inFront)) {}

QCoro::Task<void> ToneNotificationSoundService::playIncomingMessageSound() {
    // An empty foreground check counts as not being in front, which suppresses both tone and
    // haptics.
    if (!m_inFront || !m_inFront()) co_return;
    const auto flag = [this](const QString& key) {
        // Without a preference store, or with the key unset, the feature counts as enabled.
        return !m_preferences || m_preferences->getBool(key).value_or(true);
    };
    const bool sound = flag(QStringLiteral("notif_sound_enabled"));
    const bool vibrate = flag(QStringLiteral("notif_vibrate_enabled"));
    if (sound) {
        const std::optional<QString> key =
            m_preferences ? m_preferences->getString(QStringLiteral("notif_tone")) : std::nullopt;
        playTone(notification_tone::fromKey(key));
    }
    if (vibrate) m_haptics->heavyImpact();
}

void ToneNotificationSoundService::previewTone(NotificationTone tone) { playTone(tone); }

void ToneNotificationSoundService::playTone(NotificationTone tone) {
    const std::optional<QString> asset = notification_tone::assetPath(tone);
    // Returns before stop(), so choosing the system tone leaves a tone that is still sounding
    // alone.
    if (!asset) return;
    m_player->stop();
    m_player->play(*asset);
}

}  // namespace ostrel
