/*
 * Checks the path from a sticker token in message text to its image or preview, and the splitting
 * of text around emoji that have their own picture. Parsing and drawing are kept apart: a
 * well-formed token parses even when its pack or sticker is unknown, but matchFragments() accepts
 * only one that has an image. The preview test changes the locale and the preview recognizers,
 * which are set through free functions and outlast the objects in the test.
 */
#include "app/core/stickers/builtin_sticker_catalog.h"
#include "app/core/stickers/emoji_glyphs.h"
#include "app/core/network/ws/fragment/fragment.h"
#include "app/core/text/preview_for_message.h"
#include "app/l10n/app_localizations.h"

#include <QFile>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// An emoji that has its own picture. The last test contrasts it with U+1F431, which has none.
const QString kDog = QString::fromUtf8("\U0001F436");

TEST(StickerCatalogTest, only_a_whole_well_formed_token_is_a_sticker) {
    struct Case {
        const char* text;
        bool sticker;
    };
    // Whitespace around the token is ignored, but any other text or a second token rules it out.
    // Names may hold lower-case letters, digits and underscores; capitals, an empty sticker name
    // or a third dotted part are refused.
    const Case cases[] = {
        {"[vask:spark.hi]", true},
        {"  [vask:spark.hi] \n", true},
        {"[vask:spark.hi] and more", false},
        {"say [vask:spark.hi]", false},
        {"[VASK:spark.hi]", false},
        {"[vask:Spark.hi]", false},
        {"[vask:spark.hi.x]", false},
        {"[vask:spark.]", false},
        {"[vask:spark.hi]\n[vask:spark.ok]", false},
        {"[vask:my_pack2.s_1]", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BuiltinStickerCatalog::tryParse(QString::fromUtf8(c.text)).has_value(), c.sticker) << c.text;
}

TEST(StickerCatalogTest, unknown_packs_and_stickers_are_hits_without_an_image) {
    const auto otherPack = BuiltinStickerCatalog::tryParse(QStringLiteral("[vask:other.x]"));
    ASSERT_TRUE(otherPack.has_value());
    EXPECT_FALSE(otherPack->pack.has_value());
    EXPECT_FALSE(otherPack->def.has_value());
    EXPECT_FALSE(otherPack->assetPath().has_value());

    // Here the pack is found and only the sticker is missing, so the hit still carries the pack
    // while assetPath() stays empty.
    const auto unknownSticker = BuiltinStickerCatalog::tryParse(QStringLiteral("[vask:spark.nope]"));
    ASSERT_TRUE(unknownSticker.has_value());
    ASSERT_TRUE(unknownSticker->pack.has_value());
    EXPECT_EQ(unknownSticker->pack->id, QStringLiteral("spark"));
    EXPECT_FALSE(unknownSticker->def.has_value());
    EXPECT_FALSE(unknownSticker->assetPath().has_value());

    // A message only counts as a sticker message when this version can draw it.
    const BuiltinStickerCatalog catalog;
    EXPECT_FALSE(catalog.matchFragments({TextFragment{QStringLiteral("[vask:spark.nope]")}}).has_value());
}

TEST(StickerCatalogTest, an_encoded_token_parses_back_to_its_sticker_and_every_image_ships) {
    const BuiltinStickerCatalog catalog;
    // Goes through encodeToken() and back, so a change to the token format on one side only fails
    // here.
    const auto hit = BuiltinStickerCatalog::tryParse(catalog.encodeToken(QStringLiteral("spark"), QStringLiteral("thx")));
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->pack->id, QStringLiteral("spark"));
    EXPECT_EQ(hit->def->label, QStringLiteral("THX"));
    EXPECT_EQ(hit->assetPath(), QStringLiteral("assets/stickers/spark/thx.svg"));

    const StickerPack pack = *BuiltinStickerCatalog::packById(QStringLiteral("spark"));
    EXPECT_EQ(pack.stickers.size(), 12);
    // The cover has to be one of the pack's own stickers.
    EXPECT_TRUE(pack.defOf(pack.coverId).has_value());
    // Looks up every image in the resources, so a sticker or glyph added to a table without its
    // file fails here.
    for (const StickerDef& def : pack.stickers)
        EXPECT_TRUE(QFile::exists(assetResourcePath(pack.assetPathOf(def.id)))) << qPrintable(def.id);
    for (const auto& [glyph, asset] : emojiGlyphTable()) EXPECT_TRUE(QFile::exists(assetResourcePath(asset))) << qPrintable(asset);
}

TEST(StickerCatalogTest, a_lone_token_fragment_previews_as_a_sticker_and_a_mixed_body_does_not) {
    // The expected "[Sticker]" is localised text, so the language is fixed first.
    setActiveLocale(QLocale(QLocale::English));
    const std::shared_ptr<StickerCatalog> catalog = builtinStickerCatalog();
    setPreviewRecognizers({.isSticker = [catalog](const QList<Fragment>& f) { return catalog->matchFragments(f).has_value(); }});
    const QList<Fragment> lone{TextFragment{QStringLiteral("[vask:spark.ok]")}};
    // The token is intact, but the mention beside it makes this an ordinary message, so the
    // preview shows the token as typed, followed by @Ann.
    const QList<Fragment> mixed{TextFragment{QStringLiteral("[vask:spark.ok]")}, MentionFragment{QStringLiteral("u1"), QStringLiteral("Ann")}};
    EXPECT_EQ(previewFromFragments(lone), QStringLiteral("[Sticker]"));
    EXPECT_EQ(catalog->previewText(*catalog->matchFragments(lone)), QStringLiteral("[Sticker]"));
    EXPECT_FALSE(catalog->matchFragments(mixed).has_value());
    EXPECT_EQ(previewFromFragments(mixed), QStringLiteral("[vask:spark.ok]@Ann"));
    // Removes the recognizer again, so that later tests in this process do not depend on this one
    // having run.
    setPreviewRecognizers({});
}

TEST(EmojiGlyphSpansTest, custom_glyphs_become_image_runs_between_text_runs) {
    const AppTextStyle style = AppTextStyles::bodyMedium().copyWith({.size = 20});
    // Text, image, text, image: the glyph at the end is not followed by an empty text run.
    const QList<InlineSpan> spans = emojiGlyphSpans(QStringLiteral("a") + kDog + QStringLiteral("b") + kDog, style);
    ASSERT_EQ(spans.size(), 4);
    EXPECT_EQ(spans[0].text, QStringLiteral("a"));
    EXPECT_TRUE(spans[1].isImage());
    // The image run keeps the emoji as its text.
    EXPECT_EQ(spans[1].text, kDog);
    // The box is 1.08 times the font size wide and exactly the font size high: 20 gives 21.6 by
    // 20.
    EXPECT_EQ(spans[1].box, QSizeF(21.6, 20));
    EXPECT_EQ(spans[2].text, QStringLiteral("b"));
    EXPECT_TRUE(spans[3].isImage());

    // An emoji without a picture of its own stays in the text and does not split it.
    const QList<InlineSpan> plain = emojiGlyphSpans(QString::fromUtf8("no dog \U0001F431 here"), style);
    ASSERT_EQ(plain.size(), 1);
    EXPECT_FALSE(plain[0].isImage());
    EXPECT_EQ(plain[0].text, QString::fromUtf8("no dog \U0001F431 here"));

    // A glyph on its own gives a single run, with no empty text before or after it.
    EXPECT_EQ(emojiGlyphSpans(kDog, style).size(), 1);
    EXPECT_EQ(emojiGlyphBox(14), QSizeF(14 * 1.08, 14));
}

}  // namespace
}  // namespace ostrel
