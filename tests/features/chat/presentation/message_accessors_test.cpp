/*
 * Checks how a message's fragments turn into text, a first attachment, a MIME type and styled
 * spans. The two small builders make messages from fragments, and each test feeds them through the
 * accessors and compares the results with a table or with single spans. The active language is
 * shared by the whole process and decides how unsupported content reads, so the fixture sets it to
 * English before each test.
 */
#include "app/core/models/message.h"
#include "app/features/chat/logic/message_accessors.h"
#include "app/features/chat/presentation/mention_spans.h"
#include "app/l10n/app_localizations.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Only the fragments are set; the id, chat and sender keep their defaults, so the results here
// cannot depend on them.
Message messageOf(QList<Fragment> fragments) {
    Message message;
    message.fragments = std::move(fragments);
    return message;
}

MediaFragment mediaNamed(const QString& kind, const QString& url) {
    MediaFragment media;
    media.kind = kind;
    media.url = url;
    return media;
}

class MessageAccessorsTest : public ::testing::Test {
protected:
    // The placeholder "[Unsupported content]" is looked up in the active language, and a test run
    // earlier may have left another one.
    void SetUp() override { setActiveLocale(QLocale(QLocale::English)); }
};

TEST_F(MessageAccessorsTest, text_joins_fragments_without_separators) {
    struct Case {
        const char* name;
        QList<Fragment> fragments;
        QString text;
    };
    // A mention without a name still gives its "@", and media and link previews give no text at
    // all, so a picture with a caption reads as the caption alone.
    const Case cases[] = {
        {"text, mention, text",
         {TextFragment{"Hi "}, MentionFragment{QStringLiteral("u1"), QStringLiteral("Ann")}, TextFragment{", lunch?"}},
         "Hi @Ann, lunch?"},
        {"mention without a display name", {MentionFragment{QStringLiteral("u1"), std::nullopt}}, "@"},
        {"unsupported content in the active language", {TextFragment{"x"}, UnsupportedFragment{}}, "x[Unsupported content]"},
        {"media and link previews add nothing",
         {mediaNamed("image", "https://cdn/a.png"), LinkPreviewFragment{}, TextFragment{"caption"}},
         "caption"},
    };
    // The free function and the accessor object are two ways to the same text and must not drift
    // apart.
    const AppMessageAccessors accessors;
    for (const Case& c : cases) {
        EXPECT_EQ(textOf(messageOf(c.fragments)), c.text) << c.name;
        EXPECT_EQ(accessors.textOf(messageOf(c.fragments)), c.text) << c.name;
    }
}

TEST_F(MessageAccessorsTest, first_media_is_found_wherever_it_stands) {
    const Message message = messageOf({TextFragment{"a"}, MentionFragment{}, mediaNamed("file", "https://cdn/1"),
                                       mediaNamed("image", "https://cdn/2")});
    // The kind of attachment does not matter, only the order: the file stands before the image, so
    // the file is returned.
    ASSERT_TRUE(firstMedia(message).has_value());
    EXPECT_EQ(firstMedia(message)->url, QStringLiteral("https://cdn/1"));
    EXPECT_FALSE(firstMedia(messageOf({TextFragment{"only text"}})).has_value());
}

TEST_F(MessageAccessorsTest, mime_types_come_from_the_extension_table_only) {
    const std::pair<const char*, const char*> cases[] = {
        {"report.pdf", "application/pdf"},
        {"REPORT.PDF", "application/pdf"},
        {"a.doc", "application/msword"},
        {"a.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"a.xls", "application/vnd.ms-excel"},
        {"a.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"a.ppt", "application/vnd.ms-powerpoint"},
        {"a.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"notes.md", "text/markdown"},
        {"notes.markdown", "text/markdown"},
        // Types the system knows are not sent: the service files uploads by this table.
        {"archive.zip", "application/octet-stream"},
        {"archive.tar.gz", "application/octet-stream"},
        {"photo.png", "application/octet-stream"},
        {"Makefile", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
    };
    for (const auto& [name, mime] : cases) EXPECT_EQ(mimeForFileExt(QString::fromUtf8(name)), QString::fromUtf8(mime)) << name;
}

// Four fragments give six spans, because the emoji splits the first text into "hey ", a picture
// and " ". The mention changes only weight and colour and keeps the base size. The image leaves an
// empty span that is not a picture.
TEST_F(MessageAccessorsTest, mention_spans_style_mentions_and_draw_emoji_images) {
    const AppTextStyle base = AppTextStyles::bodyMedium();
    const QColor mentionColour(255, 129, 42);
    const Message message = messageOf({TextFragment{QString::fromUtf8("hey \U0001F436 ")},
                                       MentionFragment{QStringLiteral("u1"), QStringLiteral("Ann")}, UnsupportedFragment{},
                                       mediaNamed("image", "https://cdn/x")});
    const QList<InlineSpan> spans = mentionSpansOf(message, base, mentionColour);
    ASSERT_EQ(spans.size(), 6);
    EXPECT_EQ(spans[0].text, QStringLiteral("hey "));
    EXPECT_TRUE(spans[1].isImage());
    EXPECT_EQ(spans[2].text, QStringLiteral(" "));
    EXPECT_EQ(spans[3].text, QStringLiteral("@Ann"));
    EXPECT_EQ(spans[3].style.weight, 500);
    EXPECT_EQ(spans[3].style.color, mentionColour);
    EXPECT_EQ(spans[3].style.size, base.size);
    EXPECT_EQ(spans[4].text, QStringLiteral("[Unsupported content]"));
    EXPECT_EQ(spans[4].style, base);
    EXPECT_TRUE(spans[5].text.isEmpty());
    EXPECT_FALSE(spans[5].isImage());
}

}  // namespace
}  // namespace ostrel
