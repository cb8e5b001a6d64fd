/*
 * Builds the agent's QR card and the clickable option card. AgentQrCard centres the shared QrCard
 * between two stretches. AgentOptionCard lays out the given widgets and clamped labels once in its
 * constructor, then paints its own background, tracks the hover state and turns a left-button
 * release inside its bounds into activate(). Label fonts and colours are set in theme callbacks,
 * so existing cards follow a theme change without being rebuilt.
 */
#include "app/features/agent/presentation/agent_cards.h"

#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/qr_card.h"
#include "app/core/widgets/theme_follow.h"
#include "app/l10n/app_localizations.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr qreal kAgentOptionRadius = 16;

/// A wrapping label cut to `maxLines` lines, the last one ending in an ellipsis when cut.
class AgentCardClampedLabel final : public QLabel {
public:
    AgentCardClampedLabel(const QString& text, int maxLines, QWidget* parent) : QLabel(parent), m_full(text), m_maxLines(maxLines) {
        setWordWrap(true);
        // Shows characters such as "<b>" as they are, where QLabel would otherwise detect rich
        // text; clamp() also measures the text as plain.
        setTextFormat(Qt::PlainText);
        // With the width ignored, a long text cannot force the card wider; the label takes what
        // the row gives it.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(text);
    }
    // text() may hold the shortened form, so the whole text is kept apart and read here.
    QString fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        clamp();
    }
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        // Line height and wrapping depend on the font, which a theme callback may change at a time
        // when the size does not.
        if (event->type() == QEvent::FontChange) clamp();
    }

private:
    // Starts from m_full each time, not from the text on show, so a label that grows wider gets
    // its cut words back.
    void clamp() {
        // Without a width there is nothing to wrap against; the next resize calls again.
        if (width() <= 0) return;
        const QFontMetrics metrics(font());
        QString shown = m_full;
        // With a line spacing of 20 and two lines the limit is 40, so a text that wraps to three
        // lines, about 60 high, is cut.
        const int limit = metrics.lineSpacing() * m_maxLines;
        if (metrics.boundingRect(QRect(0, 0, width(), 100000), Qt::TextWordWrap, shown).height() > limit) {
            // Drops one character at a time until the rest fits. The ellipsis is measured along
            // with it, since it can itself push a word onto a further line.
            while (!shown.isEmpty() &&
                   metrics.boundingRect(QRect(0, 0, width(), 100000), Qt::TextWordWrap, shown + QStringLiteral("…")).height() >
                       limit)
                shown.chop(1);
            shown = shown.trimmed() + QStringLiteral("…");
        }
        // Setting a text asks for a new layout, which can resize the label and lead back here;
        // skipping an unchanged text ends that circle.
        if (shown != text()) setText(shown);
        setMaximumHeight(limit);
    }

    QString m_full;
    int m_maxLines;
};

// `role` points to a palette member instead of holding a colour, so each theme callback reads the
// colour of the palette then in force. The label is returned to let the call wrap its creation.
QLabel* agentCardLabel(QLabel* label, const AppTextStyle& style, QColor AppPalette::*role, bool medium) {
    followTheme(label, [label, style, role, medium] {
        QFont font = ThemeContext::instance().font(style);
        if (medium) font.setWeight(QFont::Medium);
        label->setFont(font);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, ThemeContext::instance().palette().*role);
        label->setPalette(palette);
    });
    return label;
}

}  // namespace

AgentQrCard::AgentQrCard(ProviderContainer& container, const QString& userId, const QString& name,
                         const QString& avatarUrl, const QString& bio, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("agentQrCard"));
    const AppLocalizations& texts = activeAppLocalizations();
    auto* column = new QHBoxLayout(this);
    column->setContentsMargins(16, 0, 16, 0);
    m_card = new QrCard(container,
                        {.userId = userId,
                         .displayName = name,
                         .avatarUrl = avatarUrl,
                         .subtitle = bio.isEmpty() ? texts.qrNoBio() : bio,
                         .footnote = texts.agentQrScanHint()},
                        this);
    // The card's code slab sets its own width; the card is never narrower than the agent card's.
    m_card->setMinimumWidth(kCardWidth);
    column->addStretch();
    column->addWidget(m_card);
    column->addStretch();
}

AgentOptionCard::AgentOptionCard(ProviderContainer&, AgentOptionCardOptions options, QWidget* parent)
    : QWidget(parent), m_onTap(std::move(options.onTap)) {
    setObjectName(QStringLiteral("agentOptionCard"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(options.title);
    repaintOnThemeChange(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(0);
    if (options.leading) {
        // Reparenting hands the widget to the card, which deletes it with its other children.
        options.leading->setParent(this);
        row->addWidget(options.leading, 0, Qt::AlignVCenter);
        row->addSpacing(16);
    }
    auto* text = new QVBoxLayout;
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(0);
    auto* titleLine = new QHBoxLayout;
    titleLine->setContentsMargins(0, 0, 0, 0);
    titleLine->setSpacing(0);
    auto* title = agentCardLabel(new AgentCardClampedLabel(options.title, 2, this), AppTextStyles::bodyMedium(), &AppPalette::textPrimary, true);
    title->setObjectName(QStringLiteral("agentOptionTitle"));
    titleLine->addWidget(title, 1);
    if (options.afterTitle) {
        titleLine->addSpacing(8);
        options.afterTitle->setParent(this);
        titleLine->addWidget(options.afterTitle, 0, Qt::AlignVCenter);
    }
    text->addLayout(titleLine);
    if (options.subtitleWidget) {
        text->addSpacing(4);
        options.subtitleWidget->setParent(this);
        text->addWidget(options.subtitleWidget);
    } else if (!options.subtitle.isEmpty()) {
        text->addSpacing(4);
        auto* subtitle = agentCardLabel(new AgentCardClampedLabel(options.subtitle, 2, this), AppTextStyles::bodySmall(),
                                     &AppPalette::textSecondary, false);
        subtitle->setObjectName(QStringLiteral("agentOptionSubtitle"));
        text->addWidget(subtitle);
    }
    row->addLayout(text, 1);
    auto* chevron = new QLabel(this);
    followTheme(chevron, [chevron] {
        // The colour is drawn into the pixmap, so a theme change needs a new one; the device pixel
        // ratio keeps it sharp on dense screens.
        chevron->setPixmap(AppIcons::pixmap(icons::kChevronRight, 20, ThemeContext::instance().palette().textTertiary,
                                            chevron->devicePixelRatioF()));
    });
    row->addSpacing(8);
    row->addWidget(chevron, 0, Qt::AlignVCenter);
}

void AgentOptionCard::activate() {
    if (m_onTap) m_onTap();
}

void AgentOptionCard::paintEvent(QPaintEvent*) {
    const AppPalette palette = ThemeContext::instance().palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette.border, 1));
    painter.setBrush(m_hovered ? palette.inkHover : palette.surface);
    // A pen 1 wide is centred on its path, so the half-pixel inset keeps the border inside the
    // widget: on a card 300 wide it runs from 0.5 to 299.5.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kAgentOptionRadius, kAgentOptionRadius);
}

// The base handler is left out because it ignores the press and would pass it on to the parent;
// the card must keep the press to receive the release.
void AgentOptionCard::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) event->accept();
}

void AgentOptionCard::mouseReleaseEvent(QMouseEvent* event) {
    // The release arrives here even when the pointer has left the card, so the position is
    // checked: dragging off cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) activate();
}

void AgentOptionCard::enterEvent(QEnterEvent*) {
    m_hovered = true;
    update();
}

void AgentOptionCard::leaveEvent(QEvent*) {
    m_hovered = false;
    update();
}

}  // namespace ostrel
