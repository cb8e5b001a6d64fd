#pragma once

// The composer's action menu, opened by the attach "+": it lists the actions that do not fit the
// bar, and lets the user rearrange the bar by dragging any action between the bar part and the
// menu part (the whole list shows while a drag is on and for a while after it).
#include "app/features/chat/logic/composer_layout.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QColor>
#include <QHash>
#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QMimeData;

namespace ostrel {

class ContextMenuRow;

/// One action of the composer bar.
struct ComposerActionSpec {
    ComposerActionId id;
    QString label;
    /// A key hint shown after the label; empty for none.
    QString shortcut;
    /// The action's glyph at a size in a colour.
    std::function<QWidget*(int size, const QColor& color)> glyph;
    /// Runs the action; gets the global point the action was started from.
    std::function<void(QPointF globalPoint)> onTap;
};

/// Opens the menu above the global point `anchor` once the saved layout is loaded; completes
/// when it has closed. A picked action runs after the menu closed, from the row's bottom-left
/// corner.
QCoro::Task<void> showComposerActionMenu(QWidget* context, QPointF anchor, ProviderContainer& container,
                                         QList<ComposerActionSpec> actions);

/// Where the menu's card of `card` size goes for an anchor, inside a window of `area`: starting at
/// the anchor's x (moved left when it would come closer than 16 to the right edge) and ending 8
/// above it, then kept 16 from the sides and the bottom and 24 from the top.
QPoint composerActionMenuPosition(const QSize& area, const QSize& card, const QPointF& anchor);

/// The menu's card: the rows of the layout's menu (the overflow actions), or the whole list with
/// the bar's actions, the divider, the attach row and a tail drop zone while a drag is on and for
/// kCollapseDelay after it.
class ComposerActionCard final : public ConsumerWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kCollapseDelay{5};
    static constexpr int kTailHeight = 32;
    static inline const QString kMimeType = QStringLiteral("application/x-ostrel-composer-action");

    ComposerActionCard(ProviderContainer& container, QList<ComposerActionSpec> actions, qreal textScale,
                       std::function<void(ComposerActionId, QPointF)> onPick, QWidget* parent = nullptr);

    /// The rows of the whole list: bar actions, a divider (none), menu actions.
    QList<ComposerMenuRow> rows() const { return m_rows; }
    /// The actions of the rows shown now, in order (the divider as none).
    QList<ComposerMenuRow> shownRows() const;
    /// The drop target of row `index` of the whole list (null for the divider), or of the tail
    /// when `index` is the number of rows.
    QWidget* dropTarget(int index) const;
    /// The row widget of an action, null when it is not listed.
    ContextMenuRow* rowOf(ComposerActionId id) const;

    std::optional<ComposerActionId> dragged() const { return m_dragged; }
    bool isExpanded() const { return m_expanded; }
    std::optional<int> hoveredTarget() const { return m_hovered; }

    /// The drag of `id` started: the whole list shows until kCollapseDelay after it ended.
    void beginDrag(ComposerActionId id);
    /// The drag ended, by a drop or otherwise.
    void endDrag();
    /// A dragged action entered or left target `index`.
    void setHoveredTarget(std::optional<int> index);
    /// Moves `id` to drop target `index` and saves the layout.
    void dropOn(int index, ComposerActionId id);

    static QMimeData* mimeFor(ComposerActionId id);
    static std::optional<ComposerActionId> actionOf(const QMimeData* mime);

    QSize sizeHint() const override;

Q_SIGNALS:
    void contentChanged();

protected:
    void render() override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    friend class ComposerMenuDragRow;
    void rebuild();
    void applyMode();
    QSet<ComposerActionId> available() const;
    const ComposerActionSpec* actionOf(ComposerActionId id) const;
    QWidget* buildRow(int index);
    /// Runs the drag of a row (blocking while the platform drags) and ends it.
    void runDrag(ComposerActionId id, QWidget* row, const QPoint& hotSpot);

    QList<ComposerActionSpec> m_actions;
    qreal m_textScale;
    std::function<void(ComposerActionId, QPointF)> m_onPick;
    std::shared_ptr<Scheduler> m_scheduler;
    ComposerLayout m_layout;
    QList<ComposerMenuRow> m_rows;
    int m_separator = -1;
    QList<QWidget*> m_rowWidgets;
    QHash<int, QWidget*> m_targets;
    QWidget* m_tail = nullptr;
    std::optional<ComposerActionId> m_dragged;
    std::optional<int> m_hovered;
    bool m_expanded = false;
    bool m_dragRunning = false;
    bool m_rebuildPending = false;
    bool m_built = false;
    ScopedTimer m_collapse;
};

}  // namespace ostrel
