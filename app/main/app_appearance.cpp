/*
 * Keeps the process-wide look in step with the user's settings and the desktop. The constructor
 * installs the widget style, applies text scale and brightness once, then hooks up the provider
 * listeners, the desktop's change signal and an event filter on the root. Those triggers all end
 * in applyBrightness() or applyTextScale(), which re-read the current state instead of taking a
 * value, so they can be repeated and run in either order. Both write to the shared ThemeContext.
 */
#include "app/main/app_appearance.h"

#include "app/core/providers/ws_dependency_providers.h"
#include "app/core/services/platform/platform_services.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/chat_scheme_theme.h"
#include "app/core/theme/desktop_appearance.h"
#include "app/core/theme/system_chrome.h"
#include "app/core/theme/theme_context.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/pointer.h"

#include <QApplication>
#include <QEvent>
#include <QStyle>
#include <QWidget>

namespace ostrel {

// An explicit mode never consults the desktop: light on a desktop that prefers dark fails both
// sides of the || and stays light.
bool isDarkMode(ThemeMode mode, const DesktopAppearance* desktop) {
    return mode == ThemeMode::dark || (mode == ThemeMode::system && desktop && desktop->prefersDark());
}

TextScaler desktopTextScaler(qreal devicePixelRatio, double userFontScale) {
    return UserFontScale::apply(DesktopDensityScale::apply(TextScaler(), devicePixelRatio), userFontScale);
}

AppAppearance::AppAppearance(ProviderContainer& container, QWidget* root)
    : QObject(root), m_container(container), m_root(root), m_desktop(*container.read(desktopAppearanceProvider)) {
    // Stock widgets draw with Fusion, which paints from the palette the theme installs and so
    // follows light and dark; the platform styles bring colours of their own.
    if (qApp && QApplication::style()->objectName() != QStringLiteral("ostrel")) {
        // QApplication takes ownership of the style. The name test skips this when a style named
        // "ostrel" is already running.
        QApplication::setStyle(pointer::createAppStyle());
        // A new style may bring its own standard palette; the theme's stays in force.
        QApplication::setPalette(ThemeContext::instance().theme()->colors);
    }

    applyTextScale();
    applyBrightness();
    const auto reapply = [this](auto&) { applyBrightness(); };
    m_subscriptions.push_back(m_container.listen(themeModeProvider, reapply));
    m_subscriptions.push_back(m_container.listen(chatColorSchemeProvider, reapply));
    m_subscriptions.push_back(m_container.listen(fontScaleProvider, [this](auto&) { applyTextScale(); }));
    if (m_desktop) connect(m_desktop.get(), &DesktopAppearance::changed, this, &AppAppearance::applyBrightness);
    if (root) root->installEventFilter(this);
}

AppAppearance::~AppAppearance() = default;

bool AppAppearance::eventFilter(QObject* watched, QEvent* event) {
    // Moving to a screen of another pixel ratio changes the density factor.
    if (watched == m_root && event->type() == QEvent::ScreenChangeInternal) applyTextScale();
    // The base filter returns false, so the root still receives the event after the scale was
    // updated.
    return QObject::eventFilter(watched, event);
}

void AppAppearance::applyBrightness() {
    // Signals and events can still arrive after the container is disposed; the last look then
    // stays in place and no provider is read.
    if (m_container.isDisposed()) return;
    // Read again on each run, so a desktop change in reduced motion arrives through the same
    // signal as a change of colour scheme. Without a desktop appearance, motion stays full.
    motion::setReducedMotion(m_desktop && m_desktop->reducedMotion());
    const bool dark = isDarkMode(m_container.read(themeModeProvider).state(), m_desktop.get());
    applySystemChromeForBrightness(dark ? Brightness::dark : Brightness::light);
    const std::shared_ptr<const AppTheme>& base = dark ? AppTheme::desktopDarkTheme() : AppTheme::desktopLightTheme();
    ThemeContext::instance().setTheme(themeWithChatScheme(base, m_container.read(chatColorSchemeProvider).state()));
    // The window service sends only actual changes of brightness.
    if (const auto window = *m_container.read(windowServiceProvider))
        fireAndForget(window->setDarkTitleBar(dark), QStringLiteral("window.dark_title_bar"));
}

void AppAppearance::applyTextScale() {
    if (m_container.isDisposed()) return;
    // m_root clears itself when the widget is destroyed; the ratio then falls back to 1.0.
    const qreal ratio = m_root ? m_root->devicePixelRatioF() : 1.0;
    ThemeContext::instance().setTextScaler(desktopTextScaler(ratio, m_container.read(fontScaleProvider).state()));
}

}  // namespace ostrel
