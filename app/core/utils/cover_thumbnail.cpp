#include "app/core/utils/cover_thumbnail.h"

#include <QBuffer>
#include <QImageReader>
#include <algorithm>
#include <cmath>

namespace ostrel {

size_t qHash(const CoverThumbnailKey& key, size_t seed) noexcept {
    return qHashMulti(seed, key.innerKey, key.targetPx, key.maxLongSideFactor);
}

std::optional<CoverThumbnailImage> CoverThumbnailImage::of(const QString& innerKey, double devicePixelRatio,
                                                           double logicalSize) {
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const auto px = std::lround(logicalSize * ratio);
    if (px <= 0) return std::nullopt;
    return CoverThumbnailImage{innerKey, int(px), 16.0};
}

QSize CoverThumbnailImage::targetSizeFor(int width, int height) const {
    if (width <= 0 || height <= 0) return QSize(width, height);
    const int shortSide = std::min(width, height);
    const int longSide = std::max(width, height);
    // A short side already at the target is not scaled, but the long-side cap still applies, so a
    // thin panorama is not decoded at full length.
    double scale = shortSide <= targetPx ? 1.0 : double(targetPx) / shortSide;
    const double longCap = targetPx * maxLongSideFactor;
    if (longSide * scale > longCap) scale = longCap / longSide;
    if (scale >= 1.0) return QSize(width, height);
    return QSize(std::max(1, int(std::lround(width * scale))), std::max(1, int(std::lround(height * scale))));
}

namespace {

QImage readCover(const CoverThumbnailImage& cover, QImageReader& reader, qint64 maxPixels) {
    reader.setAutoTransform(true);
    const QSize intrinsic = reader.size();
    if (maxPixels > 0 && (!intrinsic.isValid() || qint64(intrinsic.width()) * intrinsic.height() > maxPixels))
        return {};
    const QSize target = cover.targetSizeFor(intrinsic.width(), intrinsic.height());
    if (target.isValid() && target != intrinsic) reader.setScaledSize(target);
    return reader.read();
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
