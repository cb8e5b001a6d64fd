/*
 * These tests pin down the image helpers: the transparency check, the choice of one dominant
 * colour, the scaling of covers and the recording of the pointer's position. Inputs are built in
 * memory by filled() and halves(), or as PNG bytes, so no image files are read. Coroutine results
 * are obtained through runTask(), which hands back the finished value. PointerPosition keeps its
 * state between calls, so its test must call last() once before sending events, and each later
 * check depends on the events before it.
 */
#include "app/core/utils/cover_thumbnail.h"
#include "app/core/utils/image_tone.h"
#include "app/core/utils/pointer_position.h"
#include "app/framework/async/run_task.h"
#include "app/framework/errors/app_exception.h"
#include "tests/support/png_kinds.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <gtest/gtest.h>

using namespace ostrel;

namespace {
QImage filled(QSize size, QColor color, QImage::Format format = QImage::Format_ARGB32) {
    QImage image(size, format);
    image.fill(color);
    return image;
}

QImage halves(QColor left, QColor right) {
    QImage image = filled({64, 64}, left);
    QPainter(&image).fillRect(32, 0, 32, 64, right);
    return image;
}
}  // namespace

TEST(ImageHasTransparency, alpha_channel_and_pixels) {
    EXPECT_FALSE(imageHasTransparency(filled({4, 4}, Qt::red, QImage::Format_RGB32)));
    // ARGB32 has an alpha channel, yet every pixel here is opaque, so the format alone must not
    // decide the answer.
    EXPECT_FALSE(imageHasTransparency(filled({4, 4}, Qt::red)));
    QImage one = filled({4, 4}, Qt::red);
    // A single corner pixel, one step below opaque, must be enough, which rules out sampling only
    // some pixels.
    one.setPixelColor(3, 3, QColor(255, 0, 0, 254));
    EXPECT_TRUE(imageHasTransparency(one));
    // 16-bit channels: 65534 of 65535 is not opaque even though it rounds to 255 in 8 bits.
    QImage wide = filled({2, 2}, Qt::blue, QImage::Format_RGBA64);
    reinterpret_cast<QRgba64*>(wide.scanLine(0))[0].setAlpha(65534);
    EXPECT_TRUE(imageHasTransparency(wide));
}

TEST(DominantTone, picks_a_coherent_hue_or_nothing) {
    const auto red = dominantTone(filled({64, 64}, QColor(200, 40, 40)));
    ASSERT_TRUE(red);
    // The input's value is 200/255, about 0.78, and is brought to 0.6 while hue and saturation
    // stay: 0.6 x 255 = 153, and 153 x (1 - 0.8) = 30.6, rounded to 31.
    EXPECT_EQ(*red, QColor(153, 31, 31));  // hue 0, saturation 0.8, value 0.6

    EXPECT_FALSE(dominantTone(filled({64, 64}, QColor(128, 128, 128))));          // grey
    EXPECT_FALSE(dominantTone(filled({64, 64}, QColor(255, 0, 0, 0))));           // transparent
    EXPECT_FALSE(dominantTone(halves(QColor(220, 20, 20), QColor(20, 220, 220))));  // opposite hues cancel
    // Grey pixels add no hue but do not veto one either: with half the image grey, the blue half
    // still yields a tone.
    const auto mostlyGrey = halves(QColor(128, 128, 128), QColor(30, 60, 200));
    EXPECT_TRUE(dominantTone(mostlyGrey));
    // Small images are sampled at their own size, never upscaled.
    EXPECT_TRUE(dominantTone(filled({8, 8}, QColor(30, 200, 60))));
}

TEST(DominantTone, failed_load_gives_no_tone) {
    auto failing = sampleAvatarTone([]() -> QCoro::Task<QImage> {
        // The co_return after the throw is never reached, but it makes the lambda a coroutine.
        // Without it the exception would leave the call itself instead of being stored in the
        // task.
        throw AppException(QStringLiteral("404"));
        co_return QImage();
    });
    EXPECT_FALSE(runTask(std::move(failing)));
    auto loaded = sampleAvatarTone([]() -> QCoro::Task<QImage> { co_return filled({16, 16}, QColor(30, 60, 200)); });
    EXPECT_TRUE(runTask(std::move(loaded)));
}

TEST(CoverThumbnail, sizing_rules) {
    EXPECT_FALSE(CoverThumbnailImage::of("k", 2.0, 0));
    const auto thumb = CoverThumbnailImage::of("k", 0, 100);  // a ratio of 0 counts as 1
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->targetPx, 100);
    // 2.0 x 50.3 = 100.6 device pixels, which becomes 101 rather than being cut to 100.
    EXPECT_EQ(CoverThumbnailImage::of("k", 2.0, 50.3)->targetPx, 101);

    struct Case {
        QSize in;
        QSize out;
    };
    // The short side shrinks to 100 and neither side is enlarged. 4000x3000 is divided by 30,
    // giving 133x100; 80x3000 is scaled by 1600/3000, giving 43x1600. A zero side comes back
    // unchanged.
    const Case cases[] = {
        {{4000, 100}, {1600, 40}},  // long side capped at 16 x 100
        {{4000, 3000}, {133, 100}},
        {{80, 1600}, {80, 1600}},   // short side already small, long side within the cap
        {{80, 3000}, {43, 1600}},   // short side small, but the long side is still capped
        {{0, 50}, {0, 50}},
    };
    for (const auto& c : cases) EXPECT_EQ(thumb->targetSizeFor(c.in.width(), c.in.height()), c.out);

    EXPECT_NE(thumb->key(), CoverThumbnailImage::of("k", 1.0, 200)->key());
    EXPECT_EQ(qHash(thumb->key()), qHash(CoverThumbnailKey{"k", 100, 16.0}));

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    filled({400, 300}, Qt::green).save(&buffer, "PNG");
    EXPECT_EQ(thumb->decode(png).size(), QSize(133, 100));
    // Undecodable bytes give a null image, not an exception.
    EXPECT_TRUE(thumb->decode("not an image").isNull());
}

TEST(CoverThumbnail, every_png_kind_keeps_its_colours_in_a_thumbnail) {
    const CoverThumbnailImage thumb{QString(), 32, 16.0};
    for (const test::PngKind& kind : test::allPngKinds()) {
        SCOPED_TRACE(QStringLiteral("%1, %2 bit").arg(QString::fromLatin1(kind.name)).arg(kind.bitDepth).toStdString());
        const test::PngPicture picture = test::twoTonePng(kind, 512, 128);
        const QImage shown = thumb.decode(picture.bytes);
        // 512x128 is divided by 4 to bring the short side to 32; the long side's cap, 16 x 32 =
        // 512, is not reached.
        EXPECT_EQ(shown.size(), QSize(128, 32));
        EXPECT_TRUE(test::showsTwoTones(shown, picture));
    }
}

TEST(PointerPosition, records_presses_and_hover_moves) {
    PointerPosition::last();  // installs the recorder
    QObject target;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), QPointF(10, 20), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &press);
    // The event's local position is (1, 1), so this also proves that the global position is the
    // one recorded.
    EXPECT_EQ(PointerPosition::last(), QPointF(10, 20));

    // A move with the left button held is a drag and must leave the recorded press position alone.
    QMouseEvent drag(QEvent::MouseMove, QPointF(2, 2), QPointF(2, 2), QPointF(30, 40), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &drag);
    EXPECT_EQ(PointerPosition::last(), QPointF(10, 20));

    QMouseEvent hover(QEvent::MouseMove, QPointF(3, 3), QPointF(3, 3), QPointF(50, 60), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &hover);
    EXPECT_EQ(PointerPosition::last(), QPointF(50, 60));
}
