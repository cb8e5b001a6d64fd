#pragma once

#include <QList>

namespace ostrel {

/// `list` with the elements at `i` and `j` exchanged. When either index is out of range or they
/// are equal, the very same list comes back (sharing its data, no copy is made).
template <typename T>
QList<T> swappedInList(const QList<T>& list, qsizetype i, qsizetype j) {
    if (i < 0 || j < 0 || i >= list.size() || j >= list.size() || i == j) return list;
    QList<T> copy(list.cbegin(), list.cend());
    copy.swapItemsAt(i, j);
    return copy;
}

}  // namespace ostrel
