/*
 * Builds the desktop settings page for screenshot actions and their hot key, along with the form
 * that adds or edits one action. The page is drawn from two watched providers, so a change goes to
 * the notifiers first and comes back as a new render that replaces the whole body. Once a change
 * is stored, the labels, chips and hot key are pushed to the overlay again, so the store has to be
 * written before the push. The work runs in coroutines that can outlive the widgets; they take an
 * alive token before waiting and check it before touching the widget again.
 */
#include "app/features/screenshot/presentation/desktop/snap_settings_desktop.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/platform/screenshot_service.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/services/shell/shell_services.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_dialog.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/reorderable_card_grid.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/contacts/logic/friends_notifier.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

namespace ostrel {

namespace {

// Made without a parent, so the caller has to hand it to a widget or layout that takes it over.
QWidget* gap(int height) {
    auto* spacer = new QWidget;
    spacer->setFixedHeight(height);
    return spacer;
}

/// The one-line text `text` in `style`, cut with an ellipsis to `width`.
QString elided(const QString& text, const AppTextStyle& style, int width) {
    // Callers pass a difference of positions, which turns negative when a row is narrower than its
    // grip, badge and buttons together; it then counts as 0.
    return QFontMetrics(ThemeContext::instance().font(style)).elidedText(text, Qt::ElideRight, std::max(0, width));
}

// Qt reports a modifier pressed on its own as a key press too. The recorder uses this to keep
// waiting for the key that completes the combination.
bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R: return true;
    default: return false;
    }
}

/// The card shown while there are no screenshot actions.
QWidget* emptyNote(const AppLocalizations& l10n) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(16, 20, 16, 20);
    column->setSpacing(4);
    auto* title = new QLabel(l10n.screenshotDirectiveEmpty(), box);
    auto* description = new QLabel(l10n.screenshotDirectiveEmptyDesc(), box);
    description->setWordWrap(true);
    // Both labels are children of the box the callback is tied to. Their fonts and colours are set
    // in here alone, so a text style changed elsewhere would not last.
    followTheme(box, [title, description] {
        const ThemeContext& theme = ThemeContext::instance();
        const AppPalette palette = theme.palette();
        title->setFont(theme.font(AppTextStyles::bodyMedium()));
        description->setFont(theme.font(AppTextStyles::bodySmall()));
        QPalette colours = title->palette();
        colours.setColor(QPalette::WindowText, palette.textPrimary);
        title->setPalette(colours);
        colours.setColor(QPalette::WindowText, palette.textSecondary);
        description->setPalette(colours);
    });
    column->addWidget(title);
    column->addWidget(description);
    return box;
}

}  // namespace

// Qt's codes for letters and digits already equal the stored ones, while the function keys lie in
// a range of their own and are shifted: F5 is four past F1 and gives 112 + 4 = 116. 0 means the
// key cannot be used in a hot key, and the recorder ignores it.
int snapVirtualKeyFor(int qtKey) {
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return qtKey;
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return qtKey;
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) return 112 + (qtKey - Qt::Key_F1);
    return 0;
}

// Option+Shift gives 1 | 4 = 5, the default of SnapHotkey. Flags outside these four, such as the
// one for the keypad, add nothing, so a bare keypad digit still counts as having no modifier.
int snapModifierBitsFor(Qt::KeyboardModifiers modifiers) {
    int bits = 0;
    if (modifiers & Qt::AltModifier) bits |= 1;
    if (modifiers & Qt::ControlModifier) bits |= 2;
    if (modifiers & Qt::ShiftModifier) bits |= 4;
    if (modifiers & Qt::MetaModifier) bits |= 8;
    return bits;
}

// ---- SnapRowButton --------------------------------------------------------------------------------

SnapRowButton::SnapRowButton(int codePoint, bool destructive, const QString& tooltip, QWidget* parent)
    : QAbstractButton(parent), m_codePoint(codePoint), m_destructive(destructive) {
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(32, 32);
    // Stays disabled until setShown(true), which the row calls when the pointer enters it.
    setEnabled(false);
    m_fade = new QVariantAnimation(this);
    m_fade->setDuration(150);
    m_fade->setEasingCurve(QEasingCurve::Linear);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // Kept in a field because paintEvent draws with it and setShown starts the next fade from
        // it.
        m_opacity = value.toReal();
        update();
    });
    repaintOnThemeChange(this);
}

void SnapRowButton::setShown(bool shown) {
    // Without this, a repeated call with the same value would start the fade anew.
    if (m_shown == shown) return;
    m_shown = shown;
    // A faded button takes no clicks, whatever its opacity on the way out.
    setEnabled(shown);
    // Starting from the present opacity avoids a jump when the pointer leaves during the fade-in:
    // at 0.4 the way out runs from 0.4 to 0, not from 1.
    m_fade->stop();
    m_fade->setStartValue(m_opacity);
    m_fade->setEndValue(shown ? 1.0 : 0.0);
    m_fade->start();
}

void SnapRowButton::paintEvent(QPaintEvent*) {
    // A button that has faded out draws nothing but keeps its 32 by 32 place in the layout, so the
    // text beside it does not move on hover.
    if (m_opacity <= 0) return;
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    const AppPalette palette = ThemeContext::instance().palette();
    const QColor colour = m_destructive ? palette.danger : palette.textSecondary;
    const QPixmap glyph = AppIcons::pixmap(m_codePoint, 16, colour, devicePixelRatioF());
    // Centres the 16-pixel glyph: (32 - 16) / 2 leaves 8 on each side. The pixmap is requested for
    // the screen's pixel ratio, but its position is in logical pixels.
    painter.drawPixmap(QPointF((width() - 16) / 2.0, (height() - 16) / 2.0), glyph);
}

// ---- SnapDirectiveRow -------------------------------------------------------------------------------

SnapDirectiveRow::SnapDirectiveRow(ResolvedSnapDirective entry, std::function<void()> onEdit,
                                   std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent), m_entry(std::move(entry)) {
    setObjectName(QStringLiteral("snapDirectiveRow_") + m_entry.directive.id);
    setAttribute(Qt::WA_Hover);
    const AppLocalizations& l10n = activeAppLocalizations();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(0);
    m_grip = new ReorderGrip(false, 16, this);
    m_grip->setCursor(Qt::OpenHandCursor);
    row->addWidget(m_grip, 0, Qt::AlignVCenter);
    row->addSpacing(12);
    // The name and the second line are painted, not laid out as widgets. This stretch keeps free
    // the room between grip and edit button that paintEvent fills.
    row->addStretch(1);
    m_edit = new SnapRowButton(icons::kEdit, false, l10n.commonEdit(), this);
    m_delete = new SnapRowButton(icons::kDeleteOutline, true, l10n.commonDelete(), this);
    // The callback moves into the connection and lives as long as the button; an empty one makes
    // the click do nothing.
    connect(m_edit, &QAbstractButton::clicked, this, [onEdit = std::move(onEdit)] {
        if (onEdit) onEdit();
    });
    connect(m_delete, &QAbstractButton::clicked, this, [onDelete = std::move(onDelete)] {
        if (onDelete) onDelete();
    });
    row->addWidget(m_edit, 0, Qt::AlignVCenter);
    row->addWidget(m_delete, 0, Qt::AlignVCenter);
    repaintOnThemeChange(this);
}

// Gives the second line of the row: the agent label and name, then the caption in corner brackets
// after a middle dot. An invalid entry shows an explanation instead, since it has no agent name to
// offer.
QString SnapDirectiveRow::subtitle() const {
    const AppLocalizations& l10n = activeAppLocalizations();
    if (!valid()) return l10n.screenshotDirectiveInvalidDesc();
    QString text = l10n.screenshotDirectiveAgentLabel() + QStringLiteral(" ") + m_entry.agentName();
    // The editor insists on a caption, but a stored entry may still have an empty one; the
    // brackets are then left out.
    if (!m_entry.directive.caption.isEmpty())
        text += QStringLiteral(" \u00B7\u300C") + m_entry.directive.caption + QStringLiteral("\u300D");
    return text;
}

// Both enter and leave events come through here, so the grip and the two buttons change together.
void SnapDirectiveRow::setHovered(bool hovered) {
    if (m_hovered == hovered) return;
    m_hovered = hovered;
    m_grip->setHovered(hovered);
    m_edit->setShown(hovered);
    m_delete->setShown(hovered);
}

void SnapDirectiveRow::enterEvent(QEnterEvent* event) {
    setHovered(true);
    QWidget::enterEvent(event);
}

void SnapDirectiveRow::leaveEvent(QEvent* event) {
    setHovered(false);
    QWidget::leaveEvent(event);
}

// Has to agree with the margins in the constructor and the text block in paintEvent. With line
// heights of 20 and 17 the block is 20 + 2 + 17 = 39, giving a height of 63; smaller fonts stop at
// 56, because the buttons need 32.
QSize SnapDirectiveRow::sizeHint() const {
    const ThemeContext& theme = ThemeContext::instance();
    const int name = QFontMetrics(theme.font(AppTextStyles::bodyMedium())).height();
    const int second = QFontMetrics(theme.font(AppTextStyles::bodySmall())).height();
    return {320, 12 + std::max(32, name + 2 + second) + 12};
}

void SnapDirectiveRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemeContext& theme = ThemeContext::instance();
    const AppPalette palette = theme.palette();
    const AppLocalizations& l10n = activeAppLocalizations();
    // QRect::right() is the last pixel inside the rectangle, hence the + 1; the 12 repeats the
    // spacing after the grip. For a grip at x 16 that is 16 wide, right() is 31 and the text
    // starts at 44.
    const int left = m_grip->geometry().right() + 1 + 12;
    // Measured from the edit button even while it is invisible, so the text is cut at the same
    // place with or without hover.
    const int right = m_edit->geometry().left() - 8;
    const QFont nameFont = theme.font(AppTextStyles::bodyMedium());
    const QFont smallFont = theme.font(AppTextStyles::bodySmall());
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics smallMetrics(smallFont);
    const int block = nameMetrics.height() + 2 + smallMetrics.height();
    const int top = (height() - block) / 2;

    QString badge;
    int badgeWidth = 0;
    if (!valid()) {
        badge = l10n.screenshotDirectiveInvalid();
        badgeWidth = smallMetrics.horizontalAdvance(badge) + 16;
    }
    // Sets the badge's room aside before the name is cut. With 300 pixels between the edges and a
    // badge of 60, the name gets 300 - 68 = 232, and the longest name, the gap of 8 and the badge
    // fill exactly 300.
    const int nameRoom = right - left - (badgeWidth > 0 ? badgeWidth + 8 : 0);
    const QString name = elided(m_entry.directive.name, AppTextStyles::bodyMedium(), nameRoom);
    painter.setFont(nameFont);
    painter.setPen(valid() ? palette.textPrimary : palette.textTertiary);
    const QRect nameBox(left, top, nameRoom, nameMetrics.height());
    painter.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter, name);
    if (!badge.isEmpty()) {
        // Measures the name as cut, not the full one, so the badge follows directly after the
        // visible text.
        const int x = left + nameMetrics.horizontalAdvance(name) + 8;
        // The pill is 2 taller than the small text and centred on the name's line: with heights of
        // 20 and 16 it is 18 tall and starts 1 below the top.
        const QRectF pill(x, top + (nameMetrics.height() - smallMetrics.height() - 2) / 2.0, badgeWidth,
                          smallMetrics.height() + 2);
        QPainterPath path;
        path.addRoundedRect(pill, 8, 8);
        painter.fillPath(path, palette.dangerSoft);
        painter.setFont(smallFont);
        painter.setPen(palette.danger);
        painter.drawText(pill, Qt::AlignCenter, badge);
    }
    painter.setFont(smallFont);
    painter.setPen(palette.textSecondary);
    // The badge sits on the first line, so the second one may use the whole width.
    painter.drawText(QRect(left, top + nameMetrics.height() + 2, right - left, smallMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, elided(subtitle(), AppTextStyles::bodySmall(), right - left));
}

// ---- SnapSettingsDesktop ----------------------------------------------------------------------------

SnapSettingsDesktop::SnapSettingsDesktop(ProviderContainer& container, QWidget* parent) : ConsumerWidget(container, parent) {
    setObjectName(QStringLiteral("snapSettingsDesktop"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Both stores are read once; their changes re-render the page.
    ProviderContainer* store = &container;
    // The lambda captures nothing and takes the container as a parameter: parameters are copied
    // into the coroutine's frame, while captures would vanish with the temporary lambda at the
    // first wait. It does not use the page, so it needs no alive token.
    fireAndForget(
        [](ProviderContainer* store) -> QCoro::Task<void> {
            auto directives = store->read(snapDirectivesProvider).ensureLoaded();
            co_await std::move(directives);
            // The container may have been disposed of during the first wait, and reading a
            // provider from it would then fail the second load.
            if (store->isDisposed()) co_return;
            auto hotkey = store->read(snapHotkeyProvider).ensureLoaded();
            co_await std::move(hotkey);
        }(store),
        QStringLiteral("snap_settings.load"));
}

// Tells the waiting coroutines, through the tokens they hold, that the page is gone.
SnapSettingsDesktop::~SnapSettingsDesktop() { m_alive.kill(); }

QString SnapSettingsDesktop::shortcutText() const { return m_shortcutText; }

// The new render shows the prompt in place of the hot key and gives the row the keyboard focus,
// without which no key press would reach the event filter.
void SnapSettingsDesktop::startRecording() {
    m_recording = true;
    renderNow();
}

// Rebuilds the whole body from the current state instead of changing widgets in place. Watching
// both providers brings it back here when either changes. m_shortcutRow and m_rows point to the
// newest widgets afterwards, so pointers to them must not be kept across a render.
void SnapSettingsDesktop::render() {
    const AppLocalizations& l10n = activeAppLocalizations();
    const AppPalette palette = ThemeContext::instance().palette();
    Scheduler& scheduler = **container().read(schedulerProvider);
    const SnapHotkey hotkey = watch(snapHotkeyProvider).state();
    const QList<ResolvedSnapDirective> directives = *watch(resolvedSnapDirectivesProvider);

    m_shortcutText = m_recording ? l10n.screenshotHotkeyRecording() : ScreenshotService::describeHotkey(hotkey.modifiers, hotkey.key);
    m_shortcutRow = new QWidget;
    m_shortcutRow->setObjectName(QStringLiteral("snapShortcutRow"));
    // A plain QWidget takes no keyboard focus by default, and the recorder needs the row to have
    // it.
    m_shortcutRow->setFocusPolicy(Qt::StrongFocus);
    m_shortcutRow->installEventFilter(this);
    auto* shortcutLayout = new QVBoxLayout(m_shortcutRow);
    shortcutLayout->setContentsMargins(0, 0, 0, 0);
    shortcutLayout->addWidget(new PanelInfoRow(container(),
                                               {.label = l10n.screenshotHotkey(),
                                                .value = m_shortcutText,
                                                .valueColour = m_recording ? std::optional<QColor>(palette.accent) : std::nullopt,
                                                .onTap = [this] { startRecording(); }}));

    const auto openEditor = [this] { fireAndForget(edit(std::nullopt), QStringLiteral("snap_settings.add")); };
    QList<QWidget*> children{new PanelCard({m_shortcutRow}), gap(20), new PanelSectionTitle(l10n.screenshotDirectives()), gap(8)};
    // The old rows live on until the event loop deletes them. They are dropped here so that drag
    // positions are counted among the new rows alone.
    m_rows.clear();
    auto* addRow = new PanelActionRow(scheduler, l10n.screenshotDirectiveAdd(), QString(), icons::kAdd, false, false, openEditor);
    addRow->setObjectName(QStringLiteral("snapDirectiveAdd"));
    if (directives.isEmpty()) {
        children.append(new PanelCard({emptyNote(l10n), new OptionRowSeparator, addRow}));
    } else {
        auto* list = new QWidget;
        auto* column = new QVBoxLayout(list);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        for (const ResolvedSnapDirective& entry : directives) {
            // A copy for the two callbacks, which run long after the list in this loop is gone.
            const SnapDirective directive = entry.directive;
            auto* row = new SnapDirectiveRow(
                entry, [this, directive] { fireAndForget(edit(directive), QStringLiteral("snap_settings.edit")); },
                [this, directive] { fireAndForget(remove(directive), QStringLiteral("snap_settings.delete")); }, list);
            // Sends the grip's mouse events to eventFilter, which turns them into a drag of the
            // row.
            row->grip()->installEventFilter(this);
            column->addWidget(row);
            // Rows are added in the order of the directives, so an index in m_rows is also the
            // index that reorder() expects.
            m_rows.append(row);
        }
        children.append(new PanelCard({list, new OptionRowSeparator, addRow}));
    }
    children.append(gap(16));
    children.append(new PanelFootNote(l10n.screenshotDirectivesHint()));

    // A render can be started from an event of a widget inside this very body, such as a tap on
    // the hot key row or a recorded key. Deleting it at once would pull that widget away under its
    // own handler, so it is hidden now and deleted later.
    if (m_body) {
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = new PanelScaffold(nullptr, children);
    layout()->addWidget(m_body);
    // The row that had the focus belongs to the old body, so the new one has to ask for it once it
    // is in the layout.
    if (m_recording) m_shortcutRow->setFocus(Qt::OtherFocusReason);
}

// Reads one key press for the hot key; returning true keeps it from the row. Option+Shift+S
// arrives as several presses: the two modifiers are swallowed, then S gives bits 5 and key 83,
// which ends the recording and is stored. A press that makes no usable hot key is swallowed as
// well and the recording goes on.
bool SnapSettingsDesktop::onRecordKey(QKeyEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    // Escape leaves the recording without touching the stored hot key.
    if (event->key() == Qt::Key_Escape) {
        m_recording = false;
        renderNow();
        return true;
    }
    if (isModifierKey(event->key())) return true;
    const int modifiers = snapModifierBitsFor(event->modifiers());
    // A hot key without a modifier would take an ordinary typing key away from other programs, so
    // a bare key is not accepted.
    if (modifiers == 0) return true;
    const int key = snapVirtualKeyFor(event->key());
    if (key == 0) return true;
    m_recording = false;
    fireAndForget(applyHotkey(modifiers, key), QStringLiteral("snap_settings.hotkey"));
    // The stored hot key re-renders the row; until then it leaves the recording look.
    renderNow();
    return true;
}

// Stores the hot key, pushes it to the overlay and tells the user if it was refused. The order
// matters, since the push sends what is stored. A refused hot key stays stored and shown; the
// warning is the sole reaction.
QCoro::Task<void> SnapSettingsDesktop::applyHotkey(int modifiers, int key) {
    const AliveToken alive = m_alive.token();
    ProviderContainer* store = &container();
    auto setting = store->read(snapHotkeyProvider).set(modifiers, key);
    co_await std::move(setting);
    // Page and container can go away independently during a wait, so both are checked after each
    // one.
    if (!alive || store->isDisposed()) co_return;
    auto pushing = pushSnapConfigure(store, activeAppLocalizations());
    const bool accepted = co_await std::move(pushing);
    if (accepted || !alive || store->isDisposed()) co_return;
    // A refusal is either a shortcut another client holds or a session that offers none at all.
    const ScreenshotService service(*store->read(methodChannelBusProvider));
    auto asking = service.hotkeyAvailable();
    const bool available = co_await std::move(asking);
    if (!alive || store->isDisposed()) co_return;
    const AppLocalizations& l10n = activeAppLocalizations();
    showPageSnack(*store, PageContext{this, this},
                  available ? l10n.screenshotHotkeyConflict() : l10n.screenshotHotkeyUnavailable(), AppSnackType::warning);
}

// Sends the overlay the stored state after a change to the list. The result is dropped, because a
// refused hot key is reported by applyHotkey, when the user has just chosen it. A caller that has
// waited must check its own token first, since this reads a member of the page.
QCoro::Task<void> SnapSettingsDesktop::repush() {
    if (!m_alive.alive()) co_return;
    auto pushing = pushSnapConfigure(&container(), activeAppLocalizations());
    co_await std::move(pushing);
}

// Opens the form, empty when there is no directive. The form writes to the store itself; what is
// left for the page is to push the new list.
QCoro::Task<void> SnapSettingsDesktop::edit(std::optional<SnapDirective> directive) {
    const AliveToken alive = m_alive.token();
    ProviderContainer* store = &container();
    const AppLocalizations& l10n = activeAppLocalizations();
    const QString title = directive ? l10n.screenshotDirectiveEditTitle() : l10n.screenshotDirectiveAdd();
    auto* editor = new SnapDirectiveEditor(*store, std::move(directive));
    auto showing = pushAsModal(*store, this, editor, title);
    const QVariant result = co_await std::move(showing);
    // The form closes with true after saving. Any other result, as when it is dismissed, means
    // there is nothing to push.
    if (!alive || result != QVariant(true)) co_return;
    auto pushing = repush();
    co_await std::move(pushing);
}

// Takes the directive by value: the coroutine keeps its own copy while the dialog is open, even if
// a render meanwhile deletes the row whose callback started it.
QCoro::Task<void> SnapSettingsDesktop::remove(SnapDirective directive) {
    const AliveToken alive = m_alive.token();
    ProviderContainer* store = &container();
    const AppLocalizations& l10n = activeAppLocalizations();
    auto asking = showAppConfirmDialog(this, {.title = l10n.screenshotDirectiveDeleteConfirm(),
                                              .message = directive.name,
                                              .confirmLabel = l10n.commonDelete(),
                                              .destructive = true});
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !alive || store->isDisposed()) co_return;
    auto removing = store->read(snapDirectivesProvider).remove(directive.id);
    co_await std::move(removing);
    // The removal is already stored at this point; a page that is gone just skips the push.
    if (!alive) co_return;
    auto pushing = repush();
    co_await std::move(pushing);
}

// `from` is the row's present index and `to` its final position, as reorder() takes them. The page
// pointer travels beside the token and is used after the token has been checked, since the page
// may be closed while the list is written.
void SnapSettingsDesktop::reorderDrop(int from, int to) {
    const AliveToken alive = m_alive.token();
    ProviderContainer* store = &container();
    fireAndForget(
        [](SnapSettingsDesktop* self, AliveToken alive, ProviderContainer* store, int from, int to) -> QCoro::Task<void> {
            auto moving = store->read(snapDirectivesProvider).reorder(from, to);
            co_await std::move(moving);
            if (!alive) co_return;
            auto pushing = self->repush();
            co_await std::move(pushing);
        }(this, alive, store, from, to),
        QStringLiteral("snap_settings.reorder"));
}

int SnapSettingsDesktop::dropIndexFor(int draggedIndex, int centreY) const {
    // Counted without the dragged row, so it is the final position after the move. A row dropped
    // right onto another takes that row's place, whichever way it came.
    int index = 0;
    for (int i = 0; i < m_rows.size(); ++i) {
        if (i == draggedIndex) continue;
        const int centre = m_rows[i]->geometry().center().y();
        // With row centres at 30, 90 and 150, row 0 dropped at 90 passes row 1 through >= and gets
        // index 1. Row 2 dropped at 90 passes row 0 but not row 1, because of the strict >, and
        // gets index 1 too.
        if (i < draggedIndex ? centreY > centre : centreY >= centre) ++index;
    }
    return index;
}

// Serves two kinds of watched objects: key presses on the hot key row go to the recorder, and
// events of a grip drive the dragging of its row. Everything else goes to the base class.
bool SnapSettingsDesktop::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_shortcutRow && event->type() == QEvent::KeyPress) return onRecordKey(static_cast<QKeyEvent*>(event));
    auto* grip = qobject_cast<ReorderGrip*>(watched);
    if (!grip) return ConsumerWidget::eventFilter(watched, event);
    const GripRowsStep dragged = stepGripRowsDrag(m_drag, grip, m_rows, event);
    // Until the release there is nothing to store; the event is swallowed if the drag made use of
    // it.
    if (dragged.step != GripDragStep::released) return dragged.step == GripDragStep::taken;
    const int index = dragged.index;
    const int to = dropIndexFor(index, m_rows[index]->geometry().center().y());
    if (to == index) {
        // Dropped on its own place, the row causes no write and therefore no render. Invalidating
        // the layout makes it set the rows out again, which brings the dragged one back to its
        // slot.
        m_rows[index]->parentWidget()->layout()->invalidate();
    } else {
        reorderDrop(index, to);
    }
    return true;
}

// ---- SnapDirectiveEditor -----------------------------------------------------------------------------

SnapDirectiveEditor::SnapDirectiveEditor(ProviderContainer& container, std::optional<SnapDirective> directive, QWidget* parent)
    : QWidget(parent), m_container(container), m_directive(std::move(directive)) {
    setObjectName(QStringLiteral("snapDirectiveEditor"));
    const AppLocalizations& l10n = activeAppLocalizations();
    if (m_directive) m_agentId = m_directive->agentId;

    // Agents among the friends, by display name; none while the list loads.
    if (const auto friends = container.read(friendsProvider).state().valueOrNull()) {
        for (const Friendship& entry : *friends) {
            if (entry.type == QStringLiteral("agent")) m_choices.append({entry.id, entry.displayName()});
        }
        // Stable, so agents with the same name keep the order of the friend list. QString compares
        // by character code, which puts "Zoe" before "adam".
        std::stable_sort(m_choices.begin(), m_choices.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    }
    // The first option is the hint, with an empty id; choosing it again clears the agent and
    // canSave() turns false.
    QList<PanelPopupOption> options{{QString(), l10n.screenshotDirectiveAgentHint()}};
    for (const auto& [id, name] : m_choices) options.append({id, name});

    auto* agentRow = new PanelPopupRow(container, l10n.screenshotDirectiveAgentLabel(), options, m_agentId,
                                       [this](const QVariant& value) { setAgentId(value.toString()); }, 116);
    agentRow->setObjectName(QStringLiteral("snapDirectiveAgent"));
    auto* nameRow = new PanelEditableRow(l10n.localAgentsApiServiceName(), m_directive ? m_directive->name : QString(),
                                         l10n.screenshotDirectiveNameHint(), [this](const QString&) { onFieldChanged(); });
    m_name = nameRow->field();
    // QLineEdit also cuts text it already holds, so a longer stored name appears shortened here.
    m_name->setMaxLength(nameLimit);
    auto* captionRow = new PanelEditableRow(l10n.screenshotDirectiveCaptionLabel(),
                                            m_directive ? m_directive->caption : QString(),
                                            l10n.screenshotDirectiveCaptionHint(), [this](const QString&) { onFieldChanged(); });
    m_caption = captionRow->field();

    m_save = AppButton::primary(l10n.commonSave(), {}, {.fullWidth = true});
    m_save->setObjectName(QStringLiteral("snapDirectiveSave"));
    auto* saveBox = new QWidget;
    auto* saveRow = new QHBoxLayout(saveBox);
    saveRow->setContentsMargins(16, 0, 16, 0);
    saveRow->addWidget(m_save);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PanelScaffold(nullptr, {new PanelCard({agentRow, new OptionRowSeparator, nameRow,
                                                                 new OptionRowSeparator, captionRow}),
                                                  gap(20), saveBox}));
    // Gives the Save button its first state: ready for a complete stored directive, without a
    // callback for a new one.
    onFieldChanged();
}

SnapDirectiveEditor::~SnapDirectiveEditor() { m_alive.kill(); }

// Name and caption are tested trimmed because the store trims them: a name of blanks would be
// saved as "", and fromJson drops an entry with an empty name at the next load.
bool SnapDirectiveEditor::canSave() const {
    return !m_agentId.isEmpty() && !m_name->text().trimmed().isEmpty() && !m_caption->text().trimmed().isEmpty();
}

void SnapDirectiveEditor::setAgentId(const QString& agentId) {
    m_agentId = agentId;
    onFieldChanged();
}

void SnapDirectiveEditor::onFieldChanged() {
    // The rows and their callbacks exist before the button does. Once it is set, m_name and
    // m_caption are set as well, so canSave() may read them.
    if (!m_save) return;
    m_save->setOnPressed(canSave() ? AppButton::Callback([this] { fireAndForget(save(), QStringLiteral("snap_editor.save")); })
                                   : AppButton::Callback());
}

// Updates the directive the form was opened with, or adds a new one, then closes the form. The
// texts go out untrimmed, as the notifier trims them.
QCoro::Task<void> SnapDirectiveEditor::save() {
    if (!canSave()) co_return;
    const AliveToken alive = m_alive.token();
    ProviderContainer* store = &m_container;
    // Copied before the first wait, so later typing or a closed form cannot change what is being
    // saved.
    const QString name = m_name->text();
    const QString caption = m_caption->text();
    const QString agentId = m_agentId;
    if (m_directive) {
        auto updating = store->read(snapDirectivesProvider).update(m_directive->id, name, agentId, caption);
        co_await std::move(updating);
    } else {
        auto adding = store->read(snapDirectivesProvider).add(name, agentId, caption);
        co_await std::move(adding);
    }
    if (!alive || store->isDisposed()) co_return;
    // This true is what SnapSettingsDesktop::edit waits for before it pushes the list to the
    // overlay.
    popModalResult(*store, this, true);
}

}  // namespace ostrel
