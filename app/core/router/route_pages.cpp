/*
 * Fills in RoutePage values for tabs and pushed pages; a tab takes its key from the route state, a
 * pushed page from its caller.
 */
#include "app/core/router/route_pages.h"

namespace ostrel {

RoutePage primaryTabPage(const RouteState& state, QWidget* child) {
    RoutePage page;
    page.widget = child;
    page.key = state.pageKey;
    page.transition = PageTransition::none;
    page.maintainState = true;
    page.opaque = true;
    return page;
}

// Leaves opaque at RoutePage's own default, unlike the tab page.
RoutePage platformPage(QWidget* child, const QString& key) {
    RoutePage page;
    page.widget = child;
    page.key = key;
    page.transition = PageTransition::platform;
    page.maintainState = true;
    page.fullscreenDialog = false;
    return page;
}

}  // namespace ostrel
