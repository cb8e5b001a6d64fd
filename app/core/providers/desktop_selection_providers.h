#pragma once

// What the wide window has selected: the chat in the detail pane, the multi-selection and keyboard
// focus of the chat and contact lists, and the agent and service the settings pages show. Plain
// state for the whole process; signing out does not reset it. The shell shows it and the lists'
// logic changes it, so it stands below both.
#include "app/framework/state/state_provider.h"

#include <QSet>
#include <QString>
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

}  // namespace ostrel
