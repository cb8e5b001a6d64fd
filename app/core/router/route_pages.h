#pragma once

// The page factories of the route table: how a route's widget becomes a router page, and the
// pages the table builds. Widget-free declarations; the pages are defined by their presentation
// code.
#include "app/framework/routing/route.h"

class QWidget;

namespace ostrel {

class ProviderContainer;

/// A primary tab's page: no transition, keyed with the state's page key, kept alive, opaque.
RoutePage primaryTabPage(const RouteState& state, QWidget* child);
/// A pushed route's page: the platform's default transition, kept alive, not a full-screen dialog.
RoutePage platformPage(QWidget* child, const QString& key);

/// The page for a location that matches no route: "Page not found" and a button back to "/chat".
/// Defined in app/core/shell/route_error_page.cpp.
QWidget* createRouteErrorPage(ProviderContainer& container, const RouteState& state);
/// The desktop shell around the tab pages shown in `navigator`; defined in
/// app/core/shell/main_shell_desktop.cpp.
QWidget* createMainShellDesktop(ProviderContainer& container, const RouteState& state, QWidget* navigator);
/// The chat tab's list column; defined in app/features/chat/presentation/chat_list_page.cpp.
QWidget* createChatListPage(ProviderContainer& container);
/// Defined in app/features/auth/presentation/splash_page.cpp.
QWidget* createSplashPage(ProviderContainer& container);
/// The sign-in pages; defined in app/features/auth/presentation/auth_pages.cpp.
QWidget* createWelcomePage(ProviderContainer& container);
QWidget* createPhoneAuthPage(ProviderContainer& container);
QWidget* createEmailAuthPage(ProviderContainer& container);
/// The code page for an AuthCredential `extra`; the welcome step for anything else.
QWidget* createVerifyCodePage(ProviderContainer& container, const QVariant& extra);
/// The moments tab; defined in app/features/moments/presentation/moments_page.cpp.
QWidget* createMomentsPage(ProviderContainer& container);
/// The Glimlet tab; defined in app/features/glimlet/presentation/glimlet_desktop_page.cpp.
QWidget* createGlimletDesktopPage(ProviderContainer& container);
/// The local agents tab; defined in app/features/local_agents/presentation/local_agents_desktop_page.cpp.
QWidget* createLocalAgentsDesktopPage(ProviderContainer& container);

}  // namespace ostrel
