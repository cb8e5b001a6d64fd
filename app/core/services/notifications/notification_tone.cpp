/*
 * Maps tones to stored keys and asset paths through one table that is searched in both directions.
 * A key is also the file name of its tone, so renaming one affects both saved settings and the
 * asset that is looked up.
 */
#include "app/core/services/notifications/notification_services.h"

namespace ostrel::notification_tone {

namespace {

struct ToneKeyEntry {
    NotificationTone tone;
    const char* key;
};
// A tone without a row here would get the key "knock" from keyOf(), and so be stored and played as
// knock.
constexpr ToneKeyEntry toneKeyEntries[] = {
    {NotificationTone::knock, "knock"}, {NotificationTone::woodChime, "wood_chime"}, {NotificationTone::glass, "glass"},
    {NotificationTone::echo, "echo"},   {NotificationTone::warmBell, "warm_bell"},   {NotificationTone::system, "system"}};

}  // namespace

NotificationTone fromKey(const std::optional<QString>& key) {
    // An empty optional equals none of the keys, so it falls through to knock.
    for (const ToneKeyEntry& entry : toneKeyEntries)
        if (key == QLatin1String(entry.key)) return entry.tone;
    return NotificationTone::knock;
}

QString keyOf(NotificationTone tone) {
    for (const ToneKeyEntry& entry : toneKeyEntries)
        if (entry.tone == tone) return QString::fromLatin1(entry.key);
    return QStringLiteral("knock");
}

const QList<NotificationTone>& selectable() {
    static const QList<NotificationTone> tones{NotificationTone::knock, NotificationTone::woodChime,
                                               NotificationTone::glass, NotificationTone::echo,
                                               NotificationTone::warmBell};
    return tones;
}

std::optional<QString> assetPath(NotificationTone tone) {
    if (tone == NotificationTone::system) return std::nullopt;
    // woodChime gives "sounds/wood_chime.wav".
    return QStringLiteral("sounds/") + keyOf(tone) + QStringLiteral(".wav");
}

}  // namespace ostrel::notification_tone
