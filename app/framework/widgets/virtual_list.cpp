#include "app/framework/widgets/virtual_list.h"

#include "app/framework/async/event_loop.h"
#include "app/framework/async/frame_pacer.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <utility>

namespace ostrel {

namespace {

// Pixels per line of the arrow keys and of one wheel line (a wheel notch scrolls the desktop's
// lines per notch, three by default).
constexpr int kVirtualListLineStep = 20;
constexpr std::chrono::milliseconds kVirtualListWheelDuration{150};
// Measuring rows can move the range that must be built; each round measures rows the previous
// one had not, so a few rounds settle even a jump into rows never seen.
constexpr int kVirtualListLayoutRounds = 8;
// Widgets kept per kind beyond those on screen, so small scrolls create none.
constexpr int kVirtualListSparePerKind = 4;

int measureVirtualRow(QWidget* row, int width) {
    row->ensurePolished();
    int height = row->hasHeightForWidth() ? row->heightForWidth(width) : -1;
    if (height < 0) height = row->sizeHint().height();
    return qBound(row->minimumHeight(), height, row->maximumHeight());
}

QList<QString> virtualListKeys(const VirtualListModel& model, int first, int count) {
    QList<QString> keys;
    keys.reserve(count);
    for (int i = first; i < first + count; ++i) keys.append(model.key(i));
    return keys;
}

}  // namespace

VirtualList::VirtualList(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(kVirtualListLineStep);
    connect(verticalScrollBar(), &QAbstractSlider::sliderReleased, this, &VirtualList::syncScrollBar);

    m_motionAnimation = new QVariantAnimation(this);
    m_motionAnimation->setStartValue(0.0);
    m_motionAnimation->setEndValue(1.0);
    connect(m_motionAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { stepMotion(value.toReal()); });
    connect(m_motionAnimation, &QAbstractAnimation::finished, this, [this] {
        m_motionTarget = {};
        m_motionRow.reset();
        Q_EMIT scrollAnimationEnded();
    });
    // Paced rows left for a later frame get their layout then.
    m_pacedTurn = new FramePacer([this] { scheduleLayout(); }, this);
}

VirtualList::~VirtualList() { m_motionAnimation->disconnect(this); }

void VirtualList::setModel(VirtualListModel* model) {
    Q_ASSERT(!m_inLayout);
    stopMotion();
    releaseAllRows();
    m_paced.clear();
    m_pacedWaiting = 0;
    m_pacedTurn->cancel();
    m_model = model;
    m_rows.reset(model ? virtualListKeys(*model, 0, model->count()) : QList<QString>());
    m_anchor.index = resolveAnchorIndex();
    m_position = Position{};
    scheduleLayout();
}

void VirtualList::rowsInserted(int first, int count) {
    Q_ASSERT(!m_inLayout);
    if (!m_model || count <= 0) return;
    m_rows.insert(first, virtualListKeys(*m_model, first, count));
    // Rows inserted at the held row or the anchor go before it.
    if (!m_position.onAnchor && first <= m_position.row) m_position.row += count;
    if (!m_anchor.top && first <= m_anchor.index) m_anchor.index += count;
    scheduleLayout();
}

void VirtualList::setPacedRowsPerFrame(int rows) {
    m_pacedRowsPerFrame = qMax(0, rows);
    if (m_pacedRowsPerFrame == 0) buildPacedRows();
}

void VirtualList::rowsInsertedPaced(int first, int count) {
    if (m_pacedRowsPerFrame > 0 && m_model) {
        for (int i = first; i < first + count; ++i) m_paced.insert(m_model->key(i));
    }
    rowsInserted(first, count);
}

void VirtualList::buildPacedRows() {
    m_pacedTurn->cancel();
    if (m_paced.isEmpty()) return;
    m_paced.clear();
    scheduleLayout();
}

bool VirtualList::waitsForFrame(int index) const {
    if (m_paced.isEmpty()) return false;
    const QString& key = m_rows.key(index);
    return m_paced.contains(key) && !m_built.contains(key);
}

int VirtualList::pacedBudget() {
    if (!m_pacedFrame.isValid() || m_pacedFrame.elapsed() >= kPacedFrame.count()) {
        m_pacedFrame.start();
        m_pacedBuilt = 0;
    }
    return m_pacedRowsPerFrame - m_pacedBuilt;
}

void VirtualList::rowsRemoved(int first, int count) {
    Q_ASSERT(!m_inLayout);
    if (!m_model || count <= 0) return;
    m_rows.remove(first, count);
    const int rows = m_rows.count();
    if (!m_position.onAnchor) {
        // A removed held row hands its place to the row that follows it.
        if (m_position.row >= first + count) m_position.row -= count;
        else if (m_position.row >= first) m_position.row = first;
        if (rows == 0) m_position = Position{};
        else m_position.row = qMin(m_position.row, rows - 1);
    }
    if (!m_anchor.top) {
        if (m_anchor.index >= first + count) {
            m_anchor.index -= count;
        } else if (m_anchor.index >= first) {
            m_anchor.index = first;
            m_anchor.key = first < rows ? m_rows.key(first) : QString();
        }
    }
    scheduleLayout();
}

void VirtualList::rowsChanged(int first, int count) {
    Q_ASSERT(!m_inLayout);
    if (!m_model) return;
    for (int i = first; i < first + count; ++i) {
        const QString key = m_model->key(i);
        if (key != m_rows.key(i)) {
            m_rows.setKey(i, key);
            if (!m_anchor.top && m_anchor.index == i) m_anchor.key = key;
            continue;
        }
        m_rows.markStale(i);
        const auto built = m_built.find(key);
        if (built != m_built.end()) built->needsBind = true;
    }
    scheduleLayout();
}

void VirtualList::modelReset() {
    Q_ASSERT(!m_inLayout);
    if (!m_model) return;
    const QString heldKey = !m_position.onAnchor ? m_rows.key(m_position.row) : QString();
    m_rows.rekey(virtualListKeys(*m_model, 0, m_model->count()));
    if (!m_position.onAnchor) {
        const int rows = m_rows.count();
        const int held = m_rows.indexOf(heldKey, m_position.row);
        if (rows == 0) m_position = Position{};
        else m_position.row = held >= 0 ? held : qMin(m_position.row, rows - 1);
    }
    m_anchor.index = resolveAnchorIndex();
    for (Built& built : m_built) built.needsBind = true;
    scheduleLayout();
}

void VirtualList::setTopAnchor() {
    Anchor anchor;
    setAnchor(anchor);
}

void VirtualList::setCentreAnchor(const QString& key, qreal fraction) {
    Anchor anchor;
    anchor.top = false;
    anchor.key = key;
    anchor.index = m_anchor.index;
    anchor.fraction = fraction;
    setAnchor(anchor);
}

void VirtualList::setAnchor(const Anchor& anchor) {
    const bool anchorHeld = m_position.onAnchor;
    const qreal heldOffset = offset();
    const qreal top = currentTop();
    m_anchor = anchor;
    m_anchor.index = resolveAnchorIndex();
    if (anchorHeld) {
        m_position.offset = heldOffset;
        normalize(currentTop());
    } else {
        normalize(qBound(minTop(), top, maxTop()));
    }
    scheduleLayout();
}

qreal VirtualList::offset() const { return currentTop() - anchorTop() + anchorLead(); }
qreal VirtualList::minExtent() const { return minTop() - anchorTop() + anchorLead(); }
qreal VirtualList::maxExtent() const { return maxTop() - anchorTop() + anchorLead(); }
int VirtualList::viewportHeight() const { return viewport()->height(); }

void VirtualList::jumpTo(qreal offset) {
    stopMotion();
    const qreal top = qBound(minTop(), anchorTop() + offset - anchorLead(), maxTop());
    // The top of rows not measured yet is only estimated: a jump there holds the first row, so
    // the view still rests at the top once the rows above the anchor have their real heights.
    if (top <= 0 && minTop() == 0 && m_rows.count() > 0) {
        holdRow(0, 0.0);
        return;
    }
    normalize(top);
    scheduleLayout();
}

void VirtualList::animateTo(qreal offset, std::chrono::milliseconds duration, const QEasingCurve& curve) {
    if (duration.count() <= 0) {
        jumpTo(offset);
        return;
    }
    startMotion([offset] { return offset; }, 0, duration, curve);
}

bool VirtualList::ensureVisible(const QString& key, qreal alignment, std::chrono::milliseconds duration,
                                const QEasingCurve& curve) {
    const int index = indexOfKey(key);
    if (index < 0) return false;
    if (duration.count() > 0 && m_built.contains(key)) {
        startMotion([this, key, alignment] { return targetOffsetOf(key, alignment); }, 0, duration, curve);
        m_motionRow = std::pair{key, alignment};
        return true;
    }
    stopMotion();
    holdRow(index, alignment);
    return true;
}

void VirtualList::holdRow(int index, qreal alignment) {
    m_position = Position{};
    m_position.onAnchor = false;
    m_position.row = index;
    m_position.alignment = alignment;
    scheduleLayout();
}

QList<VirtualList::BuiltRow> VirtualList::builtRows() const {
    QList<BuiltRow> rows;
    rows.reserve(m_order.size());
    for (const QString& key : m_order) {
        const Built& built = m_built[key];
        rows.append(BuiltRow{built.index, key, built.widget->geometry()});
    }
    return rows;
}

QWidget* VirtualList::rowWidget(const QString& key) const {
    const auto built = m_built.constFind(key);
    return built != m_built.cend() ? built->widget : nullptr;
}

qreal VirtualList::visibleFraction(const QString& key) const {
    const auto built = m_built.constFind(key);
    return built != m_built.cend() ? built->fraction : 0.0;
}

bool VirtualList::viewportEvent(QEvent* event) {
    // A row whose content changed size calls updateGeometry(), which reaches its parent as this.
    if (event->type() == QEvent::LayoutRequest) {
        m_remeasureBuilt = true;
        scheduleLayout();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void VirtualList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // At once rather than next turn, so no frame shows rows at the old width.
    if (!m_inLayout) layoutPass();
}

void VirtualList::wheelEvent(QWheelEvent* event) {
    const QPoint pixels = event->pixelDelta();
    if (pixels.y() != 0) {
        // Touchpads deliver pixels already smoothed.
        stopMotion();
        scrollBy(-pixels.y());
        event->accept();
        return;
    }
    const int degrees = event->angleDelta().y();
    if (degrees == 0) {
        event->ignore();
        return;
    }
    const qreal distance =
        -degrees / 120.0 * QApplication::wheelScrollLines() * verticalScrollBar()->singleStep();
    const bool wheeling = m_motionAnimation->state() != QAbstractAnimation::Stopped && !m_motionTarget;
    const qreal carried = wheeling ? m_motionDistance : 0;
    startMotion({}, carried + distance, kVirtualListWheelDuration, QEasingCurve(QEasingCurve::OutCubic));
    event->accept();
}

void VirtualList::scrollContentsBy(int, int) {
    // Rows are placed by the layout; the scroll bar only asks for an offset.
    if (m_syncingBar) return;
    jumpTo(verticalScrollBar()->value());
}

qreal VirtualList::anchorTop() const { return qreal(m_rows.top(qBound(0, m_anchor.index, m_rows.count()))); }

qreal VirtualList::anchorLead() const { return m_anchor.fraction * viewportHeight(); }

qreal VirtualList::rawTop() const {
    if (m_position.onAnchor || m_rows.count() == 0) return anchorTop() + m_position.offset - anchorLead();
    const int row = qBound(0, m_position.row, m_rows.count() - 1);
    const qreal rowY = m_position.alignment ? *m_position.alignment * (viewportHeight() - m_rows.height(row))
                                            : m_position.rowY;
    return qreal(m_rows.top(row)) - rowY;
}

qreal VirtualList::minTop() const { return qMin(0.0, anchorTop() - anchorLead()); }

qreal VirtualList::maxTop() const {
    return qMax(anchorTop() - anchorLead(), qreal(m_rows.total() - viewportHeight()));
}

qreal VirtualList::currentTop() const { return qBound(minTop(), rawTop(), maxTop()); }

void VirtualList::normalize(qreal top) {
    const qreal anchorY = anchorTop() - top;
    m_position = Position{};
    if (m_rows.count() == 0 || (anchorY >= 0 && anchorY <= viewportHeight() + kCacheExtent)) {
        m_position.offset = top - anchorTop() + anchorLead();
        return;
    }
    m_position.onAnchor = false;
    m_position.row = m_rows.indexAt(qint64(std::floor(top)));
    m_position.rowY = qreal(m_rows.top(m_position.row)) - top;
}

void VirtualList::scrollBy(qreal delta) {
    if (m_position.onAnchor) {
        m_position.offset += delta;
    } else {
        m_position.rowY = qreal(m_rows.top(m_position.row)) - rawTop() - delta;
        m_position.alignment.reset();
    }
    normalize(currentTop());
    scheduleLayout();
}

int VirtualList::resolveAnchorIndex() const {
    if (m_anchor.top) return 0;
    if (m_anchor.key.isEmpty()) return m_rows.count();
    const int index = indexOfKey(m_anchor.key);
    return index >= 0 ? index : qBound(0, m_anchor.index, m_rows.count());
}

int VirtualList::indexOfKey(const QString& key) const {
    const auto built = m_built.constFind(key);
    return m_rows.indexOf(key, built != m_built.cend() ? built->index : -1);
}

qreal VirtualList::targetOffsetOf(const QString& key, qreal alignment) const {
    const int index = indexOfKey(key);
    if (index < 0) return offset();
    const qreal top = qreal(m_rows.top(index)) - alignment * (viewportHeight() - m_rows.height(index));
    return qBound(minTop(), top, maxTop()) - anchorTop() + anchorLead();
}

void VirtualList::scheduleLayout() {
    if (m_framePending) return;
    m_framePending = true;
    postMicrotask(this, [this] {
        if (m_framePending) layoutPass();
    });
}

void VirtualList::layoutPass() {
    // A row that asked to be measured again before this pass is served by it.
    QCoreApplication::sendPostedEvents(viewport(), QEvent::LayoutRequest);
    m_framePending = false;
    m_inLayout = true;
    const int width = viewport()->width();
    const int height = viewportHeight();
    if (m_remeasureBuilt) {
        m_remeasureBuilt = false;
        for (const auto& [key, built] : m_built.asKeyValueRange()) {
            const int index = m_rows.indexOf(key, built.index);
            if (index >= 0) m_rows.markStale(index);
        }
    }

    int first = 0;
    int last = -1;
    bool settled = false;
    for (int round = 0; round < kVirtualListLayoutRounds && !settled; ++round) {
        const qreal top = currentTop();
        const qreal from = top - kCacheExtent;
        const qreal to = top + height + kCacheExtent;
        first = 0;
        last = -1;
        if (m_rows.count() > 0 && to > 0 && from < qreal(m_rows.total())) {
            first = m_rows.indexAt(qint64(std::floor(qMax(from, 0.0))));
            last = m_rows.indexAt(qint64(std::ceil(to)) - 1);
        }
        ++m_epoch;
        for (int i = first; i <= last; ++i) {
            const auto built = m_built.find(m_rows.key(i));
            if (built != m_built.end()) built->mark = m_epoch;
        }
        for (auto it = m_built.begin(); it != m_built.end();) {
            if (it->mark == m_epoch) ++it;
            else it = release(it);
        }
        settled = true;
        const auto build = [&](int i) {
            Built& built = acquire(i);
            if (!m_rows.needsMeasure(i, width)) return;
            m_rows.setMeasured(i, measureVirtualRow(built.widget, width), width);
            settled = false;
        };
        QList<int> waiting;
        for (int i = first; i <= last; ++i) {
            if (waitsForFrame(i)) waiting.append(i);
            else build(i);
        }
        if (waiting.isEmpty()) continue;
        // Paced rows: those on screen first, nearest the place the anchor holds (the bottom
        // edge of a transcript following its newest row), within what the frame has left.
        const qreal line = qBound(0.0, anchorTop() - top, qreal(height));
        const auto rank = [&](int i) {
            const qreal rowTop = qreal(m_rows.top(i)) - top;
            const qreal rowBottom = rowTop + m_rows.height(i);
            const bool onScreen = rowBottom > 0 && rowTop < height;
            const qreal distance = line < rowTop ? rowTop - line : line > rowBottom ? line - rowBottom : 0.0;
            return std::pair{!onScreen, distance};
        };
        std::stable_sort(waiting.begin(), waiting.end(), [&](int a, int b) { return rank(a) < rank(b); });
        for (const int i : std::as_const(waiting)) {
            if (!m_model->rowPrepared(i)) {
                if (pacedBudget() <= 0) continue;
                ++m_pacedBuilt;
            }
            m_paced.remove(m_rows.key(i));
            build(i);
        }
    }

    const qreal top = currentTop();
    // A row held at an alignment stays held until its neighbourhood is measured.
    if (settled || !m_position.alignment) normalize(top);
    const qint64 origin = qRound64(top);
    m_order.clear();
    QList<QPair<QString, qreal>> fractions = std::exchange(m_hiddenSinceLayout, {});
    QSet<QString> paced;
    for (int i = first; i <= last; ++i) {
        const QString& key = m_rows.key(i);
        const auto found = m_built.find(key);
        if (found == m_built.end()) {
            // A paced row waiting for a later frame: laid out at its estimate, not shown.
            paced.insert(key);
            continue;
        }
        Built& built = *found;
        const QRect geometry(0, int(m_rows.top(i) - origin), width, m_rows.height(i));
        if (built.widget->geometry() != geometry) built.widget->setGeometry(geometry);
        if (built.widget->isHidden()) built.widget->show();
        m_order.append(key);
        const int shown = qMax(0, qMin(geometry.y() + geometry.height(), height) - qMax(geometry.y(), 0));
        const qreal fraction = geometry.height() > 0 ? qreal(shown) / geometry.height() : 0.0;
        if (fraction != built.fraction) {
            built.fraction = fraction;
            fractions.append({key, fraction});
        }
    }
    for (QList<QWidget*>& spare : m_spare) {
        while (spare.size() > kVirtualListSparePerKind) delete spare.takeFirst();
    }
    // Showing and hiding rows posts layout requests to the viewport as a row's updateGeometry()
    // does; these are the pass's own, and answering them would measure every built row again.
    QCoreApplication::removePostedEvents(viewport(), QEvent::LayoutRequest);
    m_inLayout = false;
    if (!settled) scheduleLayout();
    // Paced rows that left the built range before their turn are not built for it.
    if (!m_paced.isEmpty()) m_paced = std::move(paced);
    m_pacedWaiting = int(m_paced.size());
    if (m_pacedWaiting > 0) {
        const qint64 left = m_pacedFrame.isValid() ? kPacedFrame.count() - m_pacedFrame.elapsed() : 0;
        m_pacedTurn->changedIn(std::chrono::milliseconds(qMax<qint64>(1, left)));
    }

    syncScrollBar();
    for (const auto& [key, fraction] : fractions) Q_EMIT visibleFractionChanged(key, fraction);
    const Metrics metrics{offset(), minExtent(), maxExtent(), height};
    if (metrics != m_lastMetrics) {
        m_lastMetrics = metrics;
        Q_EMIT metricsChanged();
    }
    Q_EMIT laidOut();
}

VirtualList::Built& VirtualList::acquire(int index) {
    const QString& key = m_rows.key(index);
    auto built = m_built.find(key);
    if (built != m_built.end()) {
        built->index = index;
        if (!built->needsBind) return *built;
        if (m_model->kind(index) == built->kind) {
            built->needsBind = false;
            m_model->bindRow(built->widget, index);
            // What a row shows decides its height, and what it asks for while bound in a pass
            // is not heard (the pass drops its own layout requests): measured here instead.
            m_rows.markStale(index);
            return *built;
        }
        release(built);
    }
    const int kind = m_model->kind(index);
    QList<QWidget*>& spare = m_spare[kind];
    QWidget* widget = spare.isEmpty() ? m_model->createRow(kind, viewport()) : spare.takeLast();
    m_model->bindRow(widget, index);
    Built fresh;
    fresh.widget = widget;
    fresh.kind = kind;
    fresh.index = index;
    fresh.mark = m_epoch;
    return *m_built.insert(key, fresh);
}

QHash<QString, VirtualList::Built>::iterator VirtualList::release(QHash<QString, Built>::iterator it) {
    it->widget->hide();
    m_spare[it->kind].append(it->widget);
    if (it->fraction > 0) m_hiddenSinceLayout.append({it.key(), 0.0});
    return m_built.erase(it);
}

void VirtualList::releaseAllRows() {
    for (const Built& built : std::as_const(m_built)) delete built.widget;
    m_built.clear();
    m_order.clear();
    m_hiddenSinceLayout.clear();
    for (const QList<QWidget*>& spare : std::as_const(m_spare)) qDeleteAll(spare);
    m_spare.clear();
}

void VirtualList::syncScrollBar() {
    QScrollBar* bar = verticalScrollBar();
    // The handle stays under the pointer while it is dragged; it catches up on release.
    if (bar->isSliderDown()) return;
    const QScopedValueRollback syncing(m_syncingBar, true);
    bar->setRange(int(std::floor(minExtent())), int(std::ceil(maxExtent())));
    bar->setPageStep(qMax(1, viewportHeight()));
    bar->setValue(qRound(offset()));
}

void VirtualList::startMotion(std::function<qreal()> target, qreal distance, std::chrono::milliseconds duration,
                              const QEasingCurve& curve) {
    stopMotion();
    m_motionTarget = std::move(target);
    m_motionDistance = distance;
    m_motionProgress = 0;
    m_motionAnimation->setDuration(int(duration.count()));
    m_motionAnimation->setEasingCurve(curve);
    m_motionAnimation->start();
}

void VirtualList::stopMotion() {
    if (m_motionAnimation->state() == QAbstractAnimation::Stopped) return;
    m_motionAnimation->stop();
    m_motionTarget = {};
    m_motionRow.reset();
    Q_EMIT scrollAnimationEnded();
}

void VirtualList::stepMotion(qreal progress) {
    // Each step covers the share of what is left that the curve assigns it, measured against the
    // target as it stands now: content that moves meanwhile (rows measured, rows inserted) is
    // followed, and the last step lands exactly. The last step toward a row holds the row instead,
    // so the layout that follows keeps it where it landed.
    const qreal before = m_motionProgress;
    m_motionProgress = progress;
    if (progress >= 1.0 && m_motionRow) {
        if (const int index = indexOfKey(m_motionRow->first); index >= 0) {
            holdRow(index, m_motionRow->second);
            return;
        }
    }
    const qreal left = m_motionTarget ? m_motionTarget() - offset() : m_motionDistance;
    const qreal step = before >= 1.0 ? left : left * (progress - before) / (1.0 - before);
    if (!m_motionTarget) m_motionDistance -= step;
    if (step != 0) scrollBy(step);
}

}  // namespace ostrel
