/*
 * Turns a picked image's bytes into what gets uploaded: it identifies the format from leading
 * bytes, decodes, shrinks and re-encodes on a worker thread, and measures the result. The
 * coroutines only start the synchronous helpers with QtConcurrent and await their futures, so no
 * pixel work happens in the caller. Both the size check and the compression leave animated images
 * whole, recognising an animated WebP from its header alone. The re-encoded bytes replace the
 * input only when they come out smaller.
 */
#include "app/features/chat/logic/image_compression.h"

#include "app/core/utils/image_encode.h"
#include "app/core/utils/image_tone.h"
#include "app/framework/widgets/picture_scaling.h"

#include <QBuffer>
#include <QFuture>
#include <QImage>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace ostrel {

// The length tests come before the comparisons, so short or empty input falls through to nullopt.
// JPEG is not recognised here, so callers need a fallback mime for it.
std::optional<QString> sniffImageMime(const QByteArray& bytes) {
    if (bytes.size() >= 4 && bytes.startsWith("GIF8")) return QStringLiteral("image/gif");
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP") return QStringLiteral("image/webp");
    if (bytes.size() >= 8 && bytes.startsWith("\x89PNG")) return QStringLiteral("image/png");
    return std::nullopt;
}

namespace {

/// An extended WebP header ("VP8X") with its animation flag set. Read from the header, so the
/// animation is kept even where no WebP decoder is installed.
bool isAnimatedWebp(const QByteArray& bytes) {
    // The flags byte of the "VP8X" chunk sits at offset 20, behind the 12-byte RIFF header and the
    // 8-byte chunk header, hence the minimum of 21 bytes.
    return bytes.size() >= 21 && sniffImageMime(bytes) == QLatin1String("image/webp") && bytes.mid(12, 4) == "VP8X" &&
           (quint8(bytes.at(20)) & 0x02) != 0;
}

/// The canvas size of an extended WebP header.
QSize webpCanvas(const QByteArray& bytes) {
    // Height ends at offset 29, so 30 bytes are the least that can be read. The empty QSize
    // returned otherwise is invalid, which callers take as "not decodable".
    if (bytes.size() < 30 || bytes.mid(12, 4) != "VP8X") return {};
    const auto u24 = [&bytes](int at) {
        return int(quint8(bytes.at(at))) | int(quint8(bytes.at(at + 1))) << 8 | int(quint8(bytes.at(at + 2))) << 16;
    };
    // Both fields are 24-bit little-endian and hold the dimension minus one: bytes 7F 07 00 read
    // as 1919 and mean 1920 pixels.
    return {u24(24) + 1, u24(27) + 1};
}

// An invalid size is the failure signal. Everything except an animated WebP is really decoded, and
// auto-transform means a photo stored sideways reports its upright width and height.
QSize decodedSize(const QByteArray& bytes) {
    if (isAnimatedWebp(bytes)) return webpCanvas(bytes);
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // The header's size alone would accept a truncated or corrupt file.
    const QImage image = reader.read();
    return image.isNull() ? QSize() : image.size();
}

struct Prepared {
    PreparedImage image;
    bool decodable = false;
};

// The input is measured first because compressImageNow returns undecodable bytes as if nothing had
// happened. The result is measured again since scaling may have changed the size, and the receiver
// needs the dimensions of the bytes actually uploaded.
Prepared prepareNow(const QByteArray& bytes, const QString& mime) {
    if (!decodedSize(bytes).isValid()) return {};
    const CompressedImage compressed = compressImageNow(bytes, mime);
    const QSize size = decodedSize(compressed.bytes);
    return {PreparedImage{compressed.bytes, compressed.mime, size.width(), size.height()}, size.isValid()};
}

}  // namespace

CompressedImage compressImageNow(const QByteArray& bytes, const QString& mime) {
    // Two pass-through results exist: this one keeps the caller's mime, while `kept` below carries
    // the sniffed one, so an animated file declared under a wrong type is still labelled by its
    // content.
    const CompressedImage unchanged{bytes, mime};
    if (mime.toLower().contains(QLatin1String("gif"))) return unchanged;

    QBuffer source;
    source.setData(bytes);
    source.open(QIODevice::ReadOnly);
    QImageReader reader(&source);
    reader.setAutoTransform(true);
    const CompressedImage kept{bytes, sniffImageMime(bytes).value_or(mime)};
    if (isAnimatedWebp(bytes)) return kept;
    // Formats that cannot report a frame count give 0, which counts as not animated. The first
    // frame is still decoded before `kept` is returned, so an unreadable file comes back with its
    // declared mime.
    const bool animated = reader.imageCount() > 1;
    const QImage decoded = reader.read();
    if (decoded.isNull()) return unchanged;
    if (animated) return kept;

    const int longSide = std::max(decoded.width(), decoded.height());
    // Both limits must hold for an image to be left alone: a small picture above 512000 bytes is
    // still re-encoded, and so is a light one with a long side over 1920.
    if (longSide <= ImageCompressionLimits::longSide && bytes.size() <= ImageCompressionLimits::sizeThreshold) return unchanged;

    QImage target = decoded;
    // Never scales up. The box is square, so the long side becomes 1920 and the other follows:
    // 4000x3000 turns into 1920x1440.
    if (longSide > ImageCompressionLimits::longSide) {
        // Smooth scaling averages the source pixels under each target pixel.
        target = smoothScaledPicture(decoded, decoded.size().scaled(ImageCompressionLimits::longSide, ImageCompressionLimits::longSide,
                                                                     Qt::KeepAspectRatio));
    }
    const bool transparent = imageHasTransparency(decoded);
    // JPEG has no alpha channel, so an image with transparency goes to PNG instead. RGB32 drops
    // the alpha channel of an opaque image before it reaches the JPEG encoder.
    const std::optional<QByteArray> encoded =
        transparent ? encodeImage(target, "png")
                    : encodeImage(target.convertToFormat(QImage::Format_RGB32), "jpeg", ImageCompressionLimits::jpegQuality);
    // Applies even when the image was scaled down: if the new encoding is not smaller, the
    // original goes out at its full dimensions.
    if (!encoded || encoded->size() >= bytes.size()) return unchanged;
    return {*encoded, transparent ? QStringLiteral("image/png") : QStringLiteral("image/jpeg")};
}

// Parameters are taken by value because the coroutine outlives the call that started it. The
// exception is thrown after the await, so it reaches whoever awaits this task.
QCoro::Task<PreparedImage> prepareImageForSend(QByteArray bytes, QString mime, QString name) {
    QFuture<Prepared> working = QtConcurrent::run(&prepareNow, bytes, mime);
    const Prepared prepared = co_await working;
    if (!prepared.decodable) throw ImageNotDecodableException(QStringLiteral("not an image that can be sent: ") + name);
    PreparedImage image = prepared.image;
    co_return image;
}

QCoro::Task<std::optional<QSize>> decodedImageSize(QByteArray bytes) {
    QFuture<QSize> working = QtConcurrent::run(&decodedSize, bytes);
    const QSize size = co_await working;
    co_return size.isValid() ? std::optional<QSize>(size) : std::nullopt;
}

QCoro::Task<CompressedImage> compressImageForUpload(QByteArray bytes, QString mime) {
    // Answers without a trip to the worker; compressImageNow would return the same value for a
    // GIF.
    if (mime.toLower().contains(QLatin1String("gif"))) co_return CompressedImage{bytes, mime};
    QFuture<CompressedImage> working = QtConcurrent::run(&compressImageNow, bytes, mime);
    CompressedImage result = co_await working;
    co_return result;
}

}  // namespace ostrel
