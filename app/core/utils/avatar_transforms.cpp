#include "app/core/utils/avatar_transforms.h"

#include "app/core/utils/image_encode.h"
#include "app/core/utils/image_tone.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/widgets/picture_scaling.h"

#include <QBuffer>
#include <QFuture>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>
#include <optional>
#include <qcoro/qcorofuture.h>

namespace ostrel {

namespace {

// Decoding stops before it allocates more than this, so a crafted header cannot make the worker
// reserve gigabytes; a real photo from a camera stays well below it.
constexpr int kAvatarDecodeLimitMb = 256;

/// What transparent pixels are laid on: an avatar shows on light and dark pages alike.
const QColor kAvatarFlattenBackground(255, 255, 255);

}  // namespace

std::optional<QImage> decodeAvatarImage(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&buffer);
    reader.setAllocationLimit(kAvatarDecodeLimitMb);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}


QByteArray flattenAvatarTransparency(const QByteArray& bytes) {
    const std::optional<QImage> decoded = decodeAvatarImage(bytes);
    if (!decoded || !imageHasTransparency(*decoded)) return bytes;
    QImage flat(decoded->size(), QImage::Format_RGB888);
    flat.fill(kAvatarFlattenBackground);
    {
        QPainter painter(&flat);
        painter.drawImage(0, 0, *decoded);
    }
    return encodeImage(flat, "png").value_or(bytes);
}

QByteArray downscaleAvatarForUpload(const QByteArray& bytes) {
    const std::optional<QImage> decoded = decodeAvatarImage(bytes);
    if (!decoded) return bytes;
    const int width = decoded->width();
    const int height = decoded->height();
    if (std::max(width, height) <= kAvatarUploadLongSide) return bytes;
    const QImage scaled = smoothScaledPicture(
        *decoded, decoded->size().scaled(kAvatarUploadLongSide, kAvatarUploadLongSide, Qt::KeepAspectRatio));
    return encodeImage(scaled.convertToFormat(QImage::Format_RGB32), "jpeg", kAvatarJpegQuality).value_or(bytes);
}

QByteArray rotateAvatar90Cw(const QByteArray& bytes) {
    const std::optional<QImage> decoded = decodeAvatarImage(bytes);
    if (!decoded) return bytes;
    const QImage turned = decoded->transformed(QTransform().rotate(90));
    return encodeImage(turned.convertToFormat(QImage::Format_RGB32), "jpeg", kAvatarJpegQuality).value_or(bytes);
}

QCoro::Task<QByteArray> runAvatarTransform(QByteArray (*transform)(const QByteArray&), QByteArray bytes) {
    QFuture<QByteArray> working = QtConcurrent::run(transform, bytes);
    QByteArray result = co_await working;
    // A worker that finished before the await would resume the caller at once; the caller's
    // busy state (a rotation under way) must hold until a later turn of the loop either way.
    co_await nextTurn();
    co_return result;
}

}  // namespace ostrel
