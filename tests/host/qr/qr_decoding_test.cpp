/*
 * Checks QR decoding from image files, along the host's channel handler and along the app's own
 * functions, with codes drawn by libqrencode so that the expected text is known. The fixture
 * writes three files into a temporary directory: a picture with a code, one without, and plain
 * text under a picture's name. Its tests send these paths over the channel bus, or to the app
 * function that asks the host first and decodes by itself when the host gives no text. The
 * remaining tests need no bus: they pass images straight to the decoder, with a recording scanner
 * where the sizes tried matter.
 */
#include "app/core/services/platform/qr_image_decoder.h"
#include "app/framework/async/run_task.h"
#include "app/framework/channels/method_channel.h"
#include "host/channels/qr_decoder_handler.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qrencode.h>

namespace ostrel {
namespace {

/// A QR code for `text`, `scale` pixels per module, with the four-module quiet zone.
QImage qrCode(const QByteArray& text, int scale = 8) {
    // Version 0 lets the library pick the smallest symbol that fits, and the 8-bit mode keeps the
    // UTF-8 bytes of the text as they are.
    QRcode* code = QRcode_encodeString(text.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    const int quiet = 4;
    // The quiet zone counts on both sides: a symbol 21 modules wide at scale 8 gives (21 + 8) * 8
    // = 232 pixels.
    const int side = (code->width + 2 * quiet) * scale;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // The library stores one byte per module, row after row, and only the lowest bit tells black
    // from white. The other bits describe the module's role and must be masked off.
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                painter.fillRect((x + quiet) * scale, (y + quiet) * scale, scale, scale, Qt::black);
    painter.end();
    // The symbol belongs to the caller and may be freed only after the last read of its width and
    // data.
    QRcode_free(code);
    return image;
}

/// A grey picture of `size` with the code pasted at its top left.
QImage picture(QSize size, const QImage& code = {}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(120, 130, 140));
    // Without a code the picture stays plain grey, which serves as the case with nothing to find.
    if (!code.isNull()) {
        QPainter painter(&image);
        painter.drawImage(0, 0, code);
    }
    return image;
}

class QrDecodingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(qrCode(kPayload).save(codePng));
        ASSERT_TRUE(picture({300, 200}).save(blankPng));
        // The file is closed, and its text flushed, when this local goes out of scope at the end
        // of the set-up.
        QFile text(notImage);
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("this is no image");
    }

    QVariant call(const QString& method, const QVariant& arguments) {
        return runTask(bus.invoke(ChannelSide::App, QStringLiteral("qr"), method, arguments));
    }

    // The last letters take two bytes each in UTF-8, so a decoder that reads the bytes in another
    // encoding fails the comparison.
    const QByteArray kPayload = "ostrel://user/abc?code=Zx9-Ünï";
    QTemporaryDir dir;
    // The paths are built from the directory, so they must stay declared after it.
    const QString codePng = dir.filePath("code.png");
    const QString blankPng = dir.filePath("blank.png");
    const QString notImage = dir.filePath("notes.png");
    MethodChannelBus bus;
};

TEST_F(QrDecodingTest, HostDecodesFilesAndRefusesBadPaths) {
    host::QrDecoderHandler handler(bus);
    EXPECT_EQ(call("decodeQrFromImage", QVariantMap{{"path", codePng}}), QVariant(QString::fromUtf8(kPayload)));
    // No code, no image and no file all give an invalid value rather than an error. Only bad
    // arguments and unknown methods throw.
    EXPECT_FALSE(call("decodeQrFromImage", QVariantMap{{"path", blankPng}}).isValid());
    EXPECT_FALSE(call("decodeQrFromImage", QVariantMap{{"path", notImage}}).isValid());
    EXPECT_FALSE(call("decodeQrFromImage", QVariantMap{{"path", dir.filePath("missing.png")}}).isValid());

    // In turn: no arguments, a bare string instead of a map, a map without the key, an empty path,
    // and a path that is not a string.
    for (const QVariant& arguments : {QVariant(), QVariant(codePng), QVariant(QVariantMap{}),
                                      QVariant(QVariantMap{{"path", ""}}), QVariant(QVariantMap{{"path", 5}})}) {
        try {
            call("decodeQrFromImage", arguments);
            ADD_FAILURE() << "accepted " << arguments.toString().toStdString();
        } catch (const PlatformException& e) {
            EXPECT_EQ(e.code(), QStringLiteral("BAD_ARGS"));
            EXPECT_EQ(e.errorMessage(), QStringLiteral("path required"));
        }
    }
    EXPECT_THROW(call("decode", QVariantMap{{"path", codePng}}), NotImplementedException);
}

TEST_F(QrDecodingTest, AppDecodesThroughTheHostOrOnItsOwn) {
    const std::optional<QString> expected = QString::fromUtf8(kPayload);
    // Nothing has registered for the host side yet, so the app has to decode by itself, just as it
    // does below with no bus at all.
    EXPECT_EQ(runTask(decodeQrFromImagePath(&bus, codePng)), expected) << "without a host side";
    EXPECT_EQ(runTask(decodeQrFromImagePath(nullptr, codePng)), expected);
    EXPECT_EQ(runTask(decodeQrFromImagePath(&bus, blankPng)), std::nullopt);
    EXPECT_EQ(runTask(decodeQrFromImagePath(&bus, notImage)), std::nullopt);
    EXPECT_EQ(runTask(decodeQrFromImagePath(&bus, dir.filePath("missing.png"))), std::nullopt);

    int hostCalls = 0;
    bus.setHandler(ChannelSide::Host, QStringLiteral("qr"), [&hostCalls](MethodCall) -> QCoro::Task<QVariant> {
        ++hostCalls;
        co_return QVariant(QString());
    });
    EXPECT_EQ(runTask(decodeQrFromImagePath(&bus, codePng)), expected) << "an empty host answer falls through";
    EXPECT_EQ(hostCalls, 1);

    host::QrDecoderHandler handler(bus);
    EXPECT_EQ(runTask(decodeQrFromImagePath(&bus, codePng)), expected);
}

TEST(QrDecodeImage, ScansAtFullSizeThenAtALongerSideOf1600) {
    struct Case {
        QSize size;
        QList<QSize> scans;
    };
    // A longer side of exactly 1600 gets one scan, and 1601 is the first to get a second. The
    // second keeps the proportions: 4000 x 3000 shrinks by 0.4 to 1600 x 1200.
    const std::vector<Case> cases = {
        {{1600, 900}, {{1600, 900}}},
        {{4000, 3000}, {{4000, 3000}, {1600, 1200}}},
        {{2000, 4000}, {{2000, 4000}, {800, 1600}}},
        {{1601, 1601}, {{1601, 1601}, {1600, 1600}}},
    };
    for (const Case& c : cases) {
        QList<QSize> scans;
        // Finding nothing drives the search through all its sizes, and the scanner notes each one
        // in order.
        const auto found = decodeQrImage(picture(c.size), [&scans](const QImage& image) -> std::optional<QString> {
            scans.append(image.size());
            return std::nullopt;
        });
        EXPECT_FALSE(found.has_value());
        EXPECT_EQ(scans, c.scans) << c.size.width() << "x" << c.size.height();
    }

    QList<QSize> scans;
    decodeQrImage(picture({4000, 3000}), [&scans](const QImage& image) -> std::optional<QString> {
        scans.append(image.size());
        return QStringLiteral("found");
    });
    EXPECT_EQ(scans, QList<QSize>{QSize(4000, 3000)}) << "a code found at full size ends the search";
}

TEST(QrDecodeImage, CodesInLargeAndSmallPicturesDecode) {
    // Eleven bytes fit the smallest symbol of 21 modules, so the code covers (21 + 8) * 24 = 696
    // pixels of the large picture and, for the small one, 29 * 4 = 116.
    EXPECT_EQ(decodeQrImage(picture({4000, 3000}, qrCode("big picture", 24))), std::optional<QString>("big picture"));
    EXPECT_EQ(decodeQrImage(picture({640, 480}, qrCode("small picture", 4))), std::optional<QString>("small picture"));
    EXPECT_EQ(decodeQrImage(picture({640, 480})), std::nullopt);
    EXPECT_EQ(decodeQrBytes("not an image"), std::nullopt);
}

}  // namespace
}  // namespace ostrel
