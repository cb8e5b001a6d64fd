/*
 * A flow layout in which arrange() does both the measuring and the placing. heightForWidth() runs
 * it without moving anything and setGeometry() runs it with `apply` set, so the promised height
 * and the real positions come from the same walk. The layout owns its items until takeAt() hands
 * one out, and the destructor deletes the rest.
 */
#include "app/core/widgets/wrap_layout.h"

#include <QPair>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace ostrel {

WrapLayout::WrapLayout(qreal spacing, qreal runSpacing, QWidget* parent)
    : QLayout(parent), m_spacing(static_cast<int>(std::lround(spacing))), m_runSpacing(static_cast<int>(std::lround(runSpacing))) {
    setContentsMargins(0, 0, 0, 0);
}

WrapLayout::~WrapLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void WrapLayout::addItem(QLayoutItem* item) { m_items.append(item); }

QLayoutItem* WrapLayout::takeAt(int index) {
    // The destructor's loop ends on the null returned here once the list is empty.
    if (index < 0 || index >= m_items.size()) return nullptr;
    return m_items.takeAt(index);
}

int WrapLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize WrapLayout::sizeHint() const {
    // One run of everything: the width the layout would like, and its height at that width.
    int width = 0;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty()) continue;
        // The gap is added only after something has width: items of 30 and 40 with a spacing of 8
        // give 30 + 48 = 78.
        width += item->sizeHint().width() + (width > 0 ? m_spacing : 0);
    }
    const QMargins margins = contentsMargins();
    // arrange() takes the margins off again, so they are included in the width passed on; without
    // them the last item would wrap.
    return {width + margins.left() + margins.right(), heightForWidth(width + margins.left() + margins.right())};
}

QSize WrapLayout::minimumSize() const {
    QSize size;
    // The largest single item is enough, since a narrow layout can put each item in a run of its
    // own.
    for (QLayoutItem* item : m_items) size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void WrapLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

void WrapLayout::setRunsAlignedToEnd(bool alignedToEnd) {
    if (m_runsAlignedToEnd == alignedToEnd) return;
    m_runsAlignedToEnd = alignedToEnd;
    invalidate();
}

int WrapLayout::arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int runHeight = 0;
    QList<QPair<QLayoutItem*, QRect>> run;
    // Items wait in `run` until it is complete, because the shift depends on where the last one
    // ends. If that is 20 short of the right edge, all of them move by 20.
    const auto placeRun = [&] {
        // The run's free space goes before its first item when runs end at the right edge.
        const int shift = m_runsAlignedToEnd && !run.isEmpty() ? std::max(0, area.right() - run.last().second.right()) : 0;
        for (const auto& [item, geometry] : run) item->setGeometry(geometry.translated(shift, 0));
        run.clear();
    };
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty()) continue;
        const QSize size = item->sizeHint();
        // QRect::right() is one less than the true edge, hence the + 1: in an area 100 wide from
        // 0, an item ending at exactly 100 still fits. The first test keeps an oversized item at
        // the start of a run instead of wrapping it endlessly to the right of nothing.
        if (x > area.x() && x + size.width() > area.right() + 1) {
            if (apply) placeRun();
            x = area.x();
            y += runHeight + m_runSpacing;
            runHeight = 0;
        }
        if (apply) run.append({item, QRect(QPoint(x, y), size)});
        x += size.width() + m_spacing;
        runHeight = std::max(runHeight, size.height());
    }
    // No wrap follows the last run, so it has to be placed here.
    if (apply) placeRun();
    // The top margin is already in y. Two runs 20 high with a run spacing of 6 and no margins give
    // 26 + 20 = 46.
    return y + runHeight - rect.y() + contentsMargins().bottom();
}

}  // namespace ostrel
