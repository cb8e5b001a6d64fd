/*
 * Places a card's answer buttons in one of three arrangements, picked from the measured label
 * widths and the width at hand. The constructor makes one button per answer, and chooseLayout is
 * the single decision that both the height calculation and the placement consult, so the two
 * agree. A resize first claims the height the new width needs, then positions the buttons; a font
 * or direction change positions them again. Answers and buttons share their indices, which lets
 * callbacks be taken away and given back later.
 */
#include "app/features/chat/presentation/bubbles/agent_card_actions.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"

#include <QEvent>
#include <QLabel>
#include <QFontMetricsF>
#include <cmath>

namespace ostrel {

namespace {

constexpr qreal kAnswerLabelExtra = 40;
constexpr int kAnswerRowGap = 8;
constexpr int kAnswerSplitGap = 12;
constexpr int kAnswerStackGap = 8;

// Gaps are counted between buttons, and the clamp keeps an empty list at 0 instead of minus one
// gap. Label texts 60 and 80 wide give buttons of 100 and 120, so the row needs 228.
qreal oneRowWidth(const QStringList& labels) {
    qreal total = 0;
    for (const QString& label : labels) total += AgentCardActions::buttonWidth(label);
    return total + kAnswerRowGap * std::max<qsizetype>(labels.size() - 1, 0);
}

AppButtonKind answerKind(const AgentCardAnswer& answer) {
    if (answer.danger) return AppButtonKind::danger;
    return answer.primary ? AppButtonKind::primary : AppButtonKind::neutral;
}

}  // namespace

QLabel* agentCardLabel(const QString& text, const AppTextStyle& style, const QColor& colour, QWidget* parent,
                       bool wrap) {
    auto* label = new QLabel(text, parent);
    label->setFont(ThemeContext::instance().font(style));
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    return label;
}

AgentCardActions::AgentCardActions(QList<AgentCardAnswer> answers, bool desktop, QWidget* parent)
    : QWidget(parent), m_answers(std::move(answers)), m_desktop(desktop) {
    // Buttons are appended in answer order; setAnswersEnabled and placeButtons rely on index i
    // meaning the same answer in both lists.
    for (const AgentCardAnswer& answer : m_answers)
        m_buttons.push_back(new AppButton(answer.label, answer.onPressed, answerKind(answer), AppButtonSize::medium, this));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

qreal AgentCardActions::buttonWidth(const QString& label) {
    const QFont font = ThemeContext::instance().font(AppTextStyles::bodyMedium().copyWith({.weight = 500}));
    return QFontMetricsF(font).horizontalAdvance(label) + kAnswerLabelExtra;
}

// On desktop the row is kept while everything fits: a need of 228 stays a row at 228 and becomes a
// stack at 227. Elsewhere exactly two answers may share the width, if each fits its half: at 300 a
// half is (300 - 12) / 2 = 144. A single wide label forces the stack.
AgentCardActionsLayout AgentCardActions::chooseLayout(const QStringList& labels, bool desktop, qreal availableWidth) {
    if (availableWidth < 0 || !std::isfinite(availableWidth))
        return desktop ? AgentCardActionsLayout::trailingRow : AgentCardActionsLayout::stack;
    if (desktop)
        return oneRowWidth(labels) <= availableWidth ? AgentCardActionsLayout::trailingRow : AgentCardActionsLayout::stack;
    if (labels.size() == 2) {
        const qreal half = (availableWidth - kAnswerSplitGap) / 2;
        if (buttonWidth(labels[0]) <= half && buttonWidth(labels[1]) <= half) return AgentCardActionsLayout::splitRow;
    }
    return AgentCardActionsLayout::stack;
}

QStringList AgentCardActions::labels() const {
    QStringList labels;
    for (const AgentCardAnswer& answer : m_answers) labels.push_back(answer.label);
    return labels;
}

void AgentCardActions::setAnswersEnabled(bool enabled) {
    // An empty callback disables a button; the original stays in m_answers, so enabling restores
    // it without rebuilding the row.
    for (qsizetype i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setOnPressed(enabled ? m_answers[i].onPressed : AppButton::Callback());
}

int AgentCardActions::buttonHeight() const { return m_buttons.isEmpty() ? 0 : m_buttons.front()->sizeHint().height(); }

int AgentCardActions::heightForWidth(int width) const {
    if (m_buttons.isEmpty()) return 0;
    if (chooseLayout(labels(), m_desktop, width) != AgentCardActionsLayout::stack) return buttonHeight();
    const int count = int(m_buttons.size());
    // Must match the steps placeButtons takes for a stack: three buttons 36 high need 3 * 36 + 2 *
    // 8 = 124.
    return count * buttonHeight() + (count - 1) * kAnswerStackGap;
}

QSize AgentCardActions::sizeHint() const {
    // Rounding up keeps the one-row test true at the hinted width, so a desktop hint is one button
    // high.
    const int width = int(std::ceil(oneRowWidth(labels())));
    return {width, heightForWidth(width)};
}

// The zero width lets a layout squeeze the row until it turns into a stack.
QSize AgentCardActions::minimumSizeHint() const { return {0, buttonHeight()}; }

void AgentCardActions::resizeEvent(QResizeEvent*) {
    // Layouts that ask for a height before the final width is known (a bubble's column among
    // them) would leave a stack of answers one button high: the height this width needs is
    // held as the minimum, so the layout grows to it.
    const int needed = heightForWidth(width());
    // Setting an unchanged minimum is skipped, so the layout pass it triggers does not feed back
    // into further ones.
    if (minimumHeight() != needed) {
        setMinimumHeight(needed);
        updateGeometry();
    }
    placeButtons();
}

bool AgentCardActions::event(QEvent* event) {
    // A theme or text scale change moves the measured widths.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutDirectionChange) {
        updateGeometry();
        placeButtons();
    }
    return QWidget::event(event);
}

void AgentCardActions::placeButtons() {
    const int height = buttonHeight();
    const int available = width();
    // Placed left to right, then mirrored under a right-to-left direction.
    QList<QRect> slots;
    const AgentCardActionsLayout layout = currentLayout();
    switch (layout) {
    case AgentCardActionsLayout::trailingRow: {
        QList<int> widths;
        int total = 0;
        for (const AgentCardAnswer& answer : m_answers) {
            widths.push_back(int(std::ceil(buttonWidth(answer.label))));
            total += widths.back();
        }
        // Starts the row so that its last button ends at the right edge.
        int x = available - total - kAnswerRowGap * int(widths.size() - 1);
        for (int w : widths) {
            slots.push_back(QRect(x, 0, w, height));
            x += w + kAnswerRowGap;
        }
        break;
    }
    case AgentCardActionsLayout::splitRow: {
        // Integer halves may leave a spare pixel, which widens the gap: at 301 both are 144 and
        // the second starts at 157.
        const int half = (available - kAnswerSplitGap) / 2;
        slots = {QRect(0, 0, half, height), QRect(available - half, 0, half, height)};
        break;
    }
    case AgentCardActionsLayout::stack:
        for (int i = 0, y = 0; i < m_buttons.size(); ++i, y += height + kAnswerStackGap)
            slots.push_back(QRect(0, y, available, height));
        break;
    }
    const bool mirrored = layoutDirection() == Qt::RightToLeft;
    for (qsizetype i = 0; i < m_buttons.size(); ++i) {
        QRect slot = slots[i];
        // QRect::right() is left + width - 1, hence the extra 1. With 300 available, a slot at 0
        // of width 144 has right 143 and moves to 156.
        if (mirrored) slot.moveLeft(available - slot.right() - 1);
        m_buttons[i]->setFullWidth(layout != AgentCardActionsLayout::trailingRow);
        m_buttons[i]->setGeometry(slot);
    }
}

}  // namespace ostrel
