/*
 * Keeps an ordered list of shared, immutable chats together with a hash from id to row. The hash
 * holds views and raw pointers into the rows, so each change must drop an entry before its row can
 * be released and add it again from the new row. While ids are unique, single-row changes touch
 * one entry or none; with repeated ids the hash is rebuilt. Copies of the list can share rows
 * because a change swaps in a new row instead of editing the old one.
 */
#include "app/core/models/chat_rows.h"

namespace ostrel {

ChatRows::ChatRows(QList<Chat> rows) {
    m_rows.reserve(rows.size());
    // The mutable loop detaches the by-value list if it is shared, so moving chats out of it
    // leaves the caller's list intact.
    for (Chat& chat : rows) m_rows.push_back(std::make_shared<const Chat>(std::move(chat)));
    rebuildIndex();
}

ChatRows::ChatRows(QList<Row> rows) : m_rows(std::move(rows)) { rebuildIndex(); }

ChatRows::ChatRows(std::initializer_list<Chat> rows) {
    m_rows.reserve(qsizetype(rows.size()));
    for (const Chat& chat : rows) m_rows.push_back(std::make_shared<const Chat>(chat));
    rebuildIndex();
}

const Chat* ChatRows::find(const QString& id) const { return m_byId.value(QStringView(id), nullptr); }

qsizetype ChatRows::indexOf(const QString& id, qsizetype hint) const {
    // A stale or out-of-range hint only costs the scan. With a repeated id, a matching hint is
    // returned even if the id also stands earlier.
    if (hint >= 0 && hint < m_rows.size() && m_rows[hint]->id == id) return hint;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i]->id == id) return i;
    }
    return -1;
}

QList<Chat> ChatRows::toList() const {
    QList<Chat> list;
    list.reserve(m_rows.size());
    for (const Row& row : m_rows) list.push_back(*row);
    return list;
}

QStringList ChatRows::ids() const {
    QStringList ids;
    ids.reserve(m_rows.size());
    for (const Row& row : m_rows) ids.push_back(row->id);
    return ids;
}

void ChatRows::append(Chat chat) { add(std::make_shared<const Chat>(std::move(chat)), false); }

void ChatRows::prepend(Chat chat) { add(std::make_shared<const Chat>(std::move(chat)), true); }

void ChatRows::add(Row row, bool atFront) {
    const bool known = contains(row->id);
    // Taken before the move empties `row`. The chat stays at this address when the list
    // reallocates, since only the pointers to it move.
    const Chat* added = row.get();
    if (atFront) {
        m_rows.prepend(std::move(row));
    } else {
        m_rows.push_back(std::move(row));
    }
    if (known) {
        rebuildIndex();
    } else {
        m_byId.insert(QStringView(added->id), added);
    }
}

void ChatRows::replace(qsizetype i, Chat chat) {
    Row row = std::make_shared<const Chat>(std::move(chat));
    if (m_unique && m_rows.at(i)->id == row->id) {
        // Inserting over an existing key would keep the old key, a view into the row about to be
        // released, so the entry is removed first.
        m_byId.remove(QStringView(m_rows.at(i)->id));
        m_byId.insert(QStringView(row->id), row.get());
        m_rows[i] = std::move(row);
    } else {
        m_byId.clear();
        m_rows[i] = std::move(row);
        rebuildIndex();
    }
}

void ChatRows::removeAt(qsizetype i) {
    if (m_unique) {
        m_byId.remove(QStringView(m_rows.at(i)->id));
    } else {
        m_byId.clear();
    }
    m_rows.removeAt(i);
    if (!m_unique) rebuildIndex();
}

void ChatRows::move(qsizetype from, qsizetype to) {
    if (from == to) return;
    Row moving = std::move(m_rows[from]);
    const auto begin = m_rows.begin();
    // The rows between shift by one toward the gap: in a b c d, moving 3 to 1 shifts b and c right
    // and gives a d b c. The copy direction keeps overlapping ranges from overwriting rows not yet
    // moved.
    if (to < from) {
        std::move_backward(begin + to, begin + from, begin + from + 1);
    } else {
        std::move(begin + from + 1, begin + to + 1, begin + from);
    }
    m_rows[to] = std::move(moving);
    // With an id listed twice, which of the two is the later one may have changed.
    if (!m_unique) rebuildIndex();
}

void ChatRows::append(const ChatRows& more) {
    m_rows += more.m_rows;
    rebuildIndex();
}

void ChatRows::pick(const std::vector<qsizetype>& indices) {
    QList<Row> rows;
    rows.reserve(qsizetype(indices.size()));
    for (const qsizetype i : indices) rows.push_back(std::as_const(m_rows)[i]);
    // With unique ids and each index used at most once, an equal count means a pure reordering,
    // such as {2, 0, 1} of three rows. The same chats stay alive, so the index remains valid as it
    // is.
    const bool sameRows = rows.size() == m_rows.size() && m_unique;
    if (!sameRows) m_byId.clear();
    m_rows = std::move(rows);
    if (!sameRows) rebuildIndex();
}

void ChatRows::rebuildIndex() {
    m_byId.clear();
    m_byId.reserve(m_rows.size());
    // Later rows overwrite the value of a repeated id, so ids a, b, a leave two entries for three
    // rows, with a pointing at the last row and m_unique false.
    for (const Row& row : std::as_const(m_rows)) m_byId.insert(QStringView(row->id), row.get());
    m_unique = m_byId.size() == m_rows.size();
}

bool operator==(const ChatRows& a, const ChatRows& b) {
    if (a.m_rows.size() != b.m_rows.size()) return false;
    if (a.m_rows.constData() == b.m_rows.constData()) return true;
    for (qsizetype i = 0; i < a.m_rows.size(); ++i) {
        // Rows shared by both lists match by pointer, and only different pointers cost a
        // comparison by value.
        if (a.m_rows[i] != b.m_rows[i] && *a.m_rows[i] != *b.m_rows[i]) return false;
    }
    return true;
}

bool operator==(const ChatRows& a, const QList<Chat>& b) {
    if (a.m_rows.size() != b.size()) return false;
    for (qsizetype i = 0; i < b.size(); ++i) {
        if (*a.m_rows[i] != b[i]) return false;
    }
    return true;
}

QStringList chatIds(const ChatRows& rows) { return rows.ids(); }

}  // namespace ostrel
