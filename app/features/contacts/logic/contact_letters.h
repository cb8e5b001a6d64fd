#pragma once

// The alphabetical grouping of contacts: each display name gets a group letter ("A" to "Z", or
// "#" after them) and a sort key, both from toneless pinyin for names that start with a Chinese
// character (traditional characters read as their simplified forms). Pure functions, safe on any
// thread, so long lists can be grouped off the UI thread.
#include "app/core/models/friendship.h"
#include "app/core/utils/search_match.h"

#include <QList>
#include <QString>
#include <functional>

namespace ostrel {

/// "A" to "Z" for a name starting with a Latin letter or a Chinese character whose pinyin starts
/// with one; "#" for anything else and for an empty name.
QString firstLetterFor(const QString& name);

/// The name lower-cased; for a name starting with a Chinese character the whole name as toneless
/// pinyin (syllables joined, a character without a known reading as "#", other characters kept),
/// lower-cased. "" for an empty name.
QString pinyinSortKey(const QString& name);

/// Negative, 0 or positive as letter `a` sorts before, with or after `b`: "#" after every letter.
int compareLetterGroup(const QString& a, const QString& b);

/// What the grouping and the search need of one name; computing it is the costly part, so a list
/// that changes or is searched often can keep these by name.
struct ContactNameKeys {
    QString letter;
    QString sortKey;
    SearchKeys search;
};
ContactNameKeys contactNameKeysFor(const QString& name);

struct ContactLetterGroup {
    QString letter;
    QList<Friendship> contacts;
};

/// The friends grouped by the letter of their display name (remark, else nickname), groups in
/// letter order with "#" last, each sorted by sort key, then display name, then id, so equal keys
/// keep one order between loads. `keysFor` supplies the keys of a display name (a cache); by
/// default they are computed.
QList<ContactLetterGroup> groupContactsByLetter(
    const QList<Friendship>& friends,
    const std::function<ContactNameKeys(const QString& displayName)>& keysFor = contactNameKeysFor);

}  // namespace ostrel
