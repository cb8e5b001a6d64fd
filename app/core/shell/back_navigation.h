#pragma once

// What a back request of the platform does: close what the router has on top, else go back to the
// chat tab, or from the chat tab send the application to the background.
#include <QString>
#include <functional>

namespace ostrel {

class ProviderContainer;

enum class BackAction { goToChat, backgroundApp };

/// The chat tab ("/chat" and the chats under it) sends the application to the background; every
/// other location goes to the chat tab.
BackAction decideBackAction(const QString& location);

/// The platform's back request: pops the router when it can, else acts as decideBackAction says
/// for the current path. Going to the chat tab reloads the chat list (not awaited). Sending the
/// application to the background asks the host on the "back" channel; when the host cannot,
/// `leaveApp` runs instead.
void handleBackFromPlatform(ProviderContainer& container, std::function<void()> leaveApp);

}  // namespace ostrel
