/*
 * Draws the row of reaction pills under a message and keeps it in step with the message state.
 * ReactionChips watches the chat's messages, condenses this message's reactions into a list of
 * what each pill shows, and builds new ReactionChip widgets only when that list differs from the
 * last one. A chip knows nothing of the chat: it paints itself, tells a tap from a long press, and
 * calls back into the row, which sends the reaction. An empty row reports no size and hides
 * itself.
 */
#include "app/features/chat/presentation/bubbles/reaction_chips.h"

#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/hoverable.h"
#include "app/core/widgets/sticker_widgets.h"
#include "app/core/widgets/theme_follow.h"
#include "app/core/widgets/wrap_layout.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/features/chat/presentation/conversation_search_page.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/motion.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace ostrel {

namespace {

/// Between the emoji and the label, and between pills and runs of pills.
constexpr int kReactionChipGap = 4;

/// `overlay` laid over the opaque `base`.
QColor reactionOverlaid(const QColor& base, const QColor& overlay) {
    // The overlay's own alpha becomes the blending weight and the result is opaque: an overlay
    // with alpha 0.1 moves the base a tenth of the way towards the overlay's solid colour.
    QColor solid = overlay;
    solid.setAlpha(255);
    return lerpColor(base, solid, overlay.alphaF());
}

}  // namespace

ReactionChip::ReactionChip(std::shared_ptr<Scheduler> scheduler, ReactionSummary summary, QString label, QString tooltip,
                           std::function<void()> onTap, std::function<void()> onLongPress, QWidget* parent)
    : QWidget(parent),
      m_scheduler(std::move(scheduler)),
      m_summary(std::move(summary)),
      m_onTap(std::move(onTap)),
      m_onLongPress(std::move(onLongPress)),
      m_hoverFade(new motion::Tween(0.0, motion::kShort, motion::easeOutCubic(), this)) {
    setObjectName(QStringLiteral("reactionChip"));
    setAttribute(Qt::WA_Hover);
    if (!tooltip.isEmpty()) setToolTip(tooltip);

    auto* face = new QWidget;
    // The emoji and label take no mouse events themselves, so a press on them can reach the chip's
    // handlers.
    face->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(face);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(kReactionChipGap);
    row->addWidget(new EmojiGlyphText(m_summary.emoji, AppTextStyles::bodySmall(), face), 0, Qt::AlignVCenter);
    m_label = new ElidedLabel(label, face);
    m_label->setObjectName(QStringLiteral("reactionChipLabel"));
    m_label->setFont(AppTextStyles::labelSmall().font());
    m_label->setMaximumWidth(kLabelMaxWidth);
    row->addWidget(m_label, 0, Qt::AlignVCenter);

    // The builder hands back the same face each time, so a hover change only sets a new target for
    // the fade. It uses m_hoverFade, which must therefore exist before the Hoverable does.
    m_hover = new Hoverable(
        Qt::PointingHandCursor,
        [this, face](Hoverable&, bool hovered) -> QWidget* {
            m_hoverFade->animateTo(hovered ? 1.0 : 0.0);
            return face;
        },
        this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    // The fill is read from the fade while painting, so each new value needs a repaint.
    connect(m_hoverFade, &motion::Tween::valueChanged, this, qOverload<>(&QWidget::update));
    // The label holds a colour of its own and has to be given the new one; fill and border are
    // looked up on every paint and need only the update.
    followTheme(this, [this] {
        applyLabelColor();
        update();
    });
}

ReactionChip::~ReactionChip() {
    // A pill removed under the pointer gets a last hover change while its region goes; the fade
    // must still be there for it.
    delete m_hover;
}

QString ReactionChip::label() const { return m_label->text(); }

QColor ReactionChip::fillColor() const {
    const AppPalette& palette = ThemeContext::instance().palette();
    const QColor resting = m_summary.reactedByMe ? palette.accentSoft : palette.surfaceMuted;
    // Only other people's pills answer the pointer; one's own keeps its accent fill.
    if (m_summary.reactedByMe) return resting;
    // At fade 0 this is the resting fill, at 1 the fill with the whole overlay on it.
    return lerpColor(resting, reactionOverlaid(resting, palette.overlaySoft), m_hoverFade->real());
}

QColor ReactionChip::borderColor() const {
    const AppPalette& palette = ThemeContext::instance().palette();
    return m_summary.reactedByMe ? palette.accent : palette.border;
}

QColor ReactionChip::labelColor() const {
    const AppPalette& palette = ThemeContext::instance().palette();
    return m_summary.reactedByMe ? palette.accent : palette.textSecondary;
}

void ReactionChip::applyLabelColor() { m_label->setColor(labelColor()); }

void ReactionChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the one-pixel outline inside the widget and sharp. A chip 24
    // pixels high gets a box of 23 and a radius of 11.5, which makes the ends full half circles.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = box.height() / 2;
    painter.setPen(QPen(borderColor(), 1));
    painter.setBrush(fillColor());
    painter.drawRoundedRect(box, radius, radius);
}

void ReactionChip::mousePressEvent(QMouseEvent* event) {
    // An ignored event goes on to the parent widget, so the message around the chip can still
    // answer other buttons.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    m_longPressFired = false;
    if (!m_onLongPress) return;
    // The flag is set before the callback runs, so the release that ends a long press does not
    // count as a tap as well.
    m_longPress = m_scheduler->singleShot(kLongPress, this, [this] {
        m_longPressFired = true;
        m_onLongPress();
    });
}

void ReactionChip::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    // A release before the 500 ms are up stops the pending long press. The tap then counts only if
    // the pointer is still on the chip, so dragging off it abandons the click.
    m_longPress.cancel();
    if (!m_longPressFired && rect().contains(event->position().toPoint()) && m_onTap) m_onTap();
    m_longPressFired = false;
}

ReactionChips::ReactionChips(ProviderContainer& container, QString chatId, QString messageId, bool isMine, int topSpacing,
                             bool showNames, std::function<void(const ReactionSummary&)> onLongPress, QWidget* parent)
    : ConsumerWidget(container, parent),
      m_chatId(std::move(chatId)),
      m_messageId(std::move(messageId)),
      m_topSpacing(topSpacing),
      m_showNames(showNames),
      m_onLongPress(std::move(onLongPress)) {
    setObjectName(QStringLiteral("reactionChips"));
    // The layout must exist before renderNow below, since render fills it and the size methods
    // read it.
    m_wrap = new WrapLayout(kReactionChipGap, kReactionChipGap, this);
    m_wrap->setRunsAlignedToEnd(isMine);
    // The row's height is known from the start, so a list that measures rows once measures it right.
    renderNow();
}

QList<ReactionChip*> ReactionChips::chips() const {
    QList<ReactionChip*> chips;
    for (int i = 0; i < m_wrap->count(); ++i)
        if (auto* chip = qobject_cast<ReactionChip*>(m_wrap->itemAt(i)->widget())) chips.push_back(chip);
    return chips;
}

QSize ReactionChips::sizeHint() const {
    // With no pills the row asks for no space at all, whatever top spacing it was given.
    if (m_shown.isEmpty()) return {0, 0};
    return m_wrap->sizeHint();
}

QSize ReactionChips::minimumSizeHint() const {
    if (m_shown.isEmpty()) return {0, 0};
    return m_wrap->minimumSize();
}

int ReactionChips::heightForWidth(int width) const { return m_shown.isEmpty() ? 0 : m_wrap->heightForWidth(width); }

// Watching the name makes the row render again when it changes. A name of blanks alone is trimmed
// to empty, which render treats as unknown.
QString ReactionChips::nameOf(const QString& userId) {
    return watch(conversationSenderNameProvider(qMakePair(m_chatId, userId)))->trimmed();
}

void ReactionChips::render() {
    const QList<ReactionSummary> summaries = watch(messageProvider(m_chatId)).state().reactionsByMsg.value(m_messageId);
    QList<Shown> shown;
    shown.reserve(summaries.size());
    for (const ReactionSummary& summary : summaries) {
        Shown pill{summary, QString::number(summary.count), {}};
        // One reaction from a user with a known name shows that name; if the name is unknown the
        // label stays "1". Three reactions show "3" with the names in the tooltip, where unknown
        // names are left out, so it may list fewer people than the count.
        if (m_showNames && summary.count == 1 && !summary.userIds.isEmpty()) {
            const QString single = nameOf(summary.userIds.first());
            if (!single.isEmpty()) pill.label = single;
        } else if (m_showNames && summary.count > 1) {
            QStringList names;
            for (const QString& userId : summary.userIds)
                if (const QString name = nameOf(userId); !name.isEmpty()) names.push_back(name);
            pill.tooltip = names.join(QChar(0x3001));
        }
        shown.push_back(std::move(pill));
    }
    // Building anew would throw away a running hover fade or a press in progress, so a state
    // change that leaves these pills as they were stops here.
    if (shown == m_shown) return;
    m_shown = shown;

    // A layout item does not own its widget, so both have to be deleted.
    while (QLayoutItem* item = m_wrap->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_wrap->setContentsMargins(0, m_shown.isEmpty() ? 0 : m_topSpacing, 0, 0);
    const std::shared_ptr<Scheduler> scheduler = *container().read(schedulerProvider);
    for (const Shown& pill : m_shown) {
        const QString emoji = pill.summary.emoji;
        // The notifier is looked up at the time of the click and not held. Capturing the row is
        // fine for its lifetime because the chips are its children.
        auto onTap = [this, emoji] {
            MessageNotifier& timeline = container().read(messageProvider(m_chatId));
            fireAndForget(timeline.sendReaction(m_messageId, emoji), QStringLiteral("reaction_chip_toggle"));
        };
        std::function<void()> onLongPress;
        // Without a handler the chip gets an empty function and then starts no timer on a press.
        // The summary is captured by value because m_shown is replaced on the next rebuild.
        if (m_onLongPress) onLongPress = [this, summary = pill.summary] { m_onLongPress(summary); };
        m_wrap->addWidget(new ReactionChip(scheduler, pill.summary, pill.label, pill.tooltip, std::move(onTap),
                                           std::move(onLongPress), this));
    }
    applyVisibility();
    updateGeometry();
}

void ReactionChips::applyVisibility() {
    // Inside a bubble an empty row takes no space, not even the layout's spacing; a window's
    // showing is left to its owner.
    if (m_shown.isEmpty())
        hide();
    else if (!isWindow())
        show();
}

void ReactionChips::changeEvent(QEvent* event) {
    ConsumerWidget::changeEvent(event);
    // Qt hides a widget when it gets a new parent, and a row that was a window may now sit in a
    // bubble, so the visibility has to be settled again.
    if (event->type() == QEvent::ParentChange) applyVisibility();
}

}  // namespace ostrel
