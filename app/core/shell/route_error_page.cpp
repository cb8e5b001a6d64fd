#include "app/core/shell/route_error_page.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/app_router.h"
#include "app/core/router/route_pages.h"
#include "app/core/theme/theme_context.h"
#include "app/framework/state/provider_container.h"
#include "app/l10n/app_localizations.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace ostrel {

RouteErrorPage::RouteErrorPage(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("routeErrorPage"));
    setAutoFillBackground(true);
    const AppLocalizations& texts = activeAppLocalizations();

    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("routeErrorIcon"));
    m_icon->setAlignment(Qt::AlignCenter);
    m_title = new QLabel(texts.routerPageNotFound(), this);
    m_title->setObjectName(QStringLiteral("routeErrorTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    m_backHome = new QPushButton(texts.routerBackHome(), this);
    m_backHome->setObjectName(QStringLiteral("routeErrorBackHome"));
    m_backHome->setCursor(Qt::PointingHandCursor);

    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(m_icon, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    layout->addWidget(m_title, 0, Qt::AlignHCenter);
    layout->addSpacing(24);
    layout->addWidget(m_backHome, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    connect(m_backHome, &QPushButton::clicked, this, [this] {
        if (m_container.isDisposed()) return;
        if (const auto router = *m_container.read(appRouterProvider)) router->go(QStringLiteral("/chat"));
    });
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, &RouteErrorPage::applyTheme);
    applyTheme();
}

void RouteErrorPage::applyTheme() {
    const AppPalette palette = ThemeContext::instance().palette();
    QPalette colours = this->palette();
    colours.setColor(QPalette::Window, palette.canvas);
    setPalette(colours);
    // The icon font of the page's glyph is not shipped; the desktop theme's closest icon stands in.
    QIcon icon = QIcon::fromTheme(QStringLiteral("dialog-question"));
    if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_MessageBoxQuestion);
    m_icon->setPixmap(icon.pixmap(48, 48));
    m_title->setFont(ThemeContext::instance().font(AppTextStyles::titleMedium()));
    QPalette titleColours = m_title->palette();
    titleColours.setColor(QPalette::WindowText, palette.textPrimary);
    m_title->setPalette(titleColours);
}

QWidget* createRouteErrorPage(ProviderContainer& container, const RouteState&) { return new RouteErrorPage(container); }

}  // namespace ostrel
