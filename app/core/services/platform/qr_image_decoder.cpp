/*
 * Finds the text of a QR code in an image by trying ever more fallbacks. A path goes to the host's
 * decoder first; without a usable answer the file is read here and its bytes are decoded on a
 * worker thread, at full size and then, for a large image, shrunk. Each step reports failure as
 * nullopt, so callers need no error handling.
 */
#include "app/core/services/platform/qr_image_decoder.h"

#include "app/framework/channels/method_channel.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
// Text as UTF-8 std::string, the form ZXing-cpp moves to.
#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>
#include <qcoro/qcorofuture.h>

namespace ostrel {

std::optional<QString> scanQrImage(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    // The view only borrows the pixels, so `rgb` must outlive the scan. QImage pads rows to four
    // bytes, hence the explicit stride: a width of 101 takes 303 bytes but a row spans 304.
    const ZXing::ImageView view(rgb.constBits(), rgb.width(), rgb.height(), ZXing::ImageFormat::RGB,
                                int(rgb.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setBinarizer(ZXing::Binarizer::LocalAverage);
    hints.setTryHarder(true);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid()) return std::nullopt;
    return QString::fromStdString(result.text());
}

std::optional<QString> decodeQrImage(const QImage& image,
                                     const std::function<std::optional<QString>(const QImage&)>& scan) {
    if (image.isNull()) return std::nullopt;
    if (auto found = scan(image)) return found;
    if (std::max(image.width(), image.height()) <= kQrDownscaleSide) return std::nullopt;
    // Fixing the longer side keeps the ratio: 4000 x 3000 becomes 1600 x 1200.
    const QImage resized = image.width() >= image.height()
                               ? image.scaledToWidth(kQrDownscaleSide, Qt::SmoothTransformation)
                               : image.scaledToHeight(kQrDownscaleSide, Qt::SmoothTransformation);
    if (resized.isNull()) return std::nullopt;
    return scan(resized);
}

std::optional<QString> decodeQrBytes(const QByteArray& bytes) {
    return decodeQrImage(QImage::fromData(bytes));
}

QCoro::Task<std::optional<QString>> decodeQrFromImagePath(MethodChannelBus* bus, QString path) {
    if (bus) {
        try {
            auto asking = bus->invoke(ChannelSide::App, QStringLiteral("qr"), QStringLiteral("decodeQrFromImage"),
                                      QVariantMap{{QStringLiteral("path"), path}});
            const QVariant answer = co_await asking;
            const auto text = channelString(answer);
            // An empty or non-text answer counts as not found and falls through to the local
            // decoder.
            if (text && !text->isEmpty()) co_return *text;
        } catch (const std::exception&) {
            // The host could not decode it; our own decoder still may.
        }
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) co_return std::nullopt;
    const QByteArray bytes = file.readAll();
    QFuture<std::optional<QString>> decoding = QtConcurrent::run(&decodeQrBytes, bytes);
    std::optional<QString> found = co_await decoding;
    co_return found;
}

}  // namespace ostrel
