#include "app/framework/widgets/picture_scaling.h"

#include <QImageReader>
#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

/// The formats Qt scales smoothly in place; every other one takes a round trip that changes its
/// colours (a table, or alpha that is not premultiplied).
bool scalesInPlace(QImage::Format format) {
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGBX64:
        return true;
    default:
        return false;
    }
}

/// The formats whose decoders scale right while decoding: 8 bits a channel, no table (a JPEG
/// decodes straight at a fraction of its size).
bool decodesScaled(QImage::Format format) {
    switch (format) {
    case QImage::Format_Invalid:  // not told: as the decoder does it
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGB888:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_Grayscale8:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool hasColourTable(QImage::Format format) {
    return format == QImage::Format_Mono || format == QImage::Format_MonoLSB || format == QImage::Format_Indexed8;
}

QImage smoothScaledPicture(const QImage& image, const QSize& size, qint64 maxFullColourPixels) {
    if (image.isNull() || size.isEmpty()) return {};
    if (image.size() == size) return image;
    if (scalesInPlace(image.format())) return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    QImage source = image;
    const qint64 pixels = qint64(image.width()) * image.height();
    if (hasColourTable(image.format()) && maxFullColourPixels > 0 && pixels > maxFullColourPixels) {
        // Sampling keeps the table, so the only large copy is the small one.
        const double shrink = std::sqrt(double(maxFullColourPixels) / double(pixels));
        const QSize sampled(std::max(size.width(), int(image.width() * shrink)),
                            std::max(size.height(), int(image.height() * shrink)));
        source = image.scaled(sampled, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }
    // Qt 6.4 premultiplies 16-bit alpha wrongly into 64 bits; into 32 bits it is right, and a screen
    // shows no more than 8 bits a channel anyway.
    const bool deep = source.depth() > 32 || source.format() == QImage::Format_Grayscale16;
    const QImage::Format working = source.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                   : deep                   ? QImage::Format_RGBX64
                                                            : QImage::Format_RGB32;
    return source.convertToFormat(working).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage readPictureAt(QImageReader& reader, const QSize& size) {
    const QSize intrinsic = reader.size();
    if (!size.isValid() || size.isEmpty() || size == intrinsic) return reader.read();
    // The header tells the format before anything is decoded.
    if (decodesScaled(reader.imageFormat())) {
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
