#pragma once

// Display and notification preferences of this device (no user suffix on any key). Each notifier
// starts from the stored value, read when its provider is built, and writes through on change.
#include "app/core/services/notifications/notification_services.h"
#include "app/core/theme/chat_color_scheme.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"

#include <QString>
#include <memory>
#include <optional>

namespace ostrel {

class Preferences;

enum class ThemeMode { system, light, dark };

class ThemeModeNotifier final : public Notifier<ThemeMode> {
public:
    static inline const QString key = QStringLiteral("app_theme_mode");
    ThemeModeNotifier(Ref ref, std::shared_ptr<Preferences> preferences);
    /// "dark" and "light" are themselves; anything else is the system's choice.
    static ThemeMode fromStored(const std::optional<QString>& stored);
    static QString nameOf(ThemeMode mode);
    void setMode(ThemeMode mode);

private:
    std::shared_ptr<Preferences> m_preferences;
};

class FontScaleNotifier final : public Notifier<double> {
public:
    static inline const QString key = QStringLiteral("app_font_scale");
    FontScaleNotifier(Ref ref, const std::shared_ptr<Preferences>& preferences);
    /// The nearest of 0.85, 0.925, 1.0, 1.1 and 1.2 (the smaller on a tie); 1.0 when absent.
    static double fromStored(std::optional<double> stored);
};

class NotificationToneNotifier final : public Notifier<NotificationTone> {
public:
    static inline const QString key = QStringLiteral("notif_tone");
    NotificationToneNotifier(Ref ref, std::shared_ptr<Preferences> preferences);
    void setTone(NotificationTone tone);

private:
    std::shared_ptr<Preferences> m_preferences;
};

/// A switch stored as a bool under one key.
class BoolPreferenceNotifier : public Notifier<bool> {
public:
    const QString& key() const { return m_key; }
    void setEnabled(bool on);

protected:
    BoolPreferenceNotifier(Ref ref, std::shared_ptr<Preferences> preferences, QString key, bool absent);

private:
    std::shared_ptr<Preferences> m_preferences;
    QString m_key;
};

class MinimalAvatarNotifier final : public BoolPreferenceNotifier {
public:
    static inline const QString storageKey = QStringLiteral("dark_minimal_avatars");
    MinimalAvatarNotifier(Ref ref, std::shared_ptr<Preferences> preferences)
        : BoolPreferenceNotifier(std::move(ref), std::move(preferences), storageKey, false) {}
};

class HideDirectAvatarsNotifier final : public BoolPreferenceNotifier {
public:
    static inline const QString storageKey = QStringLiteral("hide_direct_chat_avatars");
    HideDirectAvatarsNotifier(Ref ref, std::shared_ptr<Preferences> preferences)
        : BoolPreferenceNotifier(std::move(ref), std::move(preferences), storageKey, false) {}
};

/// Read only here: no settings screen of this system writes it.
class MomentAutoCollapseNotifier final : public Notifier<bool> {
public:
    static inline const QString key = QStringLiteral("moment_auto_collapse");
    MomentAutoCollapseNotifier(Ref ref, const std::shared_ptr<Preferences>& preferences);
};

struct GlimletChromeState {
    bool collapsed = false;
    bool ballLeft = false;
    /// The floating ball's vertical position as a fraction of the height, 0..1.
    double ballDy = 0.33;
    friend bool operator==(const GlimletChromeState&, const GlimletChromeState&) = default;
};

/// Read only here, like the moment switch.
class GlimletChromeNotifier final : public Notifier<GlimletChromeState> {
public:
    static inline const QString collapsedKey = QStringLiteral("glimlet_chrome_collapsed");
    static inline const QString ballLeftKey = QStringLiteral("glimlet_ball_left");
    static inline const QString ballDyKey = QStringLiteral("glimlet_ball_dy");
    GlimletChromeNotifier(Ref ref, const std::shared_ptr<Preferences>& preferences);
    static GlimletChromeState readInitial(const Preferences& preferences);
};

class ChatColorSchemeNotifier final : public Notifier<ChatColorScheme> {
public:
    static inline const QString key = QStringLiteral("chat_color_scheme");
    ChatColorSchemeNotifier(Ref ref, std::shared_ptr<Preferences> preferences);
    static ChatColorScheme fromStored(const std::optional<QString>& stored);
    /// "default" restores the default scheme; an unknown preset or one without seeds changes nothing.
    void setPreset(const QString& id);
    void setCustomSeeds(const ChatSchemeSeeds& seeds);

private:
    void applyScheme(const ChatColorScheme& scheme);
    std::shared_ptr<Preferences> m_preferences;
};

extern const NotifierProvider<ThemeModeNotifier> themeModeProvider;
extern const NotifierProvider<FontScaleNotifier> fontScaleProvider;
extern const NotifierProvider<NotificationToneNotifier> notificationToneProvider;
extern const NotifierProvider<MinimalAvatarNotifier> minimalAvatarProvider;
extern const NotifierProvider<HideDirectAvatarsNotifier> hideDirectAvatarsProvider;
extern const NotifierProvider<MomentAutoCollapseNotifier> momentAutoCollapseProvider;
extern const NotifierProvider<GlimletChromeNotifier> glimletChromePrefsProvider;
extern const NotifierProvider<ChatColorSchemeNotifier> chatColorSchemeProvider;

}  // namespace ostrel
