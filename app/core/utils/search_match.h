#pragma once

#include <QString>

namespace ostrel {

/// Whether `text` matches a search `query`: a blank query matches everything; otherwise the
/// lower-cased text must contain the trimmed, lower-cased query, or, for a query of Latin letters
/// and spaces, the text's toneless pinyin (syllables joined, spaces in the query ignored) or its
/// pinyin initials must contain it.
bool searchMatches(const QString& text, const QString& query);

}  // namespace ostrel
