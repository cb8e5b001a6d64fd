#pragma once

#include <QString>

namespace ostrel {

/// Whether `text` matches a search `query`: a blank query matches everything; otherwise the
/// lower-cased text must contain the trimmed, lower-cased query, or, for a query of Latin letters
/// and spaces, the text's toneless pinyin (syllables joined, spaces in the query ignored) or its
/// pinyin initials must contain it.
bool searchMatches(const QString& text, const QString& query);

/// What a query is matched against in one text: the text lower-cased, its toneless pinyin and its
/// pinyin initials (other characters kept, lower-cased, in both). Computing them transliterates
/// the text's Chinese characters, the costly part of a match; a list searched at every keystroke
/// keeps them per text.
struct SearchKeys {
    QString lowered;
    QString pinyin;
    QString initials;
};

/// searchMatches with the text's keys computed beforehand.
bool searchMatches(const SearchKeys& keys, const QString& query);

}  // namespace ostrel
