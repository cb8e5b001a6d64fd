/*
 * Defines the selection state of the wide window as independent providers that share one factory.
 * Nothing here ties them together: changing a selected set leaves its anchor and focused row as
 * they were, so the code that changes one must update the others.
 */
#include "app/core/providers/desktop_selection_providers.h"

#include "app/framework/state/providers.h"

namespace ostrel {

namespace {

// Starts each provider at T(): a null pointer, an empty set, no id, or 0.0 for the width.
template <typename T>
StateProvider<T> selectionState(const char* name) {
    return StateProvider<T>{QString::fromLatin1(name), [](Ref&) { return T(); }};
}

}  // namespace

const StateProvider<ChatSelectionRef> selectedChatProvider = selectionState<ChatSelectionRef>("selectedChatProvider");
const StateProvider<QSet<QString>> selectedChatsProvider = selectionState<QSet<QString>>("selectedChatsProvider");
const StateProvider<std::optional<QString>> chatSelectionAnchorProvider =
    selectionState<std::optional<QString>>("chatSelectionAnchorProvider");
const StateProvider<std::optional<QString>> focusedChatRowProvider =
    selectionState<std::optional<QString>>("focusedChatRowProvider");

const StateProvider<std::optional<QString>> selectedContactProvider =
    selectionState<std::optional<QString>>("selectedContactProvider");
const StateProvider<QSet<QString>> selectedContactsProvider = selectionState<QSet<QString>>("selectedContactsProvider");
const StateProvider<std::optional<QString>> selectedContactAnchorProvider =
    selectionState<std::optional<QString>>("selectedContactAnchorProvider");
const StateProvider<std::optional<QString>> focusedContactRowProvider =
    selectionState<std::optional<QString>>("focusedContactRowProvider");

const StateProvider<std::optional<QString>> selectedAgentIdProvider =
    selectionState<std::optional<QString>>("selectedAgentIdProvider");
const StateProvider<std::optional<QString>> selectedSettingsServiceIdProvider =
    selectionState<std::optional<QString>>("selectedSettingsServiceIdProvider");

const StateProvider<double> shellWindowWidthProvider = selectionState<double>("shellWindowWidthProvider");

// Reads the width once, so the caller is not told when the window is resized later. The starting
// width of 0 is below 720, which makes the layout narrow until the shell reports a width; exactly
// 720 is wide.
bool isWideLayout(ProviderContainer& container) { return isWideLayout(*container.read(shellWindowWidthProvider)); }

}  // namespace ostrel
