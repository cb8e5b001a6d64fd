/*
 * Keeps a map of avatar tones that starts from a JSON string in the preferences and grows as
 * images are sampled. A request passes through sampleIfNeeded, which filters it, then the sample
 * coroutine, then store, which publishes the new map and schedules writeNow. The set of running
 * keys holds a key from the request until its sampling ends, so one avatar has at most one
 * sampling in flight.
 */
#include "app/core/providers/avatar_tone_providers.h"

#include "app/core/providers/preferences_store_provider.h"
#include "app/core/theme/minimal_avatar_colors.h"
#include "app/core/utils/image_tone.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/time/time_providers.h"

namespace ostrel {

// The base class is initialised before the members, so the stored text is read through the
// parameter before it is moved into m_preferences. Null preferences give an empty map.
AvatarToneNotifier::AvatarToneNotifier(Ref ref, std::shared_ptr<Preferences> preferences,
                                       std::shared_ptr<Scheduler> scheduler)
    : Notifier(std::move(ref), parseStored(preferences ? preferences->getString(key) : std::nullopt)),
      m_preferences(std::move(preferences)),
      m_scheduler(std::move(scheduler)) {}

// Missing text or text that is not a JSON object gives an empty map.
AvatarToneMap AvatarToneNotifier::parseStored(const std::optional<QString>& stored) {
    if (!stored) return {};
    const std::optional<Json> parsed = parseJsonObject(stored->toUtf8());
    if (!parsed) return {};
    AvatarToneMap tones;
    for (const auto& [avatarKey, value] : parsed->items()) {
        // Each value must be exactly two integers, tone then hash. One bad entry discards the
        // whole map: {"a":[0,5],"b":[1]} yields nothing, not just "a".
        if (!value.is_array() || value.size() != 2 || !value[0].is_number_integer() || !value[1].is_number_integer())
            return {};
        tones.push_back({QString::fromStdString(avatarKey),
                         AvatarTone{quint32(value[0].get<qint64>()), int(value[1].get<qint64>())}});
    }
    return tones;
}

std::optional<AvatarTone> AvatarToneNotifier::toneFor(const QString& avatarKey) const {
    for (const auto& [k, tone] : state())
        if (k == avatarKey) return tone;
    return std::nullopt;
}

// A known key with a new URL is sampled again because the hashes differ; its old tone stays
// visible until the new one is stored.
void AvatarToneNotifier::sampleIfNeeded(const QString& avatarKey, const QString& url, ImageLoader image) {
    const int hash = MinimalAvatarColors::stableHash(url);
    const std::optional<AvatarTone> known = toneFor(avatarKey);
    if ((known && known->hash == hash) || m_running.contains(avatarKey)) return;
    m_running.insert(avatarKey);
    fireAndForget(sample(this, aliveToken(), avatarKey, hash, std::move(image)), QStringLiteral("avatar_tone.sample"));
}

QCoro::Task<void> AvatarToneNotifier::sample(AvatarToneNotifier* self, AliveToken alive, QString avatarKey, int hash,
                                             ImageLoader image) {
    std::optional<QColor> color;
    bool sampled = true;
    try {
        auto sampling = sampleAvatarTone(std::move(image));
        color = co_await std::move(sampling);
    } catch (...) {
        sampled = false;
    }
    // The notifier may be gone after the await, so self must not be touched before this check.
    if (!alive) co_return;
    // The key is released on failure too; otherwise this avatar could not be sampled again.
    self->m_running.remove(avatarKey);
    if (!sampled) co_return;
    // An image without a tone is stored as 0 with its hash, so the same URL is not sampled again.
    // A failed sampling stores nothing and may be retried.
    self->store(avatarKey, AvatarTone{color ? quint32(color->rgba()) : 0u, hash});
}

void AvatarToneNotifier::store(const QString& avatarKey, AvatarTone tone) {
    AvatarToneMap next = state();
    // Removing the old entry and appending the new one makes a resampled avatar the newest. With
    // 256 other entries, the append makes 257 and the first is dropped.
    next.removeIf([&avatarKey](const auto& entry) { return entry.first == avatarKey; });
    next.push_back({avatarKey, tone});
    while (next.size() > maxEntries) next.removeFirst();
    setState(std::move(next));
    if (m_scheduler) m_writeTimer = m_scheduler->singleShot(writeDelay, this, [this] { writeNow(); });
}

// Reads the state when the timer fires, so the write includes every tone stored during the delay.
void AvatarToneNotifier::writeNow() {
    if (!m_preferences) return;
    Json object = Json::object();
    for (const auto& [avatarKey, tone] : state())
        object[avatarKey.toStdString()] = Json::array({qint64(tone.argb), qint64(tone.hash)});
    m_preferences->setString(key, dumpJsonString(object));
}

const NotifierProvider<AvatarToneNotifier> avatarToneProvider{
    QStringLiteral("avatarToneProvider"), [](Ref& ref) {
        return std::make_unique<AvatarToneNotifier>(ref, *ref.watch(preferencesStoreProvider),
                                                    *ref.watch(schedulerProvider));
    }};

}  // namespace ostrel
