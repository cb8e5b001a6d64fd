#pragma once

// How avatars ask the picture cache for their images: sizes in buckets, so the many small avatars
// of lists share one decoded bitmap per picture, and the warm-up's own request.
#include "app/core/widgets/avatar_warmer.h"
#include "app/framework/state/provider.h"
#include "app/framework/widgets/image_cache.h"

#include <memory>

namespace ostrel {

/// The decode size in device pixels of an avatar of `logicalSize`: up to 56 decode at 56, up to 96
/// at 96, larger ones at their own size; times the ratio, rounded.
int avatarDecodeTargetPx(double logicalSize, double devicePixelRatio);

/// The picture of an avatar drawn at `logicalSize`.
ImageRequest avatarImageRequest(const QString& avatarUrl, double logicalSize, double devicePixelRatio);

/// What the warm-up and the tone sampling load: at most 512 pixels wide and high.
ImageRequest avatarWarmRequest(const QString& avatarUrl);

/// Warms avatars in the signed-in user's picture cache; completes when the picture is decoded
/// (or known to be unusable).
class ImageCacheAvatarWarmer final : public AvatarWarmer {
public:
    explicit ImageCacheAvatarWarmer(std::shared_ptr<ImageCache> cache);
    QCoro::Task<void> warm(const QString& avatarUrl) override;

private:
    std::shared_ptr<ImageCache> m_cache;
};

/// Installs the warmer over imageCacheProvider into avatarWarmerProvider.
Override avatarWarmerOverride();

}  // namespace ostrel
