/*
 * Supplies the painted and assembled pieces the annex cards are built from. The small widgets read
 * palette and fonts from ThemeContext when they paint or measure, and register for theme changes,
 * so no colours are cached in them. ClampedText runs measuring and painting through the same line
 * breaking, which keeps its height equal to what it draws. A link card is built in two calls:
 * beginAnnexLinkCard creates the frame and an empty head row, the caller fills the head, and
 * finishAnnexLinkCard closes the column and makes it clickable.
 */
#include "app/features/chat/presentation/bubbles/annex_cards/annex_card_parts.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/ink_surface.h"
#include "app/core/widgets/themed_parts.h"
#include "app/core/widgets/theme_follow.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {
}

AnnexCardFrame::AnnexCardFrame(Look look, QWidget* parent) : QWidget(parent), m_look(look) {
    repaintOnThemeChange(this);
}

void AnnexCardFrame::setHovered(bool hovered) {
    // Enter and leave may report the same state repeatedly; an unchanged one costs no repaint.
    if (m_hovered == hovered) return;
    m_hovered = hovered;
    update();
}

// A look without a hover fill keeps its normal fill under the pointer, and one without any fill
// paints transparent.
QColor AnnexCardFrame::fillColor() const {
    const AppPalette palette = ThemeContext::instance().palette();
    if (m_hovered && m_look.hoverFill) return palette.*(m_look.hoverFill);
    return m_look.fill ? palette.*(m_look.fill) : QColor(Qt::transparent);
}

void AnnexCardFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF box = QRectF(rect());
    QPen pen(Qt::NoPen);
    if (m_look.border) {
        pen = QPen(ThemeContext::instance().palette().*(m_look.border), 1);
        // A pen is centred on its path, so insetting by half its width puts the 1-wide border on
        // whole pixels and inside the widget, where it is not clipped.
        box.adjust(0.5, 0.5, -0.5, -0.5);
    }
    painter.setPen(pen);
    painter.setBrush(fillColor());
    painter.drawRoundedRect(box, m_look.radius, m_look.radius);
}

ElidedLabel* makeAnnexLine(const AppTextStyle& style, QColor AppPalette::*role, QWidget* parent) {
    auto* label = new ElidedLabel(QString(), parent);
    // Font and colour are set in this callback alone, so a theme change goes through the same code
    // as the first styling. Style and role are captured by value because they must outlive this
    // call.
    followTheme(label, [label, style, role] {
        const ThemeContext& theme = ThemeContext::instance();
        label->setFont(theme.font(style));
        label->setColor(theme.palette().*role);
    });
    return label;
}

// At least one line is kept whatever the caller asks for, since linesAt compares against
// m_maxLines - 1. The accessible name holds the full text, including what the ellipsis hides.
ClampedText::ClampedText(const QString& text, int maxLines, const AppTextStyle& style, QColor AppPalette::*role,
                         QWidget* parent)
    : QWidget(parent), m_text(text), m_maxLines(std::max(1, maxLines)), m_style(style), m_role(role) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
    repaintOnThemeChange(this);
}

QFont ClampedText::textFont() const { return ThemeContext::instance().font(m_style); }

qreal ClampedText::lineHeight() const { return QFontMetricsF(textFont()).lineSpacing(); }

// Breaks the text with QTextLayout until it runs out or the line limit is reached. The painter and
// heightForWidth both call this, so a change here moves the two together.
QStringList ClampedText::linesAt(int width) const {
    const QFont font = textFont();
    const QFontMetricsF metrics(font);
    // A widget not yet laid out can have width 0; a line width of at least 1 keeps the breaking
    // well defined.
    const qreal lineWidth = std::max(1, width);
    // Line breaks inside a title or description count as spaces: the card has no room for them.
    const QString text = m_text.simplified();
    QTextLayout layout(text, font);
    QTextOption option;
    // Words longer than the line, such as a bare URL, are broken inside instead of running past
    // the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList out;
    layout.beginLayout();
    while (out.size() < m_maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(lineWidth);
        // The last permitted line takes the whole remainder, not just its own share, so the
        // ellipsis appears exactly when text is left over. With a limit of 2, the second line is
        // elided from its start to the end of the text; a remainder that fits comes back
        // unchanged.
        if (out.size() == m_maxLines - 1) {
            out.append(metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, lineWidth));
            break;
        }
        // The line's length includes the space it was broken at, which is trimmed off here.
        out.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return out;
}

int ClampedText::heightForWidth(int width) const {
    // Empty text still takes the height of one line. Rounding happens after multiplying, so
    // fractional line heights do not add up to extra pixels.
    return int(std::ceil(std::max<qsizetype>(1, linesAt(width).size()) * lineHeight()));
}

QSize ClampedText::sizeHint() const {
    const QFontMetricsF metrics(textFont());
    // The hint is the unwrapped width with 2 to spare, so at that width the text stays on one
    // line.
    const int width = int(std::ceil(metrics.horizontalAdvance(m_text.simplified()))) + 2;
    return {width, int(std::ceil(lineHeight()))};
}

QSize ClampedText::minimumSizeHint() const { return {0, int(std::ceil(lineHeight()))}; }

void ClampedText::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Layouts nested in plain widgets do not pass height-for-width up, so the height the lines
    // need at this width is asked for directly.
    const int needed = heightForWidth(width());
    if (minimumHeight() != needed) setMinimumHeight(needed);
}

void ClampedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(textFont());
    painter.setPen(ThemeContext::instance().palette().*m_role);
    const QStringList shown = linesAt(width());
    const qreal step = lineHeight();
    for (int i = 0; i < shown.size(); ++i)
        painter.drawText(QRectF(0, i * step, width(), step), Qt::AlignLeft | Qt::AlignVCenter, shown[i]);
}

AnnexRule::AnnexRule(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    repaintOnThemeChange(this);
}

void AnnexRule::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The widget is 1 high but half of it is filled; antialiasing turns that into a lighter line
    // at a pixel ratio of 1, and a full device pixel at 2.
    painter.fillRect(QRectF(0, 0, width(), 0.5), ThemeContext::instance().palette().border);
}

AnnexCloseControl::AnnexCloseControl(std::function<void()> onClick, const QString& accessibleLabel, QWidget* parent)
    : QWidget(parent), m_onClick(std::move(onClick)) {
    setFixedSize(16, 16);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    if (!accessibleLabel.isEmpty()) {
        setAccessibleName(accessibleLabel);
        setToolTip(accessibleLabel);
    }
    repaintOnThemeChange(this);
}

void AnnexCloseControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette palette = ThemeContext::instance().palette();
    AppIcons::paint(painter, QRectF(rect()), icons::kCloseAlt, m_hovered ? palette.textPrimary : palette.textSecondary);
}

void AnnexCloseControl::enterEvent(QEnterEvent*) {
    m_hovered = true;
    update();
}

void AnnexCloseControl::leaveEvent(QEvent*) {
    m_hovered = false;
    update();
}

// Accepting the press makes this widget the one that gets the release, and stops the press from
// reaching the clickable card around it.
void AnnexCloseControl::mousePressEvent(QMouseEvent* event) { event->accept(); }

void AnnexCloseControl::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // The release must fall inside the glyph, so dragging off before letting go cancels the click.
    // The callback comes last, after the event has been dealt with.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onClick) m_onClick();
}

// Text without a scheme parses as a path and so has an empty host too, not just text that fails to
// parse.
QString annexLinkHost(const QString& url) {
    const QUrl parsed(url.trimmed(), QUrl::TolerantMode);
    return parsed.isValid() ? parsed.host() : QString();
}

AnnexLinkCard beginAnnexLinkCard(QWidget* card) {
    AnnexLinkCard parts;
    parts.frame = new AnnexCardFrame({.fill = &AppPalette::surface, .border = &AppPalette::border, .radius = 12}, card);
    auto* outer = new QHBoxLayout(card);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(parts.frame);
    // Has no parent yet: finishAnnexLinkCard hands it to the ink surface, so each begin needs its
    // finish.
    parts.content = new QWidget;
    parts.column = new QVBoxLayout(parts.content);
    parts.column->setContentsMargins(0, 0, 0, 0);
    parts.column->setSpacing(0);
    parts.head = new QHBoxLayout;
    parts.head->setContentsMargins(0, 0, 0, 0);
    parts.head->setSpacing(0);
    return parts;
}

InkSurface* finishAnnexLinkCard(const AnnexLinkCard& parts, Scheduler& scheduler, const QString& kindLabel,
                                std::function<void()> onTap) {
    // The head joins the column here, so anything a caller put into the column beforehand would
    // end up above it.
    parts.column->addLayout(parts.head);
    parts.column->addSpacing(8);
    parts.column->addWidget(new AnnexRule(parts.content));
    parts.column->addSpacing(8);
    parts.column->addWidget(makeThemedLabel(kindLabel, AppTextStyles::labelXs(), &AppPalette::textTertiary,
                                            Qt::AlignLeft | Qt::AlignVCenter, false, parts.content));
    InkCallbacks callbacks;
    callbacks.onTap = std::move(onTap);
    // The surface wraps the content and sits in the frame, so the frame's fill is painted behind
    // the ink and the padding belongs to the clickable area.
    auto* surface = new InkSurface(scheduler, parts.content, std::move(callbacks),
                                   {.borderRadius = 12, .padding = QMargins(12, 12, 12, 12), .hover = InkHover::ink},
                                   parts.frame);
    auto* frameLayout = new QHBoxLayout(parts.frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->addWidget(surface);
    return surface;
}

}  // namespace ostrel
