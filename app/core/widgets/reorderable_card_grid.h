#pragma once

// Cards the user rearranges by dragging one onto another, and the grip shown on reorderable rows.
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

class QMimeData;
class QScrollArea;

namespace ostrel {

/// The vertical scroll a page of card grids sits in: frameless, no horizontal bar, showing the page
/// behind it; `content` becomes its widget.
QScrollArea* cardBoardScrollArea(QWidget* content, QWidget* parent = nullptr);

/// A wrap of cards, each a drag source and a drop target: dropping a card on another reports
/// `onSwap(dragged index, target index)`; the caller reorders its own list and rebuilds. The
/// trailing widgets follow the cards and cannot be dragged. While a card is dragged it travels
/// with the pointer at 85 % opacity and its place shows it at 30 %; a card under an acceptable
/// drag wears an accent outline.
class ReorderableCardGrid final : public QWidget {
    Q_OBJECT

public:
    using SwapCallback = std::function<void(int from, int to)>;

    ReorderableCardGrid(const QList<QWidget*>& cards, const QList<QWidget*>& trailing, SwapCallback onSwap,
                        qreal spacing = 16, qreal runSpacing = 16, QWidget* parent = nullptr);

    /// The slot holding card `index` (a drop target), or null.
    QWidget* slotAt(int index) const;
    int cardCount() const { return static_cast<int>(m_slots.size()); }
    /// Whether card `index` wears the outline of an acceptable drag over it.
    bool showsDropOutline(int index) const;

    /// What a drag of card `index` out of this grid carries.
    QMimeData* dragData(int index) const;
    /// The card index a drag carries when it comes from this grid, else -1.
    int draggedIndex(const QMimeData* data) const;

private:
    friend class CardSwapSlot;
    void swap(int from, int to);

    SwapCallback m_onSwap;
    QList<QPointer<QWidget>> m_slots;
};

/// The drag grip of reorderable rows: a drag-indicator glyph at `size` in the tertiary colour
/// while its row is hovered, else faint, under the grab cursor. It starts no drag itself; the row
/// around it does.
class ReorderGrip final : public QWidget {
    Q_OBJECT

public:
    explicit ReorderGrip(bool hovered = false, int size = 16, QWidget* parent = nullptr);

    void setHovered(bool hovered);
    bool isHovered() const { return m_hovered; }
    QColor color() const;
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_hovered;
    int m_size;
};

/// A row of a vertical list being dragged by its grip.
struct GripRowDrag {
    int index = -1;  ///< the dragged row, -1 while none is
    int offset = 0;  ///< where the pointer holds the row, from its top
};

enum class GripDragStep { ignored, taken, released };

/// One mouse event of the grip of row `index`: a left press picks the row up, a move slides it
/// inside its parent under the pointer, a release puts it down (`released`; the caller finds the
/// drop index from the row's centre and reorders or lays the list out again).
GripDragStep stepGripDrag(GripRowDrag& drag, ReorderGrip* grip, QWidget* row, int index, QEvent* event);

/// What one grip event did to a list of rows (`Row` has grip()): the step, and the row it moved
/// (-1, and `ignored`, when `grip` belongs to none of `rows`).
struct GripRowsStep {
    GripDragStep step;
    int index;
};

template <class Row>
GripRowsStep stepGripRowsDrag(GripRowDrag& drag, ReorderGrip* grip, const QList<Row*>& rows, QEvent* event) {
    for (int i = 0; i < rows.size(); ++i) {
        if (rows[i]->grip() == grip) return {stepGripDrag(drag, grip, rows[i], i, event), i};
    }
    return {GripDragStep::ignored, -1};
}

}  // namespace ostrel
