/*
 * Checks how VirtualListRows turns rows into pixel positions by comparing it with a slow copy that
 * adds heights one by one. One test runs 300 seeded random steps; each applies the same edit to
 * both sides, then expectSamePositions compares tops, keys, heights and lookups by y. Both sides
 * have to be edited in step, since a row changed on one alone would throw off the tops after it. A
 * second test covers an object without rows.
 */
#include "app/framework/widgets/virtual_list_rows.h"

#include <QRandomGenerator>
#include <algorithm>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

/// The same rows kept the plain way: a height per row (-1 until measured), sums walked row by row.
struct PlainRows {
    QList<QString> keys;
    QList<int> heights;

    qint64 top(int index, int estimate) const {
        qint64 y = 0;
        for (int i = 0; i < index; ++i) y += heights[i] >= 0 ? heights[i] : estimate;
        return y;
    }
    // Takes the last position whose top is not below y. With heights 50, 0 and 30 the tops are 0,
    // 50, 50 and the end is 80: y 50 gives row 2, y 90 finds 3 and is cut to 2, y -5 stays at 0,
    // and an empty list gives min(0, -1) = -1.
    int indexAt(qint64 y, int estimate) const {
        int found = 0;
        for (int i = 0; i <= keys.size(); ++i) {
            if (top(i, estimate) <= y) found = i;
        }
        return std::min(found, int(keys.size()) - 1);
    }
};

void expectSamePositions(const VirtualListRows& rows, const PlainRows& plain, QRandomGenerator& random) {
    ASSERT_EQ(rows.count(), plain.keys.size());
    // Read afresh from the tested object, so unmeasured rows count the same on both sides even if
    // the estimate has moved.
    const int estimate = rows.estimate();
    for (int i = 0; i <= rows.count(); ++i) ASSERT_EQ(rows.top(i), plain.top(i, estimate)) << "row " << i;
    for (int i = 0; i < rows.count(); ++i) {
        ASSERT_EQ(rows.key(i), plain.keys[i]);
        ASSERT_EQ(rows.height(i), plain.heights[i] >= 0 ? plain.heights[i] : estimate);
    }
    const qint64 total = rows.total();
    for (int probe = 0; probe < 40; ++probe) {
        // Probes run from -100 to total + 99, so positions above the first row and past the last
        // are tried too.
        const qint64 y = qint64(random.bounded(int(total) + 200)) - 100;
        ASSERT_EQ(rows.indexAt(y), plain.indexAt(y, estimate)) << "y " << y;
    }
}

TEST(VirtualListRowsTest, positions_match_plain_sums_through_measures_inserts_removals_and_new_orders) {
    QRandomGenerator random(20261214);
    VirtualListRows rows;
    PlainRows plain;
    int nextKey = 0;
    auto newKeys = [&nextKey](int n) {
        QList<QString> keys;
        for (int i = 0; i < n; ++i) keys.append(QStringLiteral("k%1").arg(nextKey++));
        return keys;
    };
    plain.keys = newKeys(37);
    plain.heights = QList<int>(plain.keys.size(), -1);
    rows.reset(plain.keys);
    EXPECT_EQ(rows.total(), 37 * VirtualListRows::kInitialEstimate);

    for (int step = 0; step < 300; ++step) {
        const int op = random.bounded(10);
        const int n = int(plain.keys.size());
        // With no rows this falls through to the insert below, and a removal drawn with fewer than
        // two rows becomes a new order.
        if (op < 5 && n > 0) {
            // Zero heights too: spacers and collapsed rows.
            const int index = random.bounded(n);
            const int height = random.bounded(6) == 0 ? 0 : random.bounded(1, 400);
            rows.setMeasured(index, height, 300);
            plain.heights[index] = height;
            EXPECT_FALSE(rows.needsMeasure(index, 300));
            EXPECT_TRUE(rows.needsMeasure(index, 301));
        } else if (op < 7) {
            const int first = random.bounded(n + 1);
            const QList<QString> keys = newKeys(random.bounded(1, 6));
            rows.insert(first, keys);
            for (int k = 0; k < keys.size(); ++k) {
                plain.keys.insert(first + k, keys[k]);
                plain.heights.insert(first + k, -1);
            }
        } else if (op < 9 && n > 1) {
            const int first = random.bounded(n);
            // The upper bound is exclusive: with n 10 and first 8 this draws 1 or 2, never past
            // the end.
            const int count = random.bounded(1, std::min(4, n - first) + 1);
            rows.remove(first, count);
            plain.keys.remove(first, count);
            plain.heights.remove(first, count);
        } else {
            // A new order with some rows gone and some new: heights follow their keys.
            QList<QPair<QString, int>> order;
            for (int i = 0; i < n; ++i) {
                if (random.bounded(8) != 0) order.append({plain.keys[i], plain.heights[i]});
            }
            for (const QString& key : newKeys(random.bounded(3))) order.append({key, -1});
            std::shuffle(order.begin(), order.end(), random);
            plain.keys.clear();
            plain.heights.clear();
            for (const auto& [key, height] : order) {
                plain.keys.append(key);
                plain.heights.append(height);
            }
            rows.rekey(plain.keys);
            for (int i = 0; i < plain.keys.size(); ++i) EXPECT_TRUE(rows.needsMeasure(i, 300)) << "stale after a new order";
        }
        SCOPED_TRACE(step);
        expectSamePositions(rows, plain, random);
        // A failed ASSERT in the helper returns only from the helper, so the loop has to stop
        // itself.
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(rows.indexOf(plain.keys.last()), plain.keys.size() - 1);
    EXPECT_EQ(rows.indexOf(QStringLiteral("never")), -1);
}

TEST(VirtualListRowsTest, no_rows_cover_nothing) {
    VirtualListRows rows;
    EXPECT_EQ(rows.total(), 0);
    EXPECT_EQ(rows.indexAt(0), -1);
}

}  // namespace
}  // namespace ostrel
