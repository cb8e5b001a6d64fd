// Plain-text views of Markdown: the prose-or-plain decision, the repair of stranded emphasis, the
// one-line preview, the editor's formatting edits and highlighting, and the character count.
#include "app/core/text/markdown_editing.h"
#include "app/core/text/markdown_text.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(LooksLikeMarkdown, decides_prose_or_plain) {
    // Paired markers count wherever they stand, so "snake__case" is Markdown. Line markers count
    // at the start of any line and need a space after them: "#hashtag" and "2.5" fail, "first\n2.
    // second" passes. A heading may be indented by three spaces but not four.
    const std::pair<const char*, bool> cases[] = {
        {"Hello world", false},
        {"**hi**", true},
        {"- item", true},
        {"snake__case", true},
        {"~~gone~~", true},
        {"run `ls`", true},
        {"see [docs](https://x.dev)", true},
        {"[not a link] (x)", false},
        {"# Title", true},
        {"   ### Three spaces", true},
        {"    # four spaces is code, not a heading", false},
        {"#hashtag", false},
        {"first\n2. second", true},
        {"price 2.5 dollars", false},
        {"a\n> quoted", true},
        {"a - b * c", false},
        {"line one\n+ plus item", true},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(looksLikeMarkdown(QString::fromUtf8(text)), expected) << text;
    }
}

TEST(NormalizeStrandedEmphasis, joins_lone_markers_outside_fences_only) {
    // A line holding nothing but a marker moves to the end of the line above, and the spaces
    // around the join go: "some **bold   \n  **  " becomes "some **bold**". It stays where it is
    // when it is the first line, follows a blank line, is indented by four spaces or lies inside a
    // fence. The tilde row shows that joining resumes once the fence closes.
    const std::pair<const char*, const char*> cases[] = {
        {"no newline **", "no newline **"},
        {"some **bold\n**", "some **bold**"},
        {"some **bold   \n  **  ", "some **bold**"},
        {"x __y\n__\nz", "x __y__\nz"},
        {"strike ~~this\n~~", "strike ~~this~~"},
        {"**\nfirst line is the marker", "**\nfirst line is the marker"},
        {"para\n\n**\nafter blank", "para\n\n**\nafter blank"},
        {"```\ncode **\n**\n```", "```\ncode **\n**\n```"},
        {"~~~\n**\n~~~\ntext **b\n**", "~~~\n**\n~~~\ntext **b**"},
        {"a\n    **", "a\n    **"},
        {"a\n**b", "a\n**b"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(normalizeStrandedEmphasis(QString::fromUtf8(input)), QString::fromUtf8(expected)) << input;
    }
}

TEST(FlattenMarkdownForPreview, gives_one_plain_line) {
    // Blocks and lines are joined by one space, however many newlines lay between them. Links
    // leave their label and images their alt text, while a rule leaves nothing, not even a second
    // space.
    const std::pair<const char*, const char*> cases[] = {
        {"# Title\n- [doc](x) and **bold**", "Title doc and bold"},
        {"Intro\n\n---\n\nafter", "Intro after"},
        {"![logo](a.png) caption", "logo caption"},
        {"> quoted `code` ~~old~~ __new__", "quoted code old new"},
        {"1. one\n2. two", "one two"},
        {"  spaced \n\n\n words  ", "spaced words"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(flattenMarkdownForPreview(QString::fromUtf8(input)), QString::fromUtf8(expected)) << input;
    }
}

TEST(MarkdownFormatEdit, wraps_prefixes_and_links_with_the_caret_where_typing_continues) {
    // `start` and `end` are the selection, equal when there is just a caret, and `caret` is its
    // position in the result, not in the original text.
    struct Case {
        const char* name;
        const char* text;
        int start;
        int end;
        MarkdownFormat format;
        const char* result;
        int caret;
    };
    // A wrapped selection puts the caret after the closing marker: start 2, plus 2 for "**", 3 for
    // "abc" and 2 more gives 9. Without a selection it lands between the markers. A line prefix
    // moves the selection start by its own length, so 6 becomes 8 for "- ". A link over a
    // selection leaves the caret between the round brackets at 11, ready for the address, and an
    // empty link leaves it in the label. Reversed ends give the same edit as ordered ones.
    const Case cases[] = {
        {"bold selection", "x abc y", 2, 5, MarkdownFormat::bold, "x **abc** y", 9},
        {"bold caret", "", 0, 0, MarkdownFormat::bold, "****", 2},
        {"italic selection", "x abc y", 2, 5, MarkdownFormat::italic, "x *abc* y", 7},
        {"code caret mid-text", "ab", 1, 1, MarkdownFormat::inlineCode, "a``b", 2},
        {"reversed selection", "x abc y", 5, 2, MarkdownFormat::bold, "x **abc** y", 9},
        {"heading on empty text", "", 0, 0, MarkdownFormat::heading, "## ", 3},
        {"list on the caret's line", "one\ntwo", 6, 6, MarkdownFormat::list, "one\n- two", 8},
        {"quote only the selection's first line", "one\ntwo\nthree", 1, 10, MarkdownFormat::quote,
         "> one\ntwo\nthree", 3},
        {"prefix at a line start", "one\ntwo", 4, 4, MarkdownFormat::heading, "one\n## two", 7},
        {"link caret", "go ", 3, 3, MarkdownFormat::link, "go []()", 4},
        {"link selection", "see docs now", 4, 8, MarkdownFormat::link, "see [docs]() now", 11},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const MarkdownEdit edit = markdownFormatEdit(text, c.start, c.end, c.format);
        EXPECT_EQ(edit.applyTo(text), QString::fromUtf8(c.result)) << c.name;
        EXPECT_EQ(edit.caret, c.caret) << c.name;
    }
}

// Rebuilds the text from its runs and checks that each starts where the last one ended, so a gap,
// an overlap or an empty run fails here. Offsets are in QString's UTF-16 units, in which one emoji
// takes two or more.
QString spelled(const QString& text, const QList<MarkdownHighlightRun>& runs) {
    QString out;
    int expectedStart = 0;
    for (const MarkdownHighlightRun& run : runs) {
        EXPECT_EQ(run.start, expectedStart) << "runs are contiguous in " << text.toStdString();
        EXPECT_GT(run.length, 0);
        out += text.mid(run.start, run.length);
        expectedStart = run.start + run.length;
    }
    return out;
}

TEST(MarkdownHighlight, runs_always_spell_the_text) {
    // Unclosed markers, adjacent spans, doubled spaces, several lines and surrogate pairs are the
    // places where a run could lose or repeat a character.
    const char* texts[] = {
        "# Title with **bold** and `code`",
        "#  two spaces keep both",
        "> quote with [link](https://x.dev) inside",
        "  - nested item **b**",
        "12. numbered",
        "plain ** unclosed ` tick [half](",
        "**a****b** `x``y` [a](b)[c](d)",
        "",
        "中文 **粗体** 和 `代码`",
        "first\n\n## second\n> third",
        "😀 **emoji 👍🏽** end",
    };
    for (const char* raw : texts) {
        const QString text = QString::fromUtf8(raw);
        EXPECT_EQ(spelled(text, highlightMarkdownText(text)), text) << raw;
    }
}

TEST(MarkdownHighlight, line_rules_mark_their_syntax) {
    using R = MarkdownHighlightRole;
    // The first mark takes "##" and both spaces, units 0 to 3. "Plan " then runs from 4 to 8, and
    // the bold markers at 9 and 14 are runs of their own around "now".
    const auto runs = highlightMarkdownLine(QStringLiteral("##  Plan **now**"));
    ASSERT_EQ(runs.size(), 5);
    EXPECT_EQ(runs[0], (MarkdownHighlightRun{0, 4, R::mark}));
    EXPECT_EQ(runs[1], (MarkdownHighlightRun{4, 5, R::headingText, true, false}));
    EXPECT_EQ(runs[2], (MarkdownHighlightRun{9, 2, R::mark}));
    EXPECT_EQ(runs[3], (MarkdownHighlightRun{11, 3, R::boldText, true, false}));
    EXPECT_EQ(runs[4], (MarkdownHighlightRun{14, 2, R::mark}));

    // The indent is plain, and ">" is a mark. The link then splits into "[" as a mark, "a" as link
    // text and "](b)" as one closing mark.
    const auto quote = highlightMarkdownLine(QStringLiteral("  > see [a](b)"));
    QList<R> roles;
    for (const auto& run : quote) roles.append(run.role);
    EXPECT_EQ(roles, (QList<R>{R::plain, R::mark, R::quoteText, R::mark, R::linkText, R::mark}));
    EXPECT_TRUE(quote[2].italic);
}

TEST(GraphemeClusterCount, counts_what_people_see) {
    // Counts user-perceived characters, not code points: a thumb with a skin tone, a family held
    // together by zero-width joiners and "e" with a combining accent are 1 each. Two regional
    // indicators form one flag, so the flag and "x" make 2.
    const std::pair<const char*, int> cases[] = {
        {"", 0}, {"abc", 3}, {"中文", 2}, {"👍🏽", 1}, {"👨‍👩‍👧", 1}, {"e\u0301", 1}, {"🇨🇳x", 2},
    };
    for (const auto& [text, count] : cases) EXPECT_EQ(graphemeClusterCount(QString::fromUtf8(text)), count) << text;
}

}  // namespace
}  // namespace ostrel
