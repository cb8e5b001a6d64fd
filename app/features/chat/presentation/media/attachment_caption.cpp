/*
 * Paints the bubble behind a caption and runs the caption input with its key handling. The bubble
 * asks the container for colour scheme and wallpaper each time it paints, so it stores no colours
 * itself. The field ties a plain text editor to a mention controller through a binding, adds a
 * mention picker when a chat is given, and turns Enter into a queued submit. The order in which
 * its key filters are installed matters, since Qt runs the filter installed last before the
 * earlier ones.
 */
#include "app/features/chat/presentation/media/attachment_caption.h"

#include "app/core/providers/device_prefs_providers.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/attachment_colors.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/editable_text_value.h"
#include "app/core/widgets/ime_enter_guard.h"
#include "app/core/widgets/search_fields.h"
#include "app/features/chat/logic/chat_wallpaper_notifier.h"
#include "app/features/chat/logic/mention_text_editing_controller.h"
#include "app/features/chat/presentation/composer_text_binding.h"
#include "app/features/chat/presentation/mention_overlay_controller.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/capped_column.h"
#include "app/l10n/app_localizations.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QVBoxLayout>

namespace ostrel {

AttachmentCaptionBubble::AttachmentCaptionBubble(ProviderContainer& container, const QString& chatId, bool isMine,
                                                 const QMargins& padding, int maxWidth, QWidget* child, QWidget* parent)
    : QWidget(parent), m_container(container), m_chatId(chatId), m_isMine(isMine) {
    setMaximumWidth(maxWidth);
    // The cap is looked up on each call, not captured as a number, so a function given later
    // through setMeasureCap takes effect without rebuilding the layout.
    auto* layout = new CappedColumn(this, [this] { return m_measureCap ? m_measureCap() : maximumWidth(); });
    layout->setContentsMargins(padding);
    layout->addWidget(child);
}

// True when the chosen scheme is not the default one; fill and border then take palette colours
// instead of the attachment colours.
bool AttachmentCaptionBubble::schemeInEffect() const {
    return m_container.read(chatColorSchemeProvider).state().id != ChatColorScheme::defaultId;
}

// An incoming caption returns before the wallpaper is looked up, so a wallpaper changes own
// captions alone. For those the wallpaper comes first, then a chosen scheme, then the plain
// attachment colour. border() must keep the same order, or outline and fill would come from
// different colour sets.
QColor AttachmentCaptionBubble::fill() const {
    const AttachmentColors colors{ThemeContext::instance().brightness() == Brightness::dark};
    // A chat colour scheme colours the caption as it colours the file cards and text bubbles.
    const AppPalette palette = ThemeContext::instance().palette();
    if (!m_isMine) return schemeInEffect() ? palette.bubbleIncoming : colors.peerFill();
    const WallpaperEntry* entry = m_container.read(chatWallpaperProvider).state().find(m_chatId);
    // A chat may have no wallpaper entry, and an entry may exist without its palette being in
    // effect; both fall through to the scheme.
    if (entry != nullptr && entry->paletteInEffect())
        return AttachmentColors::wallpaperFill(entry->derived.rolesFor(ThemeContext::instance().brightness()).container);
    return schemeInEffect() ? palette.bubbleOutgoing : colors.ownFill();
}

QColor AttachmentCaptionBubble::border() const {
    const AttachmentColors colors{ThemeContext::instance().brightness() == Brightness::dark};
    const AppPalette palette = ThemeContext::instance().palette();
    if (!m_isMine) return schemeInEffect() ? palette.bubbleIncomingBorder : colors.peerBorder();
    const WallpaperEntry* entry = m_container.read(chatWallpaperProvider).state().find(m_chatId);
    if (entry != nullptr && entry->paletteInEffect()) return palette.hairline;
    return schemeInEffect() ? palette.bubbleOutgoingBorder : colors.ownBorder();
}

void AttachmentCaptionBubble::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The one-pixel pen is centred on the path, so the half-pixel inset keeps the stroke inside
    // the widget: at width 100 the path runs from 0.5 to 99.5 and the stroke covers 0 to 100.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    painter.fillPath(path, fill());
    painter.setPen(QPen(border(), 1));
    painter.drawPath(path);
}

// The key flag is computed from the member m_onSubmit, because the parameter has already been
// moved from; this relies on m_onSubmit being declared before m_handlesKeys.
AttachmentCaptionField::AttachmentCaptionField(ProviderContainer& container, MentionTextEditingController& controller,
                                               std::optional<QString> chatId, std::function<void()> onSubmit,
                                               QWidget* parent)
    : QWidget(parent), m_onSubmit(std::move(onSubmit)), m_handlesKeys(m_onSubmit || chatId.has_value()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* frame = new InputFocusFill(12, QMargins(12, 8, 12, 8), this);
    layout->addWidget(frame);

    const AppPalette palette = ThemeContext::instance().palette();
    m_editor = new QPlainTextEdit(frame);
    m_editor->setObjectName(QStringLiteral("attachment-caption-field"));
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
    m_editor->setPlaceholderText(activeAppLocalizations().chatAttachmentCaptionHint());
    m_editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editor->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_editor->document()->setDocumentMargin(0);
    QPalette colours = m_editor->palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, palette.textPrimary);
    colours.setColor(QPalette::PlaceholderText, palette.textTertiary);
    m_editor->setPalette(colours);
    frame->row()->addWidget(m_editor);

    // Installed before the picker's filter, so the picker sees navigation keys first.
    if (m_handlesKeys) m_editor->installEventFilter(this);
    m_binding = ComposerTextBinding::bind(m_editor, controller, **container.read(schedulerProvider));
    new ImeEnterGuard(*m_binding->value());
    if (chatId) {
        m_picker = new MentionOverlayController(
            MentionOverlayInputs{&container, m_binding, frame, *chatId, /*mentionEnabled=*/true, /*slashEnabled=*/false},
            this);
    }
    // Any edit can change the number of wrapped lines, so the height follows the contents; the
    // direct call below sets it for the text present at the start.
    connect(m_editor->document(), &QTextDocument::contentsChanged, this, &AttachmentCaptionField::fitHeight);
    fitHeight();
}

// Disposing here runs while the editor still exists, as child widgets are deleted only after this
// body, in the base destructor.
AttachmentCaptionField::~AttachmentCaptionField() {
    if (m_picker) m_picker->dispose();
}

// Sums the laid-out lines of all blocks, counting a block without layout lines as one. With a line
// spacing of 20, an empty text gives 1 * 20 + 4 = 24 pixels, and five lines are clamped to
// kMaxLines, giving 3 * 20 + 4 = 64; beyond that the editor scrolls.
void AttachmentCaptionField::fitHeight() {
    const QFontMetrics metrics(m_editor->font());
    int lines = 0;
    for (QTextBlock block = m_editor->document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    lines = std::clamp(lines, 1, kMaxLines);
    m_editor->setFixedHeight(lines * metrics.lineSpacing() + 4);
}

// Returning false lets the editor handle the key itself, which is how Shift+Enter still breaks the
// line. Without a submit callback no key is taken here, even when the filter is installed for
// mentions.
bool AttachmentCaptionField::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_editor || event->type() != QEvent::KeyPress || !m_onSubmit) return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    // This needs the editor's current value from the binding, since the key alone does not tell
    // whether an input method is still composing.
    if (isImeCommitEnter(*key, m_binding->value()->value())) return false;
    if (key->modifiers().testFlag(Qt::ShiftModifier)) return false;
    // Submitting may close the sheet holding this field: not while the field is still handling
    // the key.
    QMetaObject::invokeMethod(this, [submit = m_onSubmit] { submit(); }, Qt::QueuedConnection);
    // Consuming the key keeps the editor from also inserting a line break before the queued submit
    // runs.
    return true;
}

}  // namespace ostrel
