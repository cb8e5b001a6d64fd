/*
 * Builds context menus, shows them on the overlay stack and runs the entry that was picked. The
 * free functions, DesktopMenuRegion and AnchoredMenuButton all lead to runPickedMenu, which
 * normalises the entries and lets openMenuCard place a card of rows in a route. An activated row
 * closes the route with its index, the index travels back through the awaiting coroutines, and the
 * entry's action is handed on after that. The index counts positions in the normalised list, so
 * the card and runPickedMenu must work from the same list.
 */
#include "app/core/widgets/context_menu_view.h"

#include "app/core/router/modal_navigation.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/utils/pointer_position.h"
#include "app/core/widgets/overlay_support.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/framework/widgets/popover_placement.h"
#include "app/features/chat/logic/create_group_page.h"
#include "app/features/contacts/logic/add_friend_page.h"
#include "app/l10n/app_localizations.h"

#include <QContextMenuEvent>
#include <QDebug>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr int kMenuRowInset = 4;
constexpr int kMenuMinRowWidth = 160;
// Used both when a row measures itself and when it paints; the two must agree or labels get elided
// in a menu sized to fit them.
constexpr int kMenuTrailingGap = 16;
constexpr qreal kMenuRadius = 10;

struct RowColours {
    QColor label;
    QColor icon;
    QColor shortcut;
};

// Disabled wins over destructive, so a disabled dangerous entry is drawn in the tertiary colour.
// The flag is passed in rather than read from the item because a caption counts as disabled
// whatever its own field says.
RowColours rowColoursFor(const ContextMenuItem& item, bool enabled) {
    const AppPalette palette = ThemeContext::instance().palette();
    if (!enabled) return {palette.textTertiary, palette.textTertiary, palette.textTertiary};
    if (item.destructive) return {palette.danger, palette.danger, palette.textSecondary};
    return {palette.textPrimary, palette.menuIcon, palette.textSecondary};
}

// The points are fractions of the box, so the tick scales with the icon size. In a 16 × 16 box the
// stroke is about 1.8 wide and runs from (3.2, 8.3) through (6.7, 11.5) to (12.8, 4.8).
void paintCheckMark(QPainter& painter, const QRectF& box, const QColor& colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, box.width() / 9.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath tick;
    tick.moveTo(box.left() + box.width() * 0.2, box.top() + box.height() * 0.52);
    tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
    tick.lineTo(box.left() + box.width() * 0.8, box.top() + box.height() * 0.3);
    painter.drawPath(tick);
    painter.restore();
}

/// A separator entry: a hairline across the list, 9 high.
class MenuSeparator final : public QWidget {
public:
    MenuSeparator() { setFixedHeight(kContextMenuSeparatorHeight); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(QPen(ThemeContext::instance().palette().border, 0.5));
        const qreal y = height() / 2.0;
        painter.drawLine(QPointF(0, y), QPointF(width(), y));
    }
};

/// The floating list of a menu: surface, hairline border, soft shadow; Up and Down move between
/// the enabled rows.
class ContextMenuCard final : public QWidget {
public:
    // Builds one widget per entry and reports a pick as the entry's position in `items`,
    // separators included. In A, separator, B the row for B reports 2, although it is only the
    // second element of m_rows.
    ContextMenuCard(const QList<ContextMenuItem>& items, ContextMenuDensity density, std::function<void(int)> pick) {
        setObjectName(QStringLiteral("contextMenu"));
        // The card takes the initial focus itself, so a menu opens with no row focused and the
        // first arrow key decides where to start.
        setFocusPolicy(Qt::StrongFocus);
        auto* list = new QVBoxLayout(this);
        const int margin = kFloatingCardShadowMargin;
        // The widget is larger than the visible card by the shadow margin on each side. The layout
        // has to skip that margin as well as the list padding, or rows would lie over the shadow.
        list->setContentsMargins(margin + kContextMenuListPadding, margin + kContextMenuListPadding,
                                 margin + kContextMenuListPadding, margin + kContextMenuListPadding);
        list->setSpacing(0);
        const qreal scale = contextMenuTextScale();
        for (int index = 0; index < items.size(); ++index) {
            if (items[index].divider) {
                list->addWidget(new MenuSeparator);
                continue;
            }
            auto* row = new ContextMenuRow(items[index], density, scale, [pick, index] { pick(index); });
            // With the row inset and the list padding on both sides, the visible card is at least
            // 160 + 2 * 4 + 2 * 4 = 176 wide.
            row->setMinimumWidth(kMenuMinRowWidth);
            auto* inset = new QWidget;
            auto* insetLayout = new QVBoxLayout(inset);
            insetLayout->setContentsMargins(kMenuRowInset, 0, kMenuRowInset, 0);
            insetLayout->addWidget(row);
            list->addWidget(inset);
            m_rows.append(row);
        }
        connect(&ThemeContext::instance(), &ThemeContext::changed, this, [this] { update(); });
    }

    /// The card itself, without the room kept for its shadow.
    QRect visualRect() const {
        const int margin = kFloatingCardShadowMargin;
        return rect().adjusted(margin, margin, -margin, -margin);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette palette = ThemeContext::instance().palette();
        QPainter painter(this);
        paintFloatingCard(painter, visualRect(), kMenuRadius, palette.surface, palette.border, 0.5);
    }

    // Rows pass on the keys they don't use, so arrows pressed in a focused row climb to the card.
    // Keys other than Up and Down go on to the base class and can reach the card's parents.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() != Qt::Key_Down && event->key() != Qt::Key_Up) {
            QWidget::keyPressEvent(event);
            return;
        }
        moveFocus(event->key() == Qt::Key_Down ? 1 : -1);
        event->accept();
    }

    // Tab and Shift+Tab walk the rows like the arrows. Returning true, even when no row can take
    // focus, tells Qt the move is done and keeps the focus from leaving the menu.
    bool focusNextPrevChild(bool next) override {
        moveFocus(next ? 1 : -1);
        return true;
    }

private:
    // Collects the enabled rows first, so captions and disabled entries are passed over. With no
    // row focused, a step down starts at the first and a step up at the last.
    void moveFocus(int step) {
        QList<ContextMenuRow*> enabled;
        for (ContextMenuRow* row : m_rows) {
            if (row->isEnabled()) enabled.append(row);
        }
        if (enabled.isEmpty()) return;
        int at = -1;
        for (int i = 0; i < enabled.size(); ++i) {
            if (enabled[i]->hasFocus()) at = i;
        }
        // Adding the size keeps the remainder from going negative. With three rows, up from the
        // first gives (0 - 1 + 3) % 3 = 2, and down from the last gives (2 + 1 + 3) % 3 = 0.
        const int next = at < 0 ? (step > 0 ? 0 : int(enabled.size()) - 1)
                                 : (at + step + int(enabled.size())) % int(enabled.size());
        enabled[next]->setFocus(Qt::TabFocusReason);
    }

    // Entry rows in list order, without separators but with captions and disabled rows.
    QList<ContextMenuRow*> m_rows;
};

// A route whose content sits in a box worked out beforehand. contentGeometry ignores the rectangle
// it is offered, so the box must be set for the card to have a size; openMenuCard does this before
// it pushes the route.
class ContextMenuRoute final : public OverlayRoute {
public:
    ContextMenuRoute() : OverlayRoute(OverlayRouteOptions{}) { setObjectName(QStringLiteral("contextMenuRoute")); }
    void setBox(const QRect& box) {
        m_box = box;
        relayout();
    }

protected:
    QRect contentGeometry(const QRect&) const override { return m_box; }

private:
    QRect m_box;
};

/// Opens `items` (normalised) as a menu whose card is placed against `anchor` (global); completes
/// with the picked entry's index, or -1.
QCoro::Task<int> openMenuCard(QWidget* context, QRectF anchor, QList<ContextMenuItem> items, PopoverSide side,
                              bool growUp, ContextMenuDensity density) {
    OverlayStack* stack = OverlayStack::of(context);
    // Without an overlay stack or entries the result is the same as for a dismissed menu, so
    // callers need no separate case.
    if (!stack || items.isEmpty()) co_return -1;
    auto* route = new ContextMenuRoute;
    auto* card = new ContextMenuCard(items, density, [route](int index) { route->close(index); });
    const QSize cardSize = card->sizeHint();
    const int margin = kFloatingCardShadowMargin;
    // Placement works with the visible card only; the shadow margin is taken off here and put back
    // around the placed rectangle below. Otherwise the menu would stand away from its anchor by
    // the width of the margin.
    const QSizeF visualSize(cardSize.width() - 2 * margin, cardSize.height() - 2 * margin);
    QRectF local(stack->mapFromGlobal(anchor.topLeft()), anchor.size());
    // Moves the anchor up by the menu's height so that the menu ends at the point: 72 for two
    // entries. The height counts compact rows, which is the density used by
    // showDesktopContextMenu, the one caller that can ask for this.
    if (growUp) local.translate(0, -contextMenuHeight(items));
    const QRectF placed = placePopover(local, visualSize, QRectF(stack->rect()), side);
    route->setContent(card);
    // The aligned rectangle is the smallest whole-pixel one that contains the placed card, so
    // rounding a fractional position never makes it smaller.
    route->setBox(placed.toAlignedRect().adjusted(-margin, -margin, margin, margin));
    route->setInitialFocus(card);
    auto pushing = stack->push(route);
    const QVariant picked = co_await std::move(pushing);
    // Validity has to be tested first: toInt() on an invalid value gives 0, which would run the
    // first entry after a menu closed without a pick.
    co_return picked.isValid() ? picked.toInt() : -1;
}

QCoro::Task<void> runPickedMenu(QWidget* context, QRectF anchor, QList<ContextMenuItem> items, PopoverSide side,
                                bool growUp, ContextMenuDensity density, QString tag) {
    // This list goes to the card and is indexed again after the wait. With separator, A as input,
    // A is entry 0 here but 1 in `items`.
    const QList<ContextMenuItem> shown = normalizeContextMenuItems(items);
    QPointer<QWidget> guard(context);
    auto opening = openMenuCard(context, anchor, shown, side, growUp, density);
    const int index = co_await std::move(opening);
    // The context widget may be destroyed while the menu is open. Its entry's action is then
    // dropped, since it may refer to that widget.
    if (!guard || index < 0 || index >= shown.size()) co_return;
    runAfterClose(shown[index].onTap, tag);
}

}  // namespace

qreal contextMenuTextScale() {
    return ThemeContext::instance().textScaler().clamped(kContextMenuMaxTextScale).factor();
}

// ---- ContextMenuRow ----

ContextMenuRow::ContextMenuRow(ContextMenuItem item, ContextMenuDensity density, qreal textScale,
                               std::function<void()> onTap, std::function<QWidget*(bool)> leading, QWidget* parent)
    : QWidget(parent),
      m_item(std::move(item)),
      m_metrics(ContextMenuMetrics::of(density)),
      m_textScale(std::min(textScale, kContextMenuMaxTextScale)),
      m_onTap(std::move(onTap)),
      m_leading(std::move(leading)) {
    setObjectName(QStringLiteral("contextMenuRow"));
    // Captions and dividers are disabled even if their `enabled` field was left at true. A
    // disabled row gets no focus policy, hand cursor or highlight, and activate() refuses it.
    const bool enabled = m_item.enabled && !m_item.isCaption && !m_item.divider;
    setEnabled(enabled);
    setFixedHeight(m_metrics.rowHeight);
    setAccessibleName(m_item.label);
    if (enabled) {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }
    if (m_item.leadingBuilder) {
        m_itemLeading = m_item.leadingBuilder(m_metrics.iconSize, rowColoursFor(m_item, enabled).icon);
        if (m_itemLeading) m_itemLeading->setParent(this);
    }
    syncLeading();
    // syncLeading() returns early when there is no m_leading, so the entry's own leading widget
    // needs this separate call to get its place.
    placeLeading();
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, [this] { update(); });
}

bool ContextMenuRow::isHighlighted() const { return isEnabled() && (m_hovered || m_focused); }

// sizeHint() and paintEvent() both take the label font from here, so the width measured is the
// width drawn.
QFont ContextMenuRow::labelFont() const {
    const TextScaler scaler = TextScaler::linear(m_textScale);
    if (!m_item.isCaption) return AppTextStyles::bodyMedium().font(scaler);
    QFont font = AppTextStyles::bodySmall().font(scaler);
    font.setItalic(true);
    return font;
}

// The m_leading widget takes its own width with no gap added. The icon and the entry's own leading
// widget share one slot after it, 16 + 8 = 24 wide in compact density, so having both doesn't
// widen the row.
int ContextMenuRow::leadingWidth() const {
    int width = m_leadingWidget ? m_leadingWidget->sizeHint().width() : 0;
    if (m_itemLeading || !m_item.icon.isNull()) width += m_metrics.iconSize + m_metrics.iconGap;
    return width;
}

// A compact row with an icon, a check mark and a label 50 wide needs 2 * 12 + 24 + 50 + (16 + 16)
// = 130; the card then widens it to its minimum of 160.
QSize ContextMenuRow::sizeHint() const {
    const QFontMetrics label(labelFont());
    int width = 2 * m_metrics.horizontalPadding + leadingWidth() + label.horizontalAdvance(m_item.label);
    if (m_item.isChecked) width += kMenuTrailingGap + m_metrics.iconSize;
    if (!m_item.shortcut.isEmpty()) {
        const QFontMetrics shortcut(AppTextStyles::bodyMedium().font(TextScaler::linear(m_textScale)));
        width += kMenuTrailingGap + shortcut.horizontalAdvance(m_item.shortcut);
    }
    return {width, m_metrics.rowHeight};
}

// Replaces the m_leading widget with one built for the current highlight state, so it runs after
// each hover or focus change. The builder may return null, which leaves the row without that
// widget.
void ContextMenuRow::syncLeading() {
    if (!m_leading) return;
    // Deletion waits for the event loop because this is called from inside event handlers.
    if (m_leadingWidget) m_leadingWidget->deleteLater();
    m_leadingWidget = m_leading(isHighlighted());
    if (m_leadingWidget) {
        m_leadingWidget->setParent(this);
        // A widget given a new parent stays hidden until shown, even if the parent is already
        // visible.
        m_leadingWidget->show();
    }
    placeLeading();
    update();
}

void ContextMenuRow::paintEvent(QPaintEvent*) {
    const AppPalette palette = ThemeContext::instance().palette();
    const RowColours colours = rowColoursFor(m_item, isEnabled());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isHighlighted()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.hoverFill);
        painter.drawRoundedRect(rect(), 8, 8);
    }
    const int iconTop = (height() - m_metrics.iconSize) / 2;
    if (!m_itemLeading && !m_item.icon.isNull()) {
        // The same spot that placeLeading() gives to the entry's own leading widget, which
        // replaces the icon.
        const int iconLeft = m_metrics.horizontalPadding + (m_leadingWidget ? m_leadingWidget->sizeHint().width() : 0);
        const QPixmap glyph = tintedIcon(m_item.icon, m_metrics.iconSize, colours.icon, devicePixelRatioF());
        painter.drawPixmap(QRect(iconLeft, iconTop, m_metrics.iconSize, m_metrics.iconSize), glyph);
    }
    int x = m_metrics.horizontalPadding + leadingWidth();
    // Space is given out from the right: first the shortcut, then the check mark, and the label
    // gets the rest. In a compact row 200 wide with no icon and a shortcut 40 wide, `right` goes
    // from 188 to 132, leaving 120 for the label, or 88 if the entry is checked.
    int right = width() - m_metrics.horizontalPadding;
    const QFont shortcutFont = AppTextStyles::bodyMedium().font(TextScaler::linear(m_textScale));
    if (!m_item.shortcut.isEmpty()) {
        painter.setFont(shortcutFont);
        painter.setPen(colours.shortcut);
        const int advance = painter.fontMetrics().horizontalAdvance(m_item.shortcut);
        painter.drawText(QRect(right - advance, 0, advance, height()), Qt::AlignVCenter | Qt::AlignRight,
                         m_item.shortcut);
        right -= advance + kMenuTrailingGap;
    }
    painter.setFont(labelFont());
    const int labelAdvance = painter.fontMetrics().horizontalAdvance(m_item.label);
    const int checkSpace = m_item.isChecked ? kMenuTrailingGap + m_metrics.iconSize : 0;
    // Without a shortcut the label is only as wide as it needs, so the check mark follows it.
    const int room = std::max(0, right - x - checkSpace);
    const int labelWidth = std::min(labelAdvance, room);
    painter.setPen(colours.label);
    const QString shown =
        labelAdvance <= room ? m_item.label : painter.fontMetrics().elidedText(m_item.label, Qt::ElideRight, room);
    painter.drawText(QRect(x, 0, room, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
    if (m_item.isChecked) {
        // labelWidth never exceeds the room, so the check mark stays clear of the shortcut. In the
        // example above a full label puts it at 12 + 88 + 16 = 116, ending at 132.
        const int left = x + labelWidth + kMenuTrailingGap;
        paintCheckMark(painter, QRectF(left, iconTop, m_metrics.iconSize, m_metrics.iconSize), colours.label);
    }
}

void ContextMenuRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeLeading();
}

// Sets the children out in the order leadingWidth() adds them up; a change to one needs the same
// change in the other, or the label overlaps them.
void ContextMenuRow::placeLeading() {
    int x = m_metrics.horizontalPadding;
    if (m_leadingWidget) {
        const QSize hint = m_leadingWidget->sizeHint();
        m_leadingWidget->setGeometry(x, (height() - hint.height()) / 2, hint.width(), hint.height());
        x += hint.width();
    }
    if (m_itemLeading) {
        m_itemLeading->setGeometry(x, (height() - m_metrics.iconSize) / 2, m_metrics.iconSize, m_metrics.iconSize);
    }
}

void ContextMenuRow::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    syncLeading();
    // Needed for rows without m_leading, where syncLeading() returns before it asks for a repaint.
    update();
    QWidget::enterEvent(event);
}

void ContextMenuRow::leaveEvent(QEvent* event) {
    m_hovered = false;
    syncLeading();
    update();
    QWidget::leaveEvent(event);
}

void ContextMenuRow::focusInEvent(QFocusEvent* event) {
    m_focused = true;
    syncLeading();
    // The base implementation repaints the widget, so no update() is needed for the highlight.
    QWidget::focusInEvent(event);
}

void ContextMenuRow::focusOutEvent(QFocusEvent* event) {
    m_focused = false;
    syncLeading();
    QWidget::focusOutEvent(event);
}

void ContextMenuRow::mouseReleaseEvent(QMouseEvent* event) {
    // Picking happens on release and only inside the row, so pressing and then dragging off it
    // cancels the pick.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        activate();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ContextMenuRow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        activate();
        event->accept();
        return;
    default: QWidget::keyPressEvent(event);
    }
}

// Mouse and keyboard picks both end here. In a menu card m_onTap only closes the route with the
// row's index; the entry's own action is left to runPickedMenu.
void ContextMenuRow::activate() {
    if (isEnabled() && m_onTap) m_onTap();
}

// ---- opening menus ----

QCoro::Task<void> showDesktopContextMenu(QWidget* context, QPointF globalPosition, QList<ContextMenuItem> items,
                                         ContextMenuPlacement placement) {
    // An anchor of zero size makes the menu start at the point itself.
    auto running = runPickedMenu(context, QRectF(globalPosition, QSizeF(0, 0)), std::move(items),
                                 placement.alignLeft ? PopoverSide::roomier : PopoverSide::right, placement.growUp,
                                 ContextMenuDensity::compact, QStringLiteral("context_menu.action"));
    co_await std::move(running);
}

// Prefers the last known pointer position. Without one it uses the point just under the widget's
// lower left corner: bottomLeft() of a widget 30 high has y = 29, so one is added. A null or empty
// widget gives the global origin.
QPointF desktopMenuAnchor(const QWidget* context) {
    if (const std::optional<QPointF> last = PointerPosition::last()) return *last;
    if (!context || context->size().isEmpty()) return {0, 0};
    return QPointF(context->mapToGlobal(context->rect().bottomLeft() + QPoint(0, 1)));
}

// Turns sheet actions into menu entries at the pointer. A title becomes a caption and a separator,
// which puts the first action at index 2; if there are no actions, normalising drops the separator
// and the caption stands alone.
QCoro::Task<void> showAdaptiveActionMenu(QWidget* context, QList<AppSheetAction> actions, std::optional<QString> title) {
    QList<ContextMenuItem> items;
    if (title) {
        ContextMenuItem caption;
        caption.label = *title;
        caption.isCaption = true;
        caption.enabled = false;
        items.append(caption);
        items.append(ContextMenuItem::separator());
    }
    for (AppSheetAction& action : actions) {
        ContextMenuItem item;
        item.label = action.label;
        item.icon = action.icon;
        item.onTap = std::move(action.onTap);
        item.destructive = action.destructive;
        items.append(std::move(item));
    }
    const QPointF anchor = desktopMenuAnchor(context);
    auto showing = showDesktopContextMenu(context, anchor, std::move(items));
    co_await std::move(showing);
}

// ---- DesktopMenuRegion ----

DesktopMenuRegion::DesktopMenuRegion(QWidget* child, std::function<QList<ContextMenuItem>()> items, QWidget* parent)
    : QWidget(parent), m_items(std::move(items)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

void DesktopMenuRegion::contextMenuEvent(QContextMenuEvent* event) {
    // Accepting stops the event from climbing to an enclosing region, which would open a second
    // menu.
    event->accept();
    // The entries are built anew for each request, so they reflect the state at that moment.
    // Without a builder the list is empty and no menu opens.
    auto showing = showDesktopContextMenu(this, QPointF(event->globalPos()), m_items ? m_items() : QList<ContextMenuItem>());
    fireAndForget(std::move(showing), QStringLiteral("desktop_menu_region"));
}

// ---- AnchoredMenuButton ----

AnchoredMenuButton::AnchoredMenuButton(QIcon icon, QString tooltip, std::function<QList<ContextMenuItem>()> items,
                                       Options options, QWidget* parent)
    : QAbstractButton(parent), m_items(std::move(items)), m_options(options) {
    setIcon(icon);
    setIconSize(QSize(options.iconSize, options.iconSize));
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        auto opening = openMenu();
        fireAndForget(std::move(opening), QStringLiteral("anchored_menu_button"));
    });
}

QSize AnchoredMenuButton::sizeHint() const {
    // The button is as wide as its hover circle: a splash radius of 18 gives 36 × 36.
    const int side = 2 * m_options.splashRadius;
    return {side, side};
}

// m_open stays set until the menu has closed, so clicks in the meantime don't open another. The
// guard is checked after the wait because the button may be destroyed while its menu is open.
QCoro::Task<void> AnchoredMenuButton::openMenu() {
    if (m_open) co_return;
    QPointer<AnchoredMenuButton> guard(this);
    m_open = true;
    // The anchor is a strip of no height along the button's lower edge, as wide as the button, so
    // the menu is placed against the whole edge and not one corner.
    const QPoint bottomLeft = mapToGlobal(QPoint(0, height()));
    auto running = runPickedMenu(this, QRectF(bottomLeft, QSizeF(width(), 0)), m_items ? m_items() : QList<ContextMenuItem>(),
                                 PopoverSide::roomier, false, m_options.density, QStringLiteral("anchored_menu.action"));
    co_await std::move(running);
    if (guard) guard->m_open = false;
}

void AnchoredMenuButton::paintEvent(QPaintEvent*) {
    const AppPalette palette = ThemeContext::instance().palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_hovered || isDown()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.hoverFill);
        const QPointF centre = QRectF(rect()).center();
        painter.drawEllipse(centre, m_options.splashRadius, m_options.splashRadius);
    }
    const int size = m_options.iconSize;
    const QPixmap glyph = tintedIcon(icon(), size, palette.textPrimary, devicePixelRatioF());
    painter.drawPixmap(QRect((width() - size) / 2, (height() - size) / 2, size, size), glyph);
}

void AnchoredMenuButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void AnchoredMenuButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// ---- PlusActionsMenu ----

namespace {

/// Opens a page that another feature builds, in a standard sheet; logs while it is not installed.
void openPlusMenuPage(ProviderContainer* container, QPointer<QWidget> context, QWidget* page, const QString& title,
                      const char* missing) {
    if (!page) {
        qWarning() << "plus menu:" << missing << "is not installed";
        return;
    }
    if (!context) {
        // The page was already built but has nowhere to be shown, and nothing has taken it over
        // yet, so it is freed here.
        delete page;
        return;
    }
    auto showing = pushAsModal(*container, context, page, title);
    fireAndForget(std::move(showing), QStringLiteral("plus_menu.page"));
}

}  // namespace

PlusActionsMenu::PlusActionsMenu(ProviderContainer& container, QWidget* parent)
    : AnchoredMenuButton(
          AppIcons::icon(icons::kAdd, ThemeContext::instance().palette().textPrimary), activeAppLocalizations().commonMore(),
          [this, container = &container] {
              // Runs each time the menu opens, well after construction, so capturing `this` before
              // the base class is built does no harm. Labels and colours are therefore current on
              // each opening. The actions run after the menu closes, so they hold a guarded
              // pointer and their own copy of the title.
              const AppLocalizations& texts = activeAppLocalizations();
              const QPointer<QWidget> self(this);
              const QColor ink = ThemeContext::instance().palette().menuIcon;
              ContextMenuItem addFriend;
              addFriend.label = texts.contactsAddFriend();
              addFriend.icon = AppIcons::icon(icons::kGroup, ink);
              addFriend.onTap = [container, self, title = addFriend.label] {
                  // The builder is looked up when the entry is picked, so one installed after this
                  // button was created is still found.
                  const auto builder = *container->read(addFriendPageBuilderProvider);
                  openPlusMenuPage(container, self, builder ? builder->buildDesktopAddFriendPage() : nullptr, title,
                                   "the add-friend page");
              };
              ContextMenuItem createGroup;
              createGroup.label = texts.chatCreateGroup();
              createGroup.icon = AppIcons::icon(icons::kGroupAdd, ink);
              createGroup.onTap = [container, self, title = createGroup.label] {
                  const auto builder = *container->read(createGroupPageBuilderProvider);
                  openPlusMenuPage(container, self, builder ? builder->buildDesktopCreateGroupPage() : nullptr, title,
                                   "the create-group page");
              };
              return QList<ContextMenuItem>{addFriend, createGroup};
          },
          Options{.iconSize = 22, .splashRadius = 18, .density = ContextMenuDensity::compact}, parent) {
    setObjectName(QStringLiteral("plusActionsMenu"));
    setFixedSize(36, 36);
}

void PlusActionsMenu::changeEvent(QEvent* event) {
    // Only the tooltip and accessible name were fixed at construction; the entries fetch their
    // texts on opening.
    if (event->type() == QEvent::LanguageChange) {
        setToolTip(activeAppLocalizations().commonMore());
        setAccessibleName(toolTip());
    }
    AnchoredMenuButton::changeEvent(event);
}

}  // namespace ostrel
