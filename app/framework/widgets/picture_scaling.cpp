#include "app/framework/widgets/picture_scaling.h"

#include <QImageReader>
#include <algorithm>
#include <cmath>

namespace ostrel {

bool hasColourTable(QImage::Format format) {
    return format == QImage::Format_Mono || format == QImage::Format_MonoLSB || format == QImage::Format_Indexed8;
}

QImage smoothScaledPicture(const QImage& image, const QSize& size, qint64 maxFullColourPixels) {
    if (image.isNull() || size.isEmpty()) return {};
    if (image.size() == size) return image;
    if (!hasColourTable(image.format())) return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    QImage indexed = image;
    const qint64 pixels = qint64(image.width()) * image.height();
    if (maxFullColourPixels > 0 && pixels > maxFullColourPixels) {
        // Sampling keeps the table, so the only large copy is the small one.
        const double shrink = std::sqrt(double(maxFullColourPixels) / double(pixels));
        const QSize sampled(std::max(size.width(), int(image.width() * shrink)),
                            std::max(size.height(), int(image.height() * shrink)));
        indexed = image.scaled(sampled, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }
    const QImage full = indexed.convertToFormat(indexed.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                          : QImage::Format_RGB32);
    return full.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage readPictureAt(QImageReader& reader, const QSize& size) {
    const QSize intrinsic = reader.size();
    if (!size.isValid() || size.isEmpty() || size == intrinsic) return reader.read();
    // The header tells the format before anything is decoded.
    if (!hasColourTable(reader.imageFormat())) {
        reader.setScaledSize(size);
        return reader.read();
    }
    const QImage whole = reader.read();
    if (whole.isNull()) return whole;
    // A scaled size counts in the stored orientation, the picture read comes turned upright.
    QSize upright = size;
    if (reader.autoTransform() && (reader.transformation() & QImageIOHandler::TransformationRotate90)) upright.transpose();
    return smoothScaledPicture(whole, upright);
}

}  // namespace ostrel
