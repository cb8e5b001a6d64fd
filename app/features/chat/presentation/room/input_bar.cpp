/*
 * Builds the desktop message composer: a resizable box with the attachment tray, the text field,
 * the action icons and a trailing slot that shows send or stop. render() copies the watched
 * provider values into members, and the sync functions then bring the widgets in line with those
 * members, so they must run after the copies are made. Text edits take a shorter way: they store
 * the draft and refresh the trailing slot. Key presses on the field pass through the event filter,
 * which decides between the picker, a paste, a send and ordinary typing. Work that waits holds an
 * alive token, and callbacks that may outlast the bar hold a guarded pointer.
 */
#include "app/features/chat/presentation/room/input_bar.h"

#include "app/core/providers/platform_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/platform/platform_services.h"
#include "app/core/shell/desktop_layout_prefs.h"
#include "app/core/stickers/sticker_stores.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/anchored_card.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/context_menu.h"
#include "app/core/widgets/editable_text_value.h"
#include "app/core/widgets/emoji_picker.h"
#include "app/core/widgets/ime_enter_guard.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/core/widgets/resize_handles.h"
#include "app/core/widgets/status_marks.h"
#include "app/core/widgets/sticker_widgets.h"
#include "app/core/widgets/theme_follow.h"
#include "app/core/widgets/themed_parts.h"
#include "app/features/chat/logic/agent_thinking.h"
#include "app/features/chat/logic/caption_content.h"
#include "app/features/chat/logic/composer_layout_notifier.h"
#include "app/features/chat/logic/mention_text_editing_controller.h"
#include "app/features/chat/logic/pending_asks.h"
#include "app/features/chat/presentation/composer_glyphs.h"
#include "app/features/chat/presentation/composer_text_binding.h"
#include "app/features/chat/presentation/media/composer_attachment_tray.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/l10n/app_localizations.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBlock>
#include <QAbstractTextDocumentLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace ostrel {

// Returns nothing when there is nothing to send, which is how canSend() tells whether the text
// alone enables the button. Text without runs takes the short path and carries empty fragment and
// mention lists; spaces and line breaks alone count as empty on it.
std::optional<ComposerMessageBody> composerMessageBody(const MentionTextEditingController& text) {
    if (!text.runs().isEmpty()) {
        const CaptionContent composed = CaptionContent::composed(text.toFragments(), text.toMentionFragments());
        if (!composed.isNotEmpty()) return std::nullopt;
        return ComposerMessageBody{composed.fragments, composed.mentions, text.text().trimmed()};
    }
    const QString trimmed = text.text().trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return ComposerMessageBody{{}, {}, trimmed};
}

namespace {

constexpr int kInputBarSidePadding = 12;
constexpr int kInputBarBottomPadding = 8;
constexpr qreal kInputBarBoxRadius = 10;
constexpr int kInputBarTrayPadding = 16;
constexpr int kInputBarFieldPaddingX = 16;
// Besides the field's own margins this is the tray's top margin, and fitFieldHeight() adds it
// twice, so a change here also changes the composer's natural height.
constexpr int kInputBarFieldPaddingY = 8;
constexpr int kInputBarActionRowRightPadding = 8;
constexpr qreal kInputBarIconRadius = 4;
constexpr int kUnavailablePadding = 16;
constexpr int kUnavailableSpinner = 16;
constexpr int kUnavailableGap = 8;

/// The send arrow and the stop square of the trailing slot, drawn in the icon's colour.
class InputBarTrailingGlyph final : public QWidget {
public:
    enum class Kind { send, stop };
    InputBarTrailingGlyph(Kind kind, int size, const QColor& color) : m_kind(kind), m_color(color) {
        // Presses fall through to the action icon around the glyph, which handles the tap.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The shapes below are given on a 24-unit grid, whatever the pixel size of the widget.
        painter.scale(width() / 24.0, height() / 24.0);
        if (m_kind == Kind::stop) {
            painter.setPen(QPen(m_color, 2));
            painter.setBrush(Qt::NoBrush);
            // The pen is 2 units wide and centred on the circle's edge, so the ring reaches from 2
            // to 22 and stays inside the grid.
            painter.drawEllipse(QRectF(3, 3, 18, 18));
            painter.setPen(Qt::NoPen);
            painter.setBrush(m_color);
            // A square of 7 starting at 8.5 has its middle at 12, the centre of the ring.
            painter.drawRoundedRect(QRectF(8.5, 8.5, 7, 7), 1.5, 1.5);
            return;
        }
        // A paper plane pointing right: the body, with a notch where the fold meets the tail.
        QPainterPath plane;
        plane.moveTo(3, 4);
        plane.lineTo(21.5, 12);
        plane.lineTo(3, 20);
        plane.lineTo(5.5, 12);
        plane.closeSubpath();
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawPath(plane);
        // Drawn in the box's background colour, so the fold looks like a slit cut into the plane
        // from the notch to its middle.
        painter.setPen(QPen(ThemeContext::instance().palette().surface, 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(5.5, 12), QPointF(12, 12));
    }

private:
    Kind m_kind;
    QColor m_color;
};

/// The framed box of the composer.
class InputBarBox final : public QWidget {
public:
    InputBarBox() {
        setObjectName(QStringLiteral("composer-box"));
        // Scrolling strips inside (the tray) fill with the window colour: make it the box's.
        followTheme(this, [this] {
            QPalette colours = palette();
            colours.setColor(QPalette::Window, ThemeContext::instance().palette().surface);
            setPalette(colours);
            update();
        });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette palette = ThemeContext::instance().palette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // A pen of 1 is centred on the path. The half pixel inset puts it on whole pixels inside
        // the widget: at a width of 100 the path runs from 0.5 to 99.5 and the line covers 0 to
        // 100.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kInputBarBoxRadius, kInputBarBoxRadius);
        painter.fillPath(path, palette.surface);
        painter.setPen(QPen(palette.border, 1));
        painter.drawPath(path);
    }
};

}  // namespace

/// The composer's text field: the platform's own context menu with "Paste image" added, and the
/// padding of the composer inside its frame.
class ComposerTextField final : public QPlainTextEdit {
public:
    explicit ComposerTextField(DesktopInputBar* bar) : QPlainTextEdit(bar), m_bar(bar) {
        setObjectName(QStringLiteral("composer-field"));
        setFrameShape(QFrame::NoFrame);
        setViewportMargins(kInputBarFieldPaddingX, kInputBarFieldPaddingY, kInputBarFieldPaddingX, kInputBarFieldPaddingY);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setCursorWidth(2);
        // Tab moves the focus on instead of typing a tab character into the message.
        setTabChangesFocus(true);
        // The padding comes from the viewport margins alone; a document margin would be extra
        // space that the height computed in fitFieldHeight() does not count.
        document()->setDocumentMargin(0);
        useCardScrollBar(this);
        followTheme(this, [this] { applyTheme(); });
    }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override {
        QMenu* menu = createStandardContextMenu(event->pos());
        // The caller owns the standard menu, and popup() returns while it is still open, so the
        // menu has to delete itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        QAction* pasteImage = menu->addAction(activeAppLocalizations().chatPasteImage());
        pasteImage->setObjectName(QStringLiteral("chatPasteImage"));
        QPointer<DesktopInputBar> bar = m_bar;
        connect(pasteImage, &QAction::triggered, this, [bar] {
            if (bar) fireAndForget(bar->pasteImageFromMenu(), QStringLiteral("inputBar.pasteImage"));
        });
        menu->popup(event->globalPos());
    }

private:
    void applyTheme() {
        const AppPalette palette = ThemeContext::instance().palette();
        setFont(ThemeContext::instance().font(AppTextStyles::bodyLarge()));
        QPalette colours = this->palette();
        // With a transparent base and no background fill in the viewport, the surface painted by
        // the box shows behind the text.
        colours.setColor(QPalette::Base, Qt::transparent);
        colours.setColor(QPalette::Text, palette.textPrimary);
        colours.setColor(QPalette::PlaceholderText, palette.inputHint);
        colours.setColor(QPalette::Highlight, palette.accentSoft);
        // Selected text keeps its normal colour, since only the soft accent is laid behind it.
        colours.setColor(QPalette::HighlightedText, palette.textPrimary);
        setPalette(colours);
        viewport()->setAutoFillBackground(false);
    }

    // Held apart from the parent: the field is created as a child of the bar, but adding it to the
    // box's layout makes the box its parent.
    DesktopInputBar* m_bar;
};

// ---- action icon -------------------------------------------------------------------------------

ComposerActionIcon::ComposerActionIcon(IconBuilder icon, QString tooltip, std::function<void(QPointF)> onTap,
                                       QWidget* parent)
    : QWidget(parent), m_icon(std::move(icon)), m_onTap(std::move(onTap)) {
    setToolTip(tooltip);
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    followTheme(this, [this] { rebuildIcon(); });
}

void ComposerActionIcon::setActive(bool active) {
    if (active == m_active) return;
    m_active = active;
    rebuildIcon();
}

// The order sets the priority. Disabled wins over active and active wins over hovered, so an
// active icon keeps its accent under the mouse.
QColor ComposerActionIcon::iconColor() const {
    const AppPalette palette = ThemeContext::instance().palette();
    if (!isEnabled()) return palette.textTertiary;
    if (m_active) return palette.accent;
    if (m_hovered) return palette.textSecondary;
    return palette.iconMuted;
}

void ComposerActionIcon::rebuildIcon() {
    const QColor color = iconColor();
    // A glyph receives its colour when it is built, so a new colour needs a new widget. The colour
    // is remembered as a property on the glyph, and a call that would give the same one, such as
    // hovering over an active icon, leaves the widget in place.
    if (m_glyph && m_glyph->property("iconColor").value<QColor>() == color) return;
    delete m_glyph;
    // Assigned even without a builder, so the member does not keep pointing at the glyph just
    // deleted.
    m_glyph = m_icon ? m_icon(kIconSize, color) : nullptr;
    if (!m_glyph) return;
    m_glyph->setParent(this);
    m_glyph->setProperty("iconColor", color);
    m_glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_glyph->setGeometry(kPadding, kPadding, kIconSize, kIconSize);
    // A child added to a parent that is already visible stays hidden until it is shown.
    m_glyph->show();
}

void ComposerActionIcon::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
        rebuildIcon();
    }
    QWidget::changeEvent(event);
}

void ComposerActionIcon::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    rebuildIcon();
    QWidget::enterEvent(event);
}

void ComposerActionIcon::leaveEvent(QEvent* event) {
    m_hovered = false;
    // Forgetting the press means that a release after the pointer has left does not count as a
    // tap.
    m_pressed = false;
    rebuildIcon();
    QWidget::leaveEvent(event);
}

void ComposerActionIcon::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    m_pressed = true;
    event->accept();
}

void ComposerActionIcon::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressed) return QWidget::mouseReleaseEvent(event);
    m_pressed = false;
    event->accept();
    // A release outside the icon cancels the tap. The callback comes last, after the press is
    // cleared and the event accepted, so nothing here uses the icon once it returns.
    if (rect().contains(event->position().toPoint()) && m_onTap) m_onTap(event->globalPosition());
}

// ---- the bar -----------------------------------------------------------------------------------

DesktopInputBar::DesktopInputBar(ProviderContainer& container, MentionTextEditingController& text,
                                 DesktopInputBarCallbacks callbacks, QWidget* parent)
    : ConsumerWidget(container, parent), m_text(text), m_callbacks(std::move(callbacks)) {
    setObjectName(QStringLiteral("desktop-input-bar"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(kInputBarSidePadding, 0, kInputBarSidePadding, kInputBarBottomPadding);
    outer->setSpacing(0);

    // The handle reports the start of a drag and then its movements; beginHeightDrag() has to run
    // first, as it gives dragHeight() the height to start from.
    m_handle = new HorizontalResizeHandle([this](qreal delta) { dragHeight(delta); }, [this] { beginHeightDrag(); }, this);
    m_handle->setObjectName(QStringLiteral("composer-height-handle"));
    m_handle->setFixedHeight(m_handle->sizeHint().height());
    outer->addWidget(m_handle);

    m_box = new InputBarBox();
    outer->addWidget(m_box);
    auto* boxColumn = new QVBoxLayout(m_box);
    boxColumn->setContentsMargins(0, 0, 0, 0);
    boxColumn->setSpacing(0);

    // Stays in the layout but hidden while nothing is staged; syncTray() creates and deletes the
    // tray inside it.
    m_trayHolder = new QWidget(m_box);
    auto* trayLayout = new QVBoxLayout(m_trayHolder);
    trayLayout->setContentsMargins(kInputBarTrayPadding, kInputBarFieldPaddingY, kInputBarTrayPadding, 0);
    m_trayHolder->hide();
    boxColumn->addWidget(m_trayHolder);

    m_inputRow = new QHBoxLayout();
    m_inputRow->setContentsMargins(0, 0, kInputBarActionRowRightPadding, 0);
    m_inputRow->setSpacing(0);
    boxColumn->addLayout(m_inputRow, 1);

    m_field = new ComposerTextField(this);
    m_inputRow->addWidget(m_field, 1);
    m_actionRow = new QHBoxLayout();
    m_actionRow->setContentsMargins(0, 0, 0, 0);
    m_actionRow->setSpacing(0);
    m_inputRow->addLayout(m_actionRow);

    // The picker's filter, installed by the room after this one, sees the keys first; the Enter
    // guard, installed right after, lets an Enter that commits an input method's text through.
    m_field->installEventFilter(this);
    m_binding = ComposerTextBinding::bind(m_field, m_text, **container.read(schedulerProvider));
    new ImeEnterGuard(*m_binding->value());
    // The document's size changes when text wraps differently as well as when lines are added, so
    // the natural height follows both typing and a new width.
    connect(m_field->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &DesktopInputBar::fitFieldHeight);

    // Two nested widgets, so that each effect has its own: the slot is scaled and the holder
    // inside it is faded. Both outlive the action icons, which are rebuilt around them.
    m_trailingSlot = new QWidget(m_box);
    auto* slotLayout = new QHBoxLayout(m_trailingSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    m_trailingHolder = new QWidget(m_trailingSlot);
    slotLayout->addWidget(m_trailingHolder);
    auto* holderLayout = new QHBoxLayout(m_trailingHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    m_send = new ComposerActionIcon(
        [](int size, const QColor& color) { return new InputBarTrailingGlyph(InputBarTrailingGlyph::Kind::send, size, color); },
        activeAppLocalizations().chatSend(), [this](QPointF) {
            // Checked again at the tap, with the same test that Enter uses in onComposerKey().
            if (canSend() && m_callbacks.onSend) m_callbacks.onSend();
        });
    m_send->setObjectName(QStringLiteral("trailing-send"));
    holderLayout->addWidget(m_send);
    m_stop = new ComposerActionIcon(
        [](int size, const QColor& color) { return new InputBarTrailingGlyph(InputBarTrailingGlyph::Kind::stop, size, color); },
        activeAppLocalizations().chatStopAgent(), [this](QPointF) {
            if (m_callbacks.onStop) m_callbacks.onStop();
        });
    m_stop->setObjectName(QStringLiteral("trailing-stop-button"));
    // The pulse wraps the stop button and is what goes into the layout, so showing or hiding stop
    // is done on the pulse and not on the button.
    m_stopPulse = new ActivityPulse(m_stop, false, kStopPulse);
    m_stopPulse->setObjectName(QStringLiteral("trailing-stop"));
    m_stopPulse->hide();
    holderLayout->addWidget(m_stopPulse);

    // Starts at 1, so the first button stands at full size without an animation. It must exist
    // before the syncTrailing() call below, which may restart it.
    m_switch = new motion::Tween(1.0, motion::kShort, motion::easeOutCubic(), this);
    m_switchFade = new motion::OpacityMotion(m_trailingHolder);
    connect(m_switch, &motion::Tween::valueChanged, this, [this](const QVariant& value) {
        motion::setScale(m_trailingSlot, value.toReal());
        m_switchFade->jumpTo(value.toReal());
    });

    connect(&m_text, &MentionTextEditingController::changed, this, &DesktopInputBar::onTextChanged);
    // render() watches the same provider, so a layout that arrives later still reaches the action
    // row.
    container.read(composerLayoutProvider).ensureLoaded();
    syncTrailing();
    syncHeight();

    // The room's page is still being laid out on the first frame; focus lands once it is shown.
    QPointer<DesktopInputBar> self = this;
    // Queued twice: the second call is posted only when the first runs, so the focus comes after
    // the events that were waiting by then.
    QMetaObject::invokeMethod(
        this,
        [self] {
            QMetaObject::invokeMethod(
                self,
                [self] {
                    if (self && self->m_field) self->m_field->setFocus();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

// Suspended coroutines find their token dead from here on and stop before they touch the bar's
// members.
DesktopInputBar::~DesktopInputBar() { m_alive.kill(); }

void DesktopInputBar::setState(DesktopInputBarState state) {
    m_state = std::move(state);
    m_field->setPlaceholderText(m_state.hintText);
    // The chat ids in the state choose which providers render() watches, so a new state needs a
    // render of its own even when no provider has changed.
    renderNow();
}

ComposerActionIcon* DesktopInputBar::trailingButton() const { return m_showsStop ? m_stop : m_send; }

// The staged files are the copy taken at the last render, while the text is read live from the
// controller.
bool DesktopInputBar::canSend() const { return !m_staged.isEmpty() || composerMessageBody(m_text).has_value(); }

void DesktopInputBar::removeStaged(int index) {
    if (m_state.chatId.isEmpty()) return;
    const auto& provider = chatComposerAttachmentDraftProvider(m_state.chatId);
    QList<PickedFileHandle> next = *container().read(provider);
    // The tray looks a file up by value and gets -1 when it is no longer staged; such a call ends
    // here.
    if (index < 0 || index >= next.size()) return;
    next.removeAt(index);
    // Noted before the list is moved into the provider, after which `next` can no longer be asked.
    const bool last = next.isEmpty();
    container().set(provider, std::move(next));
    // Sending originals is a choice for the files at hand. Once the last one is removed the room
    // is told to switch it off, so it does not carry over to files staged later.
    if (last && m_state.sendOriginal && m_callbacks.onSendOriginalChanged) m_callbacks.onSendOriginalChanged(false);
}

void DesktopInputBar::onTextChanged() {
    if (!m_state.chatId.isEmpty()) {
        const auto& draft = chatComposerTextDraftProvider(m_state.chatId);
        // Text that already equals the draft is not written again, which spares the draft's
        // watchers a needless change.
        if (*container().read(draft) != m_text.text()) container().set(draft, m_text.text());
    }
    // The text is not a watched provider, so no render follows an edit and the send button has to
    // be refreshed here.
    syncTrailing();
}

void DesktopInputBar::render() {
    auto& layout = watch(composerLayoutProvider);
    // Each known action is passed as available, so the inline row depends on the layout state
    // alone.
    const ComposerLayoutView view = composerLayoutView(layout.state(), [] {
        QSet<ComposerActionId> available;
        for (ComposerActionId id : allComposerActions()) available.insert(id);
        return available;
    }());
    m_savedHeight = watch(desktopInputBarHeightProvider).state();
    m_agentThinking = m_state.thinkingChatId && *watch(agentThinkingProvider(*m_state.thinkingChatId));
    // An agent that waits for its owner's answer on a card has a turn running all the same, so
    // Stop stays on offer while it shows no typing.
    if (m_state.thinkingChatId) {
        const QList<PendingAsk> asks = *watch(pendingAsksProvider);
        m_agentThinking = m_agentThinking || std::any_of(asks.begin(), asks.end(), [this](const PendingAsk& ask) {
            return ask.kind == PendingAskKind::agentAsk && ask.chatId == m_state.thinkingChatId;
        });
    }
    // Without a chat there is no draft to watch. Clearing the copies makes the sync calls below
    // close the tray and drop the files of the chat shown before.
    if (m_state.chatId.isEmpty()) {
        m_staged.clear();
        m_zip.reset();
    } else {
        m_staged = *watch(chatComposerAttachmentDraftProvider(m_state.chatId));
        m_zip = *watch(chatComposerZipProgressProvider(m_state.chatId));
    }

    const bool zipShown = m_zip.has_value();
    const QString language = activeAppLocalizations().localeName();
    // The icons are rebuilt only when the row itself differs: other inline actions, zipping
    // started or ended, or another language. A mere step of the zip progress goes to the branch
    // below and updates the existing icon, so the widget under the pointer is not replaced with
    // every step.
    if (view.inlineActions != m_inlineShown || zipShown != m_rowShowsZip || language != m_rowLanguage) {
        m_inlineShown = view.inlineActions;
        m_rowShowsZip = zipShown;
        m_rowLanguage = language;
        // The stop button is not part of the rebuilt icons, so its text is put into the new
        // language here; the send button gets its text in syncTrailing().
        m_stop->setToolTip(activeAppLocalizations().chatStopAgent());
        rebuildActionRow();
    } else if (zipShown) {
        // Null when attach is not among the inline actions; the progress then has no icon to show
        // on.
        if (ComposerActionIcon* attach = m_icons.value(ComposerActionId::attach)) {
            const ComposerZipProgress& zip = *m_zip;
            attach->setToolTip(zip.batchCount > 1 ? activeAppLocalizations().chatFolderZippingMulti(
                                                        zip.folderName, zip.batchIndex, zip.batchCount)
                                                  : activeAppLocalizations().chatFolderZipping(zip.folderName));
            if (auto* ring = attach->findChild<ComposerZipProgressGlyph*>()) ring->setFraction(zip.fraction());
        }
    }
    // Last, because these read the members set above: all three use m_staged, syncTrailing() also
    // m_agentThinking and syncHeight() also m_savedHeight.
    syncTray();
    syncTrailing();
    syncHeight();
}

// Serves both the inline row, which passes no shortcut, and the action menu, which passes the
// screenshot hotkey. Labels are read in the current language, so the list is made anew for each
// use. Attach is missing on purpose from a caller's view: rebuildActionRow() builds that icon
// itself.
QList<ComposerActionSpec> DesktopInputBar::actionSpecs(const QString& screenshotShortcut) {
    const AppLocalizations& l10n = activeAppLocalizations();
    QPointer<DesktopInputBar> self = this;
    return {
        {ComposerActionId::quickPhrases, l10n.chatQuickCommands(), {},
         [](int size, const QColor& color) { return new ComposerBoltGlyph(size, color); },
         [self](QPointF at) {
             if (self && self->m_callbacks.onOpenQuickPhrases) self->m_callbacks.onOpenQuickPhrases(at);
         }},
        {ComposerActionId::emoji, l10n.chatComposerEmoji(), {},
         [](int size, const QColor& color) { return new ComposerEmojiGlyph(size, color); },
         [self](QPointF at) {
             if (self) self->showEmojiPicker(at);
         }},
        {ComposerActionId::screenshot, l10n.screenshotCapture(), screenshotShortcut,
         [](int size, const QColor& color) { return new ComposerScreenshotGlyph(size, color); },
         [self](QPointF) {
             if (self && self->m_callbacks.onCaptureScreenshot) self->m_callbacks.onCaptureScreenshot();
         }},
        {ComposerActionId::pickImage, l10n.chatAttachPickImage(), {},
         [](int size, const QColor& color) { return new ComposerImageGlyph(size, color); },
         [self](QPointF) {
             if (self && self->m_callbacks.onPickImage) self->m_callbacks.onPickImage();
         }},
        {ComposerActionId::pickFile, l10n.chatAttachPickFile(), {},
         [](int size, const QColor& color) { return new ComposerFileGlyph(size, color); },
         [self](QPointF) {
             if (self && self->m_callbacks.onPickFile) self->m_callbacks.onPickFile();
         }},
    };
}

void DesktopInputBar::rebuildActionRow() {
    for (QWidget* widget : std::as_const(m_rowWidgets)) delete widget;
    m_rowWidgets.clear();
    m_icons.clear();
    // Taken out of the layout but not deleted, so the send and stop buttons and a running switch
    // animation survive the rebuild. It is added again at the end to stay behind the icons.
    m_actionRow->removeWidget(m_trailingSlot);

    const QList<ComposerActionSpec> actions = actionSpecs();
    for (ComposerActionId id : std::as_const(m_inlineShown)) {
        ComposerActionIcon* icon = nullptr;
        // While a folder is being zipped, the attach icon turns into a progress ring and its tap
        // cancels the zipping instead of opening the menu.
        if (id == ComposerActionId::attach && m_zip) {
            const ComposerZipProgress zip = *m_zip;
            QPointer<DesktopInputBar> self = this;
            icon = new ComposerActionIcon(
                [self](int size, const QColor& color) -> QWidget* {
                    // Read from the member when the glyph is built, not from the copy above: a
                    // change of theme rebuilds the glyph later, and it must then show the progress
                    // reached by that time.
                    const std::optional<qreal> fraction = self && self->m_zip ? self->m_zip->fraction() : std::nullopt;
                    return new ComposerZipProgressGlyph(size, color, ThemeContext::instance().palette().border, fraction);
                },
                zip.batchCount > 1
                    ? activeAppLocalizations().chatFolderZippingMulti(zip.folderName, zip.batchIndex, zip.batchCount)
                    : activeAppLocalizations().chatFolderZipping(zip.folderName),
                [self](QPointF) {
                    if (self && self->m_zip && self->m_zip->cancelToken) self->m_zip->cancelToken->cancel();
                });
            icon->setActive(true);
        } else if (id == ComposerActionId::attach) {
            QPointer<DesktopInputBar> self = this;
            icon = new ComposerActionIcon(
                [](int size, const QColor& color) { return new ComposerPlusGlyph(size, color); },
                activeAppLocalizations().chatComposerAttach(), [self](QPointF at) {
                    if (self) self->showActionMenu(at);
                });
        } else {
            const auto action = std::find_if(actions.begin(), actions.end(), [id](const ComposerActionSpec& s) { return s.id == id; });
            // An inline id without an entry in actionSpecs() gets no icon and the row goes on with
            // the next one.
            if (action == actions.end()) continue;
            icon = new ComposerActionIcon(action->glyph, action->label, action->onTap);
        }
        icon->setObjectName(QStringLiteral("composer-icon-") + toWire(id));
        m_actionRow->addWidget(icon);
        m_rowWidgets.append(icon);
        // render() finds the attach icon through this map to update its progress, so it has to
        // match the widgets in the row.
        m_icons.insert(id, icon);
    }
    m_actionRow->addWidget(m_trailingSlot);
}

void DesktopInputBar::syncTray() {
    const QList<PickedFileHandle>& staged = m_staged;
    if (staged.isEmpty()) {
        if (m_tray) {
            // Deleted rather than hidden, so the next staged file starts with a new tray.
            delete m_tray;
            m_tray = nullptr;
        }
        m_trayHolder->hide();
        return;
    }
    if (!m_tray) {
        QPointer<DesktopInputBar> self = this;
        m_tray = new ComposerAttachmentTray(
            staged,
            [self](const PickedFileHandle& file) {
                // The position is looked up at the click, since files may have been added or
                // removed after the tray was built.
                if (self) self->removeStaged(int(self->m_staged.indexOf(file)));
            },
            m_state.sendOriginal,
            [self](bool value) {
                if (self && self->m_callbacks.onSendOriginalChanged) self->m_callbacks.onSendOriginalChanged(value);
            });
        m_trayHolder->layout()->addWidget(m_tray);
    } else {
        // An existing tray is updated in place, so adding or removing one file does not build the
        // whole strip again.
        m_tray->setFiles(staged);
        m_tray->setUncompressedImages(m_state.sendOriginal);
    }
    m_trayHolder->show();
}

void DesktopInputBar::syncTrailing() {
    const bool sendable = canSend();
    // Stop needs a chat whose agent is at work, permission to stop, a handler, and nothing to
    // send. Typing a word while the agent works therefore brings the send button back, and
    // emptying the field offers stop again.
    const bool stop = m_state.thinkingChatId && m_state.canStop && m_callbacks.onStop && m_agentThinking && !sendable;
    m_send->setEnabled(sendable);
    m_send->setActive(sendable);
    m_send->setToolTip(sendable ? activeAppLocalizations().chatSendEnter() : activeAppLocalizations().chatSend());
    // The state and the text of the send button are already up to date here; the rest runs only
    // when the two buttons change places, so typing does not restart the animation.
    if (stop == m_showsStop) return;
    m_showsStop = stop;
    m_send->setVisible(!stop);
    m_stopPulse->setVisible(stop);
    m_stopPulse->setActive(stop);
    // The old button is hidden at once and the new one grows and fades in from nothing.
    m_switch->jumpTo(0.0);
    m_switch->animateTo(1.0);
}

void DesktopInputBar::syncHeight() {
    const bool staged = !m_staged.isEmpty();
    if (m_savedHeight) {
        // With files staged, a saved height below kMinHeightStaged is raised to it so that the
        // tray has room; the saved value itself stays, and applies again once the files are gone.
        // Fractions are cut: 132.7 becomes 132.
        const int height = int(std::max(*m_savedHeight, staged ? double(kMinHeightStaged) : 0.0));
        m_box->setFixedHeight(height);
        // Undoes the fixed height that fitFieldHeight() may have left, so the field can fill the
        // box.
        m_field->setMinimumHeight(0);
        m_field->setMaximumHeight(QWIDGETSIZE_MAX);
        m_inputRow->setAlignment(m_actionRow, Qt::AlignBottom);
        setMaximumHeight(QWIDGETSIZE_MAX);
    } else {
        // Lifts the fixed height of the other branch, so the box follows its content again.
        m_box->setMinimumHeight(0);
        m_box->setMaximumHeight(QWIDGETSIZE_MAX);
        m_inputRow->setAlignment(m_actionRow, Qt::AlignVCenter);
        setMaximumHeight(staged ? kMaxNaturalHeightStaged : kMaxNaturalHeight);
        // Needed here because a return from a saved height does not change the document, so no
        // signal would start the fitting.
        fitFieldHeight();
    }
}

void DesktopInputBar::fitFieldHeight() {
    // With a saved height the box is fixed and the field stretches inside it; a fixed field height
    // would work against that.
    if (m_savedHeight) return;
    // Pixel heights of the laid-out blocks: a wrapped paragraph counts every line it takes.
    const QAbstractTextDocumentLayout* layout = m_field->document()->documentLayout();
    const qreal lineHeight = QFontMetricsF(m_field->font()).lineSpacing();
    qreal content = 0;
    // Each block counts as at least one line, so an empty paragraph takes its space. With lines of
    // 20, a paragraph wrapped to three lines and an empty one make 60 + 20 = 80.
    for (QTextBlock block = m_field->document()->begin(); block.isValid(); block = block.next())
        content += std::max(layout->blockBoundingRect(block).height(), lineHeight);
    // Between one line and kMaxLines lines; longer text scrolls inside the field.
    content = std::clamp(content, lineHeight, kMaxLines * lineHeight);
    // Adds the top and bottom padding and 2 spare pixels: content of 80 gives 80 + 16 + 2 = 98.
    m_field->setFixedHeight(int(std::ceil(content)) + 2 * kInputBarFieldPaddingY + 2);
}

void DesktopInputBar::beginHeightDrag() {
    // The drag gets the saved height and the one on screen, so it has a starting point even when
    // the height was natural until now. A box that has no height yet is passed as unknown.
    m_heightDrag.begin(m_savedHeight, m_box->height() > 0 ? std::optional<double>(m_box->height()) : std::nullopt);
}

void DesktopInputBar::dragHeight(qreal delta) {
    // The bar is not resized here. The provider takes the new height, render() watches it, and
    // syncHeight() applies it; when the drag yields no height, the reset brings the natural height
    // back.
    DesktopInputBarHeight& height = container().read(desktopInputBarHeightProvider);
    if (const std::optional<double> next = m_heightDrag.update(delta)) height.set(*next);
    else height.reset();
}

bool DesktopInputBar::eventFilter(QObject* watched, QEvent* event) {
    // Returning true keeps the key from the field. Keys that onComposerKey() does not take go on
    // to the field as usual.
    if (watched == m_field && event->type() == QEvent::KeyPress && onComposerKey(static_cast<QKeyEvent*>(event)))
        return true;
    return ConsumerWidget::eventFilter(watched, event);
}

bool DesktopInputBar::onComposerKey(QKeyEvent* event) {
    // The open picker is asked before anything else, also for repeated keys, so Enter can choose
    // an entry instead of sending and a held arrow key can keep moving.
    if (m_callbacks.onPickerNavKey && m_callbacks.onPickerNavKey(event)) return true;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool paste = event->key() == Qt::Key_V && (modifiers & (Qt::ControlModifier | Qt::MetaModifier));
    // Shift+Enter is left to the field and makes a new line, and so is an Enter that commits an
    // input method's text. Enter with other modifiers still counts.
    const bool enter = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
                       !isImeCommitEnter(*event, m_binding->value()->value()) && !modifiers.testFlag(Qt::ShiftModifier);
    // A held key acts once: the field must not paste past the clipboard checks, nor fill the
    // emptied composer with newlines after the send.
    if (event->isAutoRepeat()) return paste || enter;
    if (paste) {
        fireAndForget(handlePaste(), QStringLiteral("inputBar.paste"));
        // Taken at once although the paste goes on in the background; otherwise the field would
        // insert the clipboard text as well.
        return true;
    }
    if (!enter) return false;
    // Enter is taken even when there is nothing to send, so it does not leave an empty line in the
    // field.
    if (canSend() && m_callbacks.onSend) m_callbacks.onSend();
    return true;
}

// Tries an image first and falls back to the clipboard's text when none was staged. The bar may be
// destroyed during either wait, so the token is checked after both.
QCoro::Task<void> DesktopInputBar::handlePaste() {
    const AliveToken alive = m_alive.token();
    if (m_callbacks.onPasteImage) {
        QCoro::Task<bool> staging = m_callbacks.onPasteImage();
        const bool staged = co_await std::move(staging);
        if (staged || !alive) co_return;
    }
    const std::shared_ptr<PlatformService> platform = *container().read(platformServiceProvider);
    QCoro::Task<std::optional<QString>> reading = platform->readClipboardText();
    const std::optional<QString> pasted = co_await std::move(reading);
    if (!alive || !pasted || pasted->isEmpty()) co_return;
    // The write is handed over as a callback that may run after this coroutine has ended, so it
    // holds a guarded pointer to the controller and its own copy of the text.
    QPointer<MentionTextEditingController> text = &m_text;
    m_binding->writeAfterComposing([text, value = *pasted] {
        if (text) insertGlyphAtCursor(*text, value);
    });
}

// Unlike a paste by key, this does not fall back to text: when no image was staged, or there is no
// handler for one, a notice says so.
QCoro::Task<void> DesktopInputBar::pasteImageFromMenu() {
    const AliveToken alive = m_alive.token();
    bool staged = false;
    if (m_callbacks.onPasteImage) {
        QCoro::Task<bool> staging = m_callbacks.onPasteImage();
        staged = co_await std::move(staging);
    }
    if (staged || !alive) co_return;
    (*container().read(appSnackServiceProvider))
        ->showAppSnack(this, activeAppLocalizations().chatClipboardNoImage(), AppSnackType::info);
}

void DesktopInputBar::insertEmoji(const QString& text) {
    insertGlyphAtCursor(m_text, text);
    // The click in the picker may have taken the focus; returning it lets typing go on in the
    // field.
    m_field->setFocus();
}

void DesktopInputBar::showEmojiPicker(QPointF globalAnchor) {
    QPointer<DesktopInputBar> self = this;
    EmojiPickerOptions options;
    options.onSticker = [self](const StickerPack& pack, const StickerDef& sticker) {
        if (self && self->m_callbacks.onSendSticker) self->m_callbacks.onSendSticker(pack.id, sticker.id);
    };
    options.collectedGridBuilder = [self](int columns) -> QWidget* {
        // Read when the grid is built, so each new grid shows the stickers collected by then.
        const QStringList files = self && self->m_callbacks.collectedStickers ? self->m_callbacks.collectedStickers() : QStringList();
        // The menu callback needs the grid it belongs to, but is created before the grid exists.
        // Both share this holder, which is filled right after the construction and turns null if
        // the grid is deleted.
        auto grid = std::make_shared<QPointer<QWidget>>();
        auto* built = new CollectedStickerGrid(
            files,
            [self](const QString& file) {
                if (self && self->m_callbacks.onSendCollectedSticker) self->m_callbacks.onSendCollectedSticker(file);
            },
            [self, grid](QPointF global) {
                if (self) self->openCollectionMenu(global, *grid);
            },
            columns, 12);
        *grid = built;
        return built;
    };
    fireAndForget(showDesktopEmojiPicker(
                      this, globalAnchor,
                      [self](const QString& emoji) {
                          if (self) self->insertEmoji(emoji);
                      },
                      std::move(options)),
                  QStringLiteral("inputBar.emojiPicker"));
}

void DesktopInputBar::openCollectionMenu(QPointF globalPosition, QWidget* picker) {
    const AppLocalizations& l10n = activeAppLocalizations();
    // The menu items keep this pointer but use it only after checking that the bar still exists.
    ProviderContainer* container = &this->container();
    const StickerSortMode mode = container->read(stickerSortModeProvider).state();
    QPointer<DesktopInputBar> self = this;
    QPointer<QWidget> pickerGuard = picker;

    ContextMenuItem byAdded;
    byAdded.label = l10n.stickerSortByAdded();
    byAdded.isChecked = mode == StickerSortMode::added;
    byAdded.onTap = [self, container] {
        if (self) container->read(stickerSortModeProvider).setMode(StickerSortMode::added);
    };
    ContextMenuItem byName;
    byName.label = l10n.stickerSortByName();
    byName.isChecked = mode == StickerSortMode::filename;
    byName.onTap = [self, container] {
        if (self) container->read(stickerSortModeProvider).setMode(StickerSortMode::filename);
    };
    ContextMenuItem manage;
    manage.label = l10n.stickerManage();
    manage.onTap = [self, pickerGuard] {
        // The picker and the bar are checked separately, since either may be gone by the time the
        // item is chosen. The picker is closed before the sticker manager is asked for, so it does
        // not stay open over it.
        if (pickerGuard) {
            if (OverlayRoute* route = OverlayRoute::of(pickerGuard)) route->close();
        }
        if (self && self->m_callbacks.onManageStickers) self->m_callbacks.onManageStickers();
    };
    QWidget* context = picker ? picker : this;
    fireAndForget((*container->read(contextMenuServiceProvider))
                      ->showDesktopContextMenu(context, globalPosition, {byAdded, byName, manage}),
                  QStringLiteral("inputBar.collectionMenu"));
}

void DesktopInputBar::showActionMenu(std::optional<QPointF> globalAnchor) {
    QPointF anchor;
    if (globalAnchor) {
        anchor = *globalAnchor;
    } else {
        // Without a position from a click, the menu opens at a fixed place near the bottom left of
        // the window: 80 from the left and 200 above the lower edge, so at y = 700 in a window 900
        // high. A window without a size has no such place, and nothing opens.
        const QWidget* overlay = window();
        if (!overlay || overlay->width() <= 0 || overlay->height() <= 0) return;
        anchor = overlay->mapToGlobal(QPointF(80, overlay->height() - 200));
    }
    fireAndForget(openActionMenu(anchor), QStringLiteral("inputBar.actionMenu"));
}

QCoro::Task<void> DesktopInputBar::openActionMenu(QPointF anchor) {
    const AliveToken alive = m_alive.token();
    QString hotkey;
    if (m_callbacks.screenshotHotkeyLabel) {
        QCoro::Task<QString> loading = m_callbacks.screenshotHotkeyLabel();
        // The label may take a while to load, so it is fetched before the menu opens and the items
        // show it from the start. Without a handler it stays empty.
        hotkey = co_await std::move(loading);
    }
    // The lines after this use the bar itself, both as the menu's parent and for its actions.
    if (!alive) co_return;
    QCoro::Task<void> showing = showComposerActionMenu(this, anchor, container(), actionSpecs(hotkey));
    co_await std::move(showing);
}

// ---- unavailable strip -------------------------------------------------------------------------

ComposerUnavailableStrip::ComposerUnavailableStrip(ComposerUnavailableReason reason, QWidget* parent)
    : QWidget(parent), m_reason(reason) {
    setObjectName(QStringLiteral("composer-unavailable"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kUnavailablePadding, kUnavailablePadding, kUnavailablePadding, kUnavailablePadding);
    row->setSpacing(kUnavailableGap);
    // While the agent connects, the spinner and the text sit side by side, centred by the equal
    // stretches at both ends. The other reasons show a single label that takes the full width and
    // centres its own text.
    if (reason == ComposerUnavailableReason::agentConnecting) {
        auto* spinner = new CircularProgressIndicator(kUnavailableSpinner, 2, this);
        followTheme(spinner, [spinner] { spinner->setColor(ThemeContext::instance().palette().textTertiary); });
        row->addStretch(1);
        row->addWidget(spinner);
        row->addWidget(makeThemedLabel(text(), AppTextStyles::bodySmall(), &AppPalette::textTertiary));
        row->addStretch(1);
    } else {
        row->addWidget(makeThemedLabel(text(), AppTextStyles::bodySmall(), &AppPalette::textTertiary, Qt::AlignCenter, true), 1);
    }
    // The divider's colour is read in paintEvent(), so a new theme needs a repaint to show.
    repaintOnThemeChange(this);
}

QString ComposerUnavailableStrip::text() const {
    const AppLocalizations& l10n = activeAppLocalizations();
    switch (m_reason) {
    case ComposerUnavailableReason::agentConnecting: return l10n.chatAgentConnecting();
    case ComposerUnavailableReason::agentOffline: return l10n.chatAgentOffline();
    case ComposerUnavailableReason::cannotSend: return l10n.chatCannotSendMessages();
    }
    return {};
}

void ComposerUnavailableStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A line of one pixel along the top edge separates the strip from what is above it.
    painter.fillRect(QRect(0, 0, width(), 1), ThemeContext::instance().palette().divider);
}

}  // namespace ostrel
