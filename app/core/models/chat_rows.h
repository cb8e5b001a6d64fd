#pragma once

// The chat list's rows in display order, with an index by id kept in step. Every row is held by a
// shared pointer: moving a row past thousands of others moves pointers, not 300-byte structs, and
// copies of the list share their rows. Read like a list of Chat.
#include "app/core/models/chat.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <iterator>
#include <memory>
#include <vector>

namespace ostrel {

class ChatRows {
public:
    using Row = std::shared_ptr<const Chat>;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Chat;
        using difference_type = qsizetype;
        using pointer = const Chat*;
        using reference = const Chat&;

        const_iterator() = default;
        explicit const_iterator(QList<Row>::const_iterator at) : m_at(at) {}
        reference operator*() const { return **m_at; }
        pointer operator->() const { return m_at->get(); }
        reference operator[](difference_type n) const { return *m_at[n]; }
        const_iterator& operator++() { ++m_at; return *this; }
        const_iterator operator++(int) { return const_iterator(m_at++); }
        const_iterator& operator--() { --m_at; return *this; }
        const_iterator operator--(int) { return const_iterator(m_at--); }
        const_iterator& operator+=(difference_type n) { m_at += n; return *this; }
        const_iterator& operator-=(difference_type n) { m_at -= n; return *this; }
        friend const_iterator operator+(const_iterator a, difference_type n) { return a += n; }
        friend const_iterator operator+(difference_type n, const_iterator a) { return a += n; }
        friend const_iterator operator-(const_iterator a, difference_type n) { return a -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.m_at - b.m_at; }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.m_at == b.m_at; }
        friend bool operator<(const const_iterator& a, const const_iterator& b) { return a.m_at < b.m_at; }
        friend bool operator>(const const_iterator& a, const const_iterator& b) { return b < a; }
        friend bool operator<=(const const_iterator& a, const const_iterator& b) { return !(b < a); }
        friend bool operator>=(const const_iterator& a, const const_iterator& b) { return !(a < b); }

    private:
        QList<Row>::const_iterator m_at;
    };
    using iterator = const_iterator;
    using value_type = Chat;
    using size_type = qsizetype;
    using difference_type = qsizetype;
    using reference = const Chat&;
    using const_reference = const Chat&;

    ChatRows() = default;
    ChatRows(QList<Chat> rows);  // NOLINT: a list of chats is a list of rows
    explicit ChatRows(QList<Row> rows);
    ChatRows(std::initializer_list<Chat> rows);

    qsizetype size() const { return m_rows.size(); }
    qsizetype count() const { return m_rows.size(); }
    bool isEmpty() const { return m_rows.isEmpty(); }
    bool empty() const { return m_rows.isEmpty(); }
    const Chat& operator[](qsizetype i) const { return *m_rows[i]; }
    const Chat& at(qsizetype i) const { return *m_rows.at(i); }
    const Chat& front() const { return *m_rows.front(); }
    const Chat& first() const { return *m_rows.front(); }
    const Chat& back() const { return *m_rows.back(); }
    const Chat& last() const { return *m_rows.back(); }
    const_iterator begin() const { return const_iterator(m_rows.cbegin()); }
    const_iterator end() const { return const_iterator(m_rows.cend()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    /// The row with this id (the last one when the id is listed twice), or null. No scan.
    const Chat* find(const QString& id) const;
    bool contains(const QString& id) const { return m_byId.contains(QStringView(id)); }
    /// How many distinct ids are listed.
    qsizetype idCount() const { return m_byId.size(); }
    /// The index itself: every listed id with its row.
    const QHash<QStringView, const Chat*>& byId() const { return m_byId; }
    /// Where the row with this id is (the first one), looking at `hint` first; -1 when absent.
    /// A scan: callers that know the order find the place by its sort key instead.
    qsizetype indexOf(const QString& id, qsizetype hint = -1) const;
    QList<Chat> toList() const;
    QStringList ids() const;

    void reserve(qsizetype n) { m_rows.reserve(n); }
    void append(Chat chat);
    void prepend(Chat chat);
    void replace(qsizetype i, Chat chat);
    void removeAt(qsizetype i);
    /// Moves row `from` to `to`, shifting the rows in between by one.
    void move(qsizetype from, qsizetype to);
    /// Appends the rows of `more`, shared.
    void append(const ChatRows& more);
    /// Keeps the rows at these indices into the current rows, in this order; each index at most
    /// once (all of them: a reordering).
    void pick(const std::vector<qsizetype>& indices);
    template <typename Pred>
    qsizetype removeIf(Pred pred) {
        // The index goes first: its keys view the ids of the rows about to be released.
        m_byId.clear();
        const qsizetype removed = m_rows.removeIf([&pred](const Row& row) { return pred(*row); });
        rebuildIndex();
        return removed;
    }

    /// Same rows, by value, in the same order.
    friend bool operator==(const ChatRows& a, const ChatRows& b);
    friend bool operator==(const ChatRows& a, const QList<Chat>& b);

private:
    void add(Row row, bool atFront);
    void rebuildIndex();

    QList<Row> m_rows;
    /// Keys view the rows' own ids and values point at the rows: no copies, no reference counts.
    /// An entry leaves before its row is released.
    QHash<QStringView, const Chat*> m_byId;
    /// Every id is listed once, so a change of one row changes one entry of the index; otherwise
    /// the index is rebuilt after each change (lists built by hand with repeated ids).
    bool m_unique = true;
};

/// The ids of the rows, in order.
QStringList chatIds(const ChatRows& rows);

}  // namespace ostrel
