/*
 * Builds the quick phrases popover at a click position and carries the picked text back to the
 * chat once the popover has closed. The coroutine at the end seeds the phrases, builds the card
 * and pushes its route, and a tap or the insert choice closes that route with an action and a
 * text. The card lists the phrases that fit the chat and rebuilds its rows on each render. Adding
 * and editing run in a separate modal form, which leaves the popover open. Card and form share no
 * pointers to each other: both work on the store behind quickCommandsProvider, so saves, removals
 * and reorders all go through it.
 */
#include "app/features/chat/presentation/quick_command_popover.h"

#include "app/core/router/modal_navigation.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/anchored_card.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/context_menu_view.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/desktop_modal_sheet_view.h"
#include "app/core/widgets/overlay_support.h"
#include "app/core/widgets/reorderable_card_grid.h"
#include "app/core/widgets/wrap_layout.h"
#include "app/features/chat/logic/quick_commands_notifier.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/l10n/app_localizations.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace ostrel {

namespace {

// Shared by the card's fixed width, its size hint and the size the route asks for, so the three
// stay equal.
constexpr int kQuickCardWidth = 280;
constexpr int kQuickDividerHeight = 9;

// QLabel draws plain text with the WindowText role, so that role alone is replaced in a copy of
// the label's palette. Font and colour are fixed at the call: a label must be painted again or
// rebuilt after a theme change.
void paintLabel(QLabel* label, const AppTextStyle& style, const QColor& colour) {
    label->setFont(ThemeContext::instance().font(style));
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
}

/// A hover box with radius 8 inside 4 px of horizontal padding, as rows and the add row draw it.
void paintRowHover(QWidget* widget, bool hovered) {
    if (!hovered) return;
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ThemeContext::instance().palette().hoverFill);
    // A row 280 wide gets a box from x = 4 to x = 276 over its full height.
    painter.drawRoundedRect(QRectF(widget->rect()).adjusted(4, 0, -4, 0), 8, 8);
}

/// The pencil button of a hovered row.
class RowEditButton final : public QWidget {
public:
    RowEditButton(std::function<void()> onEdit, QWidget* parent) : QWidget(parent), m_onEdit(std::move(onEdit)) {
        setObjectName(QStringLiteral("quickPhraseEdit"));
        setFixedSize(20, 20);
        setCursor(Qt::PointingHandCursor);
        setToolTip(activeAppLocalizations().commonEdit());
        // WA_Hover makes Qt repaint the widget when the pointer enters or leaves. Without it the
        // underMouse() choice in paintEvent would keep showing the old colour.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const AppPalette palette = ThemeContext::instance().palette();
        AppIcons::paint(painter, QRectF(2, 2, 16, 16), icons::kEdit, underMouse() ? palette.textSecondary : palette.textTertiary);
    }
    // An ignored press goes on to the parent. Accepting it keeps a click on the pencil from also
    // counting as a click on the row, which would send the phrase.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        // The position is checked again on release, so a press that is dragged off the button
        // before letting go does nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onEdit) m_onEdit();
    }

private:
    std::function<void()> m_onEdit;
};

/// "Add phrase" under the list.
class QuickAddRow final : public QWidget {
public:
    QuickAddRow(std::function<void()> onTap, QWidget* parent) : QWidget(parent), m_onTap(std::move(onTap)) {
        setObjectName(QStringLiteral("quickPhraseAdd"));
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 12, 8);
        row->setSpacing(8);
        m_icon = new QLabel(this);
        m_icon->setFixedSize(16, 16);
        m_label = new QLabel(activeAppLocalizations().chatQuickCommandAdd(), this);
        row->addWidget(m_icon);
        row->addWidget(m_label, 1);
        // Icon and text take their colours once, here. A new theme reaches them because the card
        // replaces this row whenever it renders.
        const AppPalette palette = ThemeContext::instance().palette();
        m_icon->setPixmap(AppIcons::pixmap(icons::kAdd, 16, palette.textSecondary, devicePixelRatioF()));
        paintLabel(m_label, AppTextStyles::bodyMedium(), palette.textSecondary);
    }

protected:
    void paintEvent(QPaintEvent*) override { paintRowHover(this, underMouse()); }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) m_onTap();
    }

private:
    std::function<void()> m_onTap;
    QLabel* m_icon;
    QLabel* m_label;
};

/// A thin line, 9 high with the line in its middle.
class QuickDivider final : public QWidget {
public:
    explicit QuickDivider(QWidget* parent) : QWidget(parent) { setFixedHeight(kQuickDividerHeight); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(QPen(ThemeContext::instance().palette().divider, 0.5));
        // Half of kQuickDividerHeight: 9 / 2 = 4.5. A change of that height needs a change here
        // too.
        painter.drawLine(QPointF(0, 4.5), QPointF(width(), 4.5));
    }
};

/// A scope choice of the form.
class ScopeChip final : public QWidget {
public:
    ScopeChip(const QString& label, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), m_label(label), m_onTap(std::move(onTap)) {
        setObjectName(QStringLiteral("quickPhraseScopeChip"));
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setAccessibleName(label);
    }
    // Sets the look alone. A tap does not select the chip by itself; it calls the form's
    // selectScope, whose refresh then sets every chip from the chosen scope.
    void setSelected(bool selected) {
        m_selected = selected;
        update();
    }
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override {
        const QFontMetrics metrics(ThemeContext::instance().font(AppTextStyles::bodySmall()));
        // Room for the text plus fixed padding and the border. A label measuring 60 by 16 gives 60
        // + 24 + 2 = 86 by 16 + 16 + 2 = 34.
        return {metrics.horizontalAdvance(m_label) + 24 + 2, metrics.height() + 16 + 2};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppPalette palette = ThemeContext::instance().palette();
        const QColor fill = m_selected ? palette.accentSoft : palette.surface;
        const QColor border = m_selected ? palette.accent : palette.divider;
        // Selection wins over hover: a selected chip keeps its text colour under the pointer.
        const QColor text = m_selected ? palette.accentDeep : underMouse() ? palette.textPrimary : palette.textSecondary;
        // The 1 px pen is centred on the outline, so the box is inset by half a pixel to keep the
        // whole stroke inside the widget. A chip 34 high has a box of 33 and a corner radius of
        // 16.5, which makes its ends round.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(border, 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        painter.setFont(ThemeContext::instance().font(AppTextStyles::bodySmall()));
        painter.setPen(text);
        painter.drawText(rect(), Qt::AlignCenter, m_label);
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) m_onTap();
    }

private:
    QString m_label;
    std::function<void()> m_onTap;
    bool m_selected = false;
};

QLabel* fieldLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    paintLabel(label, AppTextStyles::bodySmall(), ThemeContext::instance().palette().textSecondary);
    return label;
}

}  // namespace

QColor quickPhraseNameColor(QuickCommandScope scope) {
    const AppPalette palette = ThemeContext::instance().palette();
    return scope == QuickCommandScope::agents ? palette.accent : palette.textPrimary;
}

// ---- QuickCommandRow ----

QuickCommandRow::QuickCommandRow(QuickCommand phrase, std::function<void()> onTap, std::function<void(QPointF)> onMenu,
                                 std::function<void()> onEdit, QWidget* parent)
    : QWidget(parent), m_phrase(std::move(phrase)), m_onTap(std::move(onTap)), m_onMenu(std::move(onMenu)) {
    setObjectName(QStringLiteral("quickPhraseRow"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    const AppPalette palette = ThemeContext::instance().palette();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(0);
    m_grip = new ReorderGrip(false, 16, this);
    m_grip->setObjectName(QStringLiteral("quickPhraseGrip"));
    m_grip->setCursor(Qt::OpenHandCursor);
    row->addWidget(m_grip, 0, Qt::AlignVCenter);
    row->addSpacing(8);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    // simplified() turns line breaks and runs of spaces into single spaces, so a text of several
    // lines still fits the one elided line. m_phrase itself keeps the original.
    auto* name = new ElidedLabel(m_phrase.name.simplified(), this);
    name->setObjectName(QStringLiteral("quickPhraseName"));
    name->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
    name->setColor(quickPhraseNameColor(m_phrase.scope));
    texts->addWidget(name);
    const QString content = m_phrase.content.value_or(QString()).trimmed();
    // Missing content and content of nothing but whitespace are treated alike: the row has no
    // second line and is shorter.
    if (!content.isEmpty()) {
        auto* second = new ElidedLabel(content.simplified(), this);
        second->setObjectName(QStringLiteral("quickPhraseContent"));
        second->setFont(ThemeContext::instance().font(AppTextStyles::bodySmall()));
        second->setColor(palette.textSecondary);
        texts->addWidget(second);
    }
    row->addLayout(texts, 1);
    if (m_phrase.scope == QuickCommandScope::conversation) {
        row->addSpacing(8);
        auto* badge = new QLabel(activeAppLocalizations().chatQuickPhraseScopeConversationBadge(), this);
        badge->setObjectName(QStringLiteral("quickPhraseScopeBadge"));
        paintLabel(badge, AppTextStyles::labelSmall(), palette.textTertiary);
        row->addWidget(badge, 0, Qt::AlignVCenter);
    }
    row->addSpacing(8);
    m_edit = new RowEditButton(std::move(onEdit), this);
    row->addWidget(m_edit, 0, Qt::AlignVCenter);
    // Hides the grip and the pencil at the start. It has to come after both are created, since
    // setHovered uses the two pointers unchecked.
    setHovered(false);
}

void QuickCommandRow::setHovered(bool hovered) {
    m_hovered = hovered;
    // The slots keep their room while hidden, so the name does not jump under the pointer.
    QSizePolicy keep = m_grip->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_grip->setSizePolicy(keep);
    m_edit->setSizePolicy(keep);
    m_grip->setVisible(hovered);
    m_grip->setHovered(hovered);
    m_edit->setVisible(hovered);
    update();
}

void QuickCommandRow::paintEvent(QPaintEvent*) { paintRowHover(this, m_hovered); }

// Moving on to a child widget sends the row no leave event, so the grip and the pencil stay
// visible while the pointer is on them.
void QuickCommandRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovered(true);
}

void QuickCommandRow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovered(false);
}

void QuickCommandRow::mousePressEvent(QMouseEvent* event) {
    m_pressed = true;
    event->accept();
}

// A click needs an earlier press on this row and a release inside its bounds. The left button runs
// the tap; the right one opens the menu on release, at the global position that the menu call
// expects.
void QuickCommandRow::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (!m_pressed || !rect().contains(event->position().toPoint())) return;
    m_pressed = false;
    if (event->button() == Qt::LeftButton && m_onTap) m_onTap();
    else if (event->button() == Qt::RightButton && m_onMenu) m_onMenu(event->globalPosition());
}

// ---- QuickCommandCard ----

QuickCommandCard::QuickCommandCard(ProviderContainer& container, QString conversationKey, bool peerIsAgent,
                                   std::function<void(const QuickCommand&)> onSend,
                                   std::function<void(const QuickCommand&)> onFill,
                                   std::function<void(const std::optional<QuickCommand>&)> onEdit, QWidget* parent)
    : ConsumerWidget(container, parent),
      m_conversationKey(std::move(conversationKey)),
      m_peerIsAgent(peerIsAgent),
      m_onSend(std::move(onSend)),
      m_onFill(std::move(onFill)),
      m_onEdit(std::move(onEdit)) {
    setObjectName(QStringLiteral("quickCommandCard"));
    setFixedWidth(kQuickCardWidth);
    auto* column = new QVBoxLayout(this);
    // The bottom margin of 4 is counted again by hand in sizeHint(); the two have to change
    // together.
    column->setContentsMargins(0, 0, 0, 4);
    column->setSpacing(0);
    // Rows and labels take fonts and colours when they are built, so a theme change needs a full
    // rebuild and not just a repaint.
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, &QuickCommandCard::renderNow);
}

void QuickCommandCard::render() {
    auto& store = watch(quickCommandsProvider);
    store.ensureLoaded();
    // An empty key means the room has no conversation key; the filter is told so with nullopt, not
    // with an empty string.
    const std::optional<QString> key = m_conversationKey.isEmpty() ? std::nullopt : std::optional(m_conversationKey);
    m_visible = visibleQuickCommands(store.state(), key, m_peerIsAgent);

    // The constructor installs a QVBoxLayout, which makes the cast valid. All items are taken out
    // and the column is filled again from m_visible, so no widget state carries over from one
    // render to the next.
    auto* column = static_cast<QVBoxLayout*>(layout());
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // The old widgets stay children of the card until the event loop deletes them, so they
            // are hidden at once. Deleting them directly could destroy a widget whose event is
            // still being handled, such as the grip whose drop changed the order.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() hands the layout item to the caller, and deleting the item does not delete its
        // widget.
        delete item;
    }
    // These pointers lead to widgets now waiting for deletion. They are cleared before the
    // rebuild, and as just one of m_list and m_empty is set again, sizeHint() can tell the two
    // layouts apart.
    m_rows.clear();
    m_empty = nullptr;
    m_list = nullptr;
    const AppLocalizations& l10n = activeAppLocalizations();
    if (m_visible.isEmpty()) {
        auto* empty = new QLabel(l10n.chatQuickPhraseEmptyHere(), this);
        empty->setObjectName(QStringLiteral("quickPhraseEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setWordWrap(true);
        empty->setContentsMargins(12, 20, 12, 20);
        paintLabel(empty, AppTextStyles::bodySmall(), ThemeContext::instance().palette().textTertiary);
        m_empty = empty;
        column->addWidget(empty);
    } else {
        auto* scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidgetResizable(true);
        scroll->viewport()->setAutoFillBackground(false);
        scroll->setAutoFillBackground(false);
        m_list = new QWidget;
        auto* rows = new QVBoxLayout(m_list);
        rows->setContentsMargins(0, 4, 0, 4);
        rows->setSpacing(0);
        for (int i = 0; i < m_visible.size(); ++i) {
            // The tap and edit callbacks hold their own copy of the phrase, so they do not depend
            // on m_visible later. The menu callback holds the index, which showRowMenu checks
            // against the current list.
            const QuickCommand phrase = m_visible[i];
            auto* row = new QuickCommandRow(
                phrase, [this, phrase] { if (m_onSend) m_onSend(phrase); },
                [this, i](QPointF global) { showRowMenu(i, global); },
                [this, phrase] { if (m_onEdit) m_onEdit(phrase); }, m_list);
            // The card handles the drag, not the row, because finding the drop position needs the
            // geometry of all rows.
            row->grip()->installEventFilter(this);
            rows->addWidget(row);
            m_rows.append(row);
        }
        rows->addStretch(1);
        useCardScrollBar(scroll);
        scroll->setWidget(m_list);
        // QScrollArea::setWidget() turns autoFillBackground on for the widget it is given, so it
        // has to be switched off after that call. Earlier, the setting would be lost and the list
        // would paint over the card's background.
        m_list->setAutoFillBackground(false);
        // The route bounds the card by the window; the list scrolls in what is left.
        scroll->setMinimumHeight(std::min(m_list->sizeHint().height(), 120));
        column->addWidget(scroll, 1);
        column->addWidget(new QuickDivider(this));
    }
    // nullopt tells the edit callback to open an empty form; the rows pass their phrase instead.
    m_addRow = new QuickAddRow([this] { if (m_onEdit) m_onEdit(std::nullopt); }, this);
    column->addWidget(m_addRow);
    Q_EMIT contentChanged();
}

// Turns positions among the visible rows into positions in the full stored list, which also holds
// phrases that this chat does not show. With A, B, C stored and B hidden, visible row 1 is C,
// whose source index is 2. `from` has to be a valid visible index, as it is used without a check.
void QuickCommandCard::applyDrag(int from, int to) {
    auto& store = container().read(quickCommandsProvider);
    const QList<QuickCommand> full = store.state();
    const int target = quickCommandReorderTarget(full, to, from, m_visible);
    // A negative target means there is nothing to move.
    if (target < 0) return;
    int source = -1;
    for (int i = 0; i < full.size(); ++i) {
        // Matched by id because the same phrase can stand at different indexes in the two lists.
        // If the phrase is no longer stored, source stays -1 and the order is left alone.
        if (full[i].id == m_visible[from].id) source = i;
    }
    if (source < 0) return;
    store.reorder(source, target);
}

void QuickCommandCard::showRowMenu(int index, QPointF globalPosition) {
    // A row keeps the index it was built with, so an index outside the present list is ignored.
    if (index < 0 || index >= m_visible.size()) return;
    // A copy, because the list may be rebuilt while the menu is open; the chosen action still
    // applies to the phrase that was clicked.
    const QuickCommand phrase = m_visible[index];
    const AppLocalizations& l10n = activeAppLocalizations();
    ProviderContainer* store = &container();
    QList<ContextMenuItem> items;
    ContextMenuItem fill;
    fill.label = l10n.chatQuickPhraseFillInput();
    fill.onTap = [this, phrase] { if (m_onFill) m_onFill(phrase); };
    ContextMenuItem edit;
    edit.label = l10n.commonEdit();
    edit.onTap = [this, phrase] { if (m_onEdit) m_onEdit(phrase); };
    ContextMenuItem remove;
    remove.label = l10n.commonDelete();
    remove.destructive = true;
    // Deleting needs just the container and the id, so this action does not go through the card.
    // The card's row disappears through the store.
    remove.onTap = [store, id = phrase.id] { store->read(quickCommandsProvider).remove(id); };
    items << fill << edit << remove;
    fireAndForget(showDesktopContextMenu(this, globalPosition, items), QStringLiteral("quickPhrases.rowMenu"));
}

// Added up by hand from the list widget, not taken from the layout, because a scroll area's own
// hint does not stand for its whole content. A list of 188 and an add row of 36 give 4 + 36 + 188
// + 9 = 237. Before the first render all three parts are null and the height is 4.
QSize QuickCommandCard::sizeHint() const {
    int height = 4 + (m_addRow ? m_addRow->sizeHint().height() : 0);
    if (m_list) height += m_list->sizeHint().height() + kQuickDividerHeight;
    if (m_empty) height += m_empty->sizeHint().height();
    return {kQuickCardWidth, height};
}

// Counts the other rows whose centre lies above the dragged row's centre, which gives the index as
// if the dragged row had been taken out. If row 0 is dropped with its centre at 70 and the others
// are centred at 64 and 104, the result is 1. Dropped above both, it is 0.
int QuickCommandCard::dropIndexFor(int draggedIndex, int centreY) const {
    int index = 0;
    for (int i = 0; i < m_rows.size(); ++i) {
        if (i == draggedIndex) continue;
        const QRect other = m_rows[i]->geometry();
        if (centreY > other.center().y()) ++index;
    }
    return index;
}

bool QuickCommandCard::eventFilter(QObject* watched, QEvent* event) {
    auto* grip = qobject_cast<ReorderGrip*>(watched);
    if (!grip) return ConsumerWidget::eventFilter(watched, event);
    const GripRowsStep dragged = stepGripRowsDrag(m_drag, grip, m_rows, event);
    // Until the release, a step marked `taken` swallows the event, and other events go on to the
    // grip as usual.
    if (dragged.step != GripDragStep::released) return dragged.step == GripDragStep::taken;
    const int index = dragged.index;
    const int to = dropIndexFor(index, m_rows[index]->geometry().center().y());
    // Dropped in its old place, the row changes nothing in the store, so no rebuild would follow.
    // Invalidating the layout puts the row back into its slot.
    if (to == index) m_list->layout()->invalidate();
    else applyDrag(index, to);
    return true;
}

// ---- QuickCommandEditForm ----

QuickCommandEditForm::QuickCommandEditForm(ProviderContainer& container, std::optional<QuickCommand> initial,
                                           QString conversationKey, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_initial(std::move(initial)),
      m_conversationKey(std::move(conversationKey)),
      m_scope(m_initial ? m_initial->scope : QuickCommandScope::all) {
    // The initial scope is read from m_initial, as the `initial` parameter has already been moved
    // from. That relies on the header declaring m_initial before m_scope, since members are
    // initialised in declaration order.
    setObjectName(QStringLiteral("quickCommandEditForm"));
    const AppLocalizations& l10n = activeAppLocalizations();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* form = new QWidget(this);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);

    column->addWidget(fieldLabel(l10n.localAgentsApiServiceName(), form));
    column->addSpacing(8);
    m_name = new QLineEdit(form);
    m_name->setObjectName(QStringLiteral("quickPhraseNameField"));
    m_name->setMaxLength(kNameLimit);
    m_name->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
    m_name->setText(m_initial ? m_initial->name : QString());
    // Connected after the first setText, because refresh() uses m_save, which is not created until
    // further down.
    connect(m_name, &QLineEdit::textChanged, this, &QuickCommandEditForm::refresh);
    // Enter in the name moves on to the content and does not save.
    connect(m_name, &QLineEdit::returnPressed, this, [this] { m_content->setFocus(Qt::TabFocusReason); });
    column->addWidget(m_name);

    column->addSpacing(16);
    column->addWidget(fieldLabel(l10n.chatQuickCommandContentLabel(), form));
    column->addSpacing(8);
    m_content = new QPlainTextEdit(form);
    m_content->setObjectName(QStringLiteral("quickPhraseContentField"));
    m_content->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
    m_content->setPlaceholderText(l10n.chatQuickCommandContentHint());
    // Tab moves the focus on to the next control and does not type a tab character into the
    // phrase.
    m_content->setTabChangesFocus(true);
    m_content->setPlainText(m_initial ? m_initial->content.value_or(QString()) : QString());
    const QFontMetrics metrics(m_content->font());
    // Height taken by everything but the text lines. With a frame of 1 and a document margin of 4
    // it is 2 + 8 = 10; at a line spacing of 20 the field is then between 3 * 20 + 10 = 70 and 5 *
    // 20 + 10 = 110 high.
    const int frame = 2 * m_content->frameWidth() + int(2 * m_content->document()->documentMargin());
    m_content->setMinimumHeight(3 * metrics.lineSpacing() + frame);
    m_content->setMaximumHeight(5 * metrics.lineSpacing() + frame);
    // QPlainTextEdit has no length limit of its own, so text beyond the limit is cut after each
    // change. setPlainText() emits textChanged again, and that nested call returns at the size
    // check because the text now fits.
    connect(m_content, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_content->toPlainText();
        if (text.size() <= kContentLimit) return;
        QTextCursor cursor = m_content->textCursor();
        // Replacing the text sends the caret to the start, so its place is saved and put back,
        // moved to the end of the cut text if it was beyond it. After a paste that ends at 1005 it
        // goes to 1000; a caret at 700 stays there.
        const int at = std::min(cursor.position(), kContentLimit);
        m_content->setPlainText(text.left(kContentLimit));
        cursor = m_content->textCursor();
        cursor.setPosition(at);
        m_content->setTextCursor(cursor);
    });
    column->addWidget(m_content);

    column->addSpacing(16);
    column->addWidget(fieldLabel(l10n.chatQuickPhraseScopeLabel(), form));
    column->addSpacing(8);
    auto* chips = new QWidget(form);
    auto* wrap = new WrapLayout(8, 8, chips);
    wrap->setContentsMargins(0, 0, 0, 0);
    // The conversation scope needs a chat to belong to. Without a key it is offered only for a
    // phrase that already has this scope, so that its current choice still appears as a chip.
    const bool offerConversation =
        !m_conversationKey.isEmpty() || (m_initial && m_initial->scope == QuickCommandScope::conversation);
    const std::pair<QuickCommandScope, QString> choices[] = {
        {QuickCommandScope::all, l10n.chatQuickPhraseScopeAll()},
        {QuickCommandScope::agents, l10n.chatQuickPhraseScopeAgents()},
        {QuickCommandScope::conversation, l10n.chatQuickPhraseScopeConversation()},
    };
    for (const auto& [scope, label] : choices) {
        if (scope == QuickCommandScope::conversation && !offerConversation) continue;
        // A plain copy for the lambda, as C++17 does not allow capturing a structured binding.
        const QuickCommandScope chosen = scope;
        auto* chip = new ScopeChip(label, [this, chosen] { selectScope(chosen); }, chips);
        wrap->addWidget(chip);
        // m_chips and m_shownScopes grow together, so the same index means the same choice in
        // both. chip() and refresh() rely on this.
        m_chips.append(chip);
        m_shownScopes.append(scope);
    }
    column->addWidget(chips);
    outer->addWidget(form);

    QList<QWidget*> leading;
    // A new phrase has nothing to delete, so m_delete stays null and deleteButton() returns null.
    if (m_initial) {
        m_delete = new AppButton(l10n.commonDelete(), [this] { remove(); }, AppButtonKind::dangerTinted, AppButtonSize::medium);
        m_delete->setObjectName(QStringLiteral("quickPhraseDelete"));
        leading.append(m_delete);
    }
    auto* trailing = new QWidget;
    auto* buttons = new QHBoxLayout(trailing);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    auto* cancel = new AppButton(l10n.commonCancel(), [this] { popModalResult(m_container, this, {}); },
                                 AppButtonKind::neutral, AppButtonSize::medium);
    m_save = new AppButton(l10n.commonSave(), [this] { save(); }, AppButtonKind::primary, AppButtonSize::medium);
    m_save->setObjectName(QStringLiteral("quickPhraseSave"));
    buttons->addWidget(cancel);
    buttons->addWidget(m_save);
    outer->addWidget(new DesktopModalFooter(leading, trailing, this));
    // Sets the first selected chip and the state of the save button; it needs the chips and m_save
    // to exist.
    refresh();
}

QWidget* QuickCommandEditForm::chip(QuickCommandScope scope) const {
    const qsizetype at = m_shownScopes.indexOf(scope);
    return at < 0 ? nullptr : m_chips[at];
}

void QuickCommandEditForm::selectScope(QuickCommandScope scope) {
    // A scope without a chip is ignored, so m_scope cannot be set to a choice that the user does
    // not see.
    if (!m_shownScopes.contains(scope)) return;
    m_scope = scope;
    refresh();
}

void QuickCommandEditForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A later show, after the form has been hidden, must not pull the focus back to the name.
    if (m_focusedOnce) return;
    m_focusedOnce = true;
    // The sheet gives its close control the focus as it opens, after the page is shown: the name
    // takes it on the next turn, so typing starts in it.
    postMicrotask(this, [this] {
        if (m_name->isVisible()) m_name->setFocus(Qt::OtherFocusReason);
    });
}

bool QuickCommandEditForm::canSave() const { return !m_name->text().trimmed().isEmpty(); }

void QuickCommandEditForm::refresh() {
    // The chips are stored as QWidget pointers because ScopeChip is known to this source alone.
    // The cast holds because the constructor puts nothing else into the list.
    for (int i = 0; i < m_chips.size(); ++i) static_cast<ScopeChip*>(m_chips[i])->setSelected(m_shownScopes[i] == m_scope);
    m_save->setEnabled(canSave());
}

// Checks the name itself, as it can be called without the button that canSave() disables. Just the
// name is required and trimmed: "  Hi " is stored as "Hi", while the content is passed as typed
// and may be empty.
void QuickCommandEditForm::save() {
    const QString name = m_name->text().trimmed();
    if (name.isEmpty()) return;
    auto& store = m_container.read(quickCommandsProvider);
    const QString content = m_content->toPlainText();
    if (!m_initial) {
        const std::optional<QString> key = m_conversationKey.isEmpty() ? std::nullopt : std::optional(m_conversationKey);
        store.add(content, key, name, m_scope);
    } else {
        std::optional<QString> key;
        // A phrase bound to a conversation takes the key of the chat the form was opened from.
        // Without such a key it keeps the one it had, so editing does not cut it loose. For the
        // other scopes the key stays empty.
        if (m_scope == QuickCommandScope::conversation)
            key = !m_conversationKey.isEmpty() ? std::optional(m_conversationKey) : m_initial->conv;
        store.update(m_initial->id, content, key, name, m_scope);
    }
    popModalResult(m_container, this, {});
}

void QuickCommandEditForm::remove() {
    // Without an initial phrase there is no id to remove, and the form stays open.
    if (!m_initial) return;
    m_container.read(quickCommandsProvider).remove(m_initial->id);
    popModalResult(m_container, this, {});
}

// ---- the popover ----

namespace {

void openQuickCommandEditor(ProviderContainer* container, QWidget* context, std::optional<QuickCommand> phrase,
                            QString conversationKey) {
    const AppLocalizations& l10n = activeAppLocalizations();
    // The title has to be chosen before the phrase is moved into the form on the next line.
    const QString title = phrase ? l10n.chatQuickCommandEditTitle() : l10n.chatQuickCommandAdd();
    auto* form = new QuickCommandEditForm(*container, std::move(phrase), std::move(conversationKey));
    fireAndForget(pushAsModal(*container, context, form, title, DesktopModalSize::compact, true),
                  QStringLiteral("quickPhrases.editor"));
}

}  // namespace

// The inputs are taken by value, so they live in the coroutine's frame and are still there when
// the popover closes. A null container or context, or a context without an overlay stack, ends the
// call at once with no popover shown.
QCoro::Task<void> showQuickCommandPopover(QuickCommandPopoverInputs inputs) {
    ProviderContainer* container = inputs.container;
    // The widget may be destroyed while the popover is open, so it is held through a QPointer and
    // checked again when the editor is opened.
    QPointer<QWidget> context = inputs.context;
    if (!container || !context) co_return;
    container->read(quickCommandsProvider).seedIfNeeded(defaultQuickCommands());
    OverlayStack* stack = OverlayStack::of(context);
    if (!stack) co_return;

    // Shared with the card, which may still take a click while the closed route fades out.
    auto routeGuard = std::make_shared<QPointer<AnchoredCardRoute>>();
    const std::function<void(const QString&, const QString&)> closeWith = [routeGuard](const QString& action,
                                                                                  const QString& text) {
        // The first choice wins: a second click during the fade finds the route closing and is
        // dropped.
        if (*routeGuard && !(*routeGuard)->isClosing()) (*routeGuard)->close(QVariantList{action, text});
    };
    auto* card = new QuickCommandCard(
        *container, inputs.conversationKey, inputs.peerIsAgent,
        [closeWith](const QuickCommand& phrase) { closeWith(QStringLiteral("send"), phrase.effectiveText()); },
        [closeWith](const QuickCommand& phrase) { closeWith(QStringLiteral("fill"), phrase.effectiveText()); },
        [container, context, key = inputs.conversationKey](const std::optional<QuickCommand>& phrase) {
            if (context) openQuickCommandEditor(container, context, phrase, key);
        });
    // Builds the rows before the route measures the card; an unrendered card would report a height
    // of just 4.
    card->renderNow();
    auto* frame = new AnchoredCardFrame(card);
    // The anchor arrives in global coordinates and the route works in those of the stack. The size
    // is computed on demand, so it follows the current rows: a card 500 high in a limit of 400 by
    // 300 becomes 280 by 300, and its list scrolls.
    auto* route = new AnchoredCardRoute(stack->mapFromGlobal(inputs.anchor.toPoint()), 16, [card](const QSize& maxCard) {
        const int height = card->sizeHint().height();
        return QSize(std::min(kQuickCardWidth, maxCard.width()), std::min(height, maxCard.height()));
    });
    *routeGuard = route;
    route->setObjectName(QStringLiteral("quickCommandRoute"));
    // Lets the route fit itself again after each later render, for example when a phrase was
    // deleted. The render above came before this connection and is covered by the first
    // measurement.
    QObject::connect(card, &QuickCommandCard::contentChanged, route, &AnchoredCardRoute::refit);
    route->setContent(frame);
    auto pushing = stack->push(route);
    const QVariant outcome = co_await std::move(pushing);
    const QVariantList action = outcome.toList();
    // Closing without a choice gives no pair of action and text, so nothing is sent or inserted.
    if (action.size() != 2) co_return;
    const QString text = action[1].toString();
    const auto callback = action[0].toString() == QLatin1String("send") ? inputs.send : inputs.fill;
    // The lambda owns copies of the callback and the text, because it may run after this coroutine
    // has finished and its frame is gone.
    if (callback) runAfterClose([callback, text] { callback(text); }, QStringLiteral("quickPhrases.action"));
}

}  // namespace ostrel
