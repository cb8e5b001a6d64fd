// The one QR painter: what it paints reads back with the scanner the app uses on picked images.
#include "app/core/services/platform/qr_image_decoder.h"
#include "app/core/shell/deep_links.h"
#include "app/core/widgets/qr_code_painter.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

/// `text` painted into a white slab of `side` logical pixels at `ratio`, with 12 px of padding.
QImage slabWith(const QString& text, int side, double ratio) {
    QImage image(QSize(side + 24, side + 24) * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    QPainter painter(&image);
    const std::optional<QrCodeMatrix> code = QrCodeMatrix::encode(text);
    if (code) paintQrCode(painter, QRectF(12, 12, side, side), *code);
    return image;
}

TEST(QrCodePainter, what_it_paints_scans_back_to_the_text) {
    struct Case {
        QString text;
        int side;
        double ratio;
    };
    const Case cases[] = {
        {DeepLink::buildUserLink(QStringLiteral("usr_01HZX3K4M5N6P7Q8R9S0T1V2W3")), 220, 1.0},
        {QStringLiteral("ostrel://qr-login?code=K7QX2M9P"), 246, 2.0},
        {QStringLiteral("Grüße, 你好 👋"), 120, 1.0},
        // Many modules in a small slab: less than one device pixel per module is still drawn.
        {QString(600, u'x'), 160, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.left(40).toStdString());
        EXPECT_EQ(scanQrImage(slabWith(c.text, c.side, c.ratio)), c.text);
    }
}

TEST(QrCodePainter, modules_are_dark_on_white_and_a_text_too_long_has_no_code) {
    const QString text = QStringLiteral("ostrel://u/usr_a");
    const QImage image = slabWith(text, 220, 1.0);
    // Whole pixels per module, the code centred in the slab: the top-left eye's outer ring is dark
    // from its first pixel, and white surrounds it.
    const int size = QrCodeMatrix::encode(text)->size();
    const int module = 220 / size;
    const int corner = 12 + (220 - module * size) / 2;
    EXPECT_EQ(image.pixelColor(corner, corner), KitColors::qrModule());
    EXPECT_EQ(image.pixelColor(corner + 7 * module - 1, corner), KitColors::qrModule());
    EXPECT_EQ(image.pixelColor(corner - 1, corner - 1), KitColors::qrBackground());
    EXPECT_EQ(image.pixelColor(corner + module, corner + module), KitColors::qrBackground()) << "the eye's white ring";

    EXPECT_TRUE(QrCodeMatrix::encode(QString(2000, u'a')).has_value());
    EXPECT_FALSE(QrCodeMatrix::encode(QString(8000, u'a')).has_value());
}

}  // namespace
}  // namespace ostrel
