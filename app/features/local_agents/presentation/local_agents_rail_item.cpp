#include "app/features/local_agents/presentation/local_agents_rail_item.h"

#include "app/core/theme/theme_context.h"

#include <QPainter>
#include <QPainterPath>

namespace ostrel {

LocalAgentsRailItem::LocalAgentsRailItem(const QString& label, const QString& shortcut, bool selected,
                                         std::function<void()> onTap, QWidget* parent)
    : RailItem(label, shortcut, std::move(onTap), parent) {
    setObjectName(QStringLiteral("localAgentsRailItem"));
    setSelected(selected);
}

void LocalAgentsRailItem::paintIcon(QPainter& painter, const QRectF& iconRect) {
    const AppPalette palette = ThemeContext::instance().palette();
    const QColor colour = isSelected() ? palette.accent : palette.textSecondary;
    painter.save();
    painter.translate(iconRect.topLeft());
    painter.scale(iconRect.width() / 24.0, iconRect.height() / 24.0);
    QPen stroke(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const QRectF screen(2.75, 3.75, 18.5, 12.5);
    if (isSelected()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
    } else {
        painter.setPen(stroke);
        painter.setBrush(Qt::NoBrush);
    }
    painter.drawRoundedRect(screen, 2.4, 2.4);
    painter.setPen(stroke);
    painter.drawLine(QPointF(12, 16.25), QPointF(12, 18.9));
    painter.drawLine(QPointF(8.25, 20), QPointF(15.75, 20));
    painter.restore();
}

}  // namespace ostrel
