#include "app/core/shell/chat_room_router.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/app_router.h"
#include "app/framework/state/providers.h"
#include "app/framework/widgets/overlay_stack.h"

namespace ostrel {

AppChatRoomRouter::AppChatRoomRouter(std::shared_ptr<AppRouter> router, QWidget* context)
    : m_router(std::move(router)), m_context(context) {}

bool AppChatRoomRouter::hasRootNavigator() const { return m_router->hasNavigator(); }

void AppChatRoomRouter::popRootUntilPageRoute() {
    if (!m_context) return;
    OverlayStack* stack = OverlayStack::of(m_context);
    // Closing routes leave routes() at once, so this ends even while their transitions run.
    while (stack && stack->canPop()) stack->pop();
}

QString AppChatRoomRouter::currentPath() const { return m_router->currentPath(); }

QStringList AppChatRoomRouter::stackedRoutePaths() const { return m_router->stackedPaths(); }

void AppChatRoomRouter::go(const QString& location) { m_router->go(location); }

void AppChatRoomRouter::push(const QString& location) { m_router->push(location); }

void pushChatRoom(ProviderContainer& container, QWidget* context, const QString& location) {
    if (container.isDisposed()) return;
    std::shared_ptr<AppRouter> router = *container.read(appRouterProvider);
    if (!router) return;
    AppChatRoomRouter chatRouter(std::move(router), context);
    pushChatRoom(chatRouter, location);
}

}  // namespace ostrel
