// The inline syntaxes inside the Markdown pass: what each links and what stays plain, their order
// ahead of the standard syntaxes, and one address pattern for links and link previews.
#include "app/core/models/message.h"
#include "app/core/text/inline_syntaxes.h"
#include "app/core/widgets/markdown/markdown_document.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

/// The paragraph's runs as "text" and "[text](href)" pieces, the way a reader checks them.
QString describe(const QList<MarkdownInline>& inlines) {
    QString out;
    for (const MarkdownInline& node : inlines) {
        switch (node.kind) {
        case MarkdownInline::Kind::text: out += node.text; break;
        // The label is described recursively, so an expected string shows the visible text and the
        // target separately, and a link inside bold comes out as "**[@Ann](mention:u1)**".
        case MarkdownInline::Kind::link: out += '[' + describe(node.children) + "](" + node.href + ')'; break;
        case MarkdownInline::Kind::code: out += '`' + node.text + '`'; break;
        case MarkdownInline::Kind::strong: out += "**" + describe(node.children) + "**"; break;
        case MarkdownInline::Kind::emphasis: out += '_' + describe(node.children) + '_'; break;
        case MarkdownInline::Kind::softBreak:
        case MarkdownInline::Kind::hardBreak: out += '\n'; break;
        // A kind without a case above, such as strikethrough, prints "?" and so fails the
        // comparison instead of vanishing from it.
        default: out += '?'; break;
        }
    }
    return out;
}

// Each pair is display name first and user id second, the reverse of the order in which
// MentionFragment is filled below.
Message messageMentioning(const QList<std::pair<QString, QString>>& mentions) {
    Message message;
    message.fragments.append(TextFragment{QStringLiteral("body")});
    for (const auto& [display, userId] : mentions) {
        message.fragments.append(MentionFragment{userId, display});
    }
    return message;
}

// Owns the syntaxes, while all() hands out raw pointers to them, so the set must outlive every
// list taken from it and the parse that uses that list.
struct SyntaxSet {
    RendererUrlAutolinkSyntax url;
    std::unique_ptr<MentionSyntax> mention;
    BacktickCommandSyntax backtick;
    SlashCommandSyntax slash;

    /// The bubble's order: addresses, mentions, then the two command syntaxes.
    QList<const InlineSyntax*> all() const {
        QList<const InlineSyntax*> out{&url};
        // forMessage returns null when a message names nobody. The check keeps a null pointer out
        // of the list given to the parser.
        if (mention) out.append(mention.get());
        out.append(&backtick);
        out.append(&slash);
        return out;
    }
};

QString renderParagraph(const QString& text, const QList<const InlineSyntax*>& syntaxes) {
    const MarkdownDocument document = parseMarkdown(text, syntaxes);
    // Only the first block is described, so each input must be a single paragraph. Text that gives
    // no block yields an empty string.
    if (document.blocks.isEmpty()) return {};
    return describe(document.blocks.first().inlines);
}

TEST(InlineSyntaxes, link_what_they_should_and_leave_the_rest_plain) {
    SyntaxSet syntaxes;
    // "Ann" is a prefix of "Ann Lee", so "@Ann Lee" must reach u2 by preferring the longer name.
    // "a.b (bot)" holds characters special to regular expressions, and "@a-b (bot)" staying plain
    // proves that the dot matches literally. A name needs no boundary after it, as "@Annie" links
    // "@Ann" and leaves "ie", but "me@Ann" stays plain because a letter comes before the @.
    syntaxes.mention = MentionSyntax::forMessage(messageMentioning({{QStringLiteral("Ann"), QStringLiteral("u1")},
                                                                    {QStringLiteral("Ann Lee"), QStringLiteral("u2")},
                                                                    {QStringLiteral("a.b (bot)"), QStringLiteral("u3")},
                                                                    {QStringLiteral("所有人"), QStringLiteral("all")}}));
    // Input first, then the described result. A slash command must not follow a letter, a path or
    // a quote, and "/Help" shows that capitals do not match. "/approve" takes "allow-always" into
    // the link but leaves "later" outside. In backticks the whole span must be a command: "/model
    // fast now" links, while the five words of "/a b c d e" stay code.
    const std::pair<const char*, const char*> cases[] = {
        {"write to me@Ann", "write to me@Ann"},
        {"hi @Ann", "hi [@Ann](mention:u1)"},
        {"@Ann Lee is here", "[@Ann Lee](mention:u2) is here"},
        {"@Annie", "[@Ann](mention:u1)ie"},
        {"ping @a.b (bot) now", "ping [@a.b (bot)](mention:u3) now"},
        {"ping @a-b (bot)", "ping @a-b (bot)"},
        {"@所有人 开会", "[@所有人](mention:all) 开会"},
        {"see /usr/bin", "see /usr/bin"},
        {"a/b", "a/b"},
        {"file.txt/x", "file.txt/x"},
        {"run /help", "run [/help](command:/help)"},
        {"'/quoted' and \"/q\"", "'/quoted' and \"/q\""},
        {"/approve allow-always", "[/approve allow-always](command:/approve allow-always)"},
        {"/approve later", "[/approve](command:/approve) later"},
        {"/Help", "/Help"},
        {"`/model fast now`", "[/model fast now](command:/model fast now)"},
        {"`/a b c d e`", "`/a b c d e`"},
        {"`code /help`", "`code /help`"},
        {"Visit https://example.com.", "Visit [https://example.com](https://example.com)."},
        {"HTTPS://EXAMPLE.COM/a", "[HTTPS://EXAMPLE.COM/a](HTTPS://EXAMPLE.COM/a)"},
        {"example.com alone", "example.com alone"},
        {"go https://a.dev/x_y_z_ now", "go [https://a.dev/x_y_z](https://a.dev/x_y_z)_ now"},
        {"https://例子.com/路径 ok", "https://例子.com/路径 ok"},
        {"see https://a.dev/路径?q=a b", "see [https://a.dev/路径?q=a](https://a.dev/%E8%B7%AF%E5%BE%84?q=a) b"},
        {"[site](https://a.dev/x) and /help", "[site](https://a.dev/x) and [/help](command:/help)"},
        {"<https://a.dev/x>", "[https://a.dev/x](https://a.dev/x)"},
        {"\\@Ann is escaped", "@Ann is escaped"},
        {"**@Ann**", "**[@Ann](mention:u1)**"},
    };
    // The address rows need a scheme in either case and an ASCII host. Trailing "." and "_" fall
    // outside the link, so "x_y_z_" links as "x_y_z". A non-ASCII path is percent-encoded in the
    // href while the label keeps what was typed. Standard links, escapes and bold still work
    // beside the added syntaxes.
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(renderParagraph(QString::fromUtf8(input), syntaxes.all()), QString::fromUtf8(expected)) << input;
    }
}

TEST(InlineSyntaxes, code_blocks_keep_their_text) {
    SyntaxSet syntaxes;
    const MarkdownDocument document =
        parseMarkdown(QStringLiteral("```sh\nrun /help https://a.dev\n```\n\n    indented /help\n"), syntaxes.all());
    // Must stop the test on a wrong count, because the lines below index both blocks.
    ASSERT_EQ(document.blocks.size(), 2);
    EXPECT_EQ(document.blocks[0].language, QStringLiteral("sh"));
    // The body keeps its last newline and loses the fences. The command and the address in it stay
    // as raw text.
    EXPECT_EQ(document.blocks[0].code, QStringLiteral("run /help https://a.dev\n"));
    // The four spaces that make the block are removed from its code, and the closing newline
    // stays.
    EXPECT_EQ(document.blocks[1].code, QStringLiteral("indented /help\n"));
}

TEST(InlineSyntaxes, private_use_characters_of_the_text_survive) {
    SyntaxSet syntaxes;
    // Both characters lie in Unicode's private use area. They must come back in place even though
    // the link between them is still made, so the parser cannot treat such characters in the input
    // as its own marks.
    const QString text = QString::fromUtf8("\uE000 glyph /help \uE001");
    EXPECT_EQ(renderParagraph(text, syntaxes.all()),
              QString::fromUtf8("\uE000 glyph [/help](command:/help) \uE001"));
}

TEST(MentionSyntaxForMessage, is_absent_without_named_mentions_and_later_names_win) {
    EXPECT_EQ(MentionSyntax::forMessage(messageMentioning({})), nullptr);
    // An empty display name counts as no name, just like the missing one below; otherwise a bare
    // "@" could match.
    EXPECT_EQ(MentionSyntax::forMessage(messageMentioning({{QString(), QStringLiteral("u1")}})), nullptr);
    Message missingDisplay;
    missingDisplay.fragments.append(MentionFragment{QStringLiteral("u1"), std::nullopt});
    EXPECT_EQ(MentionSyntax::forMessage(missingDisplay), nullptr);

    SyntaxSet syntaxes;
    // Two fragments share the name "Bo". The later one replaces the earlier, so the link goes to
    // "second".
    syntaxes.mention = MentionSyntax::forMessage(messageMentioning(
        {{QStringLiteral("Bo"), QStringLiteral("first")}, {QStringLiteral("Bo"), QStringLiteral("second")}}));
    ASSERT_NE(syntaxes.mention, nullptr);
    EXPECT_EQ(renderParagraph(QStringLiteral("@Bo"), syntaxes.all()), QStringLiteral("[@Bo](mention:second)"));
}

TEST(IsMentionHref, needs_the_mention_scheme) {
    EXPECT_TRUE(isMentionHref(QStringLiteral("mention:u1")));
    // The check looks at the scheme alone, so an href with no user id after the colon still
    // counts.
    EXPECT_TRUE(isMentionHref(QStringLiteral("mention:")));
    EXPECT_FALSE(isMentionHref(QStringLiteral("command:/help")));
    EXPECT_FALSE(isMentionHref(std::nullopt));
}

TEST(UrlAutolink, preview_draft_and_renderer_find_the_same_first_address) {
    const RendererUrlAutolinkSyntax syntax;
    // With just the address syntax in the list, a link in the result cannot come from a mention or
    // a command.
    const QList<const InlineSyntax*> only{&syntax};
    const char* texts[] = {
        "Visit https://example.com. Then ftp://files.example.org/a.zip",
        "(see http://a.b/c?d=1!) and more",
        "no links here",
        "**https://bold.example/x** first",
        "mail me at x dot com or https://x.com/~me_",
    };
    for (const char* raw : texts) {
        const QString text = QString::fromUtf8(raw);
        const std::optional<QString> first = syntax.firstUrlIn(text);
        const MarkdownDocument document = parseMarkdown(text, only);
        std::optional<QString> rendered;
        // A std::function, since the lambda has to call itself: in the bold row the link sits
        // below a strong node. It walks depth first, in reading order, and returns once `rendered`
        // is set, so later links cannot replace the first.
        const std::function<void(const QList<MarkdownInline>&)> find = [&](const QList<MarkdownInline>& inlines) {
            for (const MarkdownInline& node : inlines) {
                if (rendered) return;
                // The label is compared, not the href, because the href may be percent-encoded
                // while firstUrlIn gives the address as typed.
                if (node.kind == MarkdownInline::Kind::link) rendered = markdownInlineText(node.children);
                find(node.children);
            }
        };
        // value(0) gives a default block when the document has none, so `rendered` stays nullopt
        // instead of the index failing.
        find(document.blocks.value(0).inlines);
        EXPECT_EQ(first, rendered) << raw;
    }
    // The loop compares the two results with each other; this fixes the actual value for text
    // without an address.
    EXPECT_EQ(syntax.firstUrlIn(QStringLiteral("no links here")), std::nullopt);
}

TEST(MarkdownDocument, reads_the_github_flavoured_blocks) {
    const MarkdownDocument document = parseMarkdown(QStringLiteral(
        "# Title\n\nline one\nline two\n\n- [x] done\n- [ ] todo\n  1. nested\n\n> quote\n\n| a | b |\n|:---|---:|\n| 1 | 2 |\n\n---\n"
        "~~old~~ &amp; &#x4E2D;"));
    using K = MarkdownBlock::Kind;
    QList<K> kinds;
    for (const MarkdownBlock& block : document.blocks) kinds.append(block.kind);
    // Stops the test unless all seven blocks are there in this order, since the indexes up to 6
    // below rely on it.
    ASSERT_EQ(kinds, (QList<K>{K::heading, K::paragraph, K::list, K::quote, K::table, K::rule, K::paragraph}));
    EXPECT_EQ(document.blocks[0].level, 1);
    EXPECT_EQ(describe(document.blocks[1].inlines), QStringLiteral("line one\nline two"));
    // describe() prints soft and hard breaks alike, so the kind has to be checked by itself.
    EXPECT_EQ(document.blocks[1].inlines[1].kind, MarkdownInline::Kind::softBreak);
    const MarkdownBlock& list = document.blocks[2];
    ASSERT_EQ(list.children.size(), 2);
    EXPECT_EQ(list.children[0].taskChecked, std::optional<bool>(true));
    EXPECT_EQ(list.children[1].taskChecked, std::optional<bool>(false));
    // An item holds blocks, not inlines: its text is in a paragraph below it, even in a tight
    // list.
    EXPECT_EQ(describe(list.children[0].children.value(0).inlines), QStringLiteral("done"));
    ASSERT_EQ(list.children[1].children.size(), 2) << "the tight item's text, then its nested list";
    EXPECT_TRUE(list.children[1].children[1].ordered);
    const MarkdownBlock& table = document.blocks[4];
    // The header row is counted in `rows` too, so one header and one body row make two. The
    // delimiter row only sets alignment, and its "---:" puts cell [1][1], the "2", on the right.
    EXPECT_EQ(table.headerRows, 1);
    ASSERT_EQ(table.rows.size(), 2);
    EXPECT_EQ(table.rows[1][1].alignment, Qt::AlignRight);
    const MarkdownBlock& last = document.blocks[6];
    ASSERT_FALSE(last.inlines.isEmpty());
    EXPECT_EQ(last.inlines[0].kind, MarkdownInline::Kind::strikethrough);
    // The plain text drops the strike markers and decodes both the named entity and the numeric
    // one, where 4E2D is the code point of 中.
    EXPECT_EQ(markdownInlineText(last.inlines), QString::fromUtf8("old & 中"));
}

}  // namespace
}  // namespace ostrel
