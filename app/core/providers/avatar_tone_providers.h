#pragma once

// The dominant tone of each avatar, sampled once per image URL and kept on this device, so the
// minimal avatar style can tint monograms without decoding images again.
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"
#include "app/framework/time/scheduler.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class Preferences;

struct AvatarTone {
    /// 0 when the image had no tone.
    quint32 argb = 0;
    /// The stable hash of the image URL the tone was sampled from.
    int hash = 0;

    std::optional<QColor> color() const {
        return argb != 0 ? std::optional<QColor>(QColor::fromRgba(argb)) : std::nullopt;
    }
    friend bool operator==(const AvatarTone&, const AvatarTone&) = default;
};

/// Avatar key → tone, oldest first (at most 256 entries).
using AvatarToneMap = QList<std::pair<QString, AvatarTone>>;

class AvatarToneNotifier final : public Notifier<AvatarToneMap> {
public:
    static inline const QString key = QStringLiteral("minimal_avatar_tones");
    static constexpr int maxEntries = 256;
    static constexpr std::chrono::milliseconds writeDelay{2000};
    /// Loads an avatar image for sampling.
    using ImageLoader = std::function<QCoro::Task<QImage>()>;

    AvatarToneNotifier(Ref ref, std::shared_ptr<Preferences> preferences, std::shared_ptr<Scheduler> scheduler);
    static AvatarToneMap parseStored(const std::optional<QString>& stored);

    std::optional<AvatarTone> toneFor(const QString& avatarKey) const;
    /// Samples the avatar under `avatarKey` unless its stored tone came from the same URL or a
    /// sampling of it is already running. Failures are dropped.
    void sampleIfNeeded(const QString& avatarKey, const QString& url, ImageLoader image);

private:
    static QCoro::Task<void> sample(AvatarToneNotifier* self, AliveToken alive, QString avatarKey, int hash,
                                    ImageLoader image);
    void store(const QString& avatarKey, AvatarTone tone);
    void writeNow();

    std::shared_ptr<Preferences> m_preferences;
    std::shared_ptr<Scheduler> m_scheduler;
    QSet<QString> m_running;
    ScopedTimer m_writeTimer;
};

extern const NotifierProvider<AvatarToneNotifier> avatarToneProvider;

}  // namespace ostrel
