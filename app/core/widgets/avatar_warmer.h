#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// Pre-caches avatar images: resolved against the service's file origin, cached on disk and
/// decoded at most 512 pixels wide and high, as the avatars show them.
class AvatarWarmer {
public:
    virtual ~AvatarWarmer() = default;
    virtual QCoro::Task<void> warm(const QString& avatarUrl) = 0;
};

}  // namespace ostrel
