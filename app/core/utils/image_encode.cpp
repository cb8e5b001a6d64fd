/*
 * Writes an image through a memory buffer into a byte array; when the writer fails, any bytes
 * already produced are dropped.
 */
#include "app/core/utils/image_encode.h"

#include <QBuffer>
#include <QImageWriter>

namespace ostrel {

std::optional<QByteArray> encodeImage(const QImage& image, const char* format, int quality) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image)) return std::nullopt;
    return out;
}

}  // namespace ostrel
