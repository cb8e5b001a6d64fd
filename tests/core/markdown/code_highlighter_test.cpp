// The code lexer: the classes it names per language and alias, and no classes for languages it
// does not know.
#include "app/core/text/code_highlighter.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

/// "class:text" for every token, in order.
QStringList classed(const QString& source, const QString& language) {
    QStringList out;
    const auto tokens = highlightCode(source, language);
    // An unknown language becomes one marker entry, so it cannot pass for a known language whose
    // source gave no tokens, which yields an empty list.
    if (!tokens) return {QStringLiteral("<unknown>")};
    int position = 0;
    for (const CodeToken& token : *tokens) {
        // `position` is the end of the previous token. In "def greet", `def` ends at 3 and `greet`
        // starts at 4. The gap is allowed, but a start below 3 would be an overlap. EXPECT is used
        // because gtest's ASSERT macros need a function that returns void.
        EXPECT_GE(token.start, position) << "tokens are ordered and do not overlap";
        // Text between tokens is dropped here, so the expected lists leave out plain names and
        // punctuation. In the first Python row the `f` before the string belongs to no token.
        out.append(token.className + ':' + source.mid(token.start, token.length));
        position = token.start + token.length;
    }
    EXPECT_LE(position, source.size());
    return out;
}

TEST(CodeHighlighter, names_the_classes_of_common_languages) {
    struct Case {
        const char* language;
        const char* source;
        QStringList expected;
    };
    const Case cases[] = {
        {"python", "def greet(name):\n    # hi\n    return f\"hi {name}\" if True else 42",
         {"keyword:def", "title:greet", "comment:# hi", "keyword:return", "string:\"hi {name}\"", "keyword:if",
          "literal:True", "keyword:else", "number:42"}},
        {"py", "@cache\ns = '''a\nb'''", {"meta:@cache", "string:'''a\nb'''"}},
        {"JS", "const x = `a\nb`; // done", {"keyword:const", "string:`a\nb`", "comment:// done"}},
        {"c++", "#include <vector>\nint main() { return 0x1F; }",
         {"meta:#include <vector>", "type:int", "keyword:return", "number:0x1F"}},
        {"rust", "fn add(a: i32) -> i32 { a /* sum */ }",
         {"keyword:fn", "title:add", "type:i32", "type:i32", "comment:/* sum */"}},
        {"sh", "echo \"$HOME\" ${PATH} # path", {"built_in:echo", "string:\"$HOME\"", "variable:${PATH}", "comment:# path"}},
        {"json", "{\"key\": [1.5e3, true, null]}",
         {"attr:\"key\"", "number:1.5e3", "literal:true", "literal:null"}},
        {"yaml", "name: app\n# note\nport: 80", {"attr:name", "comment:# note", "attr:port", "number:80"}},
        {"SQL", "SELECT id FROM t WHERE a = 'x'", {"keyword:SELECT", "keyword:FROM", "keyword:WHERE", "string:'x'"}},
        {"go", "func main() { fmt.Println(\"x\") }", {"keyword:func", "title:main", "built_in:fmt", "string:\"x\""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classed(QString::fromUtf8(c.source), QString::fromUtf8(c.language)), c.expected) << c.language;
    }
}

TEST(CodeHighlighter, unknown_and_empty_languages_have_no_tokens) {
    // The plain-text names behave like an invented one: the lookup says no and the lexer returns
    // nullopt rather than an empty token list.
    for (const char* language : {"", "brainfudge", "text", "plaintext"}) {
        EXPECT_FALSE(isKnownCodeLanguage(QString::fromUtf8(language))) << language;
        EXPECT_EQ(highlightCode(QStringLiteral("x = 1"), QString::fromUtf8(language)), std::nullopt) << language;
    }
    // Outer spaces and letter case do not matter when a language is looked up.
    EXPECT_TRUE(isKnownCodeLanguage(QStringLiteral(" Python ")));
}

}  // namespace
}  // namespace ostrel
