// File-type badges: every slug has a drawing and it is painted in the slug's tint on the tile of
// the theme; the leading picture shows a local picture, and its badge when the file is no picture.
#include "app/core/theme/file_type_colors.h"
#include "app/core/widgets/file_type_icon.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/features/chat/files/files_fixture.h"

#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Each slug is inserted into the resource path checked below, so a new entry here also needs its
// own ostrel-<slug>.svg and a tint.
const QStringList kSlugs{"pdf", "md", "doc", "sheet", "slides", "code", "archive", "audio", "video", "file"};

QImage paintedBadge(const QString& slug, Brightness brightness, int size = 96) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. The corner check relies on everything outside the tile
    // staying at alpha 0.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintFileTypeIcon(painter, QRectF(0, 0, size, size), slug, brightness);
    // Ends painting before the image is handed out, so no painter is still active on it.
    painter.end();
    return image;
}

/// How many pixels are (almost) exactly `colour`.
int pixelsOf(const QImage& image, const QColor& colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Full alpha leaves out edge pixels blended into the transparent ground, and a
            // difference of 2 per channel absorbs rounding: a red of 100 accepts 98 to 102.
            if (c.alpha() == 255 && std::abs(c.red() - colour.red()) <= 2 && std::abs(c.green() - colour.green()) <= 2 &&
                std::abs(c.blue() - colour.blue()) <= 2)
                ++count;
        }
    return count;
}

TEST(FileTypeIconTest, every_slug_is_drawn_in_its_tint_on_the_themed_tile) {
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        for (const QString& slug : kSlugs) {
            EXPECT_TRUE(QFile::exists(QStringLiteral(":/assets/file_icons/ostrel-%1.svg").arg(slug))) << slug.toStdString();
            const QImage badge = paintedBadge(slug, brightness);
            // The thresholds are floors, not exact areas. The badge has 96 × 96 = 9216 pixels and
            // the tile spans about 81 × 81 of them, so 1500 leaves room for the drawing on top.
            EXPECT_GT(pixelsOf(badge, FileTypeColors::forSlug(slug, brightness)), 150)
                << slug.toStdString() << ": the drawing takes the slug's tint";
            EXPECT_GT(pixelsOf(badge, FileTypeColors::tileFill(brightness)), 1500) << slug.toStdString();
            // An 84 % tile leaves 8 % on each side, about 7.7 pixels of 96, so (1, 1) lies outside
            // it.
            EXPECT_EQ(badge.pixelColor(1, 1).alpha(), 0) << slug.toStdString() << ": the tile is 84 % of the box, centred";
        }
    }
}

TEST(FileTypeLeadingTest, a_local_picture_becomes_the_thumbnail_and_anything_else_keeps_the_badge) {
    test::FilesFixture f;
    QTemporaryDir dir;
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(QColor(40, 120, 200));
    const QString picturePath = dir.filePath(QStringLiteral("photo.png"));
    ASSERT_TRUE(picture.save(picturePath));
    // A real file with a picture's name but unreadable content: the leading widget must judge by
    // decoding, not by the extension.
    QFile broken(dir.filePath(QStringLiteral("broken.png")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();

    FileTypeLeading photo(f.container, QStringLiteral("photo.png"), picturePath, QString(), 36);
    FileTypeLeading damaged(f.container, QStringLiteral("broken.png"), broken.fileName(), QString(), 36);
    FileTypeLeading document(f.container, QStringLiteral("report.pdf"), QString(), QString(), 36);
    // The thumbnail appears some time after construction. Waiting for the good picture, then a few
    // more frames, gives the damaged one time to be tried before it is checked.
    ASSERT_TRUE(test::waitUntil([&] { return photo.showsThumbnail(); }));
    test::frames(3);
    EXPECT_FALSE(damaged.showsThumbnail());
    EXPECT_FALSE(document.showsThumbnail());
    const QImage shown = photo.grab().toImage();
    // (18, 18) is the middle of the 36-pixel box. PNG is lossless, so the fill colour comes back
    // exactly.
    EXPECT_EQ(shown.pixelColor(18, 18), QColor(40, 120, 200)) << "the picture covers the box";
}

TEST(FileTypeIconTest, gallery_of_the_ten_badges) {
    for (const test::KitLook& look : test::kKitLooks) {
        if (look.language != QLocale::English) continue;
        test::ScopedKitLook scoped(look);
        auto canvas = test::makeKitCanvas();
        auto* row = new QHBoxLayout(canvas.get());
        // One file name per badge, in the order of kSlugs. Ten icons of 52 take 520 of the 640
        // pixels, leaving 120 for gaps and margins.
        for (const char* name : {"a.pdf", "a.md", "a.docx", "a.xlsx", "a.pptx", "a.py", "a.zip", "a.mp3", "a.mp4", "a.bin"})
            row->addWidget(new FileTypeIcon(QString::fromLatin1(name), std::nullopt, 52));
        canvas->resize(640, 80);
        canvas->show();
        test::frames(2);
        EXPECT_FALSE(test::saveSnapshot(*canvas, QStringLiteral("file_type_badges_") + QLatin1String(look.suffix)).isEmpty());
    }
}

}  // namespace
}  // namespace ostrel
