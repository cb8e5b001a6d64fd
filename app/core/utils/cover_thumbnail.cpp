/*
 * Turns a tile's size and pixel ratio into a decode target, then reads the cover at that size.
 * Both decode routes end in the same reader step and differ in their pixel limit: bytes in memory
 * have none, local files have one. The three sizing fields also make up the cache key, so its hash
 * must cover whatever equality compares.
 */
#include "app/core/utils/cover_thumbnail.h"

#include "app/framework/widgets/cover_sizing.h"
#include "app/framework/widgets/picture_scaling.h"

#include <QBuffer>
#include <QImageReader>

namespace ostrel {

size_t qHash(const CoverThumbnailKey& key, size_t seed) noexcept {
    return qHashMulti(seed, key.innerKey, key.targetPx, key.maxLongSideFactor);
}

std::optional<CoverThumbnailImage> CoverThumbnailImage::of(const QString& innerKey, double devicePixelRatio,
                                                           double logicalSize) {
    const long px = coverTargetPx(devicePixelRatio, logicalSize);
    if (px <= 0) return std::nullopt;
    return CoverThumbnailImage{innerKey, int(px), kCoverMaxLongSideFactor};
}

QSize CoverThumbnailImage::targetSizeFor(int width, int height) const {
    return coverDecodeSize(width, height, targetPx, maxLongSideFactor);
}

namespace {

QImage readCover(const CoverThumbnailImage& cover, QImageReader& reader, qint64 maxPixels) {
    reader.setAutoTransform(true);
    const QSize intrinsic = reader.size();
    // A limit of 0 turns this check off. Otherwise a size the reader cannot tell counts as too
    // big, and the 64-bit product keeps huge sides from overflowing.
    if (maxPixels > 0 && (!intrinsic.isValid() || qint64(intrinsic.width()) * intrinsic.height() > maxPixels))
        return {};
    return readPictureAt(reader, cover.targetSizeFor(intrinsic.width(), intrinsic.height()));
}

}  // namespace

QImage CoverThumbnailImage::decode(const QByteArray& bytes) const {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return readCover(*this, reader, 0);
}

QImage CoverThumbnailImage::decodeFile(const QString& path) const {
    QImageReader reader(path);
    return readCover(*this, reader, kMaxLocalPixels);
}

}  // namespace ostrel
