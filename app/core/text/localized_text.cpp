/*
 * Picks one language's value out of an object keyed by language code. Both lookups walk the same
 * ordered key list until a key yields usable content, so a missing key, a value of the wrong type
 * or blank text leads on to the next candidate instead of ending the search.
 */
#include "app/core/text/localized_text.h"

#include "app/framework/json/json.h"

#include <string>
#include <vector>

namespace ostrel {

namespace {

// The keys in the order they are tried; later duplicates are harmless, since an earlier try of
// the same key already failed.
std::vector<std::string> candidateKeys(const Json& values, const QString& code) {
    std::vector<std::string> keys;
    if (code == QLatin1String("zh-Hant")) {
        keys = {"zh-Hant", "zh", "en"};
    } else if (code == QLatin1String("zh")) {
        keys = {"zh", "en"};
    } else {
        keys = {code.toStdString(), "en", "zh"};
    }
    for (const char* key : {"zh", "zh-Hant", "en", "ja", "es", "ko"}) keys.emplace_back(key);
    // The object's own keys come last, so a text in a language not named above is still found.
    // Reading keys needs an object, which both callers check first.
    for (auto it = values.begin(); it != values.end(); ++it) keys.push_back(it.key());
    return keys;
}

std::optional<QString> nonBlankString(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const QString text = value.get<QString>().trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

}  // namespace

std::optional<QString> resolveLocalizedText(const Json& values, const QString& code) {
    if (!values.is_object() || values.empty()) return std::nullopt;
    for (const std::string& key : candidateKeys(values, code)) {
        const auto it = values.find(key);
        if (it == values.end()) continue;
        if (auto text = nonBlankString(*it)) return text;
    }
    return std::nullopt;
}

QStringList resolveLocalizedList(const Json& values, const QString& code) {
    if (!values.is_object() || values.empty()) return {};
    for (const std::string& key : candidateKeys(values, code)) {
        const auto it = values.find(key);
        if (it == values.end() || !it->is_array()) continue;
        QStringList texts;
        for (const Json& element : *it) {
            if (auto text = nonBlankString(element)) texts.push_back(*text);
        }
        // A list without usable strings counts as missing: for "ja", {"ja": [" "], "en": ["Hi"]}
        // gives ["Hi"].
        if (!texts.isEmpty()) return texts;
    }
    return {};
}

}  // namespace ostrel
