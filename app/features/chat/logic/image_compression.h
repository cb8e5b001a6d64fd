#pragma once

// Shrinks a picked image before it is sent: long side at most 1920 px, JPEG quality 80 (PNG where
// the image has transparency), only when the image is large; animated images and GIFs keep their
// bytes. The work runs on a worker thread.
#include "app/framework/errors/app_exception.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

struct CompressedImage {
    QByteArray bytes;
    QString mime;
    friend bool operator==(const CompressedImage&, const CompressedImage&) = default;
};

struct ImageCompressionLimits {
    static constexpr int longSide = 1920;
    static constexpr int jpegQuality = 80;
    static constexpr qint64 sizeThreshold = 512000;
};

/// A picked file is not an image this app can read.
class ImageNotDecodableException : public AppException {
public:
    using AppException::AppException;
};

/// What sendImage needs of a picked image: the bytes to upload, their mime and the pixel size.
struct PreparedImage {
    QByteArray bytes;
    QString mime;
    int width = 0;
    int height = 0;
    friend bool operator==(const PreparedImage&, const PreparedImage&) = default;
};

/// Compresses a picked image and reads its size, off the event loop. Throws
/// ImageNotDecodableException for a file that is not an image.
QCoro::Task<PreparedImage> prepareImageForSend(QByteArray bytes, QString mime, QString name);

/// The pixel size of an image after a full decode with its orientation applied, off the event
/// loop; none when it cannot be decoded. The header alone would pass a truncated or corrupt file.
QCoro::Task<std::optional<QSize>> decodedImageSize(QByteArray bytes);

/// Input that cannot be decoded is returned unchanged.
QCoro::Task<CompressedImage> compressImageForUpload(QByteArray bytes, QString mime);
/// The same work, synchronously; for the worker and for tests.
CompressedImage compressImageNow(const QByteArray& bytes, const QString& mime);
/// "image/gif", "image/webp" or "image/png" from the leading bytes; nothing otherwise.
std::optional<QString> sniffImageMime(const QByteArray& bytes);

}  // namespace ostrel
