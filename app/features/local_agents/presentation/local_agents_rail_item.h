#pragma once

// The local agents tab's entry in the desktop side rail, drawn with the monitor mark of the
// local agents.
#include "app/core/shell/rail_item.h"

namespace ostrel {

class LocalAgentsRailItem final : public RailItem {
    Q_OBJECT

public:
    LocalAgentsRailItem(const QString& label, const QString& shortcut, bool selected, std::function<void()> onTap,
                        QWidget* parent = nullptr);

protected:
    /// A small monitor on a 24-unit grid: the screen filled and in the accent colour when selected,
    /// outlined in the secondary text colour otherwise.
    void paintIcon(QPainter& painter, const QRectF& iconRect) override;
};

}  // namespace ostrel
