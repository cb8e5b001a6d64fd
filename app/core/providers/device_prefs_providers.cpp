/*
 * Keeps device-wide settings in notifiers that read their starting value from the preferences
 * store and fall back to a default when the store or the value is absent. The setters here change
 * the state first and then write to the store, so without a store a change lasts only in memory.
 * All the providers come from devicePreference(), which watches the store provider and hands the
 * store to the notifier.
 */
#include "app/core/providers/device_prefs_providers.h"

#include "app/core/providers/preferences_store_provider.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

std::optional<QString> storedString(const std::shared_ptr<Preferences>& preferences, const QString& key) {
    return preferences ? preferences->getString(key) : std::nullopt;
}

// N must be constructible from a Ref and the shared store pointer. The store provider is watched
// inside the lambda, so a replaced store builds a new notifier that reads its value again, and
// nothing is read while the globals are being initialised.
template <typename N>
NotifierProvider<N> devicePreference(const char* name) {
    return NotifierProvider<N>(QString::fromLatin1(name), [](Ref& ref) {
        return std::make_unique<N>(ref, *ref.watch(preferencesStoreProvider));
    });
}

}  // namespace

// The base is initialised before the member, so the stored value is read before `preferences` is
// moved away.
ThemeModeNotifier::ThemeModeNotifier(Ref ref, std::shared_ptr<Preferences> preferences)
    : Notifier(std::move(ref), fromStored(storedString(preferences, key))), m_preferences(std::move(preferences)) {}

// Matches the exact words nameOf() writes. Nothing stored, "system" and unknown text such as
// "Dark" all give the system mode.
ThemeMode ThemeModeNotifier::fromStored(const std::optional<QString>& stored) {
    if (stored == QStringLiteral("dark")) return ThemeMode::dark;
    if (stored == QStringLiteral("light")) return ThemeMode::light;
    return ThemeMode::system;
}

QString ThemeModeNotifier::nameOf(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::light: return QStringLiteral("light");
    case ThemeMode::dark: return QStringLiteral("dark");
    case ThemeMode::system: break;
    }
    return QStringLiteral("system");
}

void ThemeModeNotifier::setMode(ThemeMode mode) {
    // Choosing the current mode again neither notifies nor writes.
    if (mode == state()) return;
    setState(mode);
    if (m_preferences) m_preferences->setString(key, nameOf(mode));
}

FontScaleNotifier::FontScaleNotifier(Ref ref, const std::shared_ptr<Preferences>& preferences)
    : Notifier(std::move(ref), fromStored(preferences ? preferences->getDouble(key) : std::nullopt)) {}

// Snaps a stored scale to the nearest step: 1.04 is 0.04 from 1.0 and 0.06 from 1.1, so it becomes
// 1.0, while 3.0 becomes 1.2. Nothing stored means 1.0.
double FontScaleNotifier::fromStored(std::optional<double> stored) {
    if (!stored) return 1.0;
    static constexpr double steps[] = {0.85, 0.925, 1.0, 1.1, 1.2};
    double best = steps[0];
    double bestDistance = std::abs(*stored - best);
    for (double step : steps) {
        const double distance = std::abs(*stored - step);
        // Strictly smaller, so on an exact tie the earlier, smaller step stays.
        if (distance < bestDistance) {
            best = step;
            bestDistance = distance;
        }
    }
    return best;
}

NotificationToneNotifier::NotificationToneNotifier(Ref ref, std::shared_ptr<Preferences> preferences)
    : Notifier(std::move(ref), notification_tone::fromKey(storedString(preferences, key))),
      m_preferences(std::move(preferences)) {}

void NotificationToneNotifier::setTone(NotificationTone tone) {
    if (tone == state()) return;
    setState(tone);
    // The incoming-message sound reads the same key; desktop notifications have no per-channel
    // sound to update.
    if (m_preferences) m_preferences->setString(key, notification_tone::keyOf(tone));
}

// `absent` stands in both when there is no store and when the key has no value. The key is used
// for that read before it is moved into the member.
BoolPreferenceNotifier::BoolPreferenceNotifier(Ref ref, std::shared_ptr<Preferences> preferences, QString key,
                                               bool absent)
    : Notifier(std::move(ref), preferences ? preferences->getBool(key).value_or(absent) : absent),
      m_preferences(std::move(preferences)),
      m_key(std::move(key)) {}

void BoolPreferenceNotifier::setEnabled(bool on) {
    if (on == state()) return;
    setState(on);
    if (m_preferences) m_preferences->setBool(m_key, on);
}

// On unless the store holds an explicit false.
MomentAutoCollapseNotifier::MomentAutoCollapseNotifier(Ref ref, const std::shared_ptr<Preferences>& preferences)
    : Notifier(std::move(ref), preferences ? preferences->getBool(key).value_or(true) : true) {}

GlimletChromeNotifier::GlimletChromeNotifier(Ref ref, const std::shared_ptr<Preferences>& preferences)
    : Notifier(std::move(ref), preferences ? readInitial(*preferences) : GlimletChromeState{}) {}

GlimletChromeState GlimletChromeNotifier::readInitial(const Preferences& preferences) {
    // The position is clamped to 0..1, so a stored 1.7 becomes 1.0; with nothing stored it is
    // 0.33.
    return {preferences.getBool(collapsedKey).value_or(false), preferences.getBool(ballLeftKey).value_or(false),
            std::clamp(preferences.getDouble(ballDyKey).value_or(0.33), 0.0, 1.0)};
}

ChatColorSchemeNotifier::ChatColorSchemeNotifier(Ref ref, std::shared_ptr<Preferences> preferences)
    : Notifier(std::move(ref), fromStored(storedString(preferences, key))), m_preferences(std::move(preferences)) {}

// Missing, empty or unparsable text falls back to the default scheme, so a damaged entry does not
// stop the notifier from being built.
ChatColorScheme ChatColorSchemeNotifier::fromStored(const std::optional<QString>& stored) {
    if (!stored || stored->isEmpty()) return ChatColorScheme::defaultScheme();
    const std::optional<Json> parsed = parseJsonObject(stored->toUtf8());
    return parsed ? ChatColorScheme::fromJson(*parsed) : ChatColorScheme::defaultScheme();
}

void ChatColorSchemeNotifier::setPreset(const QString& id) {
    // Handled before the preset lookup because the default scheme is taken as it is, not derived
    // from seeds.
    if (id == ChatColorScheme::defaultId) {
        applyScheme(ChatColorScheme::defaultScheme());
        return;
    }
    const std::optional<ChatSchemePreset> preset = chatSchemePresetById(id);
    // An unknown id, or a preset without seeds, leaves the current scheme and the stored one
    // untouched.
    if (!preset || !preset->seeds) return;
    applyScheme(ChatColorScheme::derive(id, *preset->seeds));
}

void ChatColorSchemeNotifier::setCustomSeeds(const ChatSchemeSeeds& seeds) {
    applyScheme(ChatColorScheme::derive(ChatColorScheme::customId, seeds));
}

// Both setters end here. Watchers are notified only when the scheme differs, but the store is
// updated either way.
void ChatColorSchemeNotifier::applyScheme(const ChatColorScheme& scheme) {
    if (!(scheme == state())) setState(scheme);
    if (!m_preferences) return;
    // A scheme without seeds is stored as the absence of the key, which fromStored() reads back as
    // the default scheme.
    if (!scheme.seeds) {
        m_preferences->remove(key);
    } else {
        m_preferences->setString(key, dumpJsonString(scheme.toJson()));
    }
}

const NotifierProvider<ThemeModeNotifier> themeModeProvider = devicePreference<ThemeModeNotifier>("themeModeProvider");
const NotifierProvider<FontScaleNotifier> fontScaleProvider = devicePreference<FontScaleNotifier>("fontScaleProvider");
const NotifierProvider<NotificationToneNotifier> notificationToneProvider =
    devicePreference<NotificationToneNotifier>("notificationToneProvider");
const NotifierProvider<MinimalAvatarNotifier> minimalAvatarProvider =
    devicePreference<MinimalAvatarNotifier>("minimalAvatarProvider");
const NotifierProvider<HideDirectAvatarsNotifier> hideDirectAvatarsProvider =
    devicePreference<HideDirectAvatarsNotifier>("hideDirectAvatarsProvider");
const NotifierProvider<MomentAutoCollapseNotifier> momentAutoCollapseProvider =
    devicePreference<MomentAutoCollapseNotifier>("momentAutoCollapseProvider");
const NotifierProvider<GlimletChromeNotifier> glimletChromePrefsProvider =
    devicePreference<GlimletChromeNotifier>("glimletChromePrefsProvider");
const NotifierProvider<ChatColorSchemeNotifier> chatColorSchemeProvider =
    devicePreference<ChatColorSchemeNotifier>("chatColorSchemeProvider");

}  // namespace ostrel
