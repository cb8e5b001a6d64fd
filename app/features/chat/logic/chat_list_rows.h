#pragma once

// What the chat list column shows and how its clicks and keys change the selection. Each row
// watches providers keyed by its own chat id whose values compare equal when nothing of that row
// changed, so an incoming message re-renders the one row it touches, not the whole list.
#include "app/core/models/chat.h"
#include "app/core/models/chat_rows.h"
#include "app/framework/state/provider.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace ostrel {

class AppLocalizations;
class ProviderContainer;
struct ChatListState;

/// One row's chat and its flags from the chat list state.
struct ChatListRowState {
    /// None once the chat left the list.
    std::optional<Chat> chat;
    bool pinned = false;
    bool muted = false;
    bool hidden = false;
    friend bool operator==(const ChatListRowState&, const ChatListRowState&) = default;
};
extern const ProviderFamily<ChatListRowState, QString> chatListRowProvider;

/// One row's part of the shell's selection.
struct ChatRowSelectionState {
    /// The chat is open in the detail pane.
    bool open = false;
    bool multiSelected = false;
    bool focused = false;
    friend bool operator==(const ChatRowSelectionState&, const ChatRowSelectionState&) = default;
};
extern const ProviderFamily<ChatRowSelectionState, QString> chatRowSelectionProvider;

/// The time of a row or a search hit, in local time: "" for 0; "HH:mm" while less than 24 hours
/// passed (a window, not the calendar day); "Yesterday" for one whole day; the short weekday for up
/// to six; the month and day after that.
QString chatListTimeText(qint64 timeMs, qint64 nowMs, const AppLocalizations& l10n);

enum class ChatPreviewMarker { none, pendingAsk, draft, mention };

/// The preview line of a row: at most one marker, then the text.
struct ChatPreviewContent {
    ChatPreviewMarker marker = ChatPreviewMarker::none;
    QString markerText;
    QString text;
    friend bool operator==(const ChatPreviewContent&, const ChatPreviewContent&) = default;
};

/// An open agent ask wins over a draft, a draft (whitespace folded, then trimmed) over a mention,
/// which counts only while the chat has unread messages. A draft replaces the preview.
ChatPreviewContent chatPreviewContent(const QString& preview, bool mentionedMe, qint64 unreadCount,
                                      bool pendingAsk, const QString& draft, const AppLocalizations& l10n);

/// The chats the column lists, in the state's order. Without a query: every chat that is neither
/// hidden nor with a blocked peer. With one (trimmed and lower-cased): the chats whose title
/// matches, hidden ones included, purged and blocked ones not.
ChatRows listedChats(const ChatListState& state, const QSet<QString>& blockedUserIds,
                        const QHash<QString, QString>& remarks, const QString& query);

enum class ChatRowClick {
    plain,
    /// Shift: extends the selection from the anchor.
    range,
    /// Ctrl: toggles the row in the selection.
    toggle,
};

/// Applies a click on `chatId` to the selection. `allItems` is the state's whole list, which a
/// range runs along. True when the click opens the chat (a plain click); the caller opens it.
bool applyChatRowClick(ProviderContainer& container, const ChatRows& allItems, const QString& chatId,
                       ChatRowClick click);

/// Selects every listed chat and closes the open one; the first becomes anchor and focused row.
/// False (and nothing changes) when nothing is listed.
bool selectAllListedChats(ProviderContainer& container, const QStringList& listedIds);

/// Clears the multi-selection, the anchor and the focused row.
void clearChatListSelection(ProviderContainer& container);

/// Hides every multi-selected chat without waiting, clears the selection and the focused row, and
/// closes the open chat when it was among them (the anchor stays). How many were hidden.
int hideSelectedChats(ProviderContainer& container);

}  // namespace ostrel
