/*
 * Builds a floating card that scrolls its content, together with the rows, dividers and messages
 * that fill it. A body made by composerPickerList or composerPickerMessage goes to setBody, which
 * puts it in the scroll area, and sizeHint then follows that body's height. The card keeps no
 * highlighted index: movePickerHighlight computes one, setHighlighted marks a row and revealBand
 * scrolls to it, and joining these is left to the caller. The card, rows and dividers read their
 * colours while painting, so a theme change needs just a repaint there.
 */
#include "app/features/chat/presentation/composer_picker_card.h"

#include "app/core/theme/app_decorations.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/anchored_card.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/kit_paint.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

namespace ostrel {

int movePickerHighlight(int current, int delta, int count) {
    // The empty case must come first, because std::clamp is undefined when its upper bound (-1
    // here) lies below its lower bound.
    if (count <= 0) return -1;
    if (current < 0) return delta > 0 ? 0 : count - 1;
    // There is no wrap-around: with 5 entries, 4 and +1 stay at 4. An index left over from a
    // longer list is pulled back too, so 7 and +1 in a list of 3 give 2.
    return std::clamp(current + delta, 0, count - 1);
}

ComposerPickerCard::ComposerPickerCard(QWidget* parent)
    : QWidget(parent), m_scrollTween(0.0, motion::kShort, motion::easeOut(), this) {
    setObjectName(QStringLiteral("composerPickerCard"));
    auto* layout = new QVBoxLayout(this);
    const int margin = kShadowMargin;
    // The shadow is painted inside the widget's own rectangle, so the content keeps clear of its
    // margin and of the 1 px border: 12 + 1 = 13 on each side.
    layout->setContentsMargins(margin + 1, margin + 1, margin + 1, margin + 1);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    // Both the area and its viewport stay unfilled, or they would cover the surface that
    // paintEvent draws behind them.
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    useCardScrollBar(m_scroll);
    layout->addWidget(m_scroll);
    connect(&m_scrollTween, &motion::Tween::valueChanged, this,
            [this](const QVariant& value) { m_scroll->verticalScrollBar()->setValue(qRound(value.toReal())); });
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, qOverload<>(&QWidget::update));
}

// The scroll area becomes the owner of `body`, which must not be null. Pointers to the previous
// body or its rows go stale once the event loop has run the deferred deletion.
void ComposerPickerCard::setBody(QWidget* body) {
    // setWidget would delete the old body at once, and a row of it may be the one whose click
    // led here.
    if (QWidget* old = m_scroll->takeWidget()) {
        // Kept a child until it goes, so it never outlives the card (and the state it reads).
        old->setParent(this);
        // Hidden explicitly, since a child that isn't would appear with the card if the card were
        // shown before the deletion runs.
        old->hide();
        old->deleteLater();
    }
    m_body = body;
    m_scroll->setWidget(body);
    // setWidget turns the background on; the card paints it.
    body->setAutoFillBackground(false);
    updateGeometry();
}

// Moves as little as possible: with a viewport of 218 at scroll value 0, a band at 200 of height
// 44 ends at 244, so the target is 26. Going back from there to a band at 10 gives the target 10.
void ComposerPickerCard::revealBand(int top, int height) {
    QScrollBar* bar = m_scroll->verticalScrollBar();
    const int viewport = m_scroll->viewport()->height();
    int target = bar->value();
    if (top < target) target = top;
    else if (top + height > target + viewport) target = top + height - viewport;
    target = std::clamp(target, bar->minimum(), bar->maximum());
    if (target == bar->value()) return;
    // The wheel moves the bar without telling the tween, so the tween is first brought to where
    // the bar stands now.
    m_scrollTween.jumpTo(double(bar->value()));
    if (motion::reducedMotion()) {
        m_scrollTween.jumpTo(double(target));
        bar->setValue(target);
        return;
    }
    m_scrollTween.animateTo(double(target));
}

// The height includes the shadow and border on both sides, 2 * 13 = 26. A body of 100 gives 126,
// while one of 500 is cut to 218 and gives 244, of which 220 is the visible card. The width of 280
// includes the shadow as well.
QSize ComposerPickerCard::sizeHint() const {
    const int frame = 2 * (kShadowMargin + 1);
    const int content = m_body ? m_body->sizeHint().height() : 0;
    return {280, std::min(content, kMaxHeight - 2) + frame};
}

void ComposerPickerCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette palette = ThemeContext::instance().palette();
    QColor shadow = palette.black;
    shadow.setAlpha(20);
    // The extra half pixel puts the edge on pixel centres, where a 1 px line stays sharp under
    // antialiasing.
    const QRectF card = QRectF(rect()).adjusted(kShadowMargin + 0.5, kShadowMargin + 0.5, -kShadowMargin - 0.5,
                                                -kShadowMargin - 0.5);
    paintBoxDecoration(painter, card, KitBoxDecoration{palette.surface, 10, palette.divider, 1,
                                                       {BoxShadow{shadow, QPointF(0, 4), 12}}});
}

// Takes over `leading` and `title` as children. `leading` may be null, `title` may not, and either
// callback may be empty.
ComposerPickerRow::ComposerPickerRow(QWidget* leading, QWidget* title, bool pinned, std::function<void()> onTap,
                                     std::function<void(QPointF)> onMenu, QWidget* parent)
    : QWidget(parent), m_onTap(std::move(onTap)), m_onMenu(std::move(onMenu)), m_hasLeading(leading != nullptr), m_pinned(pinned) {
    setObjectName(QStringLiteral("composerPickerRow"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(0);
    if (leading) {
        leading->setParent(this);
        row->addWidget(leading, 0, Qt::AlignVCenter);
        row->addSpacing(12);
    }
    title->setParent(this);
    row->addWidget(title, 1);
    if (pinned) {
        row->addSpacing(8);
        auto* pin = new QLabel(this);
        pin->setObjectName(QStringLiteral("pickerPinMark"));
        pin->setFixedSize(12, 12);
        const auto paintPin = [pin] {
            // The pixmap has its colour and pixel ratio baked in, so it has to be made again on a
            // theme change, where the row itself just repaints. With the label as the connection's
            // context, the captured pointer is not used after the label is gone.
            pin->setPixmap(AppIcons::pixmap(icons::kPushPin, 12, ThemeContext::instance().palette().textTertiary, pin->devicePixelRatioF()));
        };
        connect(&ThemeContext::instance(), &ThemeContext::changed, pin, paintPin);
        paintPin();
        row->addWidget(pin, 0, Qt::AlignVCenter);
    }
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, qOverload<>(&QWidget::update));
}

void ComposerPickerRow::setHighlighted(bool highlighted) {
    if (m_highlighted == highlighted) return;
    m_highlighted = highlighted;
    update();
}

// Shares the left click's callback, so a row can also be chosen without the mouse.
void ComposerPickerRow::tap() {
    if (m_onTap) m_onTap();
}

// Hover and highlight are separate flags with the same fill, so two rows can look filled at once:
// hovering does not move the highlight.
void ComposerPickerRow::paintEvent(QPaintEvent*) {
    if (!m_highlighted && !m_hovered) return;
    QPainter painter(this);
    painter.fillRect(rect(), ThemeContext::instance().palette().hoverFill);
}

// Accepting the press makes this row receive the matching release and keeps the press from going
// on to the parent widget.
void ComposerPickerRow::mousePressEvent(QMouseEvent* event) { event->accept(); }

void ComposerPickerRow::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // The row still gets the release after the pointer was dragged off it, and letting go out
    // there cancels the click.
    if (!rect().contains(event->position().toPoint())) return;
    if (event->button() == Qt::LeftButton) tap();
    else if (event->button() == Qt::RightButton && m_onMenu) m_onMenu(event->globalPosition());
}

void ComposerPickerRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    m_hovered = true;
    update();
}

void ComposerPickerRow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    m_hovered = false;
    update();
}

ComposerPickerDivider::ComposerPickerDivider(int indent, QWidget* parent) : QWidget(parent), m_indent(indent) {
    setFixedHeight(1);
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, qOverload<>(&QWidget::update));
}

void ComposerPickerDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(m_indent, 0, width() - m_indent, 1), ThemeContext::instance().palette().divider);
}

QWidget* composerPickerMessage(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("composerPickerMessage"));
    label->setWordWrap(true);
    label->setContentsMargins(16, 16, 16, 16);
    // The label stores its font and palette instead of reading them while painting, so both are
    // applied again on each theme change.
    const auto apply = [label] {
        label->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().textTertiary);
        label->setPalette(colours);
    };
    QObject::connect(&ThemeContext::instance(), &ThemeContext::changed, label, apply);
    apply();
    return label;
}

QWidget* composerPickerList(const QList<ComposerPickerRow*>& rows, QWidget* parent) {
    auto* list = new QWidget(parent);
    list->setObjectName(QStringLiteral("composerPickerList"));
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(0);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // The divider follows the row above it. With a leading widget 24 wide, 48 is where that
        // row's title starts: 12 margin + 24 + 12 gap.
        if (i > 0) column->addWidget(new ComposerPickerDivider(rows[i - 1]->hasLeading() ? 48 : 12, list));
        rows[i]->setParent(list);
        column->addWidget(rows[i]);
    }
    // Takes up spare height, so a short list keeps its rows together at the top.
    column->addStretch(1);
    return list;
}

}  // namespace ostrel
