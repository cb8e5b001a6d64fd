#pragma once

// Opening a chat room from a page outside the chat tab (a profile, a card): the application's
// router together with the overlay routes (dialogs, sheets, menus, pushed pages) of the window the
// page is in.
#include "app/features/chat/logic/chat_navigation.h"

#include <QPointer>
#include <memory>

class QWidget;

namespace ostrel {

class AppRouter;
class ProviderContainer;

class AppChatRoomRouter final : public ChatRoomRouter {
public:
    /// `context`: a widget of the window whose overlay routes close first; without one nothing
    /// is closed.
    AppChatRoomRouter(std::shared_ptr<AppRouter> router, QWidget* context);

    bool hasRootNavigator() const override;
    /// The router's pages are not overlay routes, so every overlay route of the window closes.
    void popRootUntilPageRoute() override;
    QString currentPath() const override;
    QStringList stackedRoutePaths() const override;
    void go(const QString& location) override;
    void push(const QString& location) override;

private:
    std::shared_ptr<AppRouter> m_router;
    QPointer<QWidget> m_context;
};

/// pushChatRoom over the application's router; does nothing while there is none.
void pushChatRoom(ProviderContainer& container, QWidget* context, const QString& location);

}  // namespace ostrel
