/*
 * Derives what each chat list row displays and applies clicks and bulk actions to the shared
 * selection. The two provider families cut the list state and the selection down to one row, while
 * the free functions format the time, choose the preview line and filter the list. Selection lives
 * in four providers: the multi-selected set, the range anchor, the focused row and the open chat.
 * The click and bulk functions write these together, so a change to one function has to consider
 * all four. A plain click leaves opening the chat to its caller, whereas the bulk actions can
 * close it themselves.
 */
#include "app/features/chat/logic/chat_list_rows.h"

#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/desktop_selection_providers.h"
#include "app/core/utils/time_labels.h"
#include "app/features/chat/logic/chat_search.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QDateTime>
#include <QRegularExpression>

namespace ostrel {

const ProviderFamily<ChatListRowState, QString> chatListRowProvider{
    QStringLiteral("chatListRowProvider"),
    [](Ref& ref, const QString& chatId) {
        const ChatListState& state = ref.watch(chatListProvider).state();
        ChatListRowState row;
        // A scan rather than the by-id index: building the index copies every chat, and each
        // incoming message makes a new state; the rows on screen are mostly near the top.
        row.chat = state.row(chatId);
        // The flags are looked up by id alone, so they can be set even when `chat` is none.
        row.pinned = state.pinnedIds.contains(chatId);
        row.muted = state.mutedIds.contains(chatId);
        row.hidden = state.hiddenIds.contains(chatId);
        return row;
    },
    ProviderOptions{.autoDispose = true}};

const ProviderFamily<ChatRowSelectionState, QString> chatRowSelectionProvider{
    QStringLiteral("chatRowSelectionProvider"),
    [](Ref& ref, const QString& chatId) {
        const ChatSelectionRef open = *ref.watch(selectedChatProvider);
        const std::optional<QString> focused = *ref.watch(focusedChatRowProvider);
        return ChatRowSelectionState{.open = open && open->sessionId == chatId,
                                     .multiSelected = ref.watch(selectedChatsProvider)->contains(chatId),
                                     .focused = focused == chatId};
    },
    ProviderOptions{.autoDispose = true}};

QString chatListTimeText(qint64 timeMs, qint64 nowMs, const AppLocalizations& l10n) {
    if (timeMs == 0) return {};
    constexpr qint64 dayMs = 24LL * 60 * 60 * 1000;
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(timeMs).toLocalTime();
    // Division truncates towards zero: 30 hours ago gives 1, 47 hours ago still gives 1, and a
    // time 5 hours in the future gives 0 and shows as a clock time. A time 30 hours ahead gives -1
    // and falls through to the month and day.
    const qint64 days = (nowMs - timeMs) / dayMs;
    if (days == 0) return local.toString(QStringLiteral("HH:mm"));
    if (days == 1) return l10n.relativeYesterday();
    if (days > 1 && days < 7) {
        // dayOfWeek counts from 1 for Monday to 7 for Sunday, so Sunday is the default case.
        switch (local.date().dayOfWeek()) {
        case 1: return l10n.commonWeekdayMon();
        case 2: return l10n.commonWeekdayTue();
        case 3: return l10n.commonWeekdayWed();
        case 4: return l10n.commonWeekdayThu();
        case 5: return l10n.commonWeekdayFri();
        case 6: return l10n.commonWeekdaySat();
        default: return l10n.commonWeekdaySun();
        }
    }
    return formatMonthDay(l10n, local.date());
}

ChatPreviewContent chatPreviewContent(const QString& preview, bool mentionedMe, qint64 unreadCount,
                                      bool pendingAsk, const QString& draft, const AppLocalizations& l10n) {
    if (pendingAsk) return {ChatPreviewMarker::pendingAsk, l10n.chatPendingAskMarker(), preview};
    static const QRegularExpression whitespaceRun(QStringLiteral("\\s+"));
    // replace works in place, hence the copy of `draft`. Line breaks fold to spaces as well:
    // "a\n\n b" becomes "a b". A draft of nothing but whitespace ends up empty and leaves the
    // preview visible.
    const QString cleanDraft = QString(draft).replace(whitespaceRun, QStringLiteral(" ")).trimmed();
    if (!cleanDraft.isEmpty()) return {ChatPreviewMarker::draft, l10n.chatDraftMarker(), cleanDraft};
    if (mentionedMe && unreadCount > 0) return {ChatPreviewMarker::mention, l10n.chatMentionMarker(), preview};
    return {ChatPreviewMarker::none, {}, preview};
}

ChatRows listedChats(const ChatListState& state, const QSet<QString>& blockedUserIds,
                     const QHash<QString, QString>& remarks, const QString& query) {
    // A query of spaces isn't empty here, yet matches no title, so it lists nothing rather than
    // everything.
    if (!query.isEmpty()) {
        QList<Chat> matching = matchingChats(state, remarks, query);
        if (!blockedUserIds.isEmpty())
            matching.removeIf([&](const Chat& chat) { return chatPeerBlocked(chat, blockedUserIds); });
        return matching;
    }
    if (state.hiddenIds.isEmpty() && blockedUserIds.isEmpty()) return state.items;
    // Positions are collected in rising order and picked from a copy of the items, so the filtered
    // rows keep the state's order without building a list of chats here.
    std::vector<qsizetype> visible;
    visible.reserve(size_t(state.items.size()));
    for (qsizetype i = 0; i < state.items.size(); ++i) {
        const Chat& chat = state.items[i];
        if (!state.hiddenIds.contains(chat.id) && !chatPeerBlocked(chat, blockedUserIds)) visible.push_back(i);
    }
    ChatRows rows = state.items;
    rows.pick(visible);
    return rows;
}

bool applyChatRowClick(ProviderContainer& container, const ChatRows& allItems, const QString& chatId,
                       ChatRowClick click) {
    switch (click) {
    case ChatRowClick::range: {
        const std::optional<QString> anchor = *container.read(chatSelectionAnchorProvider);
        // With no anchor yet, the range click starts a fresh selection of just this row, dropping
        // what was selected before.
        if (!anchor) {
            container.set(chatSelectionAnchorProvider, std::optional<QString>(chatId));
            container.set(selectedChatsProvider, QSet<QString>{chatId});
        } else if (*anchor != chatId) {
            // Positions come from the whole list, so the span can include rows the column is not
            // showing. The anchor may lie above or below the clicked row; the loop stops once both
            // are found.
            qsizetype from = -1;
            qsizetype to = -1;
            for (qsizetype i = 0; i < allItems.size() && (from < 0 || to < 0); ++i) {
                if (allItems[i].id == *anchor) from = i;
                if (allItems[i].id == chatId) to = i;
            }
            // An anchor that left the list (deleted meanwhile) spans nothing.
            if (from >= 0 && to >= 0) {
                // A range adds to the selection and leaves the anchor in place. With the anchor at
                // position 2, a click at 5 selects 2 to 5; a following click at 3 adds nothing and
                // doesn't deselect 4 and 5.
                QSet<QString> selection = *container.read(selectedChatsProvider);
                for (qsizetype i = std::min(from, to); i <= std::max(from, to); ++i) selection.insert(allItems[i].id);
                container.set(selectedChatsProvider, std::move(selection));
            }
        }
        container.set(focusedChatRowProvider, std::optional<QString>(chatId));
        return false;
    }
    case ChatRowClick::toggle: {
        QSet<QString> selection = *container.read(selectedChatsProvider);
        // remove tells whether the id was there, so one lookup decides between taking it out and
        // putting it in. The row becomes the anchor in both cases, even when it was just
        // deselected.
        if (!selection.remove(chatId)) selection.insert(chatId);
        container.set(selectedChatsProvider, std::move(selection));
        container.set(chatSelectionAnchorProvider, std::optional<QString>(chatId));
        container.set(focusedChatRowProvider, std::optional<QString>(chatId));
        return false;
    }
    case ChatRowClick::plain:
        // An already empty selection isn't written again, which saves a needless update on
        // ordinary clicks.
        if (!container.read(selectedChatsProvider)->isEmpty()) container.set(selectedChatsProvider, QSet<QString>());
        container.set(chatSelectionAnchorProvider, std::optional<QString>(chatId));
        container.set(focusedChatRowProvider, std::optional<QString>(chatId));
        return true;
    }
    return false;
}

bool selectAllListedChats(ProviderContainer& container, const QStringList& listedIds) {
    if (listedIds.isEmpty()) return false;
    container.set(selectedChatsProvider, QSet<QString>(listedIds.begin(), listedIds.end()));
    container.set(selectedChatProvider, ChatSelectionRef());
    // Uses the order of `listedIds`, since the set built from it has none.
    container.set(chatSelectionAnchorProvider, std::optional<QString>(listedIds.front()));
    container.set(focusedChatRowProvider, std::optional<QString>(listedIds.front()));
    return true;
}

// The open chat is left as it is, unlike in selectAllListedChats.
void clearChatListSelection(ProviderContainer& container) {
    container.set(selectedChatsProvider, QSet<QString>());
    container.set(chatSelectionAnchorProvider, std::optional<QString>());
    container.set(focusedChatRowProvider, std::optional<QString>());
}

int hideSelectedChats(ProviderContainer& container) {
    // This has to be a copy: the provider is emptied below, and the ids are still needed to check
    // the open chat and for the count.
    const QSet<QString> ids = *container.read(selectedChatsProvider);
    if (ids.isEmpty()) return 0;
    ChatListNotifier& list = container.read(chatListProvider);
    // Nothing waits for the hides, so the returned number counts those started, not those that
    // succeeded.
    for (const QString& id : ids) fireAndForget(list.hideChat(id), QStringLiteral("chat list bulk delete"));
    container.set(selectedChatsProvider, QSet<QString>());
    const ChatSelectionRef open = *container.read(selectedChatProvider);
    if (open && ids.contains(open->sessionId)) container.set(selectedChatProvider, ChatSelectionRef());
    container.set(focusedChatRowProvider, std::optional<QString>());
    return int(ids.size());
}

}  // namespace ostrel
