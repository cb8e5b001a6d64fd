/*
 * Table-driven checks of how per-language JSON values are reduced to one text or one list for a
 * language code. A row holds raw JSON, a code and the expected result, and one loop per test
 * parses the JSON and calls the resolver. The row name is streamed into a failure, since the rows
 * of a table share one expectation.
 */
#include "app/core/text/localized_text.h"
#include "app/framework/json/json.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(ResolveLocalizedText, walks_the_candidates_of_the_code_then_the_fixed_order_then_the_object) {
    struct Case {
        const char* name;
        const char* values;
        QString code;
        std::optional<QString> text;
    };
    // With code de and no de key, the search goes on to en, then zh. The order of keys in the
    // object counts just at the end: {fr, it} gives fr, trimmed to Bonjour, because neither is in
    // the fixed order.
    const Case cases[] = {
        {"own code", R"({"en": "Hello", "ja": "こんにちは"})", "ja", QString::fromUtf8("こんにちは")},
        {"other code falls to en", R"({"zh": "你好", "en": "Hello"})", "de", "Hello"},
        {"other code falls to zh without en", R"({"ja": "x", "zh": "你好"})", "de", QString::fromUtf8("你好")},
        {"traditional falls to simplified before en", R"({"en": "Hello", "zh": "你好"})", "zh-Hant",
         QString::fromUtf8("你好")},
        {"simplified does not take traditional before en", R"({"zh-Hant": "妳好", "en": "Hello"})", "zh", "Hello"},
        {"fixed order after the code's own", R"({"ko": "k", "es": "e"})", "de", "e"},
        {"any entry in object order last", R"({"fr": "  Bonjour ", "it": "Ciao"})", "de", "Bonjour"},
        {"blank and non-string values are skipped", R"({"ja": "  ", "en": 3, "zh": ["x"], "it": "Ciao"})", "ja",
         "Ciao"},
        {"keys match case-sensitively", R"({"ZH": "你好", "en": "Hello"})", "zh", "Hello"},
        {"nothing usable", R"({"en": " ", "zh": null})", "en", std::nullopt},
        {"empty object", R"({})", "en", std::nullopt},
        {"not an object", R"(["Hello"])", "en", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolveLocalizedText(Json::parse(c.values), c.code), c.text) << c.name;
    }
}

TEST(ResolveLocalizedList, takes_the_first_candidate_list_with_non_blank_strings) {
    struct Case {
        const char* name;
        const char* values;
        QString code;
        QStringList list;
    };
    // The first row drops 1 and the empty string and trims the rest, leaving x and y. Where no
    // list is usable the result is an empty list, not an absent value as for texts.
    const Case cases[] = {
        {"own code, trimmed, non-strings dropped", R"({"en": ["a"], "ja": [" x ", 1, "", "y"]})", "ja", {"x", "y"}},
        {"a list of only blanks does not win", R"({"ja": [" ", null], "en": ["a"]})", "ja", {"a"}},
        {"a text where a list is wanted does not win", R"({"zh": "x", "en": ["b"]})", "zh", {"b"}},
        {"nothing usable", R"({"en": []})", "en", {}},
        {"not an object", R"("x")", "en", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolveLocalizedList(Json::parse(c.values), c.code), c.list) << c.name;
    }
}

}  // namespace
}  // namespace ostrel
