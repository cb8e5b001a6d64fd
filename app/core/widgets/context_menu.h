#pragma once

#include <QIcon>
#include <QList>
#include <QPointF>
#include <QString>
#include <functional>

class QWidget;

namespace ostrel {

/// One entry of the desktop context menu.
struct ContextMenuItem {
    QString label;
    QIcon icon;
    std::function<void()> onTap;
    /// Drawn as a dangerous entry.
    bool destructive = false;
    bool divider = false;
    bool enabled = true;
};

class ContextMenuService {
public:
    virtual ~ContextMenuService() = default;
    /// Opens the menu at a global position, kept on screen; choosing an entry closes the menu and
    /// runs its action. Leading, trailing and doubled dividers are dropped.
    virtual void showDesktopContextMenu(QWidget* context, QPointF globalPosition, QList<ContextMenuItem> items) = 0;
};

}  // namespace ostrel
