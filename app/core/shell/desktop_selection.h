#pragma once

// What the wide window has selected: the chat in the detail pane, the multi-selection and keyboard
// focus of the chat and contact lists, and the agent and service the settings pages show. Plain
// state for the whole process; signing out does not reset it.
#include "app/framework/state/state_provider.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

namespace ostrel {

class ProviderContainer;

/// The chat shown in the detail pane of the wide layout. Compared by identity: selecting the same
/// chat again is a new selection (it carries a new draft or message to jump to).
struct ChatSelection {
    QString sessionId;
    /// Shown until the chat loads its own name.
    QString name;
    bool isAgent = false;
    bool isGroup = false;
    std::optional<QString> peerId;
    std::optional<QString> draft;
    std::optional<QString> initialMessageId;
};

using ChatSelectionRef = std::shared_ptr<const ChatSelection>;

/// Null while nothing is selected.
extern const StateProvider<ChatSelectionRef> selectedChatProvider;
extern const StateProvider<QSet<QString>> selectedChatsProvider;
/// The chat a shift-click range starts from.
extern const StateProvider<std::optional<QString>> chatSelectionAnchorProvider;
extern const StateProvider<std::optional<QString>> focusedChatRowProvider;
/// The chat list's search field, registered so the shell's Ctrl+F can focus it.
extern const StateProvider<QPointer<QWidget>> chatSearchFocusProvider;

extern const StateProvider<std::optional<QString>> selectedContactProvider;
extern const StateProvider<QSet<QString>> selectedContactsProvider;
extern const StateProvider<std::optional<QString>> selectedContactAnchorProvider;
extern const StateProvider<std::optional<QString>> focusedContactRowProvider;

extern const StateProvider<std::optional<QString>> selectedAgentIdProvider;
extern const StateProvider<std::optional<QString>> selectedSettingsServiceIdProvider;

/// The logical width of the signed-in window, kept current by the shell (0 before it shows), so
/// code without a widget at hand (the router's redirects, `openChatSession`) can tell the layout.
extern const StateProvider<double> shellWindowWidthProvider;

inline constexpr double kWideLayoutMinWidth = 720.0;

/// Whether a window this wide shows the list and the open chat side by side.
inline bool isWideLayout(double windowWidth) { return windowWidth >= kWideLayoutMinWidth; }
bool isWideLayout(ProviderContainer& container);

/// Opens a chat from any list: on a wide window it becomes the selection of the detail pane, on a
/// narrow one the chat location is pushed. Without a peer id, the chat with oneself gets the
/// signed-in user as its peer.
void openChatSession(ProviderContainer& container, const QString& sessionId, const QString& name, bool isAgent,
                     bool isGroup, const QString& peerId = {}, const QString& initialMessageId = {});

}  // namespace ostrel
