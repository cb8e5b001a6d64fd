#pragma once

// Pages the chat list opens that other parts of the application build: the deleted chats, the
// create-agent page and the chat export. Each is empty until its owner installs it (an override in
// the application entry); the list skips an empty one.
#include "app/framework/state/provider.h"

#include <QString>
#include <functional>

class QWidget;

namespace ostrel {

/// Opens a page over the window of `context`.
using ChatListPageOpener = std::function<void(QWidget* context)>;

/// Opens the export of one chat; its owner also says whether a sync or export is running now.
struct ChatExportLink {
    std::function<void(QWidget* context, const QString& chatId)> open;
    std::function<bool()> busy;
};

extern const Provider<ChatListPageOpener> deletedChatsPageOpenerProvider;
extern const Provider<ChatListPageOpener> createAgentPageOpenerProvider;
extern const Provider<ChatExportLink> chatExportLinkProvider;

}  // namespace ostrel
