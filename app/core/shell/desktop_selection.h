#pragma once

// The wide window's selection (desktop_selection_providers.h) with the parts that need the shell:
// the chat list's search field and opening a chat in the detail pane or as a page.
#include "app/core/providers/desktop_selection_providers.h"

#include <QPointer>
#include <QString>
#include <QWidget>

namespace ostrel {

class ProviderContainer;

/// The chat list's search field, registered so the shell's Ctrl+F can focus it.
extern const StateProvider<QPointer<QWidget>> chatSearchFocusProvider;

/// Opens a chat from any list: on a wide window it becomes the selection of the detail pane, on a
/// narrow one the chat location is pushed. Without a peer id, the chat with oneself gets the
/// signed-in user as its peer.
void openChatSession(ProviderContainer& container, const QString& sessionId, const QString& name, bool isAgent,
                     bool isGroup, const QString& peerId = {}, const QString& initialMessageId = {});

}  // namespace ostrel
