#pragma once

#include <QString>
#include <QStringList>
#include <optional>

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

/// The keys of `text`, computed now (searchMatches on a text keeps a few recent ones).
SearchKeys searchKeysFor(const QString& text);

/// searchMatches with the text's keys computed beforehand.
bool searchMatches(const SearchKeys& keys, const QString& query);

/// Whether `codePoint` is a Chinese character.
bool isHanCodePoint(char32_t codePoint);

/// A run of Chinese characters as its toneless, lower-case pinyin syllables, traditional
/// characters read as their simplified forms so both spellings of a name get one reading; a
/// character without a known reading stays as it is in its syllable. None when the
/// transliteration rules are missing. Every pinyin key of the app comes from here.
std::optional<QStringList> hanPinyinSyllables(const QString& run);

}  // namespace ostrel
