#pragma once

#include "app/framework/json/json_fwd.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace ostrel {

// Picking one language's text from an object keyed by language code, as the service sends them
// inside records ({"zh": "…", "en": "…"}). Keys match exactly as written (case-sensitive).
// Candidates in order: for "zh-Hant" the keys "zh-Hant", "zh", "en"; for "zh" the keys "zh",
// "en"; for any other code that code, "en", "zh"; then "zh", "zh-Hant", "en", "ja", "es", "ko";
// then every entry in the object's order.

/// The first candidate holding a non-blank string, trimmed; nothing when none does or `values`
/// is not a non-empty object.
std::optional<QString> resolveLocalizedText(const Json& values, const QString& code);

/// The first candidate holding a list with non-blank strings: those strings, trimmed, other
/// elements skipped. Empty when none has any.
QStringList resolveLocalizedList(const Json& values, const QString& code);

}  // namespace ostrel
