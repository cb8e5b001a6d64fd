/*
 * Offers two ways of rearranging by pointer: cards swapped through Qt drag and drop, and rows slid
 * by a grip. For cards, a slot filters the mouse events of its card, starts a drag that carries
 * the grid's identity and the card's index, and the slot under the drop passes both indexes to the
 * grid, which reports them to its callback. The grid never reorders its own slots; that is left to
 * the callback. For rows, stepGripDrag keeps its state in a GripRowDrag owned by the caller, which
 * feeds it the grip's events.
 */
#include "app/core/widgets/reorderable_card_grid.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/kit_paint.h"
#include "app/core/widgets/theme_follow.h"
#include "app/core/widgets/wrap_layout.h"

#include <QApplication>
#include <algorithm>
#include <QDrag>
#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

QScrollArea* cardBoardScrollArea(QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so wrapped cards reflow and no horizontal bar is
    // needed.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    // The scroll area takes ownership of the content here.
    scroll->setWidget(content);
    return scroll;
}

namespace {

const QString kCardSlotMime = QStringLiteral("application/x-ostrel-card-slot");

/// The accent outline laid over a card while another card hovers over it.
class SwapOutline final : public QWidget {
public:
    explicit SwapOutline(QWidget* parent) : QWidget(parent) {
        // The outline lies on top of the card, so it must let the pointer through to what is
        // below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintBoxDecoration(painter, QRectF(rect()).adjusted(1, 1, -1, -1),
                           {.color = Qt::transparent,
                            .radius = 12,
                            .borderColor = ThemeContext::instance().palette().accent,
                            .borderWidth = 2});
    }
};

}  // namespace

/// One card of the grid: the card itself, a drag source carrying the card's index, and a drop
/// target for any other card of the same grid.
class CardSwapSlot final : public QWidget {
public:
    // The index is fixed for the slot's life and matches the card's place in the list given to the
    // grid. The outline stays out of the layout so that it can overlap the card, which is why
    // resizeEvent has to size it.
    CardSwapSlot(ReorderableCardGrid* grid, int index, QWidget* card)
        : m_grid(grid), m_index(index), m_card(card), m_outline(nullptr) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(card);
        m_outline = new SwapOutline(this);
        setAcceptDrops(true);
        watchPointer(card);
    }

    bool showsOutline() const { return m_outline->isVisible(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                // Events arrive from the card or from widgets inside it, each with its own
                // coordinates, so positions go through global ones into the slot's. The press is
                // passed on, and buttons in the card keep working.
                if (mouse->button() == Qt::LeftButton) m_pressAt = mapFromGlobal(mouse->globalPosition().toPoint());
                break;
            }
            case QEvent::MouseMove: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                // A negative x marks that no left press is being tracked.
                if (!(mouse->buttons() & Qt::LeftButton) || m_pressAt.x() < 0) break;
                const QPoint at = mapFromGlobal(mouse->globalPosition().toPoint());
                // With a start distance of 10, moving 6 across and 4 down gives 10 and starts the
                // drag, while 5 and 4 still count as part of a click.
                if ((at - m_pressAt).manhattanLength() < QApplication::startDragDistance()) break;
                startDrag();
                return true;
            }
            case QEvent::MouseButtonRelease:
                m_pressAt = QPoint(-1, -1);
                break;
            default:
                break;
        }
        return QWidget::eventFilter(watched, event);
    }

    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        m_outline->setGeometry(rect());
    }

    void dragEnterEvent(QDragEnterEvent* event) override {
        if (!accepts(event->mimeData())) return event->ignore();
        event->acceptProposedAction();
        m_outline->setGeometry(rect());
        m_outline->show();
        m_outline->raise();
    }

    void dragMoveEvent(QDragMoveEvent* event) override {
        if (accepts(event->mimeData())) event->acceptProposedAction();
        else event->ignore();
    }

    void dragLeaveEvent(QDragLeaveEvent*) override { m_outline->hide(); }

    void dropEvent(QDropEvent* event) override {
        m_outline->hide();
        // The payload is checked again at the drop, and ignoring it tells the source that nothing
        // was taken.
        if (!accepts(event->mimeData()) || !m_grid) return event->ignore();
        event->acceptProposedAction();
        m_grid->swap(m_grid->draggedIndex(event->mimeData()), m_index);
    }

private:
    // A drag from another grid or of another kind gives -1, and a card cannot be dropped on
    // itself.
    bool accepts(const QMimeData* data) const {
        const int from = m_grid ? m_grid->draggedIndex(data) : -1;
        return from >= 0 && from != m_index;
    }

    // Covers the widgets inside the card at this moment; children added later are not watched, so
    // a drag could not start on them.
    void watchPointer(QWidget* widget) {
        widget->installEventFilter(this);
        for (QWidget* child : widget->findChildren<QWidget*>()) child->installEventFilter(this);
    }

    void startDrag() {
        const QPoint grabbedAt = m_pressAt;
        // Cleared before the drag runs, because the drag takes over the pointer and the release
        // may never reach the filter.
        m_pressAt = QPoint(-1, -1);
        if (!m_grid) return;
        // The pixmap is sized in device pixels: a card of 200 by 100 at ratio 1.5 needs 300 by
        // 150.
        QPixmap face(m_card->size() * devicePixelRatioF());
        face.setDevicePixelRatio(devicePixelRatioF());
        face.fill(Qt::transparent);
        {
            // The painter must end before the pixmap is handed to the drag, hence the block.
            QPainter painter(&face);
            painter.setOpacity(0.85);
            painter.drawPixmap(0, 0, m_card->grab());
        }
        auto* drag = new QDrag(this);
        drag->setMimeData(m_grid->dragData(m_index));
        drag->setPixmap(face);
        // The press is in slot coordinates; taking off the card's position keeps the pointer on
        // the spot where the card was grabbed.
        drag->setHotSpot(grabbedAt - m_card->pos());
        // The card's own place shows where it came from while it travels.
        auto* ghost = new QGraphicsOpacityEffect(m_card);
        ghost->setOpacity(0.3);
        // The card owns the effect from here on. It is set after the grab above, so the travelling
        // picture is not faded by it.
        m_card->setGraphicsEffect(ghost);
        // exec() runs an event loop in which the card may be deleted, so the cleanup goes through
        // a local guarded pointer rather than a member.
        QPointer<QWidget> card = m_card;
        drag->exec(Qt::MoveAction);
        if (card) card->setGraphicsEffect(nullptr);
    }

    QPointer<ReorderableCardGrid> m_grid;
    int m_index;
    QPointer<QWidget> m_card;
    SwapOutline* m_outline;
    QPoint m_pressAt{-1, -1};
};

ReorderableCardGrid::ReorderableCardGrid(const QList<QWidget*>& cards, const QList<QWidget*>& trailing,
                                         SwapCallback onSwap, qreal spacing, qreal runSpacing, QWidget* parent)
    : QWidget(parent), m_onSwap(std::move(onSwap)) {
    auto* layout = new WrapLayout(spacing, runSpacing, this);
    // The position in the list becomes the index that drags carry and the callback receives.
    // Trailing widgets get no slot, so they can be neither dragged nor dropped on.
    for (qsizetype i = 0; i < cards.size(); ++i) {
        auto* slot = new CardSwapSlot(this, static_cast<int>(i), cards[i]);
        m_slots.append(slot);
        layout->addWidget(slot);
    }
    for (QWidget* widget : trailing) layout->addWidget(widget);
}

// An index out of range gives null, as does a slot that has been deleted.
QWidget* ReorderableCardGrid::slotAt(int index) const { return m_slots.value(index); }

bool ReorderableCardGrid::showsDropOutline(int index) const {
    const QWidget* slot = slotAt(index);
    // The cast holds because the constructor puts nothing but CardSwapSlot objects into m_slots.
    return slot && static_cast<const CardSwapSlot*>(slot)->showsOutline();
}

QMimeData* ReorderableCardGrid::dragData(int index) const {
    auto* data = new QMimeData;
    // The payload is the grid's address and the index in decimal: card 2 of a grid at address 4096
    // gives "4096:2".
    const QByteArray payload = QByteArray::number(reinterpret_cast<quintptr>(this)) + ':' + QByteArray::number(index);
    data->setData(kCardSlotMime, payload);
    return data;
}

int ReorderableCardGrid::draggedIndex(const QMimeData* data) const {
    if (!data || !data->hasFormat(kCardSlotMime)) return -1;
    const QList<QByteArray> parts = data->data(kCardSlotMime).split(':');
    // Comparing the address keeps out cards of another grid, whose indexes would mean something
    // else here.
    if (parts.size() != 2 || parts[0] != QByteArray::number(reinterpret_cast<quintptr>(this))) return -1;
    bool ok = false;
    const int index = parts[1].toInt(&ok);
    // An index that does not parse or lies outside the slots is turned into -1, so callers need
    // only test for a negative value.
    return ok && index >= 0 && index < m_slots.size() ? index : -1;
}

void ReorderableCardGrid::swap(int from, int to) {
    // A drag that was not recognised arrives as -1 and is dropped here, before anything is queued.
    if (from < 0 || from == to || !m_onSwap) return;
    // Reported after the drop has finished: the caller rebuilds the grid, slots included.
    QMetaObject::invokeMethod(
        this, [this, from, to] { m_onSwap(from, to); }, Qt::QueuedConnection);
}

ReorderGrip::ReorderGrip(bool hovered, int size, QWidget* parent) : QWidget(parent), m_hovered(hovered), m_size(size) {
    setFixedSize(size, size);
    setCursor(Qt::OpenHandCursor);
    repaintOnThemeChange(this);
}

void ReorderGrip::setHovered(bool hovered) {
    if (hovered == m_hovered) return;
    m_hovered = hovered;
    update();
}

QColor ReorderGrip::color() const {
    const AppPalette palette = ThemeContext::instance().palette();
    return m_hovered ? palette.textTertiary : palette.grip;
}

void ReorderGrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    AppIcons::paint(painter, QRectF(rect()), icons::kDragIndicator, color());
}

// Returns ignored for events that do not belong to a drag of this row, so the caller can handle
// them otherwise. drag.index ties the steps together: the press sets it, and moves and releases
// count only while it equals index.
GripDragStep stepGripDrag(GripRowDrag& drag, ReorderGrip* grip, QWidget* row, int index, QEvent* event) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (mouse->button() != Qt::LeftButton) return GripDragStep::ignored;
        drag.index = index;
        // Remembers how far below the row's top the pointer took hold, so the row does not jump on
        // the first move.
        drag.offset = grip->mapTo(row, mouse->position().toPoint()).y();
        row->raise();
        grip->setCursor(Qt::ClosedHandCursor);
        return GripDragStep::taken;
    case QEvent::MouseMove: {
        if (drag.index != index) return GripDragStep::ignored;
        const int y = row->parentWidget()->mapFromGlobal(mouse->globalPosition().toPoint()).y() - drag.offset;
        // Held 10 below its top with the pointer at 190 in a parent 200 high, a row 40 high would
        // go to 180 but stops at 160. The inner max keeps the clamp's bounds in order when the row
        // is taller than its parent.
        row->move(row->x(), std::clamp(y, 0, std::max(0, row->parentWidget()->height() - row->height())));
        return GripDragStep::taken;
    }
    case QEvent::MouseButtonRelease:
        if (drag.index != index) return GripDragStep::ignored;
        // Ends the drag but leaves the row where it was let go, so the caller can still read its
        // position.
        drag.index = -1;
        grip->setCursor(Qt::OpenHandCursor);
        return GripDragStep::released;
    default: return GripDragStep::ignored;
    }
}

}  // namespace ostrel
