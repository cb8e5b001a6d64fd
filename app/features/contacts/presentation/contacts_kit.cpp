/*
 * Builds the themed labels, the rounded card and the action rows that the contacts pages are put
 * together from. Labels take font and colour in a followTheme callback, while the painted widgets
 * read the palette at each paint. A ProfileActionRow draws its icon, hover fill and chevron by
 * hand around real labels, so the margins in its constructor and the coordinates in its paintEvent
 * must be changed together.
 */
#include "app/features/contacts/presentation/contacts_kit.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/theme_follow.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace ostrel {

// The role is a pointer to a palette member, not a colour, so each run of the callback reads that
// member from the palette current at that moment.
void styleContactsText(QWidget* label, const AppTextStyle& style, QColor AppPalette::*role) {
    followTheme(label, [label, style, role] {
        label->setFont(ThemeContext::instance().font(style));
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().*role);
        label->setPalette(colours);
    });
}

QLabel* contactsLabel(const QString& text, const AppTextStyle& style, QColor AppPalette::*role, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    styleContactsText(label, style, role);
    return label;
}

ContactsCard::ContactsCard(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);
    // The card colour is read while painting, so a theme change needs no more than a repaint.
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, qOverload<>(&QWidget::update));
}

void ContactsCard::addRow(QWidget* row) { layout()->addWidget(row); }

void ContactsCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ThemeContext::instance().palette().card);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
}

ProfileActionRow::ProfileActionRow(int icon, const QString& title, const QString& subtitle, std::function<void()> onTap,
                                   bool destructive, QWidget* parent)
    : QWidget(parent), m_icon(icon), m_destructive(destructive), m_onTap(std::move(onTap)) {
    setAttribute(Qt::WA_Hover);
    if (m_onTap) setCursor(Qt::PointingHandCursor);
    setMinimumHeight(56);
    auto* row = new QHBoxLayout(this);
    // The left margin clears the icon: 16 to the square, 36 for the square and 12 of gap, 64 in
    // all. On the right, 40 leaves 8 between the texts and the chevron, which starts 32 from the
    // edge and is 16 wide.
    row->setContentsMargins(16 + 36 + 12, 10, m_onTap ? 40 : 16, 10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = contactsLabel(title, AppTextStyles::bodyLarge().copyWith({.weight = 500}),
                            destructive ? &AppPalette::danger : &AppPalette::textPrimary, this);
    m_title->setObjectName(QStringLiteral("actionTitle"));
    m_subtitle = contactsLabel(subtitle, AppTextStyles::bodySmall(), &AppPalette::textSecondary, this);
    m_subtitle->setObjectName(QStringLiteral("actionSubtitle"));
    // A hidden label takes no room in the layout, so the title is centred on its own; subtitle()
    // also relies on this state.
    m_subtitle->setVisible(!subtitle.isEmpty());
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    setAccessibleName(title);
}

void ProfileActionRow::setSubtitle(const QString& subtitle) {
    m_subtitle->setText(subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
}

void ProfileActionRow::activate() {
    if (!m_onTap) return;
    // Runs a copy, because the action may delete this row, and m_onTap with it, while it is still
    // executing.
    const std::function<void()> action = m_onTap;
    action();
}

void ProfileActionRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette palette = ThemeContext::instance().palette();
    if (m_hovered && m_onTap) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.inkHover);
        painter.drawRoundedRect(QRectF(rect()).adjusted(4, 2, -4, -2), 8, 8);
    }
    // Centred vertically: in a row 56 high the square runs from y 10 to 46. Its centre is at x 34,
    // so the 18 px icon spans x 25 to 43.
    const QRectF square(16, (height() - 36) / 2.0, 36, 36);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_destructive ? palette.dangerSoft : palette.surfaceMuted);
    painter.drawRoundedRect(square, 10, 10);
    const QColor ink = m_destructive ? palette.danger : palette.textSecondary;
    AppIcons::paint(painter, QRectF(square.center().x() - 9, square.center().y() - 9, 18, 18), m_icon, ink);
    if (m_onTap)
        AppIcons::paint(painter, QRectF(width() - 32, (height() - 16) / 2.0, 16, 16), icons::kChevronRight, palette.textTertiary);
}

void ProfileActionRow::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the pressed widget even when the pointer has left it, so the bounds
    // test lets the user cancel by dragging away. Nothing of the row is touched after activate,
    // since the action may have deleted it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) {
        event->accept();
        activate();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ProfileActionRow::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void ProfileActionRow::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

}  // namespace ostrel
