#pragma once

#include <QHash>
#include <QList>
#include <iterator>
#include <list>
#include <optional>
#include <utility>

namespace ostrel {

/// A map that remembers insertion order, for bounded "oldest goes first" bookkeeping.
template <typename K, typename V>
class InsertionOrderedMap {
public:
    using Item = std::pair<K, V>;
    using const_iterator = typename std::list<Item>::const_iterator;

    qsizetype size() const { return m_index.size(); }
    bool contains(const K& key) const { return m_index.contains(key); }

    const V* find(const K& key) const {
        const auto it = m_index.constFind(key);
        return it == m_index.constEnd() ? nullptr : &it.value()->second;
    }

    /// Inserts `value` as the newest entry, replacing and moving an existing one.
    void insertAsNewest(const K& key, V value) {
        remove(key);
        m_items.emplace_back(key, std::move(value));
        m_index.insert(key, std::prev(m_items.end()));
    }

    bool remove(const K& key) { return take(key).has_value(); }

    std::optional<V> take(const K& key) {
        const auto it = m_index.find(key);
        if (it == m_index.end()) return std::nullopt;
        V value = std::move(it.value()->second);
        m_items.erase(it.value());
        m_index.erase(it);
        return value;
    }

    /// The oldest entry's key; the map must not be empty.
    const K& oldestKey() const { return m_items.front().first; }

    QList<K> keys() const {
        QList<K> result;
        result.reserve(m_index.size());
        for (const Item& item : m_items) result.push_back(item.first);
        return result;
    }

    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }

    void clear() {
        m_items.clear();
        m_index.clear();
    }

private:
    std::list<Item> m_items;
    QHash<K, typename std::list<Item>::iterator> m_index;
};

}  // namespace ostrel
