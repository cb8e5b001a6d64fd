/*
 * Keeps row keys and heights in list order and converts between a row index and its vertical
 * position in logarithmic time. Two Fenwick trees hold the heights and the number of measured
 * rows; unmeasured rows count at the average measured height, added at query time, so a new
 * average needs no tree update. Changes to the set of rows rebuild both trees, while a new
 * measurement only adjusts them.
 */
#include "app/framework/widgets/virtual_list_rows.h"

#include <QHash>
#include <bit>

namespace ostrel {

int VirtualListRows::indexOf(const QString& key, int hint) const {
    // A correct hint avoids the linear search; a stale or out-of-range one only costs that search.
    // An absent key gives -1.
    if (hint >= 0 && hint < count() && m_keys[hint] == key) return hint;
    return int(m_keys.indexOf(key));
}

void VirtualListRows::reset(QList<QString> keys) {
    m_keys = std::move(keys);
    m_heights = QList<int>(m_keys.size(), -1);
    m_widths = QList<int>(m_keys.size(), 0);
    rebuildTrees();
}

void VirtualListRows::rekey(QList<QString> keys) {
    QHash<QString, int> measured;
    for (int i = 0; i < count(); ++i) {
        // Heights follow their keys to new positions, but widths restart at 0, so a carried height
        // is not tied to any width.
        if (m_heights[i] >= 0) measured.insert(m_keys[i], m_heights[i]);
    }
    m_keys = std::move(keys);
    m_heights = QList<int>(m_keys.size(), -1);
    m_widths = QList<int>(m_keys.size(), 0);
    if (!measured.isEmpty()) {
        for (int i = 0; i < count(); ++i) m_heights[i] = measured.value(m_keys[i], -1);
    }
    rebuildTrees();
}

void VirtualListRows::insert(int first, const QList<QString>& keys) {
    const qsizetype n = keys.size();
    m_keys.insert(first, n, QString());
    std::copy(keys.begin(), keys.end(), m_keys.begin() + first);
    m_heights.insert(first, n, -1);
    m_widths.insert(first, n, 0);
    rebuildTrees();
}

void VirtualListRows::remove(int first, int n) {
    m_keys.remove(first, n);
    m_heights.remove(first, n);
    m_widths.remove(first, n);
    rebuildTrees();
}

void VirtualListRows::setKey(int index, const QString& key) {
    m_keys[index] = key;
    m_widths[index] = 0;
}

int VirtualListRows::height(int index) const {
    const int h = m_heights[index];
    return h >= 0 ? h : estimate();
}

void VirtualListRows::setMeasured(int index, int height, int width) {
    const int old = m_heights[index];
    // Recorded before the early return, since an equal height may come from a new width.
    m_widths[index] = width;
    if (old == height) return;
    if (old < 0) {
        addToTrees(index, height, 1);
        m_measuredSum += height;
        ++m_measuredCount;
    } else {
        addToTrees(index, height - old, 0);
        m_measuredSum += height - old;
    }
    m_heights[index] = height;
}

int VirtualListRows::estimate() const {
    // Adding half the count rounds to nearest: heights 40 and 61 give 51.
    if (m_measuredCount == 0) return kInitialEstimate;
    // At least one pixel, so unmeasured rows never pile up at one position.
    return qMax(1, int((m_measuredSum + m_measuredCount / 2) / m_measuredCount));
}

// `index` may equal count(), which gives the total height. With heights 40, unmeasured, 60, the
// estimate is 50 and top(3) is 100 + 50 = 150.
qint64 VirtualListRows::top(int index) const {
    qint64 heights = 0;
    int measured = 0;
    for (int node = index; node > 0; node &= node - 1) {
        heights += m_heightTree[node];
        measured += m_measuredTree[node];
    }
    return heights + qint64(index - measured) * estimate();
}

int VirtualListRows::indexAt(qint64 y) const {
    const int n = count();
    if (n == 0) return -1;
    const qint64 est = estimate();
    // The largest position whose top is at most y: the row starting there covers y.
    int position = 0;
    qint64 reached = 0;
    // Descends by powers of two. In that example y = 95 first takes two rows (90), then rejects
    // the third (150), giving index 2.
    for (int step = int(std::bit_floor(unsigned(n))); step > 0; step >>= 1) {
        const int next = position + step;
        if (next > n) continue;
        const qint64 span = m_heightTree[next] + qint64(step - m_measuredTree[next]) * est;
        if (reached + span <= y) {
            position = next;
            reached += span;
        }
    }
    // A y past the end gives the last row; a negative y gives row 0.
    return qMin(position, n - 1);
}

void VirtualListRows::rebuildTrees() {
    const int n = count();
    m_heightTree.assign(n + 1, 0);
    m_measuredTree.assign(n + 1, 0);
    m_measuredSum = 0;
    m_measuredCount = 0;
    for (int i = 0; i < n; ++i) {
        if (m_heights[i] < 0) continue;
        m_heightTree[i + 1] += m_heights[i];
        m_measuredTree[i + 1] += 1;
        m_measuredSum += m_heights[i];
        ++m_measuredCount;
    }
    // Ascending order matters: each node is complete before it is added to its parent, so the
    // build is linear.
    for (int node = 1; node <= n; ++node) {
        const int parent = node + (node & -node);
        if (parent > n) continue;
        m_heightTree[parent] += m_heightTree[node];
        m_measuredTree[parent] += m_measuredTree[node];
    }
}

void VirtualListRows::addToTrees(int index, qint64 height, int measured) {
    const int n = count();
    for (int node = index + 1; node <= n; node += node & -node) {
        m_heightTree[node] += height;
        m_measuredTree[node] += measured;
    }
}

}  // namespace ostrel
