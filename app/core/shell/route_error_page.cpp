/*
 * Shows a themed empty state when no route matches, with a button that sends the router to
 * "/chat". The background follows theme changes through the palette.
 */
#include "app/core/shell/route_error_page.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/app_router.h"
#include "app/core/router/route_pages.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/async_views.h"
#include "app/framework/state/provider_container.h"
#include "app/l10n/app_localizations.h"

#include <QVBoxLayout>

namespace ostrel {

RouteErrorPage::RouteErrorPage(ProviderContainer& container, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("routeErrorPage"));
    // Makes Qt fill the widget with the palette's Window colour, the role applyTheme sets.
    setAutoFillBackground(true);
    const AppLocalizations& texts = activeAppLocalizations();
    ProviderContainer* owner = &container;
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new EmptyState(kIcon, texts.routerPageNotFound(), texts.routerBackHome(), [owner] {
        // The container is held as a plain pointer, so its disposal is checked before the router
        // is read; a null router makes the click do nothing.
        if (owner->isDisposed()) return;
        if (const auto router = *owner->read(appRouterProvider)) router->go(QStringLiteral("/chat"));
    }));
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, &RouteErrorPage::applyTheme);
    applyTheme();
}

void RouteErrorPage::applyTheme() {
    QPalette colours = palette();
    colours.setColor(QPalette::Window, ThemeContext::instance().palette().canvas);
    setPalette(colours);
}

QWidget* createRouteErrorPage(ProviderContainer& container, const RouteState&) { return new RouteErrorPage(container); }

}  // namespace ostrel
