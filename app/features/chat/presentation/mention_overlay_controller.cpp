/*
 * Follows the composer's text and keeps at most one picker open for the trigger at the caret. Each
 * text change goes to maybeUpdateTrigger, which compares the trigger it computes with m_trigger
 * and then closes, refreshes or opens a picker. The list sits on a barrier widget covering the
 * window, so the layer, the list and m_trigger are set up and cleared together. Keys reach the
 * list through an event filter on the field, which keeps the focus. A pick replaces the text from
 * the trigger to the caret, with m_writing set so that this edit is not taken for typing.
 */
#include "app/features/chat/presentation/mention_overlay_controller.h"

#include "app/core/providers/current_user_id_provider.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/context_menu_view.h"
#include "app/core/widgets/editable_text_value.h"
#include "app/core/theme/theme_context.h"
#include "app/features/chat/logic/mention_pins_notifier.h"
#include "app/features/chat/logic/mention_text_editing_controller.h"
#include "app/features/chat/logic/slash_command_notifiers.h"
#include "app/features/chat/presentation/composer_picker_card.h"
#include "app/features/chat/presentation/composer_text_binding.h"
#include "app/features/chat/presentation/mention_member_overlay.h"
#include "app/features/chat/presentation/slash_command_overlay.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <algorithm>

namespace ostrel {

namespace {

constexpr int kRowMenuWidth = 180;

/// A full-window layer: a click anywhere on it that no child takes runs `onOutside`.
class PickerBarrier final : public QWidget {
public:
    // Shown explicitly because a child added to a visible window stays hidden until then, and
    // raised to lie over its siblings. Without focus of its own, it leaves the keyboard with the
    // text field, whose filter drives the picker.
    PickerBarrier(QWidget* window, std::function<void()> onOutside) : QWidget(window), m_onOutside(std::move(onOutside)) {
        setObjectName(QStringLiteral("composerPickerBarrier"));
        setFocusPolicy(Qt::NoFocus);
        setGeometry(window->rect());
        show();
        raise();
    }

protected:
    // Accepting the press keeps it from reaching the window below. The callback closes the layer
    // this widget may be, which works from inside the handler because closing deletes with
    // deleteLater.
    void mousePressEvent(QMouseEvent* event) override {
        event->accept();
        if (m_onOutside) m_onOutside();
    }

private:
    std::function<void()> m_onOutside;
};

}  // namespace

/// Marks the controller's own writes to the text, which must not reopen or rebuild the picker.
class MentionOverlayController::WritingScope {
public:
    // The flag is a plain bool, so scopes must not nest: the inner one would clear it early. The
    // QPointer lets a scope in a deferred write outlive the controller.
    explicit WritingScope(QPointer<MentionOverlayController> controller) : m_controller(std::move(controller)) {
        if (m_controller) m_controller->m_writing = true;
    }
    ~WritingScope() {
        if (m_controller) m_controller->m_writing = false;
    }
    WritingScope(const WritingScope&) = delete;
    WritingScope& operator=(const WritingScope&) = delete;

private:
    QPointer<MentionOverlayController> m_controller;
};

// The open trigger is tried first with its own start, so it survives while the caret moves on
// through the query. If its detector drops it, the same call can still find a new one, mentions
// before slash. A negative caret, which caret() gives without a text model, means no trigger.
std::optional<ComposerTrigger> computeComposerTrigger(const QString& text, int caret, std::optional<ComposerTrigger> open,
                                                      bool mentionEnabled, bool slashEnabled) {
    if (caret < 0) return std::nullopt;
    if (open) {
        const auto kept = open->kind == ComposerTriggerKind::mention ? computeMentionTrigger(caret, open->start, text)
                                                                      : computeSlashTrigger(caret, open->start, text);
        if (kept) return ComposerTrigger{*kept, open->kind};
    }
    if (mentionEnabled) {
        if (const auto start = computeMentionTrigger(caret, std::nullopt, text)) return ComposerTrigger{*start, ComposerTriggerKind::mention};
    }
    if (slashEnabled) {
        if (const auto start = computeSlashTrigger(caret, std::nullopt, text)) return ComposerTrigger{*start, ComposerTriggerKind::slash};
    }
    return std::nullopt;
}

// For "hi @bo" with the trigger at 3 and the caret at 6, this takes 2 characters from position 4,
// "bo".
QString composerTriggerQuery(const QString& text, int caret, const ComposerTrigger& trigger) {
    if (caret < trigger.start + 1 || caret > text.size()) return {};
    return text.mid(trigger.start + 1, caret - trigger.start - 1);
}

ComposerPickerPlacement placeComposerPicker(const QSize& window, std::optional<QRect> caret, std::optional<QRect> composerBox) {
    constexpr int width = MentionOverlayController::kPickerWidth;
    ComposerPickerPlacement placement;
    // The width test keeps the upper bound above 12, since std::clamp needs ordered bounds. In a
    // window 800 wide the bound is 800 - 280 - 12 = 508, so a caret at x 700 puts the card at 508.
    if (caret && window.width() > width + 2 * 12) placement.left = std::clamp(caret->x(), 12, window.width() - width - 12);
    // With a window 600 high and the caret's top at 500, bottom is 108, which puts the card's
    // lower edge at y 492.
    if (caret) placement.bottom = window.height() - caret->top() + 8;
    else if (composerBox) placement.bottom = std::max(8, window.height() - composerBox->top() + 8);
    return placement;
}

QString composerPickerPinLabel(const AppLocalizations& l10n, bool pinned) { return pinned ? l10n.chatUnpin() : l10n.chatPin(); }

// The binding and its field must exist here, as both are used unchecked. Later they may vanish, so
// other methods go through the QPointer.
MentionOverlayController::MentionOverlayController(MentionOverlayInputs inputs, QObject* parent)
    : QObject(parent), m_inputs(std::move(inputs)), m_binding(m_inputs.binding) {
    if (MentionTextEditingController* text = m_binding->controller())
        connect(text, &MentionTextEditingController::changed, this, &MentionOverlayController::maybeUpdateTrigger);
    field()->installEventFilter(this);
}

// The layers belong to the window, not to this object, and their callbacks capture this, so they
// have to be closed before it goes.
MentionOverlayController::~MentionOverlayController() { dispose(); }

QPlainTextEdit* MentionOverlayController::field() const { return m_binding ? m_binding->field() : nullptr; }

MentionTextEditingController* MentionOverlayController::textModel() const {
    return m_binding ? m_binding->controller() : nullptr;
}

int MentionOverlayController::caret() const {
    const MentionTextEditingController* text = textModel();
    return text ? text->value().selectionBase : -1;
}

QString MentionOverlayController::query() const {
    const MentionTextEditingController* text = textModel();
    if (!m_trigger || !text) return {};
    return composerTriggerQuery(text->text(), caret(), *m_trigger);
}

bool MentionOverlayController::slashHasCandidates(const QString& query) const {
    return !slashCandidatesFor(*m_inputs.container, query).isEmpty();
}

// Runs on each text change and does nothing during the controller's own writes or after dispose().
void MentionOverlayController::maybeUpdateTrigger() {
    if (m_disposed || m_writing) return;
    const MentionTextEditingController* text = textModel();
    if (!text) {
        closePicker();
        return;
    }
    const std::optional<ComposerTrigger> next =
        computeComposerTrigger(text->text(), caret(), m_trigger, m_inputs.mentionEnabled, m_inputs.slashEnabled);
    const QString nextQuery = next ? composerTriggerQuery(text->text(), caret(), *next) : QString();
    // An unchanged trigger can still have a new query, so the open list is refreshed. When both
    // are empty there is nothing to do.
    if (next == m_trigger) {
        // A slash picker closes as soon as no command fits the query; a mention picker has no such
        // check here.
        if (next && next->kind == ComposerTriggerKind::slash && !slashHasCandidates(nextQuery)) {
            closePicker();
            return;
        }
        if (next) showOverlay();
        return;
    }
    if (!next || (next->kind == ComposerTriggerKind::slash && !slashHasCandidates(nextQuery))) {
        closePicker();
        return;
    }
    // showOverlay() builds a list only when there is no layer, so a change of kind must close the
    // old one first. This comes before the assignment because closePicker() resets m_trigger. A
    // new start of the same kind keeps the list.
    if (m_trigger && m_trigger->kind != next->kind) closePicker();
    m_trigger = next;
    showOverlay();
}

MentionMemberOverlay* MentionOverlayController::mentionList() const { return qobject_cast<MentionMemberOverlay*>(m_picker.data()); }

SlashCommandOverlay* MentionOverlayController::slashList() const { return qobject_cast<SlashCommandOverlay*>(m_picker.data()); }

void MentionOverlayController::showOverlay() {
    if (!m_trigger) return;
    QWidget* window = field()->window();
    // Built once per opening; later calls only pass the new query to the existing list.
    if (!m_layer) {
        m_window = window;
        // Needed for the resize handling in eventFilter(). Installing it again at the next opening
        // is harmless, since Qt keeps a filter once per object.
        window->installEventFilter(this);
        m_layer = new PickerBarrier(window, [this] { closePicker(); });
        if (m_trigger->kind == ComposerTriggerKind::slash) {
            auto* list = new SlashCommandOverlay(
                *m_inputs.container, [this](const QString& text) { onSlashPicked(text); },
                [this](const QString& command, QPointF global) { showRowMenu(command, global); }, m_layer);
            // A change of content can change the list's height, and the card is anchored at its
            // bottom, so it has to be placed again.
            connect(list, &SlashCommandOverlay::contentChanged, this, &MentionOverlayController::placePicker);
            m_picker = list;
        } else {
            const QString self = *m_inputs.container->read(currentUserIdProvider);
            auto* list = new MentionMemberOverlay(
                *m_inputs.container, m_inputs.chatId, self,
                [this](const QString& userId, const QString& display) { onMentionPicked(userId, display); },
                [this](const QString& userId, QPointF global) { showRowMenu(userId, global); }, m_layer);
            connect(list, &MentionMemberOverlay::contentChanged, this, &MentionOverlayController::placePicker);
            m_picker = list;
        }
        m_picker->show();
    }
    // The list is rendered before placePicker(), which takes the height from its sizeHint().
    if (auto* list = slashList()) {
        list->setQuery(query());
        list->renderNow();
    } else if (auto* members = mentionList()) {
        members->setQuery(query());
        members->renderNow();
    }
    placePicker();
}

// Also runs on contentChanged and on window resizes, so it checks each pointer and first fits the
// layer to the window again.
void MentionOverlayController::placePicker() {
    if (!m_layer || !m_picker || !m_trigger || !m_binding) return;
    QWidget* window = m_layer->parentWidget();
    m_layer->setGeometry(window->rect());
    std::optional<QRect> composer;
    // A hidden or zero-height box has no useful position, so it is left out and the placement
    // falls back to its default.
    if (m_inputs.composerBox && m_inputs.composerBox->isVisible() && m_inputs.composerBox->height() > 0)
        composer = QRect(m_inputs.composerBox->mapTo(window, QPoint(0, 0)), m_inputs.composerBox->size());
    const ComposerPickerPlacement placement =
        placeComposerPicker(window->size(), m_binding->caretRectInWindow(m_trigger->start), composer);
    // The widget is larger than the visible card by the shadow margin on each side. Shifting it
    // left and down by that margin puts the card's own edges on the computed placement.
    const int margin = ComposerPickerCard::kShadowMargin;
    const int height = m_picker->sizeHint().height();
    const int cardBottom = window->height() - placement.bottom;
    m_picker->setGeometry(placement.left - margin, cardBottom - height + margin, kPickerWidth + 2 * margin, height);
    m_picker->raise();
}

// The layer starts at the window's origin, so the picker's geometry within it is also in window
// coordinates. Removing the margin leaves the card.
QRect MentionOverlayController::pickerGeometry() const {
    if (!m_picker) return {};
    const int margin = ComposerPickerCard::kShadowMargin;
    return m_picker->geometry().adjusted(margin, margin, -margin, -margin);
}

bool MentionOverlayController::handlePickerNavKey(QKeyEvent* event) {
    if (!isPickerOpen() || !m_binding) return false;
    // During input method composition the keys belong to the composition, for example Enter to
    // accept a candidate.
    if (m_binding->isComposing()) return false;
    // While the row menu is open it swallows each key, so typing cannot change the text beneath
    // it. Escape closes only the menu; the picker stays.
    if (isRowMenuOpen()) {
        if (event->key() == Qt::Key_Escape) closeRowMenu();
        return true;
    }
    auto* members = mentionList();
    auto* slash = slashList();
    switch (event->key()) {
    case Qt::Key_Down:
    case Qt::Key_Up: {
        const int delta = event->key() == Qt::Key_Down ? 1 : -1;
        if (members) members->moveHighlight(delta);
        if (slash) slash->moveHighlight(delta);
        return true;
    }
    case Qt::Key_Escape:
        closePicker();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Consumed even when nothing is highlighted: Enter must not send the half-typed query.
        if (members) members->pickHighlighted();
        else if (slash) slash->pickHighlighted();
        return true;
    // Other keys go on to the field, and the edits they cause come back through
    // maybeUpdateTrigger().
    default:
        return false;
    }
}

void MentionOverlayController::onMentionPicked(const QString& pickedUserId, const QString& pickedDisplay) {
    // The arguments live in the row that was clicked; the list may rebuild below.
    const QString userId = pickedUserId;
    const QString display = pickedDisplay;
    if (!m_trigger || !m_binding) {
        closePicker();
        return;
    }
    // Saved now because closePicker() below resets m_trigger, while the write may run later. For
    // the same reason the lambda holds copies and QPointers.
    const int start = m_trigger->start;
    commitQueryPreedit();
    QPointer<MentionTextEditingController> text = textModel();
    QPointer<MentionOverlayController> self = this;
    m_binding->writeAfterComposing([self, text, start, userId, display] {
        if (!text) return;
        const ComposerTextValue value = text->value();
        const int length = int(value.text.size());
        // The text may have changed by the time this runs, so both ends are clamped. For "hi @bo"
        // with start 3 and caret 6, characters 3 to 6 go, leaving "hi " with the caret at 3, where
        // the mention is inserted. A caret before the start removes nothing.
        const int from = std::clamp(start, 0, length);
        const int to = std::clamp(value.selectionBase, from, length);
        // Covers both edits, as the text between them would otherwise be examined for a trigger.
        const WritingScope writing(self);
        text->setValue(ComposerTextValue::collapsed(value.text.left(from) + value.text.mid(to), from));
        text->insertMention(from, display, userId);
    });
    closePicker();
    refocusAfterFrame();
}

// The typed "/" is replaced along with the query, so the picked text must bring its own. With
// "/he", start 0 and caret 3, picking "/help" gives "/help " and a caret at 6, after the space.
void MentionOverlayController::onSlashPicked(const QString& pickedText) {
    const QString pick = pickedText;
    if (!m_trigger || pick.isEmpty() || !m_binding) {
        closePicker();
        return;
    }
    const int start = m_trigger->start;
    commitQueryPreedit();
    QPointer<MentionTextEditingController> text = textModel();
    QPointer<MentionOverlayController> self = this;
    m_binding->writeAfterComposing([self, text, start, pick] {
        if (!text) return;
        const ComposerTextValue value = text->value();
        const int length = int(value.text.size());
        const int from = std::clamp(start, 0, length);
        const int to = std::clamp(value.selectionBase, from, length);
        const QString inserted = pick + QLatin1Char(' ');
        const WritingScope writing(self);
        text->setValue(ComposerTextValue::collapsed(value.text.left(from) + inserted + value.text.mid(to),
                                                    from + int(inserted.size())));
    });
    closePicker();
    refocusAfterFrame();
}

// Callers check m_binding first. The scope ends here, before the one in the deferred write begins.
void MentionOverlayController::commitQueryPreedit() {
    // A preedit still open is part of the query, so the pick replaces it too; the picker must not
    // rebuild under the row being clicked while the commit changes the text.
    const WritingScope writing(this);
    m_binding->value()->commitComposition();
}

void MentionOverlayController::mentionFromAvatar(const QString& userId, const QString& display) {
    if (display.isEmpty() || !m_binding) return;
    QPointer<MentionTextEditingController> text = textModel();
    QPointer<MentionOverlayController> self = this;
    m_binding->writeAfterComposing([self, text, userId, display] {
        if (!text) return;
        const WritingScope writing(self);
        const QString current = text->text();
        // A newline separates as well as a space does, and an empty text needs neither. "hi"
        // becomes "hi ", and the mention goes in at 3.
        if (!current.isEmpty() && !current.endsWith(QLatin1Char(' ')) && !current.endsWith(QLatin1Char('\n')))
            text->setValue(ComposerTextValue::collapsed(current + QLatin1Char(' '), int(current.size()) + 1));
        text->insertMention(int(text->text().size()), display, userId);
    });
    field()->setFocus(Qt::OtherFocusReason);
}

// Queued so that focus moves after the current click or key has been handled. With the field as
// context object, the call is dropped if the field is destroyed first.
void MentionOverlayController::refocusAfterFrame() {
    QPointer<QPlainTextEdit> target = field();
    QMetaObject::invokeMethod(
        target, [target] {
            if (target) target->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
}

void MentionOverlayController::showRowMenu(const QString& id, QPointF globalPosition) {
    if (!m_layer || !m_trigger) return;
    closeRowMenu();
    QWidget* window = m_layer->parentWidget();
    // A second barrier above the picker's, so a click outside the menu closes the menu and leaves
    // the picker open.
    m_menuLayer = new PickerBarrier(window, [this] { closeRowMenu(); });
    const bool slash = m_trigger->kind == ComposerTriggerKind::slash;
    ProviderContainer* container = m_inputs.container;
    const QString chatId = m_inputs.chatId;
    // Slash pins are looked up by command alone, mention pins by chat and user.
    const bool pinned = slash ? container->read(slashPinsProvider).state().contains(id)
                              : container->read(mentionPinsProvider).isPinned(chatId, id);
    ContextMenuItem item;
    item.label = composerPickerPinLabel(activeAppLocalizations(), pinned);
    item.icon = AppIcons::icon(icons::kPushPin, ThemeContext::instance().palette().menuIcon);
    auto* card = new ComposerPickerCard(m_menuLayer);
    card->setObjectName(QStringLiteral("composerPickerRowMenu"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(4, 4, 4, 4);
    // closeRowMenu() only schedules the deletion of the row, so this callback and its captures are
    // still there for the toggle that follows.
    auto* row = new ContextMenuRow(item, ContextMenuDensity::compact, contextMenuTextScale(), [this, container, chatId, id, slash] {
        closeRowMenu();
        if (slash) container->read(slashPinsProvider).toggle(id);
        else container->read(mentionPinsProvider).toggle(chatId, id);
    });
    row->setObjectName(QStringLiteral("composerPickerPinItem"));
    column->addWidget(row);
    card->setBody(body);
    const int margin = ComposerPickerCard::kShadowMargin;
    const QSize size(kRowMenuWidth + 2 * margin, card->sizeHint().height());
    const QPoint at = window->mapFromGlobal(globalPosition.toPoint());
    // Keeps the whole card in the window: at a width of 800, a click at x 750 gives 800 - 180 =
    // 620. The inner max keeps the bounds ordered in a window smaller than the card. The height
    // includes both shadow margins, so they are added back for y.
    const int x = std::clamp(at.x(), 0, std::max(0, window->width() - kRowMenuWidth)) - margin;
    const int y = std::clamp(at.y(), 0, std::max(0, window->height() - size.height() + 2 * margin)) - margin;
    card->setGeometry(QRect(QPoint(x, y), size));
    card->show();
}

void MentionOverlayController::closeRowMenu() {
    if (m_menuLayer) {
        m_menuLayer->hide();
        m_menuLayer->deleteLater();
    }
    // Cleared by hand because the QPointer would stay set until the deferred deletion, and
    // isRowMenuOpen() must be false at once.
    m_menuLayer = nullptr;
}

// May be called with nothing open. The list is a child of the layer and is deleted with it.
void MentionOverlayController::closePicker() {
    closeRowMenu();
    if (m_layer) {
        m_layer->hide();
        m_layer->deleteLater();
    }
    m_layer = nullptr;
    m_picker = nullptr;
    m_trigger.reset();
}

// The destructor calls this too, so a second call returns early. Once set, m_disposed keeps later
// text changes from opening a picker.
void MentionOverlayController::dispose() {
    if (m_disposed) return;
    closePicker();
    m_disposed = true;
}

bool MentionOverlayController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Resize && m_layer) {
        placePicker();
        // Only the menu's barrier follows the new size; its card keeps its position.
        if (m_menuLayer) m_menuLayer->setGeometry(m_window->rect());
    }
    // Returning true stops the key before the field sees it, so an arrow moves the highlight and
    // not the caret.
    if (watched == field() && (event->type() == QEvent::KeyPress) && handlePickerNavKey(static_cast<QKeyEvent*>(event)))
        return true;
    return QObject::eventFilter(watched, event);
}

}  // namespace ostrel
