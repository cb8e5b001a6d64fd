#pragma once

// What the contacts list shows and how its selection moves, without widgets: the grouped or
// filtered rows, the click and key rules over the shell's contact selection, and the copied names.
#include "app/core/models/friendship.h"
#include "app/features/contacts/logic/contact_letters.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace ostrel {

/// The shell's contact selection as one value.
struct ContactSelection {
    /// The contact the detail pane shows.
    std::optional<QString> selected;
    QSet<QString> multi;
    /// The fixed end of a shift range.
    std::optional<QString> anchor;
    /// The row the keyboard cursor is on.
    std::optional<QString> focused;
    friend bool operator==(const ContactSelection&, const ContactSelection&) = default;
};

/// A click on the row of `id`; `visible` is the order the list shows.
ContactSelection contactRowClicked(const ContactSelection& current, const QStringList& visible, const QString& id,
                                   bool shift, bool command);

enum class ContactListKey { up, down, selectAll, escape };

struct ContactKeyOutcome {
    ContactSelection selection;
    /// The row to bring into view, and whether the move went down (kept at the bottom edge).
    std::optional<QString> reveal;
    bool movedDown = false;
};

/// A key while the list has focus; none when it changes nothing.
std::optional<ContactKeyOutcome> contactListKey(const ContactSelection& current, const QStringList& visible,
                                                ContactListKey key, bool shift);

/// The display names of the friends in `ids`, in the order of `friends`, one a line.
QString selectedContactNames(const QList<Friendship>& friends, const QSet<QString>& ids);

/// Letters, sort keys and search keys by name (display names, and the nicknames hidden under a
/// remark, which the search also reads): a name is transliterated once, however often the list
/// changes around it or is searched.
class ContactNameKeyCache {
public:
    const ContactNameKeys& keysFor(const QString& name);
    /// The names of `friends` not known yet.
    QStringList missing(const QList<Friendship>& friends) const;
    void insert(const QHash<QString, ContactNameKeys>& computed);
    /// Forgets the names no friend of `friends` carries, so the cache stays the size of the list.
    void retainOnly(const QList<Friendship>& friends);
    qsizetype size() const { return m_keys.size(); }

    /// Computes the keys of `names` (pure, so it may run on a worker thread).
    static QHash<QString, ContactNameKeys> compute(const QStringList& names);

private:
    QHash<QString, ContactNameKeys> m_keys;
};

/// groupContactsByLetter with the keys from `keys`; the ones it lacks are computed and kept.
QList<ContactLetterGroup> groupContacts(const QList<Friendship>& friends, ContactNameKeyCache& keys);

/// The friends whose display name or nickname matches `query` (pinyin-aware) or whose bio holds
/// it, in the list's order; the names' search keys come from `keys` (the ones it lacks are
/// computed and kept).
QList<Friendship> filterContacts(const QList<Friendship>& friends, const QString& query, ContactNameKeyCache& keys);

/// One row of the contacts list.
struct ContactListRow {
    enum class Kind { header, letter, contact, noMatch };
    Kind kind = Kind::contact;
    QString letter;
    Friendship friendship;
    QString key() const;
};

struct ContactListContent {
    QList<ContactListRow> rows;
    /// The contacts in the order shown.
    QStringList visibleIds;
};

/// The rows for the groups (no query: the header block, then each letter and its contacts) or
/// for the matches of a trimmed, non-empty query.
ContactListContent contactListContent(const QList<ContactLetterGroup>& groups);
ContactListContent contactSearchContent(const QList<Friendship>& matches);

/// "contact-row-" + id.
QString contactRowKey(const QString& userId);

}  // namespace ostrel
