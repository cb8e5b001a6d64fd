// Sticker widgets: shipped images load and a missing one falls back, the custom emoji image, the
// collected grid (empty text, cells, taps), and screenshots.
#include "app/core/stickers/builtin_sticker_catalog.h"
#include "app/core/widgets/sticker_widgets.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/ui_helpers.h"

#include <QGridLayout>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Builds the sticker widgets directly and checks what they report about themselves: whether an
// image loaded, what size they ask for, which cells they hold. An image that cannot be loaded is
// expected to leave a usable widget whose loaded() is false. The grid test sends mouse clicks and
// records what the two callbacks receive. The last test lays the same widgets out on one canvas
// and saves a picture of it for each look.
TEST(StickerWidgetsTest, shipped_images_load_and_missing_ones_fall_back) {
    const StickerPack pack = *BuiltinStickerCatalog::packById(QStringLiteral("spark"));
    for (const StickerDef& def : pack.stickers) {
        std::unique_ptr<StickerImage> view(makeStickerView(pack.assetPathOf(def.id), 120));
        EXPECT_TRUE(view->loaded()) << qPrintable(def.id);
        EXPECT_EQ(view->size(), QSize(120, 120));
    }
    std::unique_ptr<StickerImage> missing(makeStickerView(QStringLiteral("assets/stickers/spark/nope.svg"), 120));
    EXPECT_FALSE(missing->loaded());
    QTemporaryDir dir;
    const QString broken = dir.filePath(QStringLiteral("broken.png"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file exists but its bytes do not decode, which is a different failure from the absent
    // path above.
    file.write("not an image");
    // Closing flushes the buffered text, so the view below meets these bytes and not an empty
    // file.
    file.close();
    std::unique_ptr<StickerImage> unreadable(makeCollectedStickerView(broken, 64));
    EXPECT_FALSE(unreadable->loaded());
}

TEST(StickerWidgetsTest, only_glyphs_with_an_image_are_drawn_as_pictures) {
    const AppTextStyle style = AppTextStyles::bodyMedium().copyWith({.size = 22});
    EmojiGlyphText dog(QString::fromUtf8("🐶"), style);
    EmojiGlyphText grin(QString::fromUtf8("😀"), style);
    EXPECT_TRUE(dog.drawsImage());
    // The picture is slightly wider than the font size: 22 * 1.08 = 23.76, which toSize() rounds
    // to 24, so the hint is 24 by 22.
    EXPECT_EQ(dog.sizeHint(), QSizeF(22 * 1.08, 22).toSize());
    EXPECT_EQ(dog.accessibleName(), QString::fromUtf8("🐶"));
    EXPECT_FALSE(grin.drawsImage());
}

TEST(CollectedStickerGridTest, an_empty_collection_shows_its_text_and_no_settings_tile) {
    CollectedStickerGrid grid({}, {}, {}, 4, 12);
    ASSERT_NE(grid.emptyLabel(), nullptr);
    EXPECT_EQ(grid.emptyLabel()->text(), QStringLiteral("Add downloaded images as stickers to see them here"));
    EXPECT_TRUE(grid.cells().isEmpty());
    // With files present the settings tile is the last cell; an empty collection drops it too, not
    // just the sticker cells.
    EXPECT_EQ(grid.findChild<HoverTile*>(QStringLiteral("collectionSettingsTile")), nullptr);
}

TEST(CollectedStickerGridTest, cells_pick_files_in_order_and_the_last_opens_the_settings) {
    QStringList picked;
    std::optional<QPointF> settingsAt;
    CollectedStickerGrid grid({QStringLiteral("/d/a.png"), QStringLiteral("/d/b.gif")},
                              [&](const QString& file) { picked.append(file); }, [&](QPointF at) { settingsAt = at; }, 3, 12);
    grid.resize(300, 300);
    grid.show();
    test::frames(1);
    // Two files and the settings tile make three cells. The assertion stops the test before cells
    // 0 to 2 are indexed.
    ASSERT_EQ(grid.cells().size(), 3);
    EXPECT_EQ(grid.emptyLabel(), nullptr);
    const QRect first = grid.cells()[0]->geometry();
    EXPECT_EQ(first.width(), first.height());
    EXPECT_EQ(first.topLeft(), QPoint(12, 12));
    // QRect::right() is left + width - 1, so adding 1 gives the first pixel past the cell, and 8
    // is the gap. A first cell of width w at 12 puts the second at 20 + w.
    EXPECT_EQ(grid.cells()[1]->geometry().left(), first.right() + 1 + 8);
    QTest::mouseClick(grid.cells()[1], Qt::LeftButton);
    QTest::mouseClick(grid.cells()[2], Qt::LeftButton, {}, QPoint(10, 20));
    // A single entry also shows that the click on the settings cell was not reported as a pick.
    EXPECT_EQ(picked, QStringList{QStringLiteral("/d/b.gif")});
    ASSERT_TRUE(settingsAt.has_value());
    EXPECT_EQ(settingsAt->toPoint(), grid.cells()[2]->mapToGlobal(QPoint(10, 20)));
}

TEST(StickerWidgetsTest, gallery) {
    QTemporaryDir dir;
    const QString stickerFile = dir.filePath(QStringLiteral("mine.png"));
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(QColor(0x5C, 0xC2, 0xB0));
    image.save(stickerFile);
    for (const test::KitLook& look : test::kKitLooks) {
        // Declared before the canvas, so the canvas is destroyed first, while this look's scope
        // still exists.
        test::ScopedKitLook scoped(look);
        auto canvas = test::makeKitCanvas();
        auto* layout = new QGridLayout(canvas.get());
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(12);
        const StickerPack pack = *BuiltinStickerCatalog::packById(QStringLiteral("spark"));
        // Six views to a row: index 7 lands in row 1, column 1. Rows 0 and 1 hold twelve, so a
        // thirteenth sticker would share row 2, column 0 with the fallback view below.
        for (int i = 0; i < pack.stickers.size(); ++i)
            layout->addWidget(makeStickerView(pack.assetPathOf(pack.stickers[i].id), 96), i / 6, i % 6);
        layout->addWidget(makeStickerView(QStringLiteral("assets/stickers/spark/nope.svg"), 96), 2, 0);
        layout->addWidget(new StickerMarkBadge(16), 2, 1, Qt::AlignCenter);
        auto* glyphs = new QWidget;
        auto* glyphRow = new QHBoxLayout(glyphs);
        for (const char* glyph : {"🐶", "😀", "❤️"})
            glyphRow->addWidget(new EmojiGlyphText(QString::fromUtf8(glyph), AppTextStyles::bodyMedium().copyWith({.size = 28})));
        layout->addWidget(glyphs, 2, 2, 1, 2);
        auto* grid = new CollectedStickerGrid({stickerFile, stickerFile}, {}, {}, 3, 12);
        grid->setFixedSize(260, 200);
        layout->addWidget(grid, 3, 0, 1, 3);
        auto* empty = new CollectedStickerGrid({}, {}, {}, 3, 12);
        empty->setFixedSize(260, 200);
        layout->addWidget(empty, 3, 3, 1, 3);
        test::showAtNaturalSize(*canvas);
        test::frames(2);
        // An empty result is the failure checked here; the pixels are not compared. The suffix
        // gives each look its own name.
        EXPECT_FALSE(test::saveSnapshot(*canvas, QStringLiteral("sticker_widgets_") + look.suffix).isEmpty());
    }
}

}  // namespace
}  // namespace ostrel
