/*
 * Shows one moment as a card: header, text, images, files, two pills and a comments section with a
 * composer that is built on demand. Data comes in through setMoment, which compares it with what
 * is held and then either rebuilds the body or updates it in place; render() afterwards fills in
 * names and the avatar from watched providers. Clicks send reactions, comments and deletions to
 * momentFeedProvider, and pills and rows change only when setMoment brings the new data. Work that
 * waits for a reply holds widgets through QPointer, because they may be gone when it resumes.
 * Changes of height travel up through contentChanged to the card's updateGeometry.
 */
#include "app/features/moments/presentation/moment_card.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/shell/shortcut_hint.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_dialog.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/app_snack.h"
#include "app/core/widgets/avatars.h"
#include "app/core/widgets/blocking_loader.h"
#include "app/core/widgets/context_menu.h"
#include "app/core/widgets/desktop_cards.h"
#include "app/core/widgets/editable_text_value.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/emoji_picker.h"
#include "app/core/widgets/ime_enter_guard.h"
#include "app/core/widgets/kit_paint.h"
#include "app/core/widgets/markdown/markdown_prose_view.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/moments/logic/moment_feed.h"
#include "app/features/moments/presentation/moment_format.h"
#include "app/features/moments/presentation/moment_hide.h"
#include "app/features/moments/presentation/moment_media.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QVBoxLayout>

namespace ostrel {

// The default value is an empty callback. avatarClicked tests it before calling, so a click on the
// avatar does nothing until another value is provided.
const Provider<MomentAvatarTap> momentAvatarTapProvider{QStringLiteral("momentAvatarTapProvider"),
                                                       [](Ref&) { return MomentAvatarTap(); }};

namespace {

// Traces the outline from the bottom tip up the left side to the notch, then down the right side
// back to the tip. All points are fractions of the box, so a 16 by 16 box has its tip at (8,
// 14.72). Some control points lie 5% outside the box, but the curve itself stays within it.
QPainterPath momentHeartPath(const QRectF& box) {
    const qreal w = box.width();
    const qreal h = box.height();
    const QPointF o = box.topLeft();
    QPainterPath path;
    path.moveTo(o + QPointF(w * 0.5, h * 0.92));
    path.cubicTo(o + QPointF(w * 0.1, h * 0.62), o + QPointF(-w * 0.05, h * 0.28), o + QPointF(w * 0.25, h * 0.12));
    path.cubicTo(o + QPointF(w * 0.38, h * 0.05), o + QPointF(w * 0.48, h * 0.16), o + QPointF(w * 0.5, h * 0.26));
    path.cubicTo(o + QPointF(w * 0.52, h * 0.16), o + QPointF(w * 0.62, h * 0.05), o + QPointF(w * 0.75, h * 0.12));
    path.cubicTo(o + QPointF(w * 1.05, h * 0.28), o + QPointF(w * 0.9, h * 0.62), o + QPointF(w * 0.5, h * 0.92));
    path.closeSubpath();
    return path;
}

// Sets both roles because labels draw with WindowText while text editors draw with Text. The other
// roles of the widget's palette are kept.
void momentTextColour(QWidget* widget, const QColor& colour) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Text, colour);
    widget->setPalette(p);
}

/// A round button with an icon: the card's "More", the composer's emoji and send buttons.
class MomentRoundButton final : public QAbstractButton {
public:
    MomentRoundButton(int icon, int size, const QString& tooltip, QWidget* parent = nullptr)
        : QAbstractButton(parent), m_icon(icon), m_size(size) {
        setToolTip(tooltip);
        // The button has no text of its own, so the tooltip doubles as the name that assistive
        // tools read out.
        setAccessibleName(tooltip);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(size, size);
        // Makes Qt repaint when the pointer enters or leaves, which paintEvent needs because it
        // tests underMouse().
        setAttribute(Qt::WA_Hover);
    }
    void setFilled(bool filled) {
        m_filled = filled;
        update();
    }

protected:
    // The filled state wins over hover: a filled button keeps its accent disc under the pointer.
    // The palette is read on each paint, so a repaint is enough to pick up a new theme.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppPalette palette = ThemeContext::instance().palette();
        if (m_filled) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(palette.accent);
            painter.drawEllipse(rect());
        } else if (underMouse()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(palette.overlaySoft);
            painter.drawEllipse(rect());
        }
        // The icon takes 60% of the button and is centred: a size of 30 gives an 18 pixel icon
        // with 6 pixels on each side.
        const qreal icon = m_size * 0.6;
        AppIcons::paint(painter, QRectF((m_size - icon) / 2, (m_size - icon) / 2, icon, icon), m_icon,
                        m_filled ? palette.onAccent : palette.textSecondary);
    }

private:
    int m_icon;
    int m_size;
    bool m_filled = false;
};

/// Reads names for watchFriendDisplay through a widget's own watch, so a name arriving later
/// renders the widget again.
template <typename W>
struct MomentNames {
    W* self;
    template <typename P>
    typename P::Value watch(const P& provider) {
        return self->watchForNames(provider);
    }
};

/// The same, read once.
struct MomentNamesNow {
    ProviderContainer* container;
    template <typename P>
    typename P::Value watch(const P& provider) {
        return container->read(provider);
    }
};

// Escaping has to come first; done the other way round, the inserted tags would be escaped too.
// The text "a<b", a line break and "c" becomes "a&lt;b<br>c".
QString momentHtml(const QString& text) { return text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")); }

// The context widget only serves to find the window. Callers pass a QPointer after an await, so a
// widget that has since been destroyed arrives as null and no message is shown.
void momentErrorSnack(ProviderContainer& container, QWidget* context, const QString& text) {
    if (container.isDisposed() || !context) return;
    if (const std::shared_ptr<AppSnackService> snacks = *container.read(appSnackServiceProvider))
        snacks->showAppSnack(context->window(), text, AppSnackType::error);
}

}  // namespace

// ---- pills --------------------------------------------------------------------------------------

MomentPill::MomentPill(Icon icon, QWidget* parent) : QAbstractButton(parent), m_icon(icon) {
    setObjectName(icon == Icon::heart ? QStringLiteral("momentHeartPill") : QStringLiteral("momentCommentPill"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFixedHeight(30);
}

// Returns early on equal values, so binding the same data again costs no layout pass. A changed
// count can alter the width, hence updateGeometry besides the repaint.
void MomentPill::setState(bool active, int count) {
    if (active == m_active && count == m_count) return;
    m_active = active;
    m_count = count;
    setAccessibleName(QString::number(count));
    updateGeometry();
    update();
}

// Must agree with paintEvent: 12 of padding, an 18 pixel icon, 12 of padding, and for a positive
// count a gap of 6 plus the digits. Without a count the pill is 42 wide; with digits 14 pixels
// wide it is 62. A zero count is not shown.
QSize MomentPill::sizeHint() const {
    const QFont font = ThemeContext::instance().font(AppTextStyles::bodySmall());
    const int text = m_count > 0 ? QFontMetrics(font).horizontalAdvance(QString::number(m_count)) + 6 : 0;
    return {12 + 18 + text + 12, 30};
}

void MomentPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette palette = ThemeContext::instance().palette();
    painter.setPen(Qt::NoPen);
    painter.setBrush(underMouse() ? palette.overlaySoft : palette.surfaceMuted);
    painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    const QRectF icon(12, (height() - 18) / 2.0, 18, 18);
    if (m_icon == Icon::heart) {
        // Drawn one pixel inside the icon box, so that the 1.6 pixel outline of the inactive heart
        // is not drawn beyond it.
        const QPainterPath heart = momentHeartPath(icon.adjusted(1, 1, -1, -1));
        if (m_active) {
            painter.setBrush(palette.accent);
            painter.drawPath(heart);
        } else {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(palette.textSecondary, 1.6));
            painter.drawPath(heart);
        }
    } else {
        AppIcons::paint(painter, icon, icons::kChatBubbleOutlineAlt, palette.textSecondary);
    }
    if (m_count > 0) {
        painter.setPen(m_active ? palette.accent : palette.textSecondary);
        painter.setFont(ThemeContext::instance().font(AppTextStyles::bodySmall()));
        // The icon ends at x = 30, so the digits start at 36, using the same gap of 6 and the same
        // font that sizeHint measured.
        painter.drawText(QRectF(icon.right() + 6, 0, width() - icon.right() - 6, height()), Qt::AlignVCenter | Qt::AlignLeft,
                         QString::number(m_count));
    }
}

// ---- comments -----------------------------------------------------------------------------------

CommentsSectionDesktop::CommentsSectionDesktop(ProviderContainer& container, QWidget* parent)
    : ConsumerWidget(container, parent), m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("momentComments"));
    // The top margin keeps the rows clear of the divider that paintEvent draws along the upper
    // edge.
    m_layout->setContentsMargins(0, 10, 0, 0);
    m_layout->setSpacing(6);
    // Each row holds its colour in its own palette, so a theme change has to set it again. The
    // divider reads the theme while painting and needs only the update().
    followTheme(this, [this] {
        for (QLabel* row : m_rows) momentTextColour(row, ThemeContext::instance().palette().textPrimary);
        update();
    });
}

// The comparisons must run before m_moment is overwritten. A different moment drops the open
// composer with its draft, while new data for the same moment rebuilds the rows at most and leaves
// the draft alone.
void CommentsSectionDesktop::setMoment(const MomentItem& moment, const QString& myUserId) {
    const bool otherMoment = moment.id != m_moment.id;
    const bool rowsChanged = otherMoment || moment.comments != m_moment.comments || myUserId != m_myUserId;
    m_moment = moment;
    m_myUserId = myUserId;
    if (otherMoment) closeComposer();
    if (rowsChanged) rebuildRows();
    // An open composer keeps the section visible even without comments; otherwise the first
    // comment could not be typed.
    setVisible(!m_moment.comments.isEmpty() || m_composer);
}

// A comment may be deleted by its author and by the author of the moment. If A posted the moment
// and B the comment, A and B may delete it and C may not. An empty user id is refused first, so it
// can never match an empty author id.
bool CommentsSectionDesktop::canDelete(int index) const {
    if (index < 0 || index >= m_moment.comments.size() || m_myUserId.isEmpty()) return false;
    return m_moment.comments[index].authorId == m_myUserId || m_moment.authorId == m_myUserId;
}

// Creates one label per comment, in the same order, without text; render() supplies that. The rows
// and m_moment.comments must stay parallel, because the other methods go from one to the other by
// index.
void CommentsSectionDesktop::rebuildRows() {
    for (QLabel* row : m_rows) delete row;
    m_rows.clear();
    for (int i = 0; i < m_moment.comments.size(); ++i) {
        auto* row = new QLabel(this);
        row->setObjectName(QStringLiteral("momentCommentRow"));
        row->setTextFormat(Qt::RichText);
        row->setWordWrap(true);
        row->setCursor(Qt::PointingHandCursor);
        // eventFilter uses this index to find the comment again. It stays right because setMoment
        // rebuilds the rows whenever the comments change.
        row->setProperty("commentIndex", i);
        row->installEventFilter(this);
        momentTextColour(row, ThemeContext::instance().palette().textPrimary);
        row->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
        // Inserting at position i keeps the rows above an open composer, which is the last item of
        // the layout.
        m_layout->insertWidget(i, row);
        m_rows.append(row);
    }
    // The text has to be in the labels before contentChanged is sent, since the listener measures
    // the section again.
    renderNow();
    Q_EMIT contentChanged();
}

// Builds each row as bold author, optional connector with the bold name of the person replied to,
// colon, then text. Names and text are escaped because the labels interpret rich text. Names are
// watched, so a later change of name runs this again.
void CommentsSectionDesktop::render() {
    MomentNames<CommentsSectionDesktop> names{this};
    const AppLocalizations& l10n = activeAppLocalizations();
    // Bounded by both lists, so neither is read past its end should their lengths differ for a
    // moment.
    for (int i = 0; i < m_rows.size() && i < m_moment.comments.size(); ++i) {
        const CommentItem& c = m_moment.comments[i];
        QString html = QStringLiteral("<b>") + watchFriendDisplay(names, c.authorId).name.toHtmlEscaped() +
                       QStringLiteral("</b>");
        // An author id that is present but empty counts as no reply.
        if (c.replyToAuthorId && !c.replyToAuthorId->isEmpty()) {
            html += momentHtml(l10n.momentsReplyConnector()) + QStringLiteral("<b>") +
                    watchFriendDisplay(names, *c.replyToAuthorId).name.toHtmlEscaped() + QStringLiteral("</b>");
        }
        html += momentHtml(l10n.momentsCommentColon()) + momentHtml(c.text);
        // Setting a label's text triggers a new layout, so rows whose markup is unchanged are
        // skipped.
        if (m_rows[i]->text() != html) m_rows[i]->setText(html);
    }
    if (m_replyLabel) m_replyLabel->setText(l10n.momentsReplyTo(m_replyName));
}

// Serves two kinds of watched widgets: the comment rows, where a left click replies and a context
// click opens the menu, and the composer's field, where it handles Enter and the loss of focus.
bool CommentsSectionDesktop::eventFilter(QObject* watched, QEvent* event) {
    if (auto* row = qobject_cast<QLabel*>(watched); row && m_rows.contains(row)) {
        const int index = row->property("commentIndex").toInt();
        if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
            index < m_moment.comments.size()) {
            // A click handler runs outside render(), so the name is read once here instead of
            // being watched.
            MomentNamesNow names{&container()};
            const CommentItem& c = m_moment.comments[index];
            openComposer(c.id, watchFriendDisplay(names, c.authorId).name);
            return true;
        }
        // The event is consumed even when openRowMenu shows nothing, so a context click on a row
        // does not open the card's own menu.
        if (event->type() == QEvent::ContextMenu) {
            openRowMenu(index, static_cast<QContextMenuEvent*>(event)->globalPos());
            return true;
        }
    }
    // Qt offers a key as ShortcutOverride before it sends the KeyPress. Accepting the override
    // keeps a shortcut elsewhere in the window from taking the key, so both events have to be
    // handled.
    if (watched == m_field && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // The Enter that picks an input-method candidate belongs to the input method.
            if (isImeCommitEnter(*key, EditableTextValue::of(m_field)->value())) {
                event->accept();
                // Only the key press is swallowed, so this Enter neither sends the comment nor
                // adds a line; the accepted override still goes on to the field.
                return event->type() == QEvent::KeyPress;
            }
            // Enter without one of these modifiers falls through to the normal handling below and
            // does not send.
            if (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) {
                event->accept();
                // The same keystroke passes through here twice, as override and as press. Sending
                // only on the press makes it count once.
                if (event->type() == QEvent::KeyPress) send();
                return true;
            }
        }
    }
    if (watched == m_field && event->type() == QEvent::FocusOut) {
        // After the frame: a click on the send or emoji button moves the focus first.
        QPointer<CommentsSectionDesktop> self(this);
        // The event itself is not consumed, so the field still handles its loss of focus.
        // closeIfIdle looks at the focus again when it runs, and the QPointer covers a section
        // destroyed in the meantime.
        postMicrotask(this, [self] {
            if (self) self->closeIfIdle();
        });
    }
    return ConsumerWidget::eventFilter(watched, event);
}

void CommentsSectionDesktop::openRowMenu(int index, QPointF globalPosition) {
    if (!canDelete(index) || container().isDisposed()) return;
    const std::shared_ptr<ContextMenuService> menus = *container().read(contextMenuServiceProvider);
    if (!menus) return;
    ContextMenuItem item;
    item.label = activeAppLocalizations().momentsDeleteComment();
    item.icon = AppIcons::icon(icons::kDeleteOutline, ThemeContext::instance().palette().danger);
    item.destructive = true;
    ProviderContainer* owner = &container();
    QPointer<CommentsSectionDesktop> self(this);
    // The ids are copied now because the menu stays open for a while. New data could shift the
    // indexes by the time the item is tapped, but the ids still name the same comment.
    const QString momentId = m_moment.id;
    const QString commentId = m_moment.comments[index].id;
    item.onTap = [owner, self, momentId, commentId] {
        // The inner lambda captures nothing and takes its values as parameters. Parameters are
        // copied into the coroutine's frame and survive the co_await, whereas captures would
        // vanish with the temporary lambda.
        fireAndForget(
            [](ProviderContainer* owner, QPointer<CommentsSectionDesktop> self, QString momentId,
               QString commentId) -> QCoro::Task<void> {
                if (owner->isDisposed()) co_return;
                auto deleting = owner->read(momentFeedProvider).deleteComment(momentId, commentId);
                const MomentDeleteResult result = co_await std::move(deleting);
                // Success needs no action here: the row goes when setMoment delivers the shorter
                // list. On failure the message is shown only if the section still exists.
                if (!result.ok && self)
                    momentErrorSnack(*owner, self, result.error.value_or(activeAppLocalizations().commonDeleteFailed()));
            }(owner, self, momentId, commentId),
            QStringLiteral("moment comment delete"));
    };
    fireAndForget(menus->showDesktopContextMenu(this, globalPosition, {item}), QStringLiteral("moment comment menu"));
}

// Opens the composer, or retargets one that is already open while keeping its typed text. With a
// comment id it becomes a reply and shows the chip; without one it writes a plain comment.
void CommentsSectionDesktop::openComposer(const std::optional<QString>& commentId, const QString& name) {
    if (!m_composer) buildComposer();
    m_replyTo = commentId;
    m_replyName = name;
    m_replyChip->setVisible(commentId.has_value());
    // Puts the name into the reply label, which is written only in render().
    renderNow();
    setVisible(true);
    m_field->setFocus(Qt::OtherFocusReason);
    Q_EMIT contentChanged();
}

// Safe to call when nothing is open. The widgets are hidden at once but deleted later, so an event
// still being delivered to one of them can finish. All pointers are cleared, because the other
// methods take a null m_field or m_send to mean that there is no composer.
void CommentsSectionDesktop::closeComposer() {
    if (!m_composer) return;
    m_composer->deleteLater();
    m_composer->hide();
    m_composer = nullptr;
    m_field = nullptr;
    m_send = nullptr;
    m_sendSpinner = nullptr;
    m_replyChip = nullptr;
    m_replyLabel = nullptr;
    m_replyTo.reset();
    m_replyName.clear();
    m_sending = false;
    setVisible(!m_moment.comments.isEmpty());
    Q_EMIT contentChanged();
}

// Closes only a composer that is out of focus, not sending and blank. A draft with any visible
// character keeps it open, and so does focus that has returned to the field.
void CommentsSectionDesktop::closeIfIdle() {
    if (!m_field || m_field->hasFocus() || m_sending || !m_field->toPlainText().trimmed().isEmpty()) return;
    closeComposer();
}

void CommentsSectionDesktop::buildComposer() {
    const AppLocalizations& l10n = activeAppLocalizations();
    m_composer = new QWidget(this);
    m_composer->setObjectName(QStringLiteral("momentComposer"));
    auto* column = new QVBoxLayout(m_composer);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(6);

    m_replyChip = new QWidget(m_composer);
    m_replyChip->setObjectName(QStringLiteral("momentReplyChip"));
    auto* chip = new QHBoxLayout(m_replyChip);
    chip->setContentsMargins(8, 2, 2, 2);
    m_replyLabel = new QLabel(m_replyChip);
    momentTextColour(m_replyLabel, ThemeContext::instance().palette().textSecondary);
    chip->addWidget(m_replyLabel);
    auto* clear = new MomentRoundButton(icons::kCloseAlt, 20, l10n.commonCancel(), m_replyChip);
    // Removes only the reply target. The typed text stays and is then sent as a plain comment.
    connect(clear, &QAbstractButton::clicked, this, [this] {
        m_replyTo.reset();
        m_replyName.clear();
        m_replyChip->hide();
        Q_EMIT contentChanged();
    });
    chip->addWidget(clear);
    chip->addStretch(1);
    column->addWidget(m_replyChip);

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* emoji = new MomentRoundButton(icons::kInsertEmoticon, 30, l10n.chatComposerEmoji(), m_composer);
    row->addWidget(emoji, 0, Qt::AlignBottom);
    m_field = new QPlainTextEdit(m_composer);
    m_field->setObjectName(QStringLiteral("momentCommentField"));
    // Lets the Tab key move on to the next control instead of putting a tab character into the
    // comment.
    m_field->setTabChangesFocus(true);
    m_field->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
    // The catalogue's hint carries a key symbol and "↵"; here the whole hint is the desktop's own
    // form of the shortcut.
    const QString marker = QStringLiteral("\u0001");
    QString hint = l10n.momentsCommentHintDesktop(marker);
    // Tries the longer pattern first, so that the arrow goes together with the marker. A
    // translation that has the marker without the arrow still gets the shortcut through the second
    // branch.
    hint = hint.contains(marker + QStringLiteral(" ↵")) ? hint.replace(marker + QStringLiteral(" ↵"), shortcutHint(QStringLiteral("Enter")))
                                                        : hint.replace(marker, shortcutHint(QStringLiteral("Enter")));
    m_field->setPlaceholderText(hint);
    m_field->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_field->installEventFilter(this);
    new ImeEnterGuard(*EditableTextValue::of(m_field));
    row->addWidget(m_field, 1);
    auto* send = new MomentRoundButton(icons::kForward, 30, l10n.chatSend(), m_composer);
    send->setObjectName(QStringLiteral("momentCommentSend"));
    send->setFilled(true);
    m_send = send;
    row->addWidget(m_send, 0, Qt::AlignBottom);
    // Shares the row with the send button; updateComposerState shows one of the two at a time.
    m_sendSpinner = new CircularProgressIndicator(16, 2, m_composer);
    m_sendSpinner->hide();
    row->addWidget(m_sendSpinner, 0, Qt::AlignVCenter);
    column->addLayout(row);
    m_layout->addWidget(m_composer);

    connect(m_send, &QAbstractButton::clicked, this, &CommentsSectionDesktop::send);
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        fitField();
        updateComposerState();
    });
    // The picker can outlive the composer, so its callback checks this guarded pointer instead of
    // using m_field, which may by then be null or belong to a newer composer.
    QPointer<QPlainTextEdit> field = m_field;
    connect(emoji, &QAbstractButton::clicked, this, [this, emoji, field] {
        fireAndForget(showDesktopEmojiPicker(emoji, emoji->mapToGlobal(QPointF(0, 0)),
                                             [field](const QString& glyph) {
                                                 if (!field) return;
                                                 field->insertPlainText(glyph);
                                                 // Returns the keyboard to the field, so typing can
                                                 // go on straight after the emoji.
                                                 field->setFocus(Qt::OtherFocusReason);
                                             }),
                      QStringLiteral("moment emoji"));
    });
    // textChanged has not fired for the new, empty field, so the first height and the dimmed send
    // button are set here.
    fitField();
    updateComposerState();
}

// Grows the field with its text from one to four lines; beyond that it scrolls. With a line
// spacing of 20 and a document margin of 4, three lines give 3 * 20 + 8 + 4 = 72 pixels, and ten
// lines are held at 92.
void CommentsSectionDesktop::fitField() {
    if (!m_field) return;
    const QFontMetrics metrics(m_field->font());
    // The viewport may be very narrow before the first layout; the minimum of 40 keeps the
    // wrapping from producing absurd line counts.
    const int width = std::max(40, m_field->viewport()->width());
    int lines = 0;
    for (QTextBlock block = m_field->document()->begin(); block.isValid(); block = block.next()) {
        // Each block is one paragraph, measured with word wrap at the current width. The height of
        // 10000 is merely ample room for the measurement.
        const QRect bounds = metrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, block.text());
        // An empty paragraph still counts as a line, and the inner max rules out a division by
        // zero.
        lines += std::max(1, bounds.height() / std::max(1, metrics.lineSpacing()));
    }
    const int shown = std::clamp(lines, 1, 4);
    const int height = shown * metrics.lineSpacing() + 2 * int(m_field->document()->documentMargin()) + 4;
    // Emits only on a real change, so ordinary typing within a line does not make the card measure
    // itself again.
    if (m_field->height() != height) {
        m_field->setFixedHeight(height);
        Q_EMIT contentChanged();
    }
}

// Dims the send button for blank text but does not disable it; send() itself turns blank text
// away. While a comment is on its way the spinner takes the button's place.
void CommentsSectionDesktop::updateComposerState() {
    if (!m_send) return;
    const bool empty = m_field->toPlainText().trimmed().isEmpty();
    auto* opacity = qobject_cast<QGraphicsOpacityEffect*>(m_send->graphicsEffect());
    if (!opacity) {
        // Created on the first call and reused afterwards. The button takes ownership of the
        // effect and deletes it along with itself.
        opacity = new QGraphicsOpacityEffect(m_send);
        m_send->setGraphicsEffect(opacity);
    }
    opacity->setOpacity(empty ? 0.3 : 1.0);
    m_send->setVisible(!m_sending);
    m_sendSpinner->setVisible(m_sending);
}

// Reached from the button and from the Enter shortcut. The m_sending check means a repeated
// shortcut cannot post the same comment twice while the first is under way.
void CommentsSectionDesktop::send() {
    if (!m_field || m_sending || container().isDisposed()) return;
    const QString text = m_field->toPlainText().trimmed();
    if (text.isEmpty()) return;
    m_sending = true;
    updateComposerState();
    ProviderContainer* owner = &container();
    // The moment id, text and reply target are passed by value, so what is sent does not change if
    // the composer is altered or closed while waiting.
    fireAndForget(
        [](ProviderContainer* owner, QPointer<CommentsSectionDesktop> self, QString momentId, QString text,
           std::optional<QString> replyTo) -> QCoro::Task<void> {
            auto adding = owner->read(momentFeedProvider).addComment(momentId, text, replyTo);
            const MomentCommentResult result = co_await std::move(adding);
            // After the wait the section may no longer exist; its members may be touched only past
            // this check.
            if (!self) co_return;
            self->m_sending = false;
            // A returned comment means success, and the composer closes. Without one the composer
            // stays open with its text, the send button comes back, and the error is shown, or a
            // general message if the result holds none.
            if (result.comment) {
                if (self->m_field) self->m_field->clear();
                self->closeComposer();
                co_return;
            }
            self->updateComposerState();
            momentErrorSnack(*owner, self, result.error.value_or(activeAppLocalizations().momentCommentFailed()));
        }(owner, this, m_moment.id, text, m_replyTo),
        QStringLiteral("moment comment"));
}

void CommentsSectionDesktop::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QPen(ThemeContext::instance().palette().divider, 1));
    // Half a pixel down is the centre of the first pixel row, where a line one pixel wide fits
    // exactly.
    painter.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
}

// ---- card ---------------------------------------------------------------------------------------

MomentCardDesktop::MomentCardDesktop(ProviderContainer& container, QWidget* parent)
    : ConsumerWidget(container, parent), m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("momentCard"));
    setAttribute(Qt::WA_TranslucentBackground);
    m_layout->setContentsMargins(20, 20, 20, 16);
    m_layout->setSpacing(0);
    // The labels exist only after the first rebuildBody, hence the null checks.
    followTheme(this, [this] {
        const AppPalette palette = ThemeContext::instance().palette();
        if (m_name) momentTextColour(m_name, palette.textPrimary);
        if (m_time) momentTextColour(m_time, palette.textTertiary);
        update();
    });
}

// Wrapped text makes the height depend on the width, so the question goes to the layout. The plain
// size hint serves when no item in the layout depends on width.
int MomentCardDesktop::heightForWidth(int width) const {
    return m_layout->hasHeightForWidth() ? m_layout->totalHeightForWidth(width) : m_layout->totalSizeHint().height();
}

void MomentCardDesktop::setMoment(const MomentItem& moment, const QString& myUserId) {
    // Bound again with the same moment (the list re-reads its rows): nothing to measure again.
    if (m_built && moment == m_moment && myUserId == m_myUserId) return;
    // Both flags compare old with new and must be worked out before m_moment is assigned. New
    // comments change the height but do not need a new body.
    const bool resized = !m_built || moment.comments != m_moment.comments;
    // Likes, counts, comments and time are left out on purpose: they are updated in place below. A
    // rebuild replaces the comments section as well, and a draft in its composer would be lost
    // with it.
    const bool rebuild = !m_built || moment.id != m_moment.id || moment.text != m_moment.text ||
                         moment.images != m_moment.images || moment.files != m_moment.files ||
                         moment.authorId != m_moment.authorId || myUserId != m_myUserId;
    m_moment = moment;
    m_myUserId = myUserId;
    // Has to come before the lines below, which use the pills, the comments section and the time
    // label that it creates.
    if (rebuild) rebuildBody();
    m_heart->setState(m_moment.likedByMe, m_moment.reactionCount);
    m_commentPill->setState(false, m_moment.commentCount);
    m_comments->setMoment(m_moment, m_myUserId);
    // A card bound while the app shuts down keeps the time it shows.
    if (!container().isDisposed())
        m_time->setText(formatMomentTime(m_moment.createdAt, (*container().read(clockProvider))->nowMs(),
                                         activeAppLocalizations()));
    renderNow();
    if (rebuild || resized) updateGeometry();
}

// Empties the layout and builds the card again from m_moment. The new widgets start without name,
// time, counts or comments; setMoment fills these in right afterwards.
void MomentCardDesktop::rebuildBody() {
    m_built = true;
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        // Spacers have no widget, only an item. Widgets are hidden now and deleted later, which
        // spares one that is still handling an event.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        // takeAt hands the layout item over to the caller, so it must be deleted here.
        delete item;
    }
    // The old avatar belongs to the old header and is destroyed with it. Clearing the pointer
    // keeps render() from deleting it a second time, and clearing the key makes render() create a
    // new one.
    m_avatar = nullptr;
    m_avatarKey.clear();
    m_images = nullptr;
    m_files = nullptr;
    m_more = nullptr;
    const AppLocalizations& l10n = activeAppLocalizations();
    const AppPalette palette = ThemeContext::instance().palette();

    m_header = new QWidget(this);
    m_headerRow = new QHBoxLayout(m_header);
    m_headerRow->setContentsMargins(0, 0, 0, 0);
    m_headerRow->setSpacing(12);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    m_name = new ElidedLabel(QString(), m_header);
    m_name->setObjectName(QStringLiteral("momentAuthorName"));
    m_name->setFont(ThemeContext::instance().font(AppTextStyles::titleMedium()));
    momentTextColour(m_name, palette.textPrimary);
    nameRow->addWidget(m_name, 1);
    m_agentBadge = new QLabel(QStringLiteral("AI"), m_header);
    m_agentBadge->setObjectName(QStringLiteral("momentAgentBadge"));
    m_agentBadge->hide();
    nameRow->addWidget(m_agentBadge);
    names->addLayout(nameRow);
    m_time = new ElidedLabel(QString(), m_header);
    m_time->setObjectName(QStringLiteral("momentTime"));
    m_time->setFont(ThemeContext::instance().font(AppTextStyles::bodySmall()));
    momentTextColour(m_time, palette.textTertiary);
    names->addWidget(m_time);
    m_headerRow->addLayout(names, 1);
    // Only the viewer's own moments get this button. On other people's moments the menu opens
    // through the context click alone.
    if (isOwn()) {
        auto* more = new MomentRoundButton(icons::kMoreHoriz, 28, l10n.commonMore(), m_header);
        more->setObjectName(QStringLiteral("momentMore"));
        connect(more, &QAbstractButton::clicked, this,
                [this, more] { openMenu(more->mapToGlobal(QPointF(more->width() / 2.0, more->height()))); });
        m_more = more;
        m_headerRow->addWidget(more, 0, Qt::AlignTop);
    }
    m_layout->addWidget(m_header);

    // Each optional part adds its own spacing, so a missing one leaves no gap.
    if (!m_moment.text.isEmpty()) {
        m_layout->addSpacing(10);
        m_layout->addWidget(new MarkdownProseView(container(), m_moment.text, this));
    }
    if (!m_moment.images.isEmpty()) {
        m_layout->addSpacing(12);
        m_images = new MomentImageGrid(container(), m_moment.images, this);
        m_layout->addWidget(m_images);
    }
    if (!m_moment.files.isEmpty()) {
        m_layout->addSpacing(12);
        m_files = new MomentFileList(container(), m_moment.files, this);
        m_layout->addWidget(m_files);
    }
    m_layout->addSpacing(12);
    auto* actions = new QWidget(this);
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(8);
    m_heart = new MomentPill(MomentPill::Icon::heart, actions);
    m_commentPill = new MomentPill(MomentPill::Icon::comment, actions);
    actionRow->addWidget(m_heart);
    actionRow->addWidget(m_commentPill);
    actionRow->addStretch(1);
    m_layout->addWidget(actions);
    // The id is read at the click, so it is that of the moment now bound. The heart does not
    // change here; it follows when setMoment brings the new count.
    connect(m_heart, &QAbstractButton::clicked, this, [this] {
        if (!container().isDisposed()) container().read(momentFeedProvider).react(m_moment.id);
    });
    connect(m_commentPill, &QAbstractButton::clicked, this, [this] { m_comments->openComposer(); });

    m_comments = new CommentsSectionDesktop(container(), this);
    m_layout->addSpacing(4);
    m_layout->addWidget(m_comments);
    // The section's height is part of the card's, so the card must ask its parent to lay it out
    // again.
    connect(m_comments, &CommentsSectionDesktop::contentChanged, this, [this] { updateGeometry(); });
}

// Before the first setMoment there is no header and nothing to fill. Afterwards this runs again
// whenever a watched name or avatar changes.
void MomentCardDesktop::render() {
    MomentNames<MomentCardDesktop> names{this};
    if (!m_header) return;
    const UserDisplay display = watchFriendDisplay(names, m_moment.authorId);
    m_name->setText(display.name);
    m_agentBadge->setVisible(display.isAgent);
    // Sums up what the avatar depends on, so it is replaced only when one of these changes. The
    // name "Ann" without a URL gives "Ann", a line break and "p"; for an agent the last letter is
    // "a".
    const QString key = display.name + QLatin1Char('\n') + display.avatarUrl + (display.isAgent ? u'a' : u'p');
    if (key != m_avatarKey) {
        m_avatarKey = key;
        delete m_avatar;
        UnifiedAvatarOptions options;
        options.name = display.name;
        options.isAgent = display.isAgent;
        options.size = 44;
        options.avatarUrl = display.avatarUrl;
        options.toneKey = m_moment.authorId;
        m_avatar = new UnifiedAvatar(container(), options, m_header);
        m_avatar->setToolTip(activeAppLocalizations().momentsOpenProfile());
        m_avatar->setCursor(Qt::PointingHandCursor);
        m_avatar->installEventFilter(this);
        // Position 0 puts the avatar before the column with name and time, which is already in the
        // row.
        m_headerRow->insertWidget(0, m_avatar, 0, Qt::AlignTop);
    }
}

void MomentCardDesktop::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintBoxDecoration(painter, QRectF(rect()).adjusted(2, 2, -2, -2), desktopCardDecoration(std::nullopt, false));
}

bool MomentCardDesktop::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_avatar && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A pressed widget receives the release even if the pointer has moved away, so the
        // position is checked and dragging off cancels the click.
        if (mouse->button() == Qt::LeftButton && m_avatar->rect().contains(mouse->position().toPoint())) {
            avatarClicked(mouse->globalPosition().toPoint());
            return true;
        }
    }
    return ConsumerWidget::eventFilter(watched, event);
}

void MomentCardDesktop::avatarClicked(QPoint globalPosition) {
    if (container().isDisposed() || m_moment.authorId.isEmpty()) return;
    if (const MomentAvatarTap tap = *container().read(momentAvatarTapProvider)) tap(this, globalPosition, m_moment.authorId);
}

// Receives the context clicks that no child has handled; the comment rows consume theirs.
void MomentCardDesktop::contextMenuEvent(QContextMenuEvent* event) {
    openMenu(event->globalPos());
    event->accept();
}

// Someone else's moment gets the menu for hiding, one's own gets the delete entry, which still
// asks for confirmation.
void MomentCardDesktop::openMenu(QPointF globalPosition) {
    if (container().isDisposed()) return;
    if (!isOwn()) {
        showMomentHideMenu(container(), this, m_moment.authorId, globalPosition);
        return;
    }
    const std::shared_ptr<ContextMenuService> menus = *container().read(contextMenuServiceProvider);
    if (!menus) return;
    ContextMenuItem item;
    item.label = activeAppLocalizations().commonDelete();
    item.icon = AppIcons::icon(icons::kDeleteOutline, ThemeContext::instance().palette().danger);
    item.destructive = true;
    QPointer<MomentCardDesktop> self(this);
    item.onTap = [self] {
        if (self) self->confirmDelete();
    };
    fireAndForget(menus->showDesktopContextMenu(this, globalPosition, {item}), QStringLiteral("moment menu"));
}

// Confirms, deletes and reports without touching the card again. It works with the window and a
// copy of the id, because the card may disappear while the dialog is open or once the moment is
// deleted.
void MomentCardDesktop::confirmDelete() {
    fireAndForget(
        [](ProviderContainer* owner, QPointer<QWidget> window, QString momentId) -> QCoro::Task<void> {
            const AppLocalizations& l10n = activeAppLocalizations();
            auto asking = showAppConfirmDialog(window, AppConfirmDialogOptions{l10n.momentsDeleteConfirmTitle(),
                                                                               l10n.momentsDeleteConfirmBody(),
                                                                               l10n.commonDelete(), std::nullopt,
                                                                               std::nullopt, true});
            const bool confirmed = co_await std::move(asking);
            // The dialog can stay open for any length of time, so window and container are checked
            // again before anything is deleted.
            if (!confirmed || !window || owner->isDisposed()) co_return;
            const std::shared_ptr<BlockingLoaderService> loader = makeBlockingLoaderService();
            loader->showBlockingLoader(window);
            auto deleting = owner->read(momentFeedProvider).deleteMoment(momentId);
            const MomentDeleteResult result = co_await std::move(deleting);
            // The loader goes away on success and failure alike, and before the error message
            // appears.
            if (window) loader->hideBlockingLoader(window);
            if (!result.ok && window) momentErrorSnack(*owner, window, result.error.value_or(l10n.commonDeleteFailed()));
        }(&container(), window(), m_moment.id),
        QStringLiteral("moment delete"));
}

}  // namespace ostrel
