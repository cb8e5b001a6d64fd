#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QImage>
#include <QSize>
#include <QString>
#include <optional>

namespace ostrel {

/// The cache key of a cover decoded at thumbnail size: the source's own key plus the sizing, so
/// one source shown at several sizes gets several entries.
struct CoverThumbnailKey {
    QString innerKey;
    int targetPx = 0;
    double maxLongSideFactor = 16.0;
    friend bool operator==(const CoverThumbnailKey&, const CoverThumbnailKey&) = default;
};
size_t qHash(const CoverThumbnailKey& key, size_t seed = 0) noexcept;

/// Decodes a cover image (attachment tiles, file-type thumbnails, moment grids) so that its
/// shorter side is about `targetPx` device pixels instead of decoding the full picture; very long
/// images are capped at `maxLongSideFactor` x `targetPx` on their long side.
struct CoverThumbnailImage {
    QString innerKey;
    int targetPx = 0;
    double maxLongSideFactor = 16.0;

    /// The thumbnail sizing for a tile of `logicalSize` at `devicePixelRatio` (1.0 when not
    /// positive); absent when the tile has no pixels, in which case the source is used as is.
    static std::optional<CoverThumbnailImage> of(const QString& innerKey, double devicePixelRatio, double logicalSize);

    CoverThumbnailKey key() const { return {innerKey, targetPx, maxLongSideFactor}; }

    /// The decode size for an image of `width` x `height`: shorter side at `targetPx`, long side at
    /// most `maxLongSideFactor` x `targetPx`, never upscaled; the intrinsic size when it is unknown
    /// or already small enough.
    QSize targetSizeFor(int width, int height) const;

    /// Decodes `bytes` at targetSizeFor(intrinsic size); a null image when they cannot be decoded.
    QImage decode(const QByteArray& bytes) const;

    /// Pictures of more pixels than this are not decoded from a local file.
    static constexpr qint64 kMaxLocalPixels = 36'000'000;
    /// Decodes the file at `path` the same way; a null image when it cannot be read or holds more
    /// than kMaxLocalPixels.
    QImage decodeFile(const QString& path) const;
};

}  // namespace ostrel
