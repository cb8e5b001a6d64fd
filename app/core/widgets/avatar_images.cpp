/*
 * Turns an avatar's address and drawn size into picture cache requests, and warms the cache
 * through the same type of request.
 */
#include "app/core/widgets/avatar_images.h"

#include "app/core/providers/image_cache_provider.h"
#include "app/core/providers/shell_service_providers.h"

#include <cmath>

namespace ostrel {

namespace {
constexpr int kAvatarWarmPx = 512;
}

// A 40 avatar falls in the 56 bucket, so at a ratio of 1.5 it decodes at 84 pixels, the same as a
// 56 one. Above 96 there is no bucket, and each size has its own decode.
int avatarDecodeTargetPx(double logicalSize, double devicePixelRatio) {
    const double bucket = logicalSize <= 56 ? 56 : logicalSize <= 96 ? 96 : logicalSize;
    return int(std::lround(bucket * devicePixelRatio));
}

ImageRequest avatarImageRequest(const QString& avatarUrl, double logicalSize, double devicePixelRatio) {
    return ImageRequest{avatarUrl, avatarDecodeTargetPx(logicalSize, devicePixelRatio), ImageRequest::Fit::cover};
}

ImageRequest avatarWarmRequest(const QString& avatarUrl) {
    return ImageRequest{avatarUrl, kAvatarWarmPx, ImageRequest::Fit::contain};
}

ImageCacheAvatarWarmer::ImageCacheAvatarWarmer(std::shared_ptr<ImageCache> cache) : m_cache(std::move(cache)) {}

QCoro::Task<void> ImageCacheAvatarWarmer::warm(const QString& avatarUrl) {
    // The local copy keeps the cache alive across the await, even if the warmer is destroyed
    // meanwhile; no member is touched after it.
    const std::shared_ptr<ImageCache> cache = m_cache;
    auto loading = cache->load(avatarWarmRequest(avatarUrl));
    co_await std::move(loading);
}

Override avatarWarmerOverride() {
    return avatarWarmerProvider.overrideWith([](Ref& ref) -> std::shared_ptr<AvatarWarmer> {
        const std::shared_ptr<ImageCache> cache = *ref.watch(imageCacheProvider);
        // No cache means a null warmer, so readers of the provider must test for it. Since the
        // cache is watched, a later one builds a new warmer.
        if (!cache) return nullptr;
        return std::make_shared<ImageCacheAvatarWarmer>(cache);
    });
}

}  // namespace ostrel
