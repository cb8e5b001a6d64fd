#pragma once

// Settings kept in the preferences as one JSON object written out as text.
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"

#include <optional>

namespace ostrel {

/// The object stored as text under `key`; nothing when the key is absent or empty, or its text is
/// not a JSON object.
inline std::optional<Json> storedJsonObject(const Preferences& preferences, const QString& key) {
    const QString stored = preferences.getString(key).value_or(QString());
    if (stored.isEmpty()) return std::nullopt;
    return parseJsonObject(stored.toUtf8());
}

}  // namespace ostrel
