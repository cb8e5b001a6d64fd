// What a chat-list row says and which chats the column lists: the time text on a fixed clock, the
// preview line's marker priority, and the filters of the normal and the search list.
#include "app/core/providers/chat_list_state.h"
#include "app/features/chat/logic/chat_list_rows.h"
#include "app/l10n/app_localizations.h"
#include "app/core/providers/locale_pref.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Reads the date and time in the machine's own time zone, QDateTime's default, so a clock text
// such as "12:01" is expected in whichever zone the tests run.
qint64 localMs(int year, int month, int day, int hour, int minute) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute)).toMSecsSinceEpoch();
}

// The expected words are English, so the test relies on the English strings being active.
TEST(ChatListTimeTextTest, a_window_of_whole_days_picks_clock_yesterday_weekday_or_date) {
    const AppLocalizations& l10n = appL10n();
    // Saturday 10 January 2026, noon.
    const qint64 now = localMs(2026, 1, 10, 12, 0);
    constexpr qint64 minute = 60 * 1000;
    constexpr qint64 hour = 60 * minute;
    constexpr qint64 day = 24 * hour;
    // The rows sit on both sides of each limit. 23 h 59 min before noon is 12:01 on 9 January,
    // already another calendar day yet still a clock time; one minute more gives "Yesterday". 6 d
    // 23 h back is Saturday 3 January at 13:00, so "Sat" shows although today is a Saturday too;
    // one hour further back the date takes over.
    struct Case {
        const char* name;
        // Zero means the time is not known and must give an empty text, not a date in 1970.
        qint64 time;
        QString shown;
    } cases[] = {
        {"no time at all", 0, QString()},
        {"23 h 59 min ago is still the clock", now - (23 * hour + 59 * minute), QStringLiteral("12:01")},
        {"a message from before midnight within 24 h", localMs(2026, 1, 9, 23, 50), QStringLiteral("23:50")},
        {"24 h ago", now - day, QStringLiteral("Yesterday")},
        {"6 d 23 h ago is a weekday", now - (6 * day + 23 * hour), QStringLiteral("Sat")},
        {"2 days ago", now - 2 * day, QStringLiteral("Thu")},
        {"7 days ago is the date", now - 7 * day, QStringLiteral("Jan 3")},
        {"last year", localMs(2025, 12, 25, 9, 5), QStringLiteral("Dec 25")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chatListTimeText(c.time, now, l10n), c.shown);
    }
}

TEST(ChatPreviewContentTest, an_open_ask_beats_a_draft_which_beats_a_mention) {
    const AppLocalizations& l10n = appL10n();
    struct Case {
        const char* name;
        bool mentioned;
        // A mention counts while something is unread: the same mention gives a marker with 2
        // unread and none with 0.
        qint64 unread;
        bool ask;
        // Runs of white space, line breaks included, shrink to one space and the ends are trimmed,
        // so a draft of blanks ends up empty and the preview stays.
        const char* draft;
        ChatPreviewMarker marker;
        const char* text;
    } cases[] = {
        {"plain preview", false, 0, false, "", ChatPreviewMarker::none, "last words"},
        {"ask over draft", true, 3, true, "unsent", ChatPreviewMarker::pendingAsk, "last words"},
        {"draft replaces the preview", true, 3, false, "see\n\n  you   soon ", ChatPreviewMarker::draft, "see you soon"},
        {"a blank draft is no draft", false, 0, false, "  \n\t ", ChatPreviewMarker::none, "last words"},
        {"a mention with unread", true, 2, false, "", ChatPreviewMarker::mention, "last words"},
        {"a mention already read", true, 0, false, "", ChatPreviewMarker::none, "last words"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChatPreviewContent content = chatPreviewContent(QStringLiteral("last words"), c.mentioned, c.unread, c.ask,
                                                              QString::fromUtf8(c.draft), l10n);
        EXPECT_EQ(content.marker, c.marker);
        EXPECT_EQ(content.text, QString::fromUtf8(c.text));
    }
    // Each call switches on a single condition. The trailing space belongs to the marker text,
    // which keeps it apart from the preview that follows.
    EXPECT_EQ(chatPreviewContent({}, false, 0, true, {}, l10n).markerText, QStringLiteral("[Needs you] "));
    EXPECT_EQ(chatPreviewContent({}, false, 0, false, QStringLiteral("x"), l10n).markerText, QStringLiteral("[Draft] "));
    EXPECT_EQ(chatPreviewContent({}, true, 1, false, {}, l10n).markerText, QStringLiteral("[Mentioned you] "));
}

TEST(ListedChatsTest, hidden_chats_come_back_only_in_search_and_blocked_or_purged_never) {
    auto chat = [](const char* id, const char* title, const char* peer) {
        Chat c;
        c.id = QString::fromLatin1(id);
        c.title = QString::fromLatin1(title);
        c.peer = ChatPeer{QString::fromLatin1(peer), QString::fromLatin1(title)};
        return c;
    };
    // All titles but Bob's begin with "Al", so a search for "al" matches four chats by text and a
    // chat absent from the result was held back by a filter.
    ChatListState state({chat("cnv_a", "Alice", "usr_a"), chat("cnv_b", "Bob", "usr_b"),
                         chat("cnv_h", "Alina hidden", "usr_h"), chat("cnv_p", "Alfred purged", "usr_p"),
                         chat("cnv_x", "Alex blocked", "usr_x")});
    // cnv_p is hidden and purged at once: search brings hidden chats back, and the purge must
    // still win.
    state = state.copyWith({.hiddenIds = OrderedIdSet{"cnv_h", "cnv_p"}, .purgedIds = OrderedIdSet{"cnv_p"}});
    // Blocking goes by the peer's id, not by the chat's id.
    const QSet<QString> blocked{QStringLiteral("usr_x")};
    const auto ids = [](const ChatRows& chats) { return chatIds(chats); };

    EXPECT_EQ(ids(listedChats(state, blocked, {}, {})), (QStringList{"cnv_a", "cnv_b"}));
    // The same call without the blocked set lists cnv_x again, which shows that the set alone
    // removed it above.
    EXPECT_EQ(ids(listedChats(state, {}, {}, {})), (QStringList{"cnv_a", "cnv_b", "cnv_x"}));
    EXPECT_EQ(ids(listedChats(state, blocked, {}, QStringLiteral("al"))), (QStringList{"cnv_a", "cnv_h"}));
    // Remarks are keyed by peer id. No title contains "alb", so Bob's chat can be found here
    // through the remark "Albert" alone.
    EXPECT_EQ(ids(listedChats(state, blocked, {{QStringLiteral("usr_b"), QStringLiteral("Albert")}}, QStringLiteral("alb"))),
              QStringList{"cnv_b"})
        << "a friend remark matches too";
}

}  // namespace
}  // namespace ostrel
