#pragma once

// The sizing of a cover decoded at thumbnail size (attachment tiles, file-type thumbnails,
// avatars): the shorter side at the target, the long side capped, never scaled up. The picture
// cache and the cover thumbnails both size through it, so a cover decodes alike on either road.
#include <QSize>

namespace ostrel {

/// How far a cover's long side may reach, as a multiple of its target.
inline constexpr double kCoverMaxLongSideFactor = 16.0;

/// Device pixels of a tile of `logicalSize` at `devicePixelRatio` (1.0 when not positive); 0 or
/// less when the tile has no pixels.
long coverTargetPx(double devicePixelRatio, double logicalSize);

/// The decode size for a picture of `width` x `height`: shorter side at `targetPx`, long side at
/// most `maxLongSideFactor` x `targetPx`, never upscaled; the intrinsic size when it is unknown or
/// already small enough.
QSize coverDecodeSize(int width, int height, int targetPx, double maxLongSideFactor = kCoverMaxLongSideFactor);

}  // namespace ostrel
