/*
 * Holds the contact list's logic apart from any widget: selection, name keys, filtering and rows.
 * contactRowClicked and contactListKey take the current selection and the visible ids and return a
 * new selection, leaving the old one untouched. ContactNameKeyCache keeps the costly keys by name,
 * and groupContacts and filterContacts both draw on it. Their results go to contactListContent or
 * contactSearchContent, which produce the rows to show and the visibleIds that the selection
 * functions work on.
 */
#include "app/features/contacts/logic/contacts_list_state.h"

#include "app/core/utils/search_match.h"
#include "app/features/contacts/logic/contact_letters.h"

#include <algorithm>
#include <vector>

namespace ostrel {

namespace {

const QString kContactsHeaderKey = QStringLiteral("contacts-header");
const QString kContactsNoMatchKey = QStringLiteral("contacts-no-match");

/// Every id from `from` to `to` (either order, inclusive) in `visible`.
QSet<QString> contactsRangeBetween(const QStringList& visible, qsizetype from, qsizetype to) {
    QSet<QString> range;
    // Both indexes must be valid rows of `visible`; callers rule out the -1 of a failed indexOf
    // first.
    for (qsizetype i = std::min(from, to); i <= std::max(from, to); ++i) range.insert(visible[i]);
    return range;
}

// A focused row alone does not count as a selection, so contactListKey then starts again from the
// first row.
bool contactsHaveSelection(const ContactSelection& s) { return s.selected || s.anchor || !s.multi.isEmpty(); }

}  // namespace

ContactSelection contactRowClicked(const ContactSelection& current, const QStringList& visible, const QString& id,
                                   bool shift, bool command) {
    ContactSelection next = current;
    if (shift) {
        if (!current.anchor) {
            next.anchor = id;
            next.multi = {id};
        } else if (*current.anchor == id) {
            next.multi = {id};
        } else {
            const qsizetype from = visible.indexOf(*current.anchor);
            const qsizetype to = visible.indexOf(id);
            // The range is added to what is already chosen and the anchor stays put. With rows A
            // to E and the anchor on B, a shift click on D gives B, C, D, and a further one on A
            // gives A, B, C, D. If either end is not visible, the set stays as it was and just the
            // focus moves.
            if (from >= 0 && to >= 0) next.multi.unite(contactsRangeBetween(visible, from, to));
        }
        next.focused = id;
        return next;
    }
    if (command) {
        if (next.multi.contains(id)) {
            next.multi.remove(id);
        } else {
            next.multi.insert(id);
        }
        // The anchor moves here even when the click took the row out of the set, so the next shift
        // click measures from this row.
        next.anchor = id;
        next.focused = id;
        return next;
    }
    next.multi.clear();
    next.selected = id;
    next.anchor = id;
    next.focused = id;
    return next;
}

std::optional<ContactKeyOutcome> contactListKey(const ContactSelection& current, const QStringList& visible,
                                                ContactListKey key, bool shift) {
    if (key == ContactListKey::escape) {
        ContactSelection next = current;
        next.multi.clear();
        next.anchor.reset();
        next.focused.reset();
        // `selected` survives escape. When there was nothing else to clear, the empty result
        // reports that the key changed nothing.
        if (next == current) return std::nullopt;
        return ContactKeyOutcome{next};
    }
    if (visible.isEmpty()) return std::nullopt;
    if (key == ContactListKey::selectAll) {
        // Starting from a fresh selection, not from `current`, means the earlier `selected` is not
        // carried over.
        ContactSelection next;
        next.multi = QSet<QString>(visible.begin(), visible.end());
        next.anchor = visible.front();
        next.focused = visible.front();
        return ContactKeyOutcome{next};
    }
    const bool down = key == ContactListKey::down;
    const qsizetype currentRow =
        contactsHaveSelection(current) && current.focused ? visible.indexOf(*current.focused) : qsizetype(-1);
    ContactSelection next = current;
    // No selection, no focus, or a focused row that is no longer visible: both up and down then
    // land on the first row.
    if (currentRow < 0) {
        const QString& first = visible.front();
        next.focused = first;
        next.anchor = first;
        if (shift) {
            next.multi = {first};
        } else {
            next.selected = first;
            next.multi.clear();
        }
        return ContactKeyOutcome{next, first, down};
    }
    // In a list of three rows, down on row 2 gives 3, clamped back to 2; target and current row
    // are then equal and the key has no effect.
    const qsizetype target = std::clamp<qsizetype>(currentRow + (down ? 1 : -1), 0, visible.size() - 1);
    if (target == currentRow) return std::nullopt;
    const QString& targetId = visible[target];
    if (!shift) {
        next.selected = targetId;
        next.anchor = targetId;
        next.focused = targetId;
        next.multi.clear();
        return ContactKeyOutcome{next, targetId, down};
    }
    if (!next.anchor) next.anchor = visible[currentRow];
    const qsizetype anchorRow = visible.indexOf(*next.anchor);
    // Unlike a shift click, the keyboard replaces the set, so a range can shrink: with the anchor
    // on row 1 and the focus on row 3, shift and up leaves rows 1 and 2. An anchor that is not
    // visible cannot span a range, so the target stands alone.
    next.multi = anchorRow >= 0 ? contactsRangeBetween(visible, anchorRow, target) : QSet<QString>{targetId};
    next.focused = targetId;
    return ContactKeyOutcome{next, targetId, down};
}

QString selectedContactNames(const QList<Friendship>& friends, const QSet<QString>& ids) {
    QStringList names;
    // Walking the friends and not the set gives the names in list order, as a QSet has no order of
    // its own.
    for (const Friendship& f : friends)
        if (ids.contains(f.id)) names.append(f.displayName());
    return names.join(QLatin1Char('\n'));
}

const ContactNameKeys& ContactNameKeyCache::keysFor(const QString& name) {
    auto it = m_keys.find(name);
    if (it == m_keys.end()) it = m_keys.insert(name, contactNameKeysFor(name));
    // The reference points into m_keys, so it should not be held across a later insertion or
    // retainOnly.
    return *it;
}

namespace {

/// The names the list groups and searches a friend by: the display name, and the nickname when a
/// remark hides it.
template <typename Visit>
void forEachContactName(const Friendship& f, Visit visit) {
    const QString& shown = f.displayName();
    visit(shown);
    if (f.nickname != shown) visit(f.nickname);
}

}  // namespace

// First step of filling the cache in bulk: the names listed here go to compute, which reads no
// cached state, and insert then merges the result. A name shared by two friends is listed once.
QStringList ContactNameKeyCache::missing(const QList<Friendship>& friends) const {
    QStringList names;
    QSet<QString> seen;
    for (const Friendship& f : friends) {
        forEachContactName(f, [&](const QString& name) {
            if (m_keys.contains(name) || seen.contains(name)) return;
            seen.insert(name);
            names.append(name);
        });
    }
    return names;
}

void ContactNameKeyCache::retainOnly(const QList<Friendship>& friends) {
    QSet<QString> kept;
    kept.reserve(friends.size());
    for (const Friendship& f : friends) forEachContactName(f, [&](const QString& name) { kept.insert(name); });
    // erase returns the following entry, so the iterator stays valid while entries are removed
    // during the walk.
    for (auto it = m_keys.begin(); it != m_keys.end();) it = kept.contains(it.key()) ? std::next(it) : m_keys.erase(it);
}

void ContactNameKeyCache::insert(const QHash<QString, ContactNameKeys>& computed) {
    for (auto it = computed.begin(); it != computed.end(); ++it) m_keys.insert(it.key(), it.value());
}

QHash<QString, ContactNameKeys> ContactNameKeyCache::compute(const QStringList& names) {
    QHash<QString, ContactNameKeys> keys;
    keys.reserve(names.size());
    for (const QString& name : names) keys.insert(name, contactNameKeysFor(name));
    return keys;
}

QList<ContactLetterGroup> groupContacts(const QList<Friendship>& friends, ContactNameKeyCache& keys) {
    // The lambda returns a copy of the keys, so later insertions into the cache cannot disturb
    // those already handed out.
    return groupContactsByLetter(friends, [&keys](const QString& name) { return keys.keysFor(name); });
}

QList<Friendship> filterContacts(const QList<Friendship>& friends, const QString& query, ContactNameKeyCache& keys) {
    const QString lowered = query.toLower();
    QList<Friendship> matches;
    for (const Friendship& f : friends) {
        bool hit = false;
        // Once the display name matches, the nickname's keys are neither looked up nor computed.
        forEachContactName(f, [&](const QString& name) { hit = hit || searchMatches(keys.keysFor(name).search, query); });
        // An empty query is contained in every bio, so it matches all friends.
        if (hit || f.bio.toLower().contains(lowered)) matches.append(f);
    }
    return matches;
}

QString ContactListRow::key() const {
    switch (kind) {
    case Kind::header:
        return kContactsHeaderKey;
    case Kind::letter:
        return QStringLiteral("contacts-letter-") + letter;
    case Kind::noMatch:
        return kContactsNoMatchKey;
    case Kind::contact:
        break;
    }
    return contactRowKey(friendship.id);
}

ContactListContent contactListContent(const QList<ContactLetterGroup>& groups) {
    ContactListContent content;
    content.rows.append(ContactListRow{.kind = ContactListRow::Kind::header});
    for (const ContactLetterGroup& group : groups) {
        content.rows.append(ContactListRow{.kind = ContactListRow::Kind::letter, .letter = group.letter});
        for (const Friendship& f : group.contacts) {
            content.rows.append(ContactListRow{.kind = ContactListRow::Kind::contact, .friendship = f});
            // visibleIds holds contacts alone, so its indexes differ from row indexes: with a
            // header, one letter and two contacts, the first contact is row 2 but visible id 0.
            content.visibleIds.append(f.id);
        }
    }
    return content;
}

ContactListContent contactSearchContent(const QList<Friendship>& matches) {
    ContactListContent content;
    if (matches.isEmpty()) {
        // visibleIds stays empty beside this row, so arrow keys and select all do nothing in
        // contactListKey.
        content.rows.append(ContactListRow{.kind = ContactListRow::Kind::noMatch});
        return content;
    }
    for (const Friendship& f : matches) {
        content.rows.append(ContactListRow{.kind = ContactListRow::Kind::contact, .friendship = f});
        content.visibleIds.append(f.id);
    }
    return content;
}

// Id "7" gives "contact-row-7"; the prefix keeps contact keys apart from the "contacts-" keys of
// the other rows.
QString contactRowKey(const QString& userId) { return QStringLiteral("contact-row-") + userId; }

}  // namespace ostrel
