#pragma once

#include "app/core/services/notifications/notification_services.h"

#include <functional>
#include <memory>

namespace ostrel {

class Preferences;

/// Plays one short asset at a time.
class TonePlayer {
public:
    virtual ~TonePlayer() = default;
    virtual void stop() = 0;
    /// `assetPath` is relative to the application's assets ("sounds/knock.wav").
    virtual void play(const QString& assetPath) = 0;
};

/// The engine's haptic feedback; desktops have none, so the Linux build does nothing.
class Haptics {
public:
    virtual ~Haptics() = default;
    virtual void heavyImpact() = 0;
    virtual void mediumImpact() = 0;
};

class NoHaptics final : public Haptics {
public:
    void heavyImpact() override {}
    void mediumImpact() override {}
};

/// Plays from the Qt resources under ":/assets/" with a sound effect of the media plug-in, made on
/// the first tone (which opens the plug-in when nothing did before); silent without the plug-in.
std::unique_ptr<TonePlayer> makeSoundEffectTonePlayer();

/// The in-app tone for a message arriving while the app is in front. The system tone plays nothing:
/// the desktop has no system notification tone to trigger.
class ToneNotificationSoundService final : public NotificationSoundService {
public:
    ToneNotificationSoundService(std::unique_ptr<TonePlayer> player, std::unique_ptr<Haptics> haptics,
                                 std::shared_ptr<Preferences> preferences, std::function<bool()> inFront);

    QCoro::Task<void> playIncomingMessageSound() override;
    void previewTone(NotificationTone tone) override;

private:
    void playTone(NotificationTone tone);

    std::unique_ptr<TonePlayer> m_player;
    std::unique_ptr<Haptics> m_haptics;
    std::shared_ptr<Preferences> m_preferences;
    std::function<bool()> m_inFront;
};

}  // namespace ostrel
