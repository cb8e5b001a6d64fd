// Reading a preview card out of a page: og: tags before the title element, caps, and images
// resolved against the page that answered.
#include "app/features/chat/logic/link_preview_parser.h"
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// The two addresses have different hosts, so a card that mixes up the final page and the requested
// address fails the checks.
const QString kFinal = QStringLiteral("https://news.example/a/b/story.html");
const QString kRequested = QStringLiteral("https://short.example/x");

TEST(LinkPreviewParser, reads_the_card_from_og_tags_or_the_title_element) {
    // An empty title means that no card at all is expected. An empty image means a card without a
    // picture.
    struct Case {
        const char* name;
        QString html;
        std::optional<QString> title;
        std::optional<QString> image;
    };
    // Relative images use the folder of kFinal: ../img/cover.png climbs from /a/b/ to
    // /a/img/cover.png, while /i.png starts at the root of the host. An address beginning with //
    // takes only the https scheme from the page.
    const QList<Case> cases{
        {"property wins over name, whatever the order",
         R"(<meta name="og:title" content="By name"><meta property="og:title" content="By property">)",
         QStringLiteral("By property"), std::nullopt},
        {"title element when there is no og:title", "<html><head><title>\n  Plain page \n</title></head></html>",
         QStringLiteral("Plain page"), std::nullopt},
        {"a blank og:title counts as absent", R"(<meta property="og:title" content="  "><title>Fallback</title>)",
         QStringLiteral("Fallback"), std::nullopt},
        {"neither gives no card", R"(<meta property="og:description" content="only this"><p>body)", std::nullopt,
         std::nullopt},
        {"relative image resolved against the final page",
         R"(<title>T</title><meta property="og:image" content="../img/cover.png">)", QStringLiteral("T"),
         QStringLiteral("https://news.example/a/img/cover.png")},
        {"scheme-relative image", R"(<title>T</title><meta property="og:image" content="//cdn.example/c.jpg">)",
         QStringLiteral("T"), QStringLiteral("https://cdn.example/c.jpg")},
        {"an image of another scheme is dropped, the title kept",
         R"(<title>T</title><meta property="og:image" content="ftp://files.example/c.png">)", QStringLiteral("T"),
         std::nullopt},
        {"upper-case, unquoted and unclosed markup is read leniently",
         "<TITLE>Ok</TITLE><META PROPERTY=og:image CONTENT=/i.png><body><p>unclosed <div>", QStringLiteral("Ok"),
         QStringLiteral("https://news.example/i.png")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto card = parseLinkPreviewHtml(c.html, kFinal, kRequested);
        // Stops at the first disagreement about whether a card exists. Past this line an empty
        // card is the expected outcome, so the loop moves on without reading its fields.
        ASSERT_EQ(card.has_value(), c.title.has_value());
        if (!card) continue;
        EXPECT_EQ(card->url, kRequested) << "the card names the address the user typed";
        EXPECT_EQ(card->title, c.title);
        EXPECT_EQ(card->imageUrl, c.image);
    }
}

// Each value is longer than its cap: 170 units against 160 for the title, 450 against 400 for the
// description and 81 against 80 for the site name.
TEST(LinkPreviewParser, caps_each_value_in_utf16_units_and_drops_blank_ones) {
    const QString html = QStringLiteral(R"(<meta property="og:title" content="%1">
        <meta property="og:description" content="%2"><meta property="og:site_name" content="%3">)")
                             .arg(QString(170, QChar(0x6F22)), QString(450, 'd'), QString(81, 's'));
    const auto card = parseLinkPreviewHtml(html, kFinal, kRequested);
    ASSERT_TRUE(card);
    // U+6F22 is one UTF-16 unit but three UTF-8 bytes, so a cap counted in bytes would keep far
    // fewer than 160 characters.
    EXPECT_EQ(card->title, QString(160, QChar(0x6F22)));
    EXPECT_EQ(card->description, QString(400, 'd'));
    EXPECT_EQ(card->siteName, QString(80, 's'));

    // Blank optional values must come back as absent rather than as empty strings, and they do not
    // cost the page its card.
    const auto blank = parseLinkPreviewHtml(
        R"(<title>T</title><meta property="og:description" content=" "><meta property="og:site_name" content="">)",
        kFinal, kRequested);
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->description, std::nullopt);
    EXPECT_EQ(blank->siteName, std::nullopt);
}

}  // namespace
}  // namespace ostrel
