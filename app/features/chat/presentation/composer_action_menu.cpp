/*
 * Shows the composer's overflow actions in a floating card above an anchor and lets them be
 * reordered by dragging, also past the divider onto the bar. showComposerActionMenu builds the
 * card, pushes it in an overlay route and waits; a tap closes the route with the action's id and a
 * point, and the action runs after that. The card turns the stored layout into rows, and applyMode
 * decides from the dragged action, the hovered target and the expanded flag what is visible. A
 * drop writes a new layout to the store, whose change comes back through render; rebuilding waits
 * until the platform drag has returned.
 */
#include "app/features/chat/presentation/composer_action_menu.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/context_menu_view.h"
#include "app/core/widgets/overlay_support.h"
#include "app/core/widgets/reorderable_card_grid.h"
#include "app/features/chat/logic/composer_layout_notifier.h"
#include "app/features/chat/presentation/composer_glyphs.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/l10n/app_localizations.h"

#include <QApplication>
#include <QDebug>
#include <QDrag>
#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

namespace ostrel {

namespace {

constexpr int kComposerMenuRowMinWidth = 160;
constexpr int kComposerMenuGripWidth = 16;
constexpr int kComposerMenuGripGap = 8;
constexpr int kComposerMenuDividerInset = 12;
constexpr int kComposerMenuIndicatorInset = 12;
constexpr int kComposerMenuFeedbackWidth = 200;
constexpr qreal kComposerMenuRadius = 10;
constexpr qreal kComposerMenuDraggedOpacity = 0.35;

/// The slot in front of a row's icon: the reorder grip while the row is highlighted, else empty.
class ComposerMenuGripSlot final : public QWidget {
public:
    explicit ComposerMenuGripSlot(bool showGrip) {
        // The grip is a child of the slot, while the size hint is the same 16 + 8 by 16 either
        // way, so the icon and label stay put when the highlight comes and goes.
        if (showGrip) new ReorderGrip(true, kComposerMenuGripWidth, this);
    }
    QSize sizeHint() const override { return {kComposerMenuGripWidth + kComposerMenuGripGap, kComposerMenuGripWidth}; }
};

/// The hairline between the bar's actions and the menu's.
class ComposerMenuDivider final : public QWidget {
public:
    ComposerMenuDivider() {
        setObjectName(QStringLiteral("composerMenuDivider"));
        setFixedHeight(kContextMenuSeparatorHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ThemeContext::instance().palette().divider, 0.5));
        const qreal y = height() / 2.0;
        painter.drawLine(QPointF(kComposerMenuDividerInset, y), QPointF(width() - kComposerMenuDividerInset, y));
    }
};

/// The accent line a drop target shows while a dragged action hovers it.
class ComposerMenuDropLine final : public QWidget {
public:
    explicit ComposerMenuDropLine(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ThemeContext::instance().palette().accent);
        painter.drawRoundedRect(rect(), 8, 8);
    }
};

/// A row (or the tail's empty room) that takes dropped actions at its index of the whole list.
class ComposerMenuDropTarget final : public QWidget {
public:
    // `index` counts in m_rows, divider included; the tail passes m_rows.size() and no child. The
    // line is left out of the layout, so showing it moves nothing; resizeEvent places it.
    ComposerMenuDropTarget(ComposerActionCard* card, int index, QWidget* child) : m_card(card), m_index(index) {
        setAcceptDrops(true);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        if (child) layout->addWidget(child);
        m_line = new ComposerMenuDropLine(this);
    }

    void showLine(bool shown) {
        m_line->setVisible(shown);
        if (shown) m_line->raise();
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        m_line->setGeometry(kComposerMenuIndicatorInset, 0, std::max(0, width() - 2 * kComposerMenuIndicatorInset), 2);
    }
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (!ComposerActionCard::actionOf(event->mimeData())) return event->ignore();
        m_card->setHoveredTarget(m_index);
        event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        if (ComposerActionCard::actionOf(event->mimeData())) event->acceptProposedAction();
    }
    void dragLeaveEvent(QDragLeaveEvent*) override {
        // Only its own mark is cleared: if another target has already taken over the hover, its
        // line must stay.
        if (m_card->hoveredTarget() == m_index) m_card->setHoveredTarget(std::nullopt);
    }
    void dropEvent(QDropEvent* event) override {
        const std::optional<ComposerActionId> id = ComposerActionCard::actionOf(event->mimeData());
        if (!id) return event->ignore();
        event->acceptProposedAction();
        m_card->dropOn(m_index, *id);
    }

private:
    ComposerActionCard* m_card;
    int m_index;
    ComposerMenuDropLine* m_line;
};

/// The floating card a dragged row is drawn on.
class ComposerMenuDragFeedback final : public QWidget {
public:
    explicit ComposerMenuDragFeedback(QWidget* row) {
        setAttribute(Qt::WA_TranslucentBackground);
        auto* layout = new QVBoxLayout(this);
        const int inset = kFloatingCardShadowMargin + kContextMenuListPadding;
        layout->setContentsMargins(inset, inset, inset, inset);
        layout->addWidget(row);
        setFixedWidth(kComposerMenuFeedbackWidth + 2 * kFloatingCardShadowMargin);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette palette = ThemeContext::instance().palette();
        QPainter painter(this);
        const int margin = kFloatingCardShadowMargin;
        paintFloatingCard(painter, QRectF(rect()).adjusted(margin, margin, -margin, -margin), kComposerMenuRadius,
                          palette.surface, palette.border, 0.5);
    }
};

/// The overlay route of the menu: transparent barrier, Escape, fade, and the card grown upwards
/// from above the anchor.
class ComposerActionRoute final : public OverlayRoute {
public:
    explicit ComposerActionRoute(QPointF anchorInStack) : m_anchor(anchorInStack) {
        setObjectName(QStringLiteral("composerActionRoute"));
    }
    void refit() { relayout(); }

protected:
    QRect contentGeometry(const QRect& area) const override {
        if (!content()) return {};
        // The content's size includes the shadow on each side, while the position is worked out
        // for the visible card. With a margin of 10, content of 220 × 320 is a card of 200 × 300,
        // and the outer rectangle starts 10 left of and above the card.
        const int margin = kFloatingCardShadowMargin;
        const QSize outer = content()->sizeHint();
        const QSize card(outer.width() - 2 * margin, outer.height() - 2 * margin);
        const QPoint at = composerActionMenuPosition(area.size(), card, m_anchor);
        return QRect(at - QPoint(margin, margin), outer);
    }

private:
    QPointF m_anchor;
};

}  // namespace

/// Starts the drag of its action when the pointer moves far enough with the button held.
class ComposerMenuDragRow final : public QObject {
public:
    ComposerMenuDragRow(ComposerActionCard* card, ComposerActionId id, QWidget* row)
        : QObject(row), m_card(card), m_id(id), m_row(row) {
        row->installEventFilter(this);
    }

protected:
    // Press and release return false, so the row still gets its clicks; only the move that runs a
    // drag is swallowed. The distance is measured from the press, not from the previous move.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) m_pressedAt = mouse->position().toPoint();
            return false;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            m_pressedAt.reset();
            return false;
        }
        if (event->type() != QEvent::MouseMove || !m_pressedAt) return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!(mouse->buttons() & Qt::LeftButton)) return false;
        if ((mouse->position().toPoint() - *m_pressedAt).manhattanLength() < QApplication::startDragDistance())
            return false;
        const QPoint hotSpot = *m_pressedAt;
        // Forgotten before the drag: runDrag blocks in its own event loop, and a later move must
        // not start a second drag from the old press.
        m_pressedAt.reset();
        // The card rebuilds its rows only after the drag returned, so this row outlives it.
        m_card->runDrag(m_id, m_row, hotSpot);
        return true;
    }

private:
    ComposerActionCard* m_card;
    ComposerActionId m_id;
    QWidget* m_row;
    std::optional<QPoint> m_pressedAt;
};

// Puts the card's bottom left 8 above the anchor, then pushes it into the area. Area 400 × 600,
// card 200 × 300, anchor (300, 500): x would end at 500, beyond 384, so it becomes 184; y is 500 -
// 8 - 300 = 192 and fits, giving (184, 192). In an area only 300 high the upper bound for y is
// -16, and the top bound of 24 wins.
QPoint composerActionMenuPosition(const QSize& area, const QSize& card, const QPointF& anchor) {
    constexpr int side = 16;
    constexpr int top = 24;
    constexpr int gap = 8;
    int x = qRound(anchor.x());
    if (x + card.width() > area.width() - side) x = area.width() - side - card.width();
    // Where the window is too narrow or low for both bounds, the left and top ones win.
    x = std::max(side, std::min(x, area.width() - card.width() - side));
    int y = qRound(anchor.y()) - gap - card.height();
    y = std::max(top, std::min(y, area.height() - card.height() - side));
    return {x, y};
}

ComposerActionCard::ComposerActionCard(ProviderContainer& container, QList<ComposerActionSpec> actions, qreal textScale,
                                       std::function<void(ComposerActionId, QPointF)> onPick, QWidget* parent)
    : ConsumerWidget(container, parent),
      m_actions(std::move(actions)),
      m_textScale(textScale),
      m_onPick(std::move(onPick)),
      m_scheduler(*container.read(schedulerProvider)) {
    setObjectName(QStringLiteral("composerActionCard"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    const int inset = kFloatingCardShadowMargin + kContextMenuListPadding;
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(0);
    column->setSizeConstraint(QLayout::SetFixedSize);
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, [this] { update(); });
}

QSet<ComposerActionId> ComposerActionCard::available() const {
    // `attach` always counts as available: it can have a row in the list but needs no spec from
    // the caller.
    QSet<ComposerActionId> ids{ComposerActionId::attach};
    for (const ComposerActionSpec& action : m_actions) ids.insert(action.id);
    return ids;
}

const ComposerActionSpec* ComposerActionCard::actionOf(ComposerActionId id) const {
    for (const ComposerActionSpec& action : m_actions)
        if (action.id == id) return &action;
    return nullptr;
}

void ComposerActionCard::render() {
    // Watching makes later changes of the layout call render again. m_layout is taken even while a
    // drag runs, so the delayed rebuild starts from the newest state.
    auto& store = watch(composerLayoutProvider);
    store.ensureLoaded();
    m_layout = store.state();
    // Rows are rebuilt only when no platform drag is running: the dragging row is on the stack.
    if (m_dragRunning) {
        m_rebuildPending = true;
        return;
    }
    rebuild();
}

void ComposerActionCard::rebuild() {
    m_rebuildPending = false;
    // The rows are the bar's actions, an empty entry for the divider, then the menu's actions.
    // m_rowWidgets runs parallel to m_rows, index for index.
    m_rows = composerMenuRows(composerLayoutView(m_layout, available()));
    m_separator = static_cast<int>(m_rows.indexOf(std::nullopt));
    auto* column = static_cast<QVBoxLayout*>(layout());
    // Old rows are hidden at once but deleted later, since a rebuild can come while one of them is
    // still handling an event. takeAt hands over the layout item, which is deleted here.
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    m_rowWidgets.clear();
    m_targets.clear();
    for (int index = 0; index < m_rows.size(); ++index) {
        QWidget* row = buildRow(index);
        if (m_rows[index]) m_targets.insert(index, row);
        m_rowWidgets.append(row);
        column->addWidget(row);
    }
    // Index m_rows.size() means behind the last row. The tail is no row: it is not in m_rowWidgets
    // and is shown only during a drag.
    auto* tail = new ComposerMenuDropTarget(this, static_cast<int>(m_rows.size()), nullptr);
    tail->setObjectName(QStringLiteral("composer-menu-tail-drop"));
    tail->setFixedHeight(kTailHeight);
    m_tail = tail;
    m_targets.insert(static_cast<int>(m_rows.size()), tail);
    column->addWidget(tail);
    m_built = true;
    applyMode();
}

QWidget* ComposerActionCard::buildRow(int index) {
    const ComposerMenuRow& entry = m_rows[index];
    if (!entry) return new ComposerMenuDivider;
    const ComposerActionId id = *entry;
    ContextMenuItem item;
    ContextMenuRow* row = nullptr;
    if (id == ComposerActionId::attach) {
        // Disabled, without a tap and without a drag helper, so it can't be picked or moved; it is
        // still wrapped in a drop target below, so others can be dropped on its place.
        item.label = activeAppLocalizations().chatComposerAttach();
        item.enabled = false;
        item.leadingBuilder = [](int size, const QColor& colour) { return new ComposerPlusGlyph(size, colour); };
        row = new ContextMenuRow(item, ContextMenuDensity::compact, m_textScale, {},
                                 [](bool) { return new ComposerMenuGripSlot(false); });
    } else {
        // Used unchecked: m_rows may hold only ids from available(), and other than `attach` those
        // all come from m_actions.
        const ComposerActionSpec* action = actionOf(id);
        item.label = action->label;
        item.shortcut = action->shortcut;
        if (action->glyph) {
            item.leadingBuilder = [glyph = action->glyph](int size, const QColor& colour) { return glyph(size, colour); };
        }
        // The row is made with its tap, which needs the row's place when it fires.
        auto self = std::make_shared<QPointer<ContextMenuRow>>();
        // `self` is still empty while the row is being built and is filled right after; the tap
        // reads it later. It passes the row's bottom left corner in global coordinates, or (0, 0)
        // if the row is gone or has no size.
        row = new ContextMenuRow(item, ContextMenuDensity::compact, m_textScale,
                                 [this, id, self] {
                                     QPointF corner;
                                     if (*self && !(*self)->size().isEmpty())
                                         corner = (*self)->mapToGlobal(QPointF(0, (*self)->height()));
                                     if (m_onPick) m_onPick(id, corner);
                                 },
                                 [](bool highlighted) { return new ComposerMenuGripSlot(highlighted); });
        *self = row;
        new ComposerMenuDragRow(this, id, row);
    }
    row->setMinimumWidth(kComposerMenuRowMinWidth);
    return new ComposerMenuDropTarget(this, index, row);
}

QList<ComposerMenuRow> ComposerActionCard::shownRows() const {
    QList<ComposerMenuRow> shown;
    for (int index = 0; index < m_rowWidgets.size(); ++index)
        if (!m_rowWidgets[index]->isHidden()) shown.append(m_rows[index]);
    return shown;
}

QWidget* ComposerActionCard::dropTarget(int index) const { return m_targets.value(index, nullptr); }

ContextMenuRow* ComposerActionCard::rowOf(ComposerActionId id) const {
    const int index = static_cast<int>(m_rows.indexOf(id));
    if (index < 0) return nullptr;
    return m_rowWidgets[index]->findChild<ContextMenuRow*>();
}

void ComposerActionCard::applyMode() {
    if (!m_built) return;
    // With [attach, a, divider, b, c] the separator is 2, so a closed menu hides 0 to 2 and shows
    // b and c. A drag, the time just after it, or a menu with nothing behind the divider shows the
    // whole list. Without a divider the separator is -1 and no index is hidden.
    const bool overflowEmpty = m_separator < 0 || m_separator == m_rows.size() - 1;
    const bool whole = m_dragged || m_expanded || overflowEmpty;
    for (int index = 0; index < m_rowWidgets.size(); ++index) {
        QWidget* widget = m_rowWidgets[index];
        widget->setHidden(!whole && index <= m_separator);
        if (auto* target = dynamic_cast<ComposerMenuDropTarget*>(widget))
            target->showLine(m_dragged && m_hovered == index);
        const ComposerMenuRow& entry = m_rows[index];
        ContextMenuRow* row = widget->findChild<ContextMenuRow*>();
        if (!row || !entry || *entry == ComposerActionId::attach) continue;
        const bool faded = m_dragged == entry;
        if (faded && !row->graphicsEffect()) {
            auto* effect = new QGraphicsOpacityEffect(row);
            effect->setOpacity(kComposerMenuDraggedOpacity);
            row->setGraphicsEffect(effect);
        } else if (!faded && row->graphicsEffect()) {
            row->setGraphicsEffect(nullptr);
        }
    }
    m_tail->setHidden(!m_dragged);
    static_cast<ComposerMenuDropTarget*>(m_tail)->showLine(m_dragged && m_hovered == m_rows.size());
    // Order matters: the layout has to take in the changed visibility before adjustSize reads the
    // hint, and contentChanged comes last so that the route positions the card by its final size.
    layout()->activate();
    adjustSize();
    update();
    Q_EMIT contentChanged();
}

void ComposerActionCard::beginDrag(ComposerActionId id) {
    // A collapse left from an earlier drag would clear m_expanded during this one, and the list
    // would then fold at once when the drag ends instead of after the delay.
    m_collapse.cancel();
    m_dragged = id;
    m_expanded = true;
    applyMode();
}

void ComposerActionCard::endDrag() {
    m_dragged.reset();
    m_hovered.reset();
    m_collapse = m_scheduler->singleShot(kCollapseDelay, this, [this] {
        m_expanded = false;
        applyMode();
    });
    // Checked again when the queued call runs, as another rebuild or a new drag may have come
    // first.
    if (m_rebuildPending) {
        // Queued: the row that ran the drag is still handling its mouse event.
        QMetaObject::invokeMethod(
            this, [this] { if (m_rebuildPending && !m_dragRunning) rebuild(); }, Qt::QueuedConnection);
    }
    applyMode();
}

void ComposerActionCard::setHoveredTarget(std::optional<int> index) {
    if (index == m_hovered) return;
    m_hovered = index;
    applyMode();
}

void ComposerActionCard::dropOn(int index, ComposerActionId id) {
    const int from = static_cast<int>(m_rows.indexOf(id));
    if (from >= 0) {
        // `index` counts with the dragged row still in place; taking it out moves the rows behind
        // it up by one. Row 0 dropped on target 3 therefore goes to 2, row 3 on target 1 goes to
        // 1, and row 0 on the tail of four rows goes to 3, the last place.
        const int to = index > from ? index - 1 : index;
        try {
            container().read(composerLayoutProvider).apply(applyComposerDrag(available(), m_layout, to, from));
        } catch (const std::exception& error) {
            // A drop runs inside the event loop's drag handling: log it, keep the old layout.
            qWarning().noquote() << "composer menu: the new layout was not saved:" << error.what();
        }
    }
    // During a drag, exec has not returned yet, so the fade and the line are cleared now; endDrag
    // does the rest afterwards.
    m_dragged.reset();
    m_hovered.reset();
    applyMode();
}

void ComposerActionCard::runDrag(ComposerActionId id, QWidget* row, const QPoint& hotSpot) {
    beginDrag(id);
    QPointer<ComposerActionCard> alive = this;
    QPixmap feedbackPixmap;
    {
        const ComposerActionSpec* action = actionOf(id);
        ContextMenuItem item;
        item.label = action ? action->label : QString();
        item.shortcut = action ? action->shortcut : QString();
        if (action && action->glyph) {
            item.leadingBuilder = [glyph = action->glyph](int size, const QColor& colour) { return glyph(size, colour); };
        }
        // Grabbed into a pixmap inside this block, so the temporary widget and its row are gone
        // before the drag starts. The grip is shown here regardless of any highlight.
        ComposerMenuDragFeedback feedback(new ContextMenuRow(item, ContextMenuDensity::compact, m_textScale, {},
                                                             [](bool) { return new ComposerMenuGripSlot(true); }));
        feedback.adjustSize();
        feedbackPixmap = feedback.grab();
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(mimeFor(id));
    drag->setPixmap(feedbackPixmap);
    const int inset = kFloatingCardShadowMargin + kContextMenuListPadding;
    // The press is in the row's coordinates, while the pixmap has shadow and padding around the
    // row. A press at x = 260 in a wide row is pulled back to 200 plus the inset, because the
    // feedback card is only that wide.
    drag->setHotSpot(QPoint(std::min(hotSpot.x(), kComposerMenuFeedbackWidth) + inset, hotSpot.y() + inset));
    // Set before exec: a layout change caused by the drop reaches render while the row is still on
    // the call stack, and only marks the rebuild as pending.
    m_dragRunning = true;
    drag->exec(Qt::MoveAction);
    // The card may have been deleted during exec; the QDrag is its child and goes with it, so
    // nothing of either may be touched.
    if (!alive) return;
    drag->deleteLater();
    m_dragRunning = false;
    if (row) row->update();
    endDrag();
}

QMimeData* ComposerActionCard::mimeFor(ComposerActionId id) {
    auto* mime = new QMimeData;
    mime->setData(kMimeType, toWire(id).toUtf8());
    return mime;
}

std::optional<ComposerActionId> ComposerActionCard::actionOf(const QMimeData* mime) {
    if (!mime || !mime->hasFormat(kMimeType)) return std::nullopt;
    return composerActionFromWire(QString::fromUtf8(mime->data(kMimeType)));
}

QSize ComposerActionCard::sizeHint() const { return layout()->sizeHint(); }

void ComposerActionCard::paintEvent(QPaintEvent*) {
    const AppPalette palette = ThemeContext::instance().palette();
    QPainter painter(this);
    const int margin = kFloatingCardShadowMargin;
    paintFloatingCard(painter, QRectF(rect()).adjusted(margin, margin, -margin, -margin), kComposerMenuRadius,
                      palette.surface, palette.border, 0.5);
}

// Accepting the press keeps a click on the padding from passing on to the route behind the card.
void ComposerActionCard::mousePressEvent(QMouseEvent* event) { event->accept(); }

QCoro::Task<void> showComposerActionMenu(QWidget* context, QPointF anchor, ProviderContainer& container,
                                         QList<ComposerActionSpec> actions) {
    QPointer<QWidget> guard = context;
    container.read(composerLayoutProvider).ensureLoaded();
    if (!guard) co_return;
    OverlayStack* stack = OverlayStack::of(context);
    if (!stack) co_return;
    const qreal textScale = contextMenuTextScale();

    // Shared with the card, which may still take a click while the closed route fades out.
    auto routeGuard = std::make_shared<QPointer<ComposerActionRoute>>();
    // The card comes before its route, so the callback gets the shared pointer, filled below. A
    // second tap during the fade finds the route closing and does nothing. `actions` is copied,
    // not moved, as the loop at the end still needs it.
    auto* card = new ComposerActionCard(container, actions, textScale, [routeGuard](ComposerActionId id, QPointF at) {
        if (*routeGuard && !(*routeGuard)->isClosing()) (*routeGuard)->close(QVariantList{toWire(id), at});
    });
    // Builds the rows now, so the route has a real size to position when it takes the content.
    card->renderNow();
    auto* route = new ComposerActionRoute(stack->mapFromGlobal(anchor.toPoint()));
    *routeGuard = route;
    QObject::connect(card, &ComposerActionCard::contentChanged, route, &ComposerActionRoute::refit);
    route->setContent(card);
    auto pushing = stack->push(route);
    const QVariant outcome = co_await std::move(pushing);
    const QVariantList picked = outcome.toList();
    // A tap gives exactly the id and the point; any other outcome, such as a dismissal, ends here
    // without an action.
    if (picked.size() != 2) co_return;
    const std::optional<ComposerActionId> id = composerActionFromWire(picked[0].toString());
    if (!id) co_return;
    const QPointF at = picked[1].toPointF();
    for (const ComposerActionSpec& action : actions) {
        if (action.id != *id || !action.onTap) continue;
        // The callback gets its own copy of onTap, because the coroutine and its list may be gone
        // by the time it runs.
        runAfterClose([onTap = action.onTap, at] { onTap(at); }, QStringLiteral("composerMenu.action"));
        break;
    }
}

}  // namespace ostrel
