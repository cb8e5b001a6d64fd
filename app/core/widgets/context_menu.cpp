/*
 * Cleans a menu's entry list, gives the row measures for each density and works out a menu's
 * height, all without widgets. The service class only forwards to the free function that opens the
 * menu.
 */
#include "app/core/widgets/context_menu.h"

#include "app/core/widgets/context_menu_view.h"

namespace ostrel {

QList<ContextMenuItem> normalizeContextMenuItems(const QList<ContextMenuItem>& items) {
    QList<ContextMenuItem> kept;
    for (const ContextMenuItem& item : items) {
        // In divider, A, divider, divider, B, divider, this skips the first and the doubled one;
        // the last goes after the loop.
        if (item.divider && (kept.isEmpty() || kept.back().divider)) continue;
        kept.append(item);
    }
    while (!kept.isEmpty() && kept.back().divider) kept.removeLast();
    return kept;
}

ContextMenuMetrics ContextMenuMetrics::of(ContextMenuDensity density) {
    if (density == ContextMenuDensity::touch) return {44, 20, 12, 16};
    return {32, 16, 8, 12};
}

// Two entries and one separator give 2 * 4 + 2 * 32 + 9 = 81.
int contextMenuHeight(const QList<ContextMenuItem>& items) {
    const int rowHeight = ContextMenuMetrics::of(ContextMenuDensity::compact).rowHeight;
    int height = 2 * kContextMenuListPadding;
    for (const ContextMenuItem& item : items) height += item.divider ? kContextMenuSeparatorHeight : rowHeight;
    return height;
}

namespace {

class OverlayContextMenuService final : public ContextMenuService {
public:
    QCoro::Task<void> showDesktopContextMenu(QWidget* context, QPointF globalPosition, QList<ContextMenuItem> items,
                                             ContextMenuPlacement placement) override {
        // The qualified name reaches the free function; unqualified, it would find this method.
        auto showing = ostrel::showDesktopContextMenu(context, globalPosition, std::move(items), placement);
        co_await std::move(showing);
    }
};

}  // namespace

std::shared_ptr<ContextMenuService> makeContextMenuService() { return std::make_shared<OverlayContextMenuService>(); }

}  // namespace ostrel
