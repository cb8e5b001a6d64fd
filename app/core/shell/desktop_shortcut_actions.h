#pragma once

// The commands behind the menu bar and its shortcuts: opening the settings window, switching tabs,
// the refresh command with its built-in refresh per location, and opening the downloads folder.
#include "app/framework/state/provider.h"

#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class QWidget;

namespace ostrel {

class FriendRequestsNotifier;
class FriendsNotifier;
class MomentFeedNotifier;
class ProviderContainer;

/// The lists the built-in refresh reloads on the contacts and moments tabs; each null (and left
/// out of the refresh) until its feature installs it.
extern const Provider<std::shared_ptr<FriendsNotifier>> refreshFriendsProvider;
extern const Provider<std::shared_ptr<FriendRequestsNotifier>> refreshFriendRequestsProvider;
extern const Provider<std::shared_ptr<MomentFeedNotifier>> refreshMomentFeedProvider;

/// Opens a folder with the desktop's default application (creating it first); answers an empty
/// text on success, else why it could not.
using FolderOpener = std::function<QString(const QString& path)>;
extern const Provider<FolderOpener> folderOpenerProvider;

/// Open the settings window (at its default section, or at the agents door) over `context`'s
/// window; nothing while the router shows no page yet or the window is not installed.
void desktopOpenSettings(ProviderContainer& container, QWidget* context);
void desktopOpenAgentPanel(ProviderContainer& container, QWidget* context);

/// Tab switches of the shortcuts. Unlike a click in the side rail they do not reload the tab.
/// Index 0 to 2: chat, contacts, moments.
void desktopSwitchPrimaryTab(ProviderContainer& container, int index);
void desktopSwitchToDownloads(ProviderContainer& container);
void desktopSwitchToLocalAgents(ProviderContainer& container);

/// The refresh command: the registered handler of the current location when there is one, else
/// the built-in refresh followed by one more count of refreshFlashProvider. Returns at once; a
/// refresh that fails is logged and counts nothing.
void desktopRefreshCurrent(ProviderContainer& container);

/// The built-in refresh of a location: the chat list on "/chat", friends and friend requests
/// together on "/contacts", the moments feed on "/moments"; nothing for an open chat (the realtime
/// connection keeps it current) or anything else. Each case writes a "[refresh]" debug line.
QCoro::Task<void> refreshCurrentRoute(ProviderContainer& container, QString location);

/// Opens the downloads folder; when that fails, an error snack over `context` says why.
void openDownloadsFolder(ProviderContainer& container, QWidget* context);

}  // namespace ostrel
