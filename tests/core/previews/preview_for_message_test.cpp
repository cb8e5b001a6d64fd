/*
 * Checks the one-line preview of a message at three levels: a list of content fragments, fragments
 * plus system metadata, and the stored JSON text of both. Small builders make the fragments, and
 * table rows pair them with the expected line. The fixture sets the English locale and two
 * recognizer callbacks before a test, so expected labels such as [Image] and [Sticker] depend on
 * that setup.
 */
#include "app/core/text/preview_for_message.h"
#include "app/framework/json/json.h"
#include "app/l10n/app_localizations.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

Fragment text(const QString& value) { return TextFragment{value}; }
Fragment mention(std::optional<QString> display) { return MentionFragment{QStringLiteral("u1"), std::move(display)}; }
Fragment media(const QString& kind) {
    MediaFragment fragment;
    fragment.kind = kind;
    fragment.url = QStringLiteral("https://cdn.example/") + kind;
    return fragment;
}
Fragment linkPreview(const QString& url, std::optional<QString> title) {
    LinkPreviewFragment fragment;
    fragment.url = url;
    fragment.title = std::move(title);
    return fragment;
}
Fragment unsupported() { return UnsupportedFragment{JsonValue(Json{{"kind", "poll"}})}; }

// Stand-ins for the sticker catalogue and the Glimlet address rule.
class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        setActiveLocale(QLocale(QLocale::English));
        // The callbacks live outside the fixture, which is why TearDown has to replace them with
        // an empty set; otherwise later tests would see these rules.
        setPreviewRecognizers({
            .isSticker =
                [](const QList<Fragment>& fragments) {
                    // The size check comes first, so an empty list never reaches fragments[0]. A
                    // fragment of another type gives null, which the next line tests for.
                    const TextFragment* only = fragments.size() == 1 ? fragments[0].as<TextFragment>() : nullptr;
                    return only && only->text.trimmed() == QLatin1String("[vask:spark.hi]");
                },
            .isGlimletUrl = [](const QString& url) { return url.startsWith(QLatin1String("https://todo.glim.app")); },
        });
    }
    void TearDown() override { setPreviewRecognizers({}); }
};

TEST_F(PreviewTest, fragments_preview_as_one_line_without_added_separators) {
    // The rows expect this marker to vanish: alone it leaves an empty preview, and after a card
    // text the blank line before it goes too.
    const QString marker = QStringLiteral("[ostrel:ask]: # (v1 id=a1 ttl=90 kind=permission)");
    struct Case {
        const char* name;
        QList<Fragment> fragments;
        QString preview;
    };
    // Runs are counted per kind over adjacent fragments: three images then a file give [Image
    // ×3][File], while image, file, image gives three separate tags. The space between voice and
    // video comes from a text fragment, not from the preview. A kind without a label is repeated,
    // not counted.
    const Case cases[] = {
        {"nothing", {}, ""},
        {"text, mention, text", {text("Hi "), mention("Bob"), text(", lunch?")}, "Hi @Bob, lunch?"},
        {"mention without a name", {mention(std::nullopt)}, "@"},
        {"white space collapses", {text("  line one\n\n\tline two  ")}, "line one line two"},
        {"a run of one media kind is one tag",
         {media("image"), media("image"), media("image"), media("file")},
         QString::fromUtf8("[Image ×3][File]")},
        {"interrupted runs are separate tags", {media("image"), media("file"), media("image")}, "[Image][File][Image]"},
        {"voice and video", {media("audio"), media("audio"), text(" "), media("video")},
         QString::fromUtf8("[Voice ×2] [Video]")},
        {"a kind without a tag of its own", {media("sticker"), media("sticker")}, "[sticker][sticker]"},
        {"unsupported content", {text("look "), unsupported()}, "look [Unsupported content]"},
        {"link previews add nothing", {text("https://example.com"), linkPreview("https://example.com", "Example")},
         "https://example.com"},
        {"only an ask marker", {text(marker)}, ""},
        {"ask marker removed from the card", {text("May I add Bob?\n\n" + marker)}, "May I add Bob?"},
        {"a sticker", {text(" [vask:spark.hi] ")}, "[Sticker]"},
        {"a sticker token among other fragments is text", {text("[vask:spark.hi]"), mention("Bob")},
         "[vask:spark.hi]@Bob"},
    };
    for (const Case& c : cases) EXPECT_EQ(previewFromFragments(c.fragments), c.preview) << c.name;
}

TEST_F(PreviewTest, a_huge_text_previews_only_its_start) {
    // A list row paints its preview at each repaint: a megabyte of it would be shaped whole.
    const QString prose = QStringLiteral("The road went on past the lake. ").repeated(32000);
    // Each emoji takes two UTF-16 units, so this is 1,200,000 units long, and a cut at an odd
    // position would split a pair.
    const QString pairs = QString::fromUtf8("😀").repeated(600000);
    struct Case {
        const char* name;
        QList<Fragment> fragments;
        QString start;
    };
    // The Markdown row shows that markers are still removed from a shortened text. The last row
    // needs a limit over the whole message: a single prose must yield at least 1000 units, so a
    // limit per fragment would let three of them pass 2000.
    const Case cases[] = {
        {"prose", {text(prose)}, QStringLiteral("The road went on past the lake. The road")},
        {"Markdown", {text(QStringLiteral("**Bold** ") + prose)}, QStringLiteral("Bold The road")},
        {"surrogate pairs", {text(pairs)}, QString::fromUtf8("😀😀")},
        {"many long fragments", {text(prose), mention("Bob"), text(prose), text(prose)}, QStringLiteral("The road")},
    };
    for (const Case& c : cases) {
        const QString preview = previewFromFragments(c.fragments);
        EXPECT_TRUE(preview.startsWith(c.start)) << c.name;
        // The bounds leave the exact limit open: at least 1000 units must survive and at most 2000
        // may.
        EXPECT_GE(preview.size(), 1000) << c.name;
        EXPECT_LE(preview.size(), 2000) << c.name;
        // A string ending in a high surrogate has lost the second half of a pair; the emoji row is
        // the one that can show this.
        EXPECT_FALSE(preview.back().isHighSurrogate()) << c.name;
    }
}

TEST_F(PreviewTest, markdown_texts_preview_as_their_bubble_reads) {
    struct Case {
        const char* name;
        QList<Fragment> fragments;
        QString preview;
    };
    // Formatting is removed without joining words: the space after **Hi** stays in front of @Bob,
    // and the line break between heading and list item becomes one space. The star in 2*3 = 6
    // stays, since a lone star opens no emphasis.
    const Case cases[] = {
        {"emphasis markers go", {text("Hi **Alice**")}, "Hi Alice"},
        {"block marks, links and code", {text("# Plan\n- [doc](https://x.example) and `make`")}, "Plan doc and make"},
        {"the space before a mention stays", {text("**Hi** "), mention("Bob"), text(" ~~no~~")}, "Hi @Bob no"},
        {"tags stay as the fragments give them", {media("image"), media("file"), text("Here is **it**")},
         "[Image][File]Here is it"},
        {"a plain text keeps its single stars", {text("2*3 = 6")}, "2*3 = 6"},
    };
    for (const Case& c : cases) EXPECT_EQ(previewFromFragments(c.fragments), c.preview) << c.name;
}

TEST_F(PreviewTest, glimlet_addresses_become_their_label) {
    struct Case {
        const char* name;
        QList<Fragment> fragments;
        QString preview;
    };
    // The label replaces just the address, so the 。 after it stays, and a title goes between the
    // two. The title is taken from the first link preview alone: in the third row that one is for
    // another address, and the matching one after it is ignored.
    const Case cases[] = {
        {"trailing punctuation stays, the address turns into the label with the preview title",
         {text(QString::fromUtf8("try https://todo.glim.app/x?id=1。")), linkPreview("https://todo.glim.app/x?id=1", "Todo")},
         QString::fromUtf8("try [Glimlet] Todo。")},
        {"every occurrence is replaced", {text("https://todo.glim.app/a and https://todo.glim.app/a!")},
         "[Glimlet] and [Glimlet]!"},
        {"no title when the first link preview is not a Glimlet",
         {text("https://todo.glim.app/a"), linkPreview("https://example.com", "Ex"),
          linkPreview("https://todo.glim.app/a", "Todo")},
         "[Glimlet]"},
        {"an empty title adds nothing", {text("https://todo.glim.app/a"), linkPreview("https://todo.glim.app/a", "")},
         "[Glimlet]"},
        {"the first Glimlet address across text fragments counts",
         {text("see https://example.com/a, "), text("then https://todo.glim.app/b")},
         "see https://example.com/a, then [Glimlet]"},
    };
    for (const Case& c : cases) EXPECT_EQ(previewFromFragments(c.fragments), c.preview) << c.name;
}

TEST_F(PreviewTest, system_kinds_preview_their_line_or_the_service_text) {
    const QList<Fragment> body{text("body text")};
    struct Case {
        const char* name;
        const char* metadata;
        QString preview;
    };
    // For a known kind the metadata line wins over the body, with ? for a blank name. A permission
    // receipt that yields no line, here because Approved is capitalised, goes on to text_i18n and
    // then to the fixed notice; it does not return to the body. An unknown kind does show the
    // body, even when it carries text_i18n.
    const Case cases[] = {
        {"recall notice whatever the body", R"({"kind": "recall_notice"})", "You recalled a message"},
        {"blank subject", R"({"kind": "member_joined", "member_name": "   "})", "? joined the group"},
        {"subject on one line", R"({"kind": "member_left", "member_name": " Ann\nLee "})", "Ann Lee left the group"},
        {"permission receipt", R"({"kind": "permission_result", "payload": {"outcome": "approved", "operation": "friend.add"}})",
         "Allowed: Add friend"},
        {"receipt without a line falls back to the service text",
         R"({"kind": "permission_result", "payload": {"outcome": "Approved", "operation": "friend.add"},
             "text_i18n": {"en": "Request\napproved"}})",
         "Request approved"},
        {"receipt without a line or a service text",
         R"({"kind": "permission_result", "outcome": "Approved", "operation": "friend.add"})",
         "This message isn't supported in your current version. Update to view it."},
        {"unknown kind shows the body", R"({"kind": "poll_closed", "text_i18n": {"en": "Poll closed"}})", "body text"},
        {"kind that is not a string shows the body", R"({"kind": 7})", "body text"},
        {"no metadata", "null", "body text"},
    };
    for (const Case& c : cases) EXPECT_EQ(previewForMessage(body, Json::parse(c.metadata)), c.preview) << c.name;

    // An absent optional counts as no metadata, just like the JSON null in the table.
    EXPECT_EQ(previewForMessage(body, std::optional<JsonValue>{}), "body text");
    EXPECT_EQ(previewForMessage(body, std::optional<JsonValue>{JsonValue(Json{{"kind", "recall_notice"}})}),
              "You recalled a message");
}

TEST_F(PreviewTest, stored_bodies_that_do_not_decode_preview_empty) {
    struct Case {
        const char* name;
        QString body;
        QString metadata;
        QString preview;
    };
    // Empty metadata and the text null both mean none, but [1] is valid JSON of the wrong type and
    // empties the whole preview, although the body alone would read hi. One bad fragment, an image
    // without its url, also empties the result.
    const Case cases[] = {
        {"plain body", R"([{"kind": "text", "text": "hello"}, {"kind": "image", "url": "u"}])", "", "hello[Image]"},
        {"with system metadata", R"([])", R"({"kind": "recall_notice"})", "You recalled a message"},
        {"null metadata text", R"([{"kind": "text", "text": "hi"}])", "null", "hi"},
        {"corrupted body", R"([{"kind": "text", "te)", "", ""},
        {"body that is not a list", R"({"kind": "text", "text": "hi"})", "", ""},
        {"media without its url", R"([{"kind": "image"}])", "", ""},
        {"metadata that is not an object", R"([{"kind": "text", "text": "hi"}])", "[1]", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(previewFromBodyJson(c.body, c.metadata), c.preview) << c.name;
}

}  // namespace
}  // namespace ostrel
