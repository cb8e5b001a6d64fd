#pragma once

// A vertical list that builds row widgets only for what is on screen plus a margin, so lists of
// any length (chat list, transcript, downloads, contacts) keep ordinary widgets as rows: links,
// hover buttons and chips work in them as anywhere else.
#include "app/framework/widgets/virtual_list_rows.h"

#include <QAbstractScrollArea>
#include <QEasingCurve>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QRect>
#include <QSet>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class QVariantAnimation;

namespace ostrel {

class FramePacer;

/// What a VirtualList shows. Each row has a key, stable while the row lives and unique in the
/// list; the list keeps a row's widget and its measured height by that key. After every change
/// the owner tells the list (rowsInserted, rowsRemoved, rowsChanged or modelReset), and never
/// from inside bindRow().
class VirtualListModel {
public:
    virtual ~VirtualListModel() = default;
    virtual int count() const = 0;
    virtual QString key(int index) const = 0;
    /// Rows of one kind share widgets: a widget that leaves the screen shows the next row of its
    /// kind that comes in.
    virtual int kind(int index) const {
        Q_UNUSED(index);
        return 0;
    }
    /// A new widget for rows of `kind`; the list owns it.
    virtual QWidget* createRow(int kind, QWidget* parent) = 0;
    /// Makes `row` (a widget of the row's kind, new or used by another row before) show row
    /// `index`. Its height is read from heightForWidth() or sizeHint() afterwards; a row whose
    /// content changes size later calls updateGeometry() and is measured again.
    virtual void bindRow(QWidget* row, int index) = 0;
    /// A row the model can show without building anything costly (its content was prepared
    /// between frames): a list that paces new rows binds it without counting it against the frame.
    virtual bool rowPrepared(int index) const {
        Q_UNUSED(index);
        return false;
    }
};

/// Rows are laid out around an anchor: the top of the first row (`setTopAnchor`, the default),
/// or a row's leading edge held at a fraction of the viewport's height (`setCentreAnchor`): rows
/// before it grow upward from there and rows after it downward. Offsets grow downward and are 0
/// when the anchor rests at its place, so they go below zero once content lies before a centre
/// anchor.
///
/// What stays put on screen: while the anchor is in view or at most a margin below it, the
/// anchor does (content before it grows upward, as a transcript resting on its bottom edge
/// wants); otherwise the first row in view does. So rows inserted above the visible rows, or
/// below the anchor, move nothing on screen, and neither do rows measured taller or shorter
/// than estimated.
///
/// Layout happens once per frame (one turn of the event loop) after anything changed; row
/// geometries, visible fractions and row widgets are those of the last layout, which `laidOut`
/// announces. Offsets and extents are current at every moment.
class VirtualList : public QAbstractScrollArea {
    Q_OBJECT

public:
    /// Rows are built this far beyond each edge of the viewport.
    static constexpr int kCacheExtent = 250;

    struct BuiltRow {
        int index = 0;
        QString key;
        /// In viewport coordinates.
        QRect geometry;
    };

    explicit VirtualList(QWidget* parent = nullptr);
    ~VirtualList() override;

    /// Not owned. Replacing the model drops every row widget of the previous one.
    void setModel(VirtualListModel* model);
    VirtualListModel* model() const { return m_model; }

    /// Told after the model changed: rows [first, first + count) are new, gone, or show other
    /// content (the rows are bound and measured again).
    void rowsInserted(int first, int count);
    void rowsRemoved(int first, int count);
    void rowsChanged(int first, int count);
    /// Anything else (rows moved, many changes at once): keys are read again; rows whose key
    /// stays keep their widget and their height, and the built ones are bound and measured again.
    void modelReset();

    /// Opt-in for a list that takes floods of rows (a transcript while a catch-up lands): rows told
    /// by rowsInsertedPaced() are built at most `rows` per frame (16 ms), those on screen nearest
    /// the anchor's place first. The others are laid out at the estimated height until a later
    /// frame builds them, and a row that leaves the built range before its turn is not built then
    /// (a scroll that brings it back builds it as any other). Rows brought in by a scroll, rows
    /// told by rowsInserted() and rows the model has prepared are never held back. 0, the
    /// default, builds every row at once.
    void setPacedRowsPerFrame(int rows);
    static constexpr std::chrono::milliseconds kPacedFrame{16};
    /// As rowsInserted(), for rows that may be built over several frames.
    void rowsInsertedPaced(int first, int count);
    /// Rows still waiting for their frame are built at the next layout, all of them.
    void buildPacedRows();
    /// Rows within the built range that waited for a later frame at the last layout.
    int pacedRowsWaiting() const { return m_pacedWaiting; }

    void setTopAnchor();
    /// `key`'s leading edge rests at `fraction` of the viewport height (from its top) at offset
    /// 0; an empty key anchors the end of the rows. While the old anchor was in view the new one
    /// takes its place on screen, otherwise nothing on screen moves.
    void setCentreAnchor(const QString& key, qreal fraction);

    qreal offset() const;
    qreal minExtent() const;
    qreal maxExtent() const;
    int viewportHeight() const;

    /// Stops any scroll animation.
    void jumpTo(qreal offset);
    /// Follows content that moves meanwhile; a zero duration jumps.
    void animateTo(qreal offset, std::chrono::milliseconds duration, const QEasingCurve& curve);
    /// Scrolls so that `key`'s row stands at `alignment` of the free height (0: its top at the
    /// viewport's top, 1: its bottom at the viewport's bottom), within the extents. A built row
    /// is animated there over `duration`; a row not built jumps there (its height is measured
    /// first). False when no row has the key.
    bool ensureVisible(const QString& key, qreal alignment, std::chrono::milliseconds duration = {},
                       const QEasingCurve& curve = QEasingCurve(QEasingCurve::OutCubic));
    /// The running (or last) scroll animation; tests step it with setCurrentTime().
    QVariantAnimation* scrollAnimation() const { return m_motionAnimation; }

    /// The rows built at the last layout, in order.
    QList<BuiltRow> builtRows() const;
    /// The widget showing `key`'s row, null when it is not built. The same widget shows the row
    /// across updates and moves for as long as it stays built.
    QWidget* rowWidget(const QString& key) const;
    /// How much of `key`'s row the viewport showed at the last layout, 0 to 1.
    qreal visibleFraction(const QString& key) const;

Q_SIGNALS:
    /// After each layout ("end of frame").
    void laidOut();
    /// Offset, extents or viewport height changed (announced after layout).
    void metricsChanged();
    void visibleFractionChanged(const QString& key, qreal fraction);
    /// A scroll animation finished or was interrupted.
    void scrollAnimationEnded();

protected:
    bool viewportEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Built {
        QWidget* widget = nullptr;
        int kind = 0;
        int index = 0;
        qreal fraction = 0;
        bool needsBind = false;
        quint64 mark = 0;
    };
    struct Anchor {
        bool top = true;
        QString key;
        int index = 0;
        qreal fraction = 0;
    };
    // Where the list stands, in a form that survives changes of rows and heights.
    struct Position {
        bool onAnchor = true;
        // onAnchor: the offset.
        qreal offset = 0;
        // Otherwise this row's top is `rowY` below the viewport's top, or at `alignment` of the
        // free height once the row is measured.
        int row = 0;
        qreal rowY = 0;
        std::optional<qreal> alignment;
    };
    struct Metrics {
        qreal offset = 0;
        qreal minExtent = 0;
        qreal maxExtent = 0;
        int viewportHeight = 0;
        bool operator==(const Metrics&) const = default;
    };

    void setAnchor(const Anchor& anchor);
    qreal anchorTop() const;
    qreal anchorLead() const;
    qreal rawTop() const;
    qreal minTop() const;
    qreal maxTop() const;
    qreal currentTop() const;
    void normalize(qreal top);
    void scrollBy(qreal delta);
    int resolveAnchorIndex() const;
    int indexOfKey(const QString& key) const;
    qreal targetOffsetOf(const QString& key, qreal alignment) const;
    void holdRow(int index, qreal alignment);

    void scheduleLayout();
    void layoutPass();
    Built& acquire(int index);
    QHash<QString, Built>::iterator release(QHash<QString, Built>::iterator it);
    void releaseAllRows();
    bool waitsForFrame(int index) const;
    int pacedBudget();
    void syncScrollBar();

    void startMotion(std::function<qreal()> target, qreal distance, std::chrono::milliseconds duration,
                     const QEasingCurve& curve);
    void stopMotion();
    void stepMotion(qreal progress);

    VirtualListModel* m_model = nullptr;
    VirtualListRows m_rows;
    Anchor m_anchor;
    Position m_position;
    QHash<QString, Built> m_built;
    QList<QString> m_order;
    QHash<int, QList<QWidget*>> m_spare;
    QList<QPair<QString, qreal>> m_hiddenSinceLayout;
    quint64 m_epoch = 0;
    Metrics m_lastMetrics;
    bool m_framePending = false;
    bool m_inLayout = false;
    bool m_remeasureBuilt = false;
    bool m_syncingBar = false;

    int m_pacedRowsPerFrame = 0;
    // Keys of paced rows not built yet.
    QSet<QString> m_paced;
    int m_pacedWaiting = 0;
    // The frame the paced rows built lately count against, and how many it built.
    QElapsedTimer m_pacedFrame;
    int m_pacedBuilt = 0;
    FramePacer* m_pacedTurn = nullptr;

    QVariantAnimation* m_motionAnimation = nullptr;
    // A wheel scroll has no target: it moves `m_motionDistance` in all.
    std::function<qreal()> m_motionTarget;
    qreal m_motionDistance = 0;
    qreal m_motionProgress = 0;
    // A motion toward a row lands by holding that row at this alignment, so rows measured as the
    // landing is laid out do not move it.
    std::optional<std::pair<QString, qreal>> m_motionRow;
};

}  // namespace ostrel
