/*
 * Builds two constant tables from highlight class names to text styles and picks one by
 * brightness. Each table is written as groups of names sharing a style, which codeThemeOf flattens
 * into one hash entry per name. The tables are built on first use and handed out by reference, so
 * callers share them and lookups need no group logic.
 */
#include "app/core/theme/code_highlight_themes.h"

#include <initializer_list>
#include <utility>

namespace ostrel {
namespace {

// Names in a group are separated by spaces: "comment quote" gives two entries with the same style.
// If a name occurs in two groups, the later one replaces the earlier, as inserting into a QHash
// does.
CodeHighlightTheme codeThemeOf(std::initializer_list<std::pair<const char*, CodeHighlightStyle>> groups) {
    CodeHighlightTheme theme;
    for (const auto& [names, style] : groups) {
        for (const QString& name : QString::fromLatin1(names).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            theme.insert(name, style);
        }
    }
    return theme;
}

QColor codeThemeRgb(unsigned rgb) { return QColor::fromRgb(rgb); }

}  // namespace

// Style values are positional: colour, background, bold, italic, underline. An empty {} leaves an
// invalid QColor, meaning the group sets no colour there; "deletion" sets only a background and
// "strong" only bold.
const CodeHighlightTheme& githubCodeTheme() {
    static const CodeHighlightTheme theme = codeThemeOf({
        {"root", {codeThemeRgb(0x333333), codeThemeRgb(0xF8F8F8)}},
        {"comment quote", {codeThemeRgb(0x999988), {}, false, true}},
        {"keyword selector-tag subst", {codeThemeRgb(0x333333), {}, true}},
        {"number literal variable template-variable tag-attr", {codeThemeRgb(0x008080)}},
        {"string doctag", {codeThemeRgb(0xDD1144)}},
        {"title section selector-id", {codeThemeRgb(0x990000), {}, true}},
        {"type class-title", {codeThemeRgb(0x445588), {}, true}},
        {"tag name attribute attr", {codeThemeRgb(0x000080)}},
        {"regexp link", {codeThemeRgb(0x009926)}},
        {"symbol bullet", {codeThemeRgb(0x990073)}},
        {"built_in builtin-name", {codeThemeRgb(0x0086B3)}},
        {"meta", {codeThemeRgb(0x999999), {}, true}},
        {"deletion", {{}, codeThemeRgb(0xFFDDDD)}},
        {"addition", {{}, codeThemeRgb(0xDDFFDD)}},
        {"emphasis", {{}, {}, false, true}},
        {"strong", {{}, {}, true}},
    });
    return theme;
}

// Unlike the light table, only "root" has a background here: additions and deletions are told
// apart by text colour, which they share with strings and section names.
const CodeHighlightTheme& atomOneDarkCodeTheme() {
    static const CodeHighlightTheme theme = codeThemeOf({
        {"root", {codeThemeRgb(0xABB2BF), codeThemeRgb(0x282C34)}},
        {"comment quote", {codeThemeRgb(0x5C6370), {}, false, true}},
        {"doctag keyword formula", {codeThemeRgb(0xC678DD)}},
        {"section name selector-tag deletion subst", {codeThemeRgb(0xE06C75)}},
        {"literal", {codeThemeRgb(0x56B6C2)}},
        {"string regexp addition attribute meta-string", {codeThemeRgb(0x98C379)}},
        {"built_in class-title", {codeThemeRgb(0xE6C07B)}},
        {"attr variable template-variable type selector-class selector-attr selector-pseudo number",
         {codeThemeRgb(0xD19A66)}},
        {"symbol bullet meta selector-id title", {codeThemeRgb(0x61AEEE)}},
        {"link", {codeThemeRgb(0x61AEEE), {}, false, false, true}},
        {"emphasis", {{}, {}, false, true}},
        {"strong", {{}, {}, true}},
    });
    return theme;
}

// Any brightness other than dark falls to the light table.
const CodeHighlightTheme& codeHighlightThemeFor(Brightness brightness) {
    return brightness == Brightness::dark ? atomOneDarkCodeTheme() : githubCodeTheme();
}

}  // namespace ostrel
