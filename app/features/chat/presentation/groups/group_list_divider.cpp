/*
 * Draws a one-pixel themed line whose indented left part shows only the background role, and
 * repaints it when the theme changes.
 */
#include "app/features/chat/presentation/groups/group_list_divider.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/theme_follow.h"

#include <QPainter>

namespace ostrel {

GroupListDivider::GroupListDivider(int indent, QColor AppPalette::*background, QWidget* parent)
    : QWidget(parent), m_indent(indent) {
    setFixedHeight(1);
    fillWithPaletteRole(this, background);
    repaintOnThemeChange(this);
}

void GroupListDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Reading the palette here, not in the constructor, picks up a changed theme.
    painter.fillRect(QRect(m_indent, 0, width() - m_indent, 1), ThemeContext::instance().palette().divider);
}

}  // namespace ostrel
