#include "app/core/shell/back_navigation.h"

#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/app_router.h"
#include "app/core/router/desktop_router.h"
#include "app/core/services/shell/shell_services.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/channels/method_channel.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"

#include <QDebug>

namespace ostrel {

namespace {

QCoro::Task<void> sendAppToBackgroundOnBack(MethodChannelBus* bus, std::function<void()> leaveApp) {
    try {
        if (!bus) throw NotImplementedException(MethodChannelBus::fullName(QStringLiteral("back")),
                                                QStringLiteral("moveTaskToBack"));
        auto moving = bus->invoke(ChannelSide::App, QStringLiteral("back"), QStringLiteral("moveTaskToBack"), {});
        co_await std::move(moving);
    } catch (...) {
        qDebug().noquote() << "[back] moveTaskToBack failed: " + describeException(std::current_exception());
        if (leaveApp) leaveApp();
    }
}

}  // namespace

BackAction decideBackAction(const QString& location) {
    if (location == QLatin1String("/chat") || location.startsWith(QStringLiteral("/chat/"))) return BackAction::backgroundApp;
    return BackAction::goToChat;
}

void handleBackFromPlatform(ProviderContainer& container, std::function<void()> leaveApp) {
    if (container.isDisposed()) return;
    const std::shared_ptr<AppRouter> router = *container.read(appRouterProvider);
    if (!router) return;
    if (router->hasNavigator() && router->canPop()) {
        router->pop();
        return;
    }
    switch (decideBackAction(router->currentPath())) {
    case BackAction::goToChat:
        switchPrimaryTab(*router, 0);
        fireAndForget(container.read(chatListProvider).load(), QStringLiteral("back.chat_list_load"));
        break;
    case BackAction::backgroundApp:
        fireAndForget(sendAppToBackgroundOnBack(*container.read(methodChannelBusProvider), std::move(leaveApp)),
                      QStringLiteral("back.background"));
        break;
    }
}

}  // namespace ostrel
