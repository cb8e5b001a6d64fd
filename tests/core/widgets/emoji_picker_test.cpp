// The emoji picker: where the card opens, its tabs per option, the frequent row, picking an emoji
// (closes, then reports) and a sticker (reports, stays open), and screenshots.
#include "app/core/stickers/builtin_sticker_catalog.h"
#include "app/core/widgets/anchored_card.h"
#include "app/core/widgets/emoji_picker.h"
#include "app/core/widgets/sticker_widgets.h"
#include "app/framework/async/run_task.h"
#include "tests/core/widgets/overlay_window.h"

#include <QLabel>
#include <QStackedWidget>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::OverlayWindow;

// Checks the picker at three levels: the pure placement arithmetic, the card built alone with
// different options, and the whole picker opened over a test window. Tiles, labels and grids are
// found by object name, and the helper below reads each emoji tile's glyph from its accessible
// name, in child order. In the open picker a click goes from tile to callback, and the callback
// notes whether the picker was still on the stack. As in the dialogs, a returned task is finished
// only after the picker has closed.
QStringList tileGlyphs(QWidget* root) {
    QStringList glyphs;
    for (HoverTile* tile : root->findChildren<HoverTile*>(QStringLiteral("emojiTile"))) glyphs.append(tile->accessibleName());
    return glyphs;
}

TEST(EmojiPickerPlacementTest, the_card_stays_beside_the_pointer_and_inside_the_window) {
    const QSizeF window(1000, 700);
    const QSizeF card(360, 440);
    struct Case {
        const char* name;
        QPointF anchor;
        QPointF topLeft;
    };
    // The card starts 8 right of and below the anchor. At x 900 it would end at 1268, past 1000,
    // so it flips to 900 - 8 - 360 = 532. At y 300 it would end at 748, past 700, and flipping
    // gives -148, so it is held at 24. An anchor of -50 gives -42 on both axes and is pushed in to
    // 16 and 24.
    const Case cases[] = {
        {"room right and below", {100, 100}, {108, 108}},
        {"near the right edge opens to the left", {900, 100}, {900 - 8 - 360, 108}},
        {"near the bottom opens above", {100, 600}, {108, 600 - 8 - 440}},
        {"bottom-right corner: left and above", {990, 690}, {990 - 8 - 360, 690 - 8 - 440}},
        {"top-left corner keeps 16 and 24", {-50, -50}, {16, 24}},
        {"above would leave the top: kept 24 down", {100, 300}, {108, 24}},
    };
    for (const Case& c : cases) EXPECT_EQ(placeAnchoredCard(window, card, c.anchor, 24).topLeft(), c.topLeft) << c.name;
}

// Order matters as well as number, since entries are checked by position. A lost variation
// selector makes a different string even where the glyph looks the same.
TEST(EmojiPickerTest, the_set_has_82_glyphs_in_order_with_their_variation_selectors) {
    const QStringList& set = emojiPickerSet();
    ASSERT_EQ(set.size(), 82);
    EXPECT_EQ(set.first(), QString::fromUtf8("😀"));
    EXPECT_EQ(set[24], QString::fromUtf8("\xF0\x9F\x98\xB6\xE2\x80\x8D\xF0\x9F\x8C\xAB\xEF\xB8\x8F")) << "face in clouds";
    EXPECT_EQ(set[39], QString::fromUtf8("✌️"));
    EXPECT_EQ(set.last(), QString::fromUtf8("🐶"));
}

TEST(EmojiPickerTest, tabs_follow_the_options) {
    QStringList collectedColumns;
    // Notes the column count it is asked for and returns a named label, so the test can tell that
    // the card called the builder and shows its result.
    const auto collected = [&collectedColumns](int columns) -> QWidget* {
        collectedColumns.append(QString::number(columns));
        auto* grid = new QLabel(QStringLiteral("collected"));
        grid->setObjectName(QStringLiteral("collectedGrid"));
        return grid;
    };
    const auto onSticker = [](const StickerPack&, const StickerDef&) {};
    struct Case {
        const char* name;
        EmojiPickerOptions options;
        // Counts the cells, so 0 and not 1 for the emoji page alone, where no tab row is shown. In
        // the two fields below, -1 means the option is absent.
        int tabs;
        int collectedTab;
        int stickerTab;
    };
    // The collected tab goes before the stickers, so adding it moves the sticker tab from 1 to 2.
    const Case cases[] = {
        {"emoji only", {}, 0, -1, -1},
        {"stickers", {.onSticker = onSticker}, 2, -1, 1},
        {"collected only", {.collectedGridBuilder = collected}, 2, 1, -1},
        {"both", {.onSticker = onSticker, .collectedGridBuilder = collected}, 3, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmojiPickerCard card([](const QString&) {}, c.options);
        EXPECT_EQ(card.showsTabs(), c.tabs > 0);
        EXPECT_EQ(card.tabCells().size(), c.tabs);
        EXPECT_EQ(card.currentBody()->findChild<QWidget*>(QStringLiteral("emojiGrid")) != nullptr, true);
        if (c.collectedTab >= 0) {
            card.selectTab(c.collectedTab);
            EXPECT_EQ(card.currentBody()->objectName(), QStringLiteral("collectedGrid"));
            // takeLast needs an entry, so the builder must have run by now; it also removes the
            // entry, so a later case cannot pass on an old one.
            EXPECT_EQ(collectedColumns.takeLast(), QStringLiteral("3"));
        }
        if (c.stickerTab >= 0) {
            // Goes through a real click here, while the collected tab was chosen by call, so both
            // ways of switching are covered.
            QTest::mouseClick(card.tabCells()[c.stickerTab], Qt::LeftButton);
            EXPECT_EQ(card.selectedTab(), c.stickerTab);
            EXPECT_TRUE(card.tabCells()[c.stickerTab]->isSelected());
            EXPECT_FALSE(card.tabCells()[0]->isSelected());
            EXPECT_EQ(card.currentBody()->findChildren<HoverTile*>(QStringLiteral("stickerTile")).size(), 12);
        }
        // The space offered is larger than the card, so the size is the card's own wish and not a
        // limit of the window.
        const QSize size = card.cardSizeWithin(QSize(1000, 1000));
        EXPECT_EQ(size.width(), 360);
        if (c.tabs > 0) EXPECT_EQ(size.height(), 440);
        else EXPECT_LT(size.height(), 440) << "as tall as the grid needs";
    }
}

TEST(EmojiPickerTest, frequent_glyphs_come_first_only_when_given) {
    EmojiPickerCard plain([](const QString&) {}, {});
    EXPECT_TRUE(plain.findChildren<QLabel*>(QStringLiteral("emojiSectionLabel")).isEmpty());
    EXPECT_EQ(tileGlyphs(&plain).first(), QString::fromUtf8("😀"));
    EXPECT_EQ(tileGlyphs(&plain).size(), 82);

    EmojiPickerCard frequent([](const QString&) {}, {.frequentEmojis = {QString::fromUtf8("🔥"), QString::fromUtf8("👍")}});
    const auto labels = frequent.findChildren<QLabel*>(QStringLiteral("emojiSectionLabel"));
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), QStringLiteral("Frequent"));
    const QStringList glyphs = tileGlyphs(&frequent);
    // 82 from the set plus the 2 frequent ones, which are repeated and not moved.
    EXPECT_EQ(glyphs.size(), 84) << "a frequent glyph also stays in the set";
    EXPECT_EQ(glyphs.mid(0, 3), (QStringList{QString::fromUtf8("🔥"), QString::fromUtf8("👍"), QString::fromUtf8("😀")}));
}

TEST(EmojiPickerTest, an_emoji_closes_the_picker_before_it_is_reported_and_a_sticker_keeps_it_open) {
    OverlayWindow w({1000, 700});
    QStringList picked;
    // Starts as true so that the last check fails if the callback never runs.
    bool openWhenPicked = true;
    QStringList stickers;
    // Close to the bottom right corner, so the card has to open to the left and above: its left
    // edge is at 980 - 8 - 360 = 612 and its top at 690 - 8 - 440 = 242.
    const QPoint click(980, 690);
    auto showing = showDesktopEmojiPicker(
        w.page, w.window->mapToGlobal(click),
        [&](const QString& glyph) {
            // Asked inside the callback, because only there can the order be seen: the picker has
            // to be off the stack already when the glyph arrives.
            openWhenPicked = w.stack().canPop();
            picked.append(glyph);
        },
        {.onSticker = [&](const StickerPack& pack, const StickerDef& def) { stickers.append(pack.id + '.' + def.id); }});
    test::frames(1);
    auto* route = qobject_cast<AnchoredCardRoute*>(w.top());
    ASSERT_NE(route, nullptr);
    const QRect card = route->cardGeometry();
    // QRect::right() is the last pixel inside the card, so one is added to get the edge: 972,
    // which is 8 left of the click.
    EXPECT_EQ(card.right() + 1, click.x() - 8) << "left of the pointer";
    EXPECT_EQ(card.bottom() + 1, click.y() - 8) << "above the pointer";

    auto* pickerCard = route->findChild<EmojiPickerCard*>();
    // Without a collected grid the stickers are tab 1.
    QTest::mouseClick(pickerCard->tabCells()[1], Qt::LeftButton);
    const auto stickerTiles = pickerCard->currentBody()->findChildren<HoverTile*>(QStringLiteral("stickerTile"));
    ASSERT_EQ(stickerTiles.size(), 12);
    QWidget* stickerGrid = pickerCard->currentBody()->findChild<QWidget*>(QStringLiteral("stickerGrid"));
    EXPECT_GE(stickerGrid->height(), stickerTiles.last()->geometry().bottom()) << "the last row can be scrolled to";
    // The ninth tile in child order; the callback joins pack and sticker with a dot, so the one
    // entry checks both.
    QTest::mouseClick(stickerTiles[8], Qt::LeftButton);
    EXPECT_EQ(stickers, QStringList{QStringLiteral("spark.thx")});
    EXPECT_TRUE(w.stack().canPop());

    // The same card goes on after the sticker, which shows that it is still usable and not merely
    // on the stack.
    pickerCard->selectTab(0);
    const auto tiles = pickerCard->currentBody()->findChildren<HoverTile*>(QStringLiteral("emojiTile"));
    QTest::mouseClick(tiles[1], Qt::LeftButton);
    runTask(std::move(showing));
    // The task can finish before the glyph is reported, so two more frames pass before the pick is
    // read.
    test::frames(2);
    EXPECT_EQ(picked, QStringList{QString::fromUtf8("😂")});
    EXPECT_FALSE(openWhenPicked);
}

TEST(EmojiPickerTest, escape_closes_without_a_pick) {
    OverlayWindow w;
    bool picked = false;
    auto showing = showDesktopEmojiPicker(w.page, w.window->mapToGlobal(QPoint(50, 50)), [&](const QString&) { picked = true; });
    test::frames(1);
    // Makes sure the picker is open first; otherwise a picker that never opened would pass as
    // closed without a pick.
    ASSERT_TRUE(w.stack().canPop());
    OverlayWindow::press(Qt::Key_Escape);
    runTask(std::move(showing));
    EXPECT_FALSE(picked);
}

TEST(EmojiPickerTest, gallery) {
    for (const test::KitLook& look : test::kKitLooks) {
        test::ScopedKitLook scoped(look);
        auto canvas = test::makeKitCanvas();
        auto* layout = new QHBoxLayout(canvas.get());
        layout->setContentsMargins(8, 8, 8, 8);
        const auto collected = [](int columns) -> QWidget* {
            return new CollectedStickerGrid({}, {}, {}, columns, 12);
        };
        auto* tabbed = new AnchoredCardFrame(new EmojiPickerCard(
            [](const QString&) {}, {.frequentEmojis = {QString::fromUtf8("👍"), QString::fromUtf8("🐶")},
                                    .onSticker = [](const StickerPack&, const StickerDef&) {},
                                    .collectedGridBuilder = collected}));
        // The frame includes the shadow margin on both sides, so this leaves exactly 360 by 440
        // for the card. The two other frames copy the size to line up.
        tabbed->setFixedSize(360 + 2 * kAnchoredCardShadowMargin, 440 + 2 * kAnchoredCardShadowMargin);
        auto* stickerCard = new EmojiPickerCard([](const QString&) {}, {.onSticker = [](const StickerPack&, const StickerDef&) {}});
        stickerCard->selectTab(1);
        auto* stickerFrame = new AnchoredCardFrame(stickerCard);
        stickerFrame->setFixedSize(tabbed->size());
        auto* collectedCard = new EmojiPickerCard([](const QString&) {}, {.collectedGridBuilder = collected});
        // Tab 1 is the collected grid here but the stickers on the card above, since each of the
        // two has just one extra page.
        collectedCard->selectTab(1);
        auto* collectedFrame = new AnchoredCardFrame(collectedCard);
        collectedFrame->setFixedSize(tabbed->size());
        layout->addWidget(tabbed);
        layout->addWidget(stickerFrame);
        layout->addWidget(collectedFrame);
        test::showAtNaturalSize(*canvas);
        test::frames(2);
        EXPECT_FALSE(test::saveSnapshot(*canvas, QStringLiteral("emoji_picker_") + look.suffix).isEmpty());
    }
}

}  // namespace
}  // namespace ostrel
