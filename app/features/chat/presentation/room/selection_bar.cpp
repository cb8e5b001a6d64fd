/*
 * Builds, labels and paints the bar shown during multi-selection. A new state passes through
 * setState to render, which splits the cancel text around the badge, composes the spoken name, and
 * enables forward and delete. A theme change goes through applyTheme, which restyles the label
 * pieces and then renders again because the font decides the widths. Clicks leave through the
 * callbacks given at construction; the bar itself never changes the selection.
 */
#include "app/features/chat/presentation/room/selection_bar.h"

#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/chat/presentation/room/forward_shape_badge.h"
#include "app/l10n/app_localizations.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace ostrel {

namespace {

constexpr int kSelectionActionIconSide = 24;
constexpr int kSelectionActionGap = 8;
constexpr QSize kSelectionActionMinimum{64, 44};
constexpr qreal kSelectionBadgeSide = 20;
constexpr int kSelectionBadgeRightPadding = 4;
/// The medium AppButton's horizontal padding, around the cancel label.
constexpr int kSelectionCancelPadding = 20;
/// The slot the translations leave for the badge.
const QChar kSelectionBadgeSlot(u'\0');

// Both the size hint and the painting of an action use this font, so the measured width fits the
// drawn text. It is asked from the theme at each call, which is why a theme change needs new
// geometry as well as a repaint.
QFont selectionLabelFont() {
    return ThemeContext::instance().font(AppTextStyles::bodyMedium().copyWith({.weight = 500}));
}

}  // namespace

// Picks the label by case: an empty selection shows plain cancel, a single-message forward shows
// only the count, and the other shapes get the badge inside the text. The count is tested first,
// so the shape does not matter while nothing is selected.
SelectionCancelLabel selectionCancelLabel(const SelectionBarState& state) {
    const AppLocalizations& texts = activeAppLocalizations();
    if (state.count == 0) return {texts.commonCancel(), {}, false};
    if (state.shape == BatchForwardShape::single) return {texts.chatCancelCount(state.count), {}, false};
    // The translation receives a one-character string in place of the badge, and its position in
    // the result tells where the badge goes. The null character is ordinary data to QString, which
    // stores its length, so indexOf can find it.
    const QString text = texts.chatCancelCountWithShape(state.count, QString(kSelectionBadgeSlot));
    const qsizetype slot = text.indexOf(kSelectionBadgeSlot);
    // A translation without the slot still reads right, only without the badge.
    if (slot < 0) return {text, {}, false};
    // The slot character itself is dropped: with the slot at position 7 of a 10-character text,
    // `before` takes characters 0 to 6 and `after` takes 8 and 9. A slot at the very end leaves
    // `after` empty.
    return {text.left(slot), text.mid(slot + 1), true};
}

QString forwardShapeLabel(BatchForwardShape shape, int carryableCount) {
    const AppLocalizations& texts = activeAppLocalizations();
    switch (shape) {
        case BatchForwardShape::single: return {};
        case BatchForwardShape::markdown: return texts.chatForwardAsMarkdown();
        case BatchForwardShape::markdownWithAttachments: return texts.chatForwardMarkdownWithAttachments(carryableCount);
        case BatchForwardShape::attachmentsOnly: return texts.chatForwardAttachments(carryableCount);
        case BatchForwardShape::zipped: return texts.chatForwardMarkdownWithArchive(carryableCount);
    }
    // Reached only by a value outside the enumerators; without a default case the compiler can
    // still warn when a new shape is not handled.
    return {};
}

SelectionBarAction::SelectionBarAction(int iconCodePoint, const QString& label, QWidget* parent)
    : QAbstractButton(parent), m_icon(iconCodePoint) {
    // The base class keeps the label, and both sizeHint and paintEvent read it back through
    // text().
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    repaintOnThemeChange(this);
}

QSize SelectionBarAction::sizeHint() const {
    const qreal label = QFontMetricsF(selectionLabelFont()).horizontalAdvance(text());
    // The label is rounded up so that a fractional width never loses its last pixel. A label of
    // 40.3 gives 41 + 24 + 8 + 24 = 97; one of 5 gives 61 and is raised to the minimum of 64.
    const int width = static_cast<int>(std::ceil(label)) + kSelectionActionIconSide + kSelectionActionGap + 2 * 12;
    return QSize(width, kSelectionActionMinimum.height()).expandedTo(kSelectionActionMinimum);
}

void SelectionBarAction::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SelectionBarAction::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SelectionBarAction::paintEvent(QPaintEvent*) {
    const AppPalette& palette = ThemeContext::instance().palette();
    const QColor foreground = isEnabled() ? palette.textPrimary : palette.textTertiary;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A disabled action shows no highlight even if the pointer was already over it when it became
    // disabled.
    if (isEnabled() && (m_hovered || isDown())) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(shape, palette.inkHover);
    }
    const QFont font = selectionLabelFont();
    const qreal labelWidth = QFontMetricsF(font).horizontalAdvance(text());
    const qreal contentWidth = kSelectionActionIconSide + kSelectionActionGap + labelWidth;
    // Centres icon, gap and label as one block, so a button raised to its minimum width shares the
    // spare room between both sides. At width 97 with a label of 40.3 the content is 72.3 wide and
    // starts at 12.35.
    const qreal x = (width() - contentWidth) / 2;
    AppIcons::paint(painter,
                    QRectF(x, (height() - kSelectionActionIconSide) / 2.0, kSelectionActionIconSide,
                           kSelectionActionIconSide),
                    m_icon, foreground);
    painter.setFont(font);
    painter.setPen(foreground);
    painter.drawText(QRectF(x + kSelectionActionIconSide + kSelectionActionGap, 0, labelWidth + 1, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
}

SelectionBar::SelectionBar(SelectionBarState state, Callback onCancel, Callback onForward, Callback onDelete,
                           QWidget* parent)
    : QWidget(parent), m_state(state), m_onForward(std::move(onForward)), m_onDelete(std::move(onDelete)) {
    // Qt does not clear the background for an opaque widget, so paintEvent has to cover the whole
    // rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The 1-pixel top border sits above the vertical padding.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8 + 1, 12, 8);
    row->setSpacing(0);

    // The button gets no text of its own: the label is a row of child widgets, because a badge has
    // to sit between two pieces of text. Its accessible name therefore has to be set by hand in
    // render.
    m_cancel = AppButton::ghost(QString(), std::move(onCancel), {.neutral = true}, this);
    m_cancelContent = new QWidget(m_cancel);
    // The content lies over the button, so without this a press on the label would not go straight
    // to the button beneath.
    m_cancelContent->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* label = new QHBoxLayout(m_cancelContent);
    label->setContentsMargins(0, 0, 0, 0);
    label->setSpacing(0);
    m_before = new QLabel(m_cancelContent);
    m_before->setTextFormat(Qt::PlainText);
    m_badgeSlot = new QWidget(m_cancelContent);
    auto* slot = new QHBoxLayout(m_badgeSlot);
    slot->setContentsMargins(0, 0, kSelectionBadgeRightPadding, 0);
    m_badge = new ForwardShapeBadge(state.shape, kSelectionBadgeSide, m_badgeSlot);
    slot->addWidget(m_badge);
    m_after = new QLabel(m_cancelContent);
    m_after->setTextFormat(Qt::PlainText);
    label->addWidget(m_before, 0, Qt::AlignVCenter);
    label->addWidget(m_badgeSlot, 0, Qt::AlignVCenter);
    label->addWidget(m_after, 0, Qt::AlignVCenter);
    auto* cancelLayout = new QHBoxLayout(m_cancel);
    cancelLayout->setContentsMargins(kSelectionCancelPadding, 0, kSelectionCancelPadding, 0);
    cancelLayout->addWidget(m_cancelContent, 0, Qt::AlignCenter);
    row->addWidget(m_cancel, 0, Qt::AlignVCenter);

    const AppLocalizations& texts = activeAppLocalizations();
    m_forward = new SelectionBarAction(icons::kForward, texts.commonForward(), this);
    m_delete = new SelectionBarAction(icons::kDeleteOutline, texts.commonDelete(), this);
    // The callbacks are read from the members at click time, and an empty one makes the click do
    // nothing.
    connect(m_forward, &QAbstractButton::clicked, this, [this] {
        if (m_onForward) m_onForward();
    });
    connect(m_delete, &QAbstractButton::clicked, this, [this] {
        if (m_onDelete) m_onDelete();
    });
    // Forward and delete spread evenly over the room right of cancel.
    row->addStretch(1);
    row->addWidget(m_forward, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(m_delete, 0, Qt::AlignVCenter);
    row->addStretch(1);

    followTheme(this, [this] { applyTheme(); });
    // Has to come after all children exist, since render writes to the label pieces, the badge and
    // both actions.
    render();
}

void SelectionBar::setState(const SelectionBarState& state) {
    // An unchanged state skips the relabelling and the layout pass that render asks for.
    if (state == m_state) return;
    m_state = state;
    render();
}

// Asks isHidden, not isVisible: a child of a bar that is not on screen yet is not visible, though
// its slot has already been switched on.
ForwardShapeBadge* SelectionBar::badge() const { return m_badgeSlot->isHidden() ? nullptr : m_badge; }

void SelectionBar::render() {
    const SelectionCancelLabel label = selectionCancelLabel(m_state);
    m_before->setText(label.before);
    m_after->setText(label.after);
    m_after->setVisible(!label.after.isEmpty());
    m_badgeSlot->setVisible(label.hasBadge);
    const QString shapeLabel = label.hasBadge ? forwardShapeLabel(m_state.shape, m_state.carryableCount) : QString();
    if (label.hasBadge) m_badge->setShape(m_state.shape);
    // Without a badge this clears the name, so words from an earlier shape do not linger.
    m_badge->setAccessibleName(shapeLabel);
    // Read as one phrase: the badge's words stand where the badge is drawn.
    QStringList spoken{label.before};
    if (label.hasBadge) spoken << shapeLabel;
    if (!label.after.isEmpty()) spoken << label.after;
    // Pieces "A" and "C" around a badge named "B" are spoken as "A B C"; without a badge only the
    // text pieces remain.
    m_cancel->setAccessibleName(spoken.join(QLatin1Char(' ')));

    // With nothing selected only forward and delete are disabled; cancel stays usable as the way
    // out.
    const bool any = m_state.count > 0;
    m_forward->setEnabled(any);
    m_delete->setEnabled(any);
    m_forward->setCursor(any ? Qt::PointingHandCursor : Qt::ArrowCursor);
    m_delete->setCursor(any ? Qt::PointingHandCursor : Qt::ArrowCursor);

    // The content is measured after the texts and visibilities are set, as hidden pieces take no
    // room. Content 90 wide gives the button a minimum of 90 + 2 * 20 = 130.
    m_cancelContent->adjustSize();
    m_cancel->setMinimumWidth(m_cancelContent->sizeHint().width() + 2 * kSelectionCancelPadding);
    updateGeometry();
}

// The colour comes from the cancel button's own look, so the label pieces and the badge match it.
// Rendering comes after the new fonts are set, because it measures the label to fix the button's
// minimum width.
void SelectionBar::applyTheme() {
    const QColor foreground = m_cancel->look().foreground;
    const QFont font = selectionLabelFont();
    for (QLabel* piece : {m_before, m_after}) {
        piece->setFont(font);
        QPalette colours = piece->palette();
        colours.setColor(QPalette::WindowText, foreground);
        piece->setPalette(colours);
    }
    m_badge->setIconTheme({.color = foreground, .opacity = std::nullopt});
    m_forward->updateGeometry();
    m_delete->updateGeometry();
    render();
    update();
}

void SelectionBar::paintEvent(QPaintEvent*) {
    const AppPalette& palette = ThemeContext::instance().palette();
    QPainter painter(this);
    // The fill comes first, then the divider over its top pixel row, which the layout's top margin
    // of 8 + 1 leaves free.
    painter.fillRect(rect(), palette.surface);
    painter.fillRect(QRect(0, 0, width(), 1), palette.divider);
}

}  // namespace ostrel
