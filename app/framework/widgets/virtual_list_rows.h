#pragma once

// The rows of a VirtualList as its layout sees them: each row's key and height, with row
// positions in O(log n) for lists of any length.
#include <QList>
#include <QString>
#include <vector>

namespace ostrel {

/// Heights are measured at a width, or estimated: a row not measured yet counts as the mean of
/// the measured heights, so the total extent is close from the first screen on and one more
/// measurement barely moves it. A measurement is kept per row (and so per key) until the row is
/// told stale or measured at another width.
class VirtualListRows {
public:
    /// The height of rows before anything was measured.
    static constexpr int kInitialEstimate = 48;

    int count() const { return int(m_keys.size()); }
    const QString& key(int index) const { return m_keys[index]; }
    /// -1 when no row has the key. `hint` is tried first.
    int indexOf(const QString& key, int hint = -1) const;

    /// Replaces every row; none is measured.
    void reset(QList<QString> keys);
    /// Replaces every row by `keys`: rows whose key was there before keep their height as a
    /// stale measurement.
    void rekey(QList<QString> keys);
    void insert(int first, const QList<QString>& keys);
    void remove(int first, int count);
    /// The row at `index` now has `key`; its height is kept as a stale measurement.
    void setKey(int index, const QString& key);

    int height(int index) const;
    bool needsMeasure(int index, int width) const { return m_widths[index] != width; }
    void setMeasured(int index, int height, int width);
    /// The row keeps its height until it is measured again.
    void markStale(int index) { m_widths[index] = 0; }
    int estimate() const;

    /// The distance from the top of the first row to the top of row `index` (`count()` for the
    /// bottom of the last row).
    qint64 top(int index) const;
    qint64 total() const { return top(count()); }
    /// The row that covers `y` (rows of no height cover nothing), clamped to the first and last
    /// row; -1 when there are no rows.
    int indexAt(qint64 y) const;

private:
    void rebuildTrees();
    void addToTrees(int index, qint64 height, int measured);

    QList<QString> m_keys;
    QList<int> m_heights;  // -1: not measured
    QList<int> m_widths;  // the width of the last measurement; 0 when none or stale
    // Fenwick trees over the measured heights and over how many rows are measured.
    std::vector<qint64> m_heightTree;
    std::vector<int> m_measuredTree;
    qint64 m_measuredSum = 0;
    int m_measuredCount = 0;
};

}  // namespace ostrel
