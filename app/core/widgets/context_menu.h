#pragma once

#include <QColor>
#include <QIcon>
#include <QList>
#include <QPointF>
#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class QWidget;

namespace ostrel {

/// One entry of the desktop context menu.
struct ContextMenuItem {
    QString label;
    QIcon icon;
    /// Run after the menu has closed with this entry.
    std::function<void()> onTap;
    /// Drawn as a dangerous entry.
    bool destructive = false;
    /// A separator line; the other fields are ignored.
    bool divider = false;
    /// A disabled entry is drawn in the tertiary colour and cannot be picked.
    bool enabled = true;
    /// A check mark after the label.
    bool isChecked = false;
    /// A heading line in the small italic style (always disabled).
    bool isCaption = false;
    /// A key hint shown right-aligned after the label.
    QString shortcut;
    /// Replaces the icon: called with the icon size and colour.
    std::function<QWidget*(int iconSize, const QColor& colour)> leadingBuilder;

    static ContextMenuItem separator() {
        ContextMenuItem item;
        item.divider = true;
        item.enabled = false;
        return item;
    }
};

/// Separators at the start and the end dropped, and runs of separators collapsed to one.
QList<ContextMenuItem> normalizeContextMenuItems(const QList<ContextMenuItem>& items);

enum class ContextMenuDensity { compact, touch };

struct ContextMenuMetrics {
    int rowHeight;
    int iconSize;
    int iconGap;
    int horizontalPadding;
    static ContextMenuMetrics of(ContextMenuDensity density);
};

/// Height of a separator entry and the padding above and below the list of a menu.
inline constexpr int kContextMenuSeparatorHeight = 9;
inline constexpr int kContextMenuListPadding = 4;
/// Menu rows never draw text larger than this scale, however large the page's.
inline constexpr double kContextMenuMaxTextScale = 1.3;

/// The height of a compact menu of these (normalised) items: 8 plus 9 per separator and 32 per entry.
int contextMenuHeight(const QList<ContextMenuItem>& items);

struct ContextMenuPlacement {
    /// Open towards the side with more room instead of always to the right of the point.
    bool alignLeft = false;
    /// End at the point instead of starting there (for menus opened near the bottom).
    bool growUp = false;
};

class ContextMenuService {
public:
    virtual ~ContextMenuService() = default;
    /// Opens the menu at a global position, kept on screen; choosing an entry closes the menu and
    /// runs its action. Leading, trailing and doubled dividers are dropped. Completes when the menu
    /// has closed (at once when nothing is left to show).
    virtual QCoro::Task<void> showDesktopContextMenu(QWidget* context, QPointF globalPosition,
                                                     QList<ContextMenuItem> items, ContextMenuPlacement placement = {}) = 0;
};

/// The overlay implementation of ContextMenuService.
std::shared_ptr<ContextMenuService> makeContextMenuService();

}  // namespace ostrel
