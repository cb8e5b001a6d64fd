#include "app/core/theme/code_highlight_themes.h"

#include <initializer_list>
#include <utility>

namespace ostrel {
namespace {

CodeHighlightTheme codeThemeOf(std::initializer_list<std::pair<const char*, CodeHighlightStyle>> groups) {
    CodeHighlightTheme theme;
    for (const auto& [names, style] : groups) {
        for (const QString& name : QString::fromLatin1(names).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            theme.insert(name, style);
        }
    }
    return theme;
}

QColor hex(unsigned rgb) { return QColor::fromRgb(rgb); }

}  // namespace

const CodeHighlightTheme& githubCodeTheme() {
    static const CodeHighlightTheme theme = codeThemeOf({
        {"root", {hex(0x333333), hex(0xF8F8F8)}},
        {"comment quote", {hex(0x999988), {}, false, true}},
        {"keyword selector-tag subst", {hex(0x333333), {}, true}},
        {"number literal variable template-variable tag-attr", {hex(0x008080)}},
        {"string doctag", {hex(0xDD1144)}},
        {"title section selector-id", {hex(0x990000), {}, true}},
        {"type class-title", {hex(0x445588), {}, true}},
        {"tag name attribute attr", {hex(0x000080)}},
        {"regexp link", {hex(0x009926)}},
        {"symbol bullet", {hex(0x990073)}},
        {"built_in builtin-name", {hex(0x0086B3)}},
        {"meta", {hex(0x999999), {}, true}},
        {"deletion", {{}, hex(0xFFDDDD)}},
        {"addition", {{}, hex(0xDDFFDD)}},
        {"emphasis", {{}, {}, false, true}},
        {"strong", {{}, {}, true}},
    });
    return theme;
}

const CodeHighlightTheme& atomOneDarkCodeTheme() {
    static const CodeHighlightTheme theme = codeThemeOf({
        {"root", {hex(0xABB2BF), hex(0x282C34)}},
        {"comment quote", {hex(0x5C6370), {}, false, true}},
        {"doctag keyword formula", {hex(0xC678DD)}},
        {"section name selector-tag deletion subst", {hex(0xE06C75)}},
        {"literal", {hex(0x56B6C2)}},
        {"string regexp addition attribute meta-string", {hex(0x98C379)}},
        {"built_in class-title", {hex(0xE6C07B)}},
        {"attr variable template-variable type selector-class selector-attr selector-pseudo number",
         {hex(0xD19A66)}},
        {"symbol bullet meta selector-id title", {hex(0x61AEEE)}},
        {"link", {hex(0x61AEEE), {}, false, false, true}},
        {"emphasis", {{}, {}, false, true}},
        {"strong", {{}, {}, true}},
    });
    return theme;
}

const CodeHighlightTheme& codeHighlightThemeFor(Brightness brightness) {
    return brightness == Brightness::dark ? atomOneDarkCodeTheme() : githubCodeTheme();
}

}  // namespace ostrel
