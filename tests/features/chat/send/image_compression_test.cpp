/*
 * Checks how pictures are shrunk before upload: which ones are re-encoded, to what size and type,
 * and which come back byte for byte. The inputs are made in memory by photo(), encoded() and
 * animatedWebp(), so no fixture files are needed. The rules are tested on the synchronous
 * compressImageNow(); the last test then runs the task-based compressImageForUpload() and
 * prepareImageForSend(), which also report dimensions and reject bytes that are not an image.
 */
#include "app/features/chat/logic/image_compression.h"
#include "app/framework/async/run_task.h"
#include "tests/support/png_kinds.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

/// A photo-like picture: a gradient with grain, so the encoders have real work to do.
QImage photo(int width, int height, bool transparent = false) {
    // The pixel format decides whether the picture has an alpha channel at all, which is what
    // separates the JPEG cases from the one that stays PNG.
    QImage image(width, height, transparent ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // A fixed seed repeats the same grain on every run, so the encoded sizes compared below do not
    // vary.
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int grain = int(random.bounded(48));
            const int alpha = transparent ? int(random.bounded(256)) : 255;
            // For example, x = 500 of 1000 gives 500 * 255 / 1000 = 127, and grain 47 lifts red to
            // 174. Near the right edge 254 + 47 = 301 wraps to 45.
            line[x] = qRgba((x * 255 / width + grain) % 256, (y * 255 / height + grain) % 256, grain * 4 % 256, alpha);
        }
    }
    return image;
}

QByteArray encoded(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Uncompressed PNG unless a quality is given: quick to write, and large.
    image.save(&buffer, format, quality < 0 && qstrcmp(format, "png") == 0 ? 100 : quality);
    return bytes;
}

// Decodes the whole picture instead of trusting its header, so broken output shows up as an empty
// size.
QSize sizeOf(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).read().size();
}

/// "RIFF" <size> "WEBP" "VP8X" with the animation flag and a 320 x 240 canvas, then an animation chunk.
QByteArray animatedWebp() {
    QByteArray vp8x("VP8X");
    // The chunk length in little-endian order: 4 bytes of flags plus 3 for the width and 3 for the
    // height make 10.
    vp8x += QByteArray("\x0a\x00\x00\x00", 4);
    vp8x += QByteArray("\x02\x00\x00\x00", 4);
    vp8x += QByteArray("\x3f\x01\x00", 3);  // width - 1 = 319
    vp8x += QByteArray("\xef\x00\x00", 3);  // height - 1 = 239
    // The explicit length is needed because the literal contains zero bytes, where a plain
    // conversion would stop: 4 for the tag, 4 for the size and 6 of payload make 14.
    QByteArray body = QByteArray("WEBP") + vp8x + QByteArray("ANIM\x06\x00\x00\x00\x00\x00\x00\x00\x00\x00", 14);
    // 4 + 18 + 14 = 36 bytes, written by the loop lowest byte first as 24 00 00 00 in hex.
    const quint32 size = quint32(body.size());
    QByteArray riff("RIFF");
    for (int i = 0; i < 4; ++i) riff += char((size >> (8 * i)) & 0xff);
    // The padding comes after the size field was computed and is not counted in it. It makes the
    // data heavy, so being returned unchanged cannot be put down to a small size.
    return riff + body + QByteArray(600000, '\0');
}

TEST(ImageCompressionTest, follows_the_size_and_format_rules) {
    const QByteArray large = encoded(photo(1000, 800), "png");
    // At 1000 x 800 nothing needs resizing, so this case tests re-encoding only if the bytes are
    // heavy enough.
    ASSERT_GT(large.size(), 512000);
    const QByteArray wide = encoded(photo(4000, 3000), "png");
    const QByteArray tall = encoded(photo(3000, 4000), "png");
    const QByteArray clear = encoded(photo(2500, 1000, true), "png");
    const QByteArray small = encoded(photo(300, 200), "png");
    ASSERT_LE(small.size(), 512000);
    // Already squeezed hard: quality 80 would only make it bigger.
    const QByteArray squeezed = encoded(photo(2600, 100), "jpeg", 5);

    struct Case {
        const char* name;
        QByteArray bytes;
        QString mime;
        QString expectedMime;  ///< empty: the input comes back unchanged
        QSize expectedSize;
    };
    // The longer side is brought to 1920 and the other follows: 4000 x 3000 scales by 0.48 to 1920
    // x 1440, and 2500 x 1000 by 0.768 to 1920 x 768.
    const QList<Case> cases = {
        {"large but within 1920 px is re-encoded, not resized", large, "image/png", "image/jpeg", {1000, 800}},
        {"landscape is scaled to 1920 wide", wide, "image/png", "image/jpeg", {1920, 1440}},
        {"portrait is scaled to 1920 high", tall, "image/png", "image/jpeg", {1440, 1920}},
        {"transparency stays PNG", clear, "image/png", "image/png", {1920, 768}},
        {"small and light is left alone", small, "image/png", "", {}},
        {"a re-encoding that is not smaller is dropped", squeezed, "image/jpeg", "", {}},
        {"undecodable bytes are left alone", QByteArray(700000, 'x'), "image/png", "", {}},
        {"gif is never touched", QByteArray("GIF89a") + QByteArray(700000, 'g'), "image/gif", "", {}},
    };
    for (const Case& c : cases) {
        const CompressedImage out = compressImageNow(c.bytes, c.mime);
        if (c.expectedMime.isEmpty()) {
            EXPECT_EQ(out, (CompressedImage{c.bytes, c.mime})) << c.name;
            continue;
        }
        EXPECT_EQ(out.mime, c.expectedMime) << c.name;
        EXPECT_LT(out.bytes.size(), c.bytes.size()) << c.name;
        EXPECT_EQ(sizeOf(out.bytes), c.expectedSize) << c.name;
    }
}

TEST(ImageCompressionTest, every_png_kind_keeps_its_colours_when_shrunk_for_sending) {
    for (const test::PngKind& kind : test::allPngKinds()) {
        SCOPED_TRACE(QStringLiteral("%1, %2 bit").arg(QString::fromLatin1(kind.name)).arg(kind.bitDepth).toStdString());
        const test::PngPicture picture = test::twoTonePng(kind, 4000, 1000, true);
        const CompressedImage sent = compressImageNow(picture.bytes, QStringLiteral("image/png"));
        // Stops here if the bytes came back untouched, since the colour check would then pass
        // without any conversion having happened.
        ASSERT_NE(sent.bytes, picture.bytes) << "a large picture is shrunk";
        EXPECT_EQ(sizeOf(sent.bytes), QSize(1920, 480));
        // JPEG's blocks blur a flat colour by a step or two.
        EXPECT_TRUE(test::showsTwoTones(QImage::fromData(sent.bytes), picture, 6)) << sent.mime.toStdString();
    }
}

TEST(ImageCompressionTest, animated_images_keep_their_bytes_under_the_sniffed_mime) {
    const QByteArray webp = animatedWebp();
    // The caller's generic type is replaced by the one found in the bytes, while the bytes
    // themselves stay equal.
    EXPECT_EQ(compressImageNow(webp, QStringLiteral("application/octet-stream")),
              (CompressedImage{webp, QStringLiteral("image/webp")}));

    struct Sniff {
        QByteArray bytes;
        std::optional<QString> mime;
    };
    // Each format is paired with a near miss: three letters of GIF are too few, WebP needs the
    // right tag at bytes 8 to 11, and PNG needs its full eight-byte signature.
    const QList<Sniff> sniffs = {{"GIF8", "image/gif"},        {"GIF", std::nullopt},
                                 {webp.left(12), "image/webp"}, {"RIFF0000WEBX", std::nullopt},
                                 {"\x89PNG\r\n\x1a\n", "image/png"}, {"\x89PNG", std::nullopt}};
    for (const Sniff& s : sniffs) EXPECT_EQ(sniffImageMime(s.bytes), s.mime) << s.bytes.toHex().toStdString();
}

TEST(ImageCompressionTest, runs_off_the_event_loop_and_refuses_a_file_that_is_not_an_image) {
    const QByteArray wide = encoded(photo(2400, 1200), "png");
    const CompressedImage out = runTask(compressImageForUpload(wide, QStringLiteral("image/png")));
    EXPECT_EQ(out.mime, QStringLiteral("image/jpeg"));

    const PreparedImage prepared = runTask(prepareImageForSend(wide, QStringLiteral("image/png"), QStringLiteral("wide.png")));
    // The reported dimensions are those of the shrunk picture: 2400 x 1200 scales by 0.8 to 1920 x
    // 960.
    EXPECT_EQ(QSize(prepared.width, prepared.height), QSize(1920, 960));
    EXPECT_EQ(prepared.mime, QStringLiteral("image/jpeg"));
    const PreparedImage animated = runTask(prepareImageForSend(animatedWebp(), QString(), QStringLiteral("a.webp")));
    // The sample contains no frame to decode, so 320 x 240 can come only from the canvas fields in
    // its header, 319 + 1 and 239 + 1.
    EXPECT_EQ(QSize(animated.width, animated.height), QSize(320, 240));

    // The declared type says PNG, but the content decides. The exception is caught by hand because
    // its text, which names the file, is checked too.
    try {
        runTask(prepareImageForSend(QByteArray("%PDF-1.7 not a picture"), QStringLiteral("image/png"), QStringLiteral("cv.pdf")));
        ADD_FAILURE() << "a PDF was accepted as an image";
    } catch (const ImageNotDecodableException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("not an image that can be sent: cv.pdf"));
    }
}

}  // namespace
}  // namespace ostrel
