#pragma once

#include <QSet>
#include <QString>
#include <deque>

namespace ostrel {

/// The ids seen most recently, up to a cap: past it, the oldest id is forgotten.
class RecentIdSet {
public:
    explicit RecentIdSet(int cap) : m_cap(cap) {}

    /// False when the id was there already.
    bool insert(const QString& id) {
        if (m_ids.contains(id)) return false;
        m_ids.insert(id);
        m_order.push_back(id);
        while (int(m_order.size()) > m_cap) {
            m_ids.remove(m_order.front());
            m_order.pop_front();
        }
        return true;
    }
    bool contains(const QString& id) const { return m_ids.contains(id); }
    bool isEmpty() const { return m_ids.isEmpty(); }
    int size() const { return int(m_ids.size()); }

private:
    int m_cap;
    QSet<QString> m_ids;
    std::deque<QString> m_order;
};

}  // namespace ostrel
