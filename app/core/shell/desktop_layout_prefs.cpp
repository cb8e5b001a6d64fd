/*
 * Keeps the chat list width and the composer height as notifier state, seeded from the preferences
 * and saved as they change. A provider builds each notifier with the preferences store, and the
 * constructor reads the stored size through one shared helper. From then on set() clamps,
 * compares, publishes and stores, in that order. Without a store the sizes still work, but last
 * only as long as the notifier.
 */
#include "app/core/shell/desktop_layout_prefs.h"

#include "app/core/providers/preferences_store_provider.h"
#include "app/framework/prefs/preferences.h"

#include <algorithm>

namespace ostrel {

namespace {

// No store and no stored value both give none, which leaves the fallback to the caller. For the
// width a stored 600 comes back as 480, while none becomes 320.
std::optional<double> storedLayoutSize(const std::shared_ptr<Preferences>& preferences, const QString& key, double min,
                                       double max) {
    if (!preferences) return std::nullopt;
    const std::optional<double> stored = preferences->getDouble(key);
    if (!stored) return std::nullopt;
    return std::clamp(*stored, min, max);
}

}  // namespace

// The base is initialised before the member, so `preferences` is still filled when the stored
// width is read and is moved from only afterwards.
DesktopChatListWidth::DesktopChatListWidth(Ref ref, std::shared_ptr<Preferences> preferences)
    : Notifier(std::move(ref), storedLayoutSize(preferences, key, kMin, kMax).value_or(kInitial)),
      m_preferences(std::move(preferences)) {}

void DesktopChatListWidth::set(double width) {
    const double clamped = std::clamp(width, kMin, kMax);
    // A drag that goes on beyond a bound clamps to the same number again, so it ends here without
    // a notification or a write.
    if (clamped == state()) return;
    setState(clamped);
    if (m_preferences) m_preferences->setDouble(key, clamped);
}

DesktopInputBarHeight::DesktopInputBarHeight(Ref ref, std::shared_ptr<Preferences> preferences)
    : Notifier(std::move(ref), storedLayoutSize(preferences, key, kMin, kMax)), m_preferences(std::move(preferences)) {}

void DesktopInputBarHeight::set(double height) {
    const double clamped = std::clamp(height, kMin, kMax);
    // An empty state equals no number, so the first height after the default is always published,
    // even one clamped to a bound.
    if (state() == clamped) return;
    setState(clamped);
    if (m_preferences) m_preferences->setDouble(key, clamped);
}

void DesktopInputBarHeight::reset() {
    if (!state()) return;
    setState(std::nullopt);
    if (m_preferences) m_preferences->remove(key);
}

const NotifierProvider<DesktopChatListWidth> desktopChatListWidthProvider(
    QStringLiteral("desktopChatListWidthProvider"), [](Ref& ref) {
        return std::make_unique<DesktopChatListWidth>(ref, *ref.watch(preferencesStoreProvider));
    });

const NotifierProvider<DesktopInputBarHeight> desktopInputBarHeightProvider(
    QStringLiteral("desktopInputBarHeightProvider"), [](Ref& ref) {
        return std::make_unique<DesktopInputBarHeight>(ref, *ref.watch(preferencesStoreProvider));
    });

}  // namespace ostrel
