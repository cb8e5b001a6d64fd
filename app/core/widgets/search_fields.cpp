/*
 * Builds the search fields and the list column around them. Both fields share one row, made by
 * buildSearchRow inside an InputFocusFill, which watches the application's focus and fades its
 * fill and border accordingly. DesktopSearchField also filters its editor's keys so that deleting
 * never reaches a shortcut outside, while AppBarSearchField forwards text changes and submits to
 * callbacks. buildSearchListColumn places a desktop field above a page's body, and
 * scrollToTopOnTabDoubleTap links such a page's list to the tab's tap counter.
 */
#include "app/core/widgets/search_fields.h"

#include "app/core/providers/ui_state_notifiers.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/editable_text_value.h"
#include "app/core/widgets/ime_enter_guard.h"
#include "app/core/widgets/kit_paint.h"
#include "app/core/widgets/refresh_flash.h"
#include "app/core/widgets/theme_follow.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/state/providers.h"
#include "app/framework/widgets/pointer.h"
#include "app/framework/widgets/virtual_list.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>
#include <optional>

namespace ostrel {

namespace {

constexpr std::chrono::milliseconds kScrollToTopDuration{320};

constexpr int kSearchFieldHeight = 36;
constexpr qreal kSearchFieldRadius = 10;
constexpr int kSearchIconSize = 18;
constexpr int kSearchClearIconSize = 16;
constexpr int kSearchClearGap = 8;

/// The clear glyph after the field: tertiary, primary while the pointer is over it.
class SearchClearButton final : public QAbstractButton {
public:
    explicit SearchClearButton(QWidget* parent)
        : QAbstractButton(parent), m_hover(this, [this](bool) { update(); }) {
        setCursor(Qt::PointingHandCursor);
        // Without focus of its own, a click on the button clears the text and leaves the caret in
        // the editor.
        setFocusPolicy(Qt::NoFocus);
        // The gap is part of the button, 8 + 16 = 24 wide with the glyph drawn from x = 8, so
        // hiding the button removes the gap as well.
        setFixedSize(kSearchClearGap + kSearchClearIconSize, kSearchClearIconSize);
        setAccessibleName(QStringLiteral("clear"));
        repaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const AppPalette palette = ThemeContext::instance().palette();
        const QColor color = m_hover.hovered() ? palette.textPrimary : palette.textTertiary;
        AppIcons::paint(painter, QRectF(kSearchClearGap, 0, kSearchClearIconSize, kSearchClearIconSize),
                        icons::kCancel, color);
    }

private:
    pointer::HoverWatcher m_hover;
};

/// Fills `fill` with the search icon and a frameless one-line field styled for search.
QLineEdit* buildSearchRow(InputFocusFill* fill, int iconCodePoint, const QString& hint) {
    fill->setFillRoles(&AppPalette::hoverFill, &AppPalette::searchFill);
    fill->setFixedHeight(kSearchFieldHeight);
    auto* icon = new QLabel(fill);
    icon->setFixedSize(kSearchIconSize, kSearchIconSize);
    auto* edit = new QLineEdit(fill);
    edit->setFrame(false);
    edit->setPlaceholderText(hint);
    edit->setTextMargins(0, 0, 0, 0);
    edit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    fill->row()->addWidget(icon);
    fill->row()->addSpacing(8);
    fill->row()->addWidget(edit, 1);
    // The pixmap and the palettes hold fixed colours, so they have to be made again for another
    // theme. Base is transparent to let the rounded fill behind the editor show.
    followTheme(edit, [icon, edit, iconCodePoint] {
        const AppPalette palette = ThemeContext::instance().palette();
        icon->setPixmap(AppIcons::pixmap(iconCodePoint, kSearchIconSize, palette.textTertiary, icon->devicePixelRatioF()));
        QPalette colours = edit->palette();
        colours.setColor(QPalette::Base, Qt::transparent);
        colours.setColor(QPalette::Text, palette.textPrimary);
        colours.setColor(QPalette::PlaceholderText, palette.textTertiary);
        colours.setColor(QPalette::Highlight, palette.accentTranslucent);
        colours.setColor(QPalette::HighlightedText, palette.textPrimary);
        edit->setPalette(colours);
        edit->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
    });
    return edit;
}

}  // namespace

InputFocusFill::InputFocusFill(qreal borderRadius, const QMargins& padding, QWidget* parent)
    : QWidget(parent),
      m_radius(borderRadius),
      m_row(new QHBoxLayout(this)),
      m_focus(new motion::Tween(0.0, motion::kShort, motion::easeInOut(), this)) {
    setFocusPolicy(Qt::NoFocus);
    m_row->setContentsMargins(padding);
    m_row->setSpacing(0);
    connect(m_focus, &motion::Tween::valueChanged, this, qOverload<>(&QWidget::update));
    // Focus lands on a widget inside the box, not on the box, so its own focus events would not
    // tell; the application-wide signal does. When no widget has focus, `now` is null and the box
    // counts as unfocused.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { syncFocus(now); });
    repaintOnThemeChange(this);
}

void InputFocusFill::setFillRoles(QColor AppPalette::*idle, QColor AppPalette::*focused) {
    m_idleRole = idle;
    m_focusedRole = focused;
    update();
}

void InputFocusFill::syncFocus(QWidget* focusWidget) {
    const bool focused = focusWidget && (focusWidget == this || isAncestorOf(focusWidget));
    // Focus passing from one child to another inside the box changes nothing here, so the tween is
    // not started again.
    if (focused == m_focused) return;
    m_focused = focused;
    m_focus->animateTo(focused ? 1.0 : 0.0);
}

void InputFocusFill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const AppPalette palette = ThemeContext::instance().palette();
    // One value drives both colours: at 0.5 the fill is halfway between the two roles and the
    // border half faded in. The border's width stays 1, so it appears without growing.
    const qreal t = m_focus->real();
    paintBoxDecoration(painter, rect(),
                       {.color = lerpColor(palette.*m_idleRole, palette.*m_focusedRole, t),
                        .radius = m_radius,
                        .borderColor = withOpacity(palette.border, t),
                        .borderWidth = 1});
}

DesktopSearchField::DesktopSearchField(const QString& hint, int iconCodePoint, bool showClear, QWidget* parent)
    : QWidget(parent) {
    auto* fill = new InputFocusFill(kSearchFieldRadius, QMargins(12, 0, 12, 0), this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(fill);
    m_edit = buildSearchRow(fill, iconCodePoint, hint);
    m_value = EditableTextValue::of(m_edit);
    new ImeEnterGuard(*m_value);
    // The filter sees the editor's events before the editor does, which is what lets eventFilter
    // claim the delete keys.
    m_edit->installEventFilter(this);
    m_clear = new SearchClearButton(fill);
    fill->row()->addWidget(m_clear);
    connect(m_clear, &QAbstractButton::clicked, m_edit, &QLineEdit::clear);
    setShowClear(showClear);
    setFocusProxy(m_edit);
}

// Visibility follows the flag alone, not whether the field holds text. A hidden button takes no
// room in the row.
void DesktopSearchField::setShowClear(bool showClear) { m_clear->setVisible(showClear); }

// Qt first sends a ShortcutOverride for a key that might be a shortcut; accepting it makes Qt
// deliver an ordinary KeyPress instead of firing the shortcut. Both events are therefore claimed
// for a plain Backspace or Delete, and everything else goes to the base class.
bool DesktopSearchField::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_edit || (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride))
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // The keypad flag is masked out, so Delete on the number pad counts too. With Ctrl, Shift or
    // Alt held the key is not plain and keeps its usual handling, such as deleting a whole word.
    const bool plainDelete = (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete) &&
                             (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (!plainDelete) return QWidget::eventFilter(watched, event);
    // Claimed here whatever the field holds: in an empty field the key deletes nothing, and the
    // list's delete shortcut must still not see it.
    key->accept();
    // The edit happens on the KeyPress only; doing it on the ShortcutOverride too would delete
    // twice for one stroke. During a composition the key is swallowed without touching the text
    // already committed.
    if (event->type() == QEvent::KeyPress && !m_value->isComposing()) {
        if (key->key() == Qt::Key_Backspace) m_edit->backspace();
        else m_edit->del();
    }
    // Stops the event here, as the editor would otherwise delete a second time.
    return true;
}

AppBarSearchField::AppBarSearchField(const QString& hint, TextCallback onChanged, bool autofocus,
                                     TextCallback onSubmitted, QWidget* parent)
    : QWidget(parent), m_autofocus(autofocus) {
    auto* fill = new InputFocusFill(kSearchFieldRadius, QMargins(12, 0, 12, 0), this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 16, 0);
    layout->addWidget(fill);
    m_edit = buildSearchRow(fill, icons::kSearch, hint);
    // Submitting on the Enter that commits a composition would search for half a word.
    new ImeEnterGuard(*EditableTextValue::of(m_edit));
    // textChanged also fires when code sets the text, so onChanged hears of those changes as well
    // as typing.
    if (onChanged) connect(m_edit, &QLineEdit::textChanged, this, [onChanged](const QString& text) { onChanged(text); });
    if (onSubmitted)
        connect(m_edit, &QLineEdit::returnPressed, this, [this, onSubmitted] { onSubmitted(m_edit->text()); });
    setFocusProxy(m_edit);
}

void AppBarSearchField::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Cleared at the first show, so coming back to the page later does not pull focus into the
    // field again.
    if (m_autofocus) {
        m_autofocus = false;
        m_edit->setFocus(Qt::OtherFocusReason);
    }
}

SearchListColumn buildSearchListColumn(QWidget* page, ProviderContainer& container, const QString& hint,
                                       int iconCodePoint, const QString& searchName) {
    auto* column = new QWidget;
    column->setAutoFillBackground(true);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);

    auto* searchBar = new QWidget;
    auto* searchLayout = new QVBoxLayout(searchBar);
    // With the field's height of 36 the search bar comes to 8 + 36 + 12 = 56.
    searchLayout->setContentsMargins(16, 8, 16, 12);
    auto* search = new DesktopSearchField(hint, iconCodePoint, false);
    search->lineEdit()->setObjectName(searchName);
    searchLayout->addWidget(search);
    columnLayout->addWidget(searchBar);

    // `page` must not have a layout yet: Qt refuses to install a second one on the same widget.
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new RefreshFlashIndicator(container, column));

    followTheme(page, [column, searchBar] {
        const AppPalette palette = ThemeContext::instance().palette();
        for (QWidget* surface : {column, searchBar}) {
            QPalette colours = surface->palette();
            colours.setColor(QPalette::Window, palette.surface);
            surface->setPalette(colours);
        }
    });
    // The search bar is already the first row of this layout, so whatever the caller adds lands
    // below it.
    return {columnLayout, search};
}

ProviderSubscription scrollToTopOnTabDoubleTap(ProviderContainer& container, const QString& tabKey,
                                               VirtualList* list) {
    // The callback compares this tab's count with the last one it saw. Firing immediately stores
    // the starting value while `last` is still empty: a first count of 3 scrolls nothing, a later
    // 4 does, and a change that leaves this tab at 4 is ignored. `list` is held as a bare pointer,
    // so the subscription must end before the list is destroyed.
    return container.listen(
        tabDoubleTapProvider,
        [tabKey, list, last = std::optional<int>()](TabDoubleTapNotifier& taps) mutable {
            const int count = taps.state().value(tabKey);
            const bool again = last && *last != count;
            // Stored even when the list is hidden, so a double tap made then is used up and does
            // not scroll the list at some later notification.
            last = count;
            if (again && list->isVisible())
                list->animateTo(0, kScrollToTopDuration, QEasingCurve(QEasingCurve::OutCubic));
        },
        {.fireImmediately = true});
}

}  // namespace ostrel
