/*
 * Answers a channel call with the text of a QR code in an image file. handle() checks the call,
 * hands decodeFile() to a worker thread and awaits it; decodeFile() loads the picture and leaves
 * the search to detectQrPayload(). The handler holds no state but its channel, so one decode does
 * not affect another.
 */
#include "host/channels/qr_decoder_handler.h"

#include "host/channels/channel_binding.h"

#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>
// Text as UTF-8 std::string, the form ZXing-cpp moves to.
#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>
#include <qcoro/qcorofuture.h>

namespace ostrel::host {
namespace {

std::optional<QString> decodeFile(const QString& path) {
    QImageReader reader(path);
    // Applies the orientation stored in the file's metadata, which a plain read ignores.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return detectQrPayload(image);
}

}  // namespace

std::optional<QString> detectQrPayload(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    // The view only points into gray, which must outlive the search. Rows are padded to four
    // bytes, so a 101-pixel row takes 104; passing the stride keeps the rows aligned.
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                int(gray.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid()) continue;
        const QString text = QString::fromStdString(result.text());
        if (!text.isEmpty()) return text;
    }
    return std::nullopt;
}

QrDecoderHandler::QrDecoderHandler(MethodChannelBus& bus, QObject* parent)
    : QObject(parent), m_channel(bus, QStringLiteral("qr"), ChannelSide::Host) {
    bindChannel(m_channel, this);
}

QrDecoderHandler::~QrDecoderHandler() { m_channel.setMethodCallHandler({}); }

QCoro::Task<QVariant> QrDecoderHandler::handle(MethodCall call) {
    if (call.method != QLatin1String("decodeQrFromImage")) throw NotImplementedException(m_channel.name(), call.method);
    const auto path = call.stringArgument(QStringLiteral("path"));
    if (!path || path->isEmpty()) throw PlatformException(QStringLiteral("BAD_ARGS"), QStringLiteral("path required"));
    QFuture<std::optional<QString>> decoding = QtConcurrent::run(&decodeFile, *path);
    const std::optional<QString> payload = co_await decoding;
    // A file that cannot be read and a picture without a code both answer null, not an error.
    co_return payload ? QVariant(*payload) : QVariant();
}

}  // namespace ostrel::host
