// The machine channel's in-process registries: session inboxes, retained chat messages and the
// presence of terminal sessions with their ids and labels.
#include "app/features/local_agents/logic/machine_channel/inbound_retention.h"
#include "app/features/local_agents/logic/machine_channel/machine_inbox.h"
#include "app/features/local_agents/logic/machine_channel/session_presence.h"
#include "app/framework/json/json.h"
#include "app/framework/time/clock.h"

#include <QSet>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Ages in the inbox tests are given in hours, since items expire by the day.
constexpr qint64 kInboxHourMs = 60LL * 60 * 1000;

// Both refused calls must also stay silent: the change callback fires once here, for the item that
// was really stored.
TEST(MachineInbox, leaves_nothing_for_blank_texts_or_missing_sessions) {
    FakeClock clock;
    MachineInbox inbox(clock);
    int changes = 0;
    inbox.setOnChanged([&] { ++changes; });
    inbox.leaveFor(QStringLiteral("s1"), QStringLiteral("  "));
    inbox.leaveFor(QString(), QStringLiteral("hello"));
    EXPECT_TRUE(inbox.items().isEmpty());
    EXPECT_EQ(changes, 0);
    // The same session is accepted once its text has content, and the blanks and line break around
    // it are trimmed before storing.
    inbox.leaveFor(QStringLiteral("s1"), QStringLiteral("  hello \n"));
    ASSERT_EQ(inbox.items().size(), 1);
    EXPECT_EQ(inbox.items().first().text, QStringLiteral("hello"));
    EXPECT_EQ(changes, 1);
}

// The cap is shared by all sessions, so a busy session can push out another one's mail. Here b's
// last item removes the only item of a, although b owns all the others.
TEST(MachineInbox, the_fifty_first_item_evicts_the_oldest_of_any_session) {
    FakeClock clock;
    MachineInbox inbox(clock);
    inbox.leaveFor(QStringLiteral("a"), QStringLiteral("first for a"));
    // Counting starts at 1 because a's item already holds one place; the loop fills the inbox
    // exactly to its cap without evicting anything.
    for (int i = 1; i < MachineInbox::kMaxItems; ++i) inbox.leaveFor(QStringLiteral("b"), QString::number(i));
    ASSERT_TRUE(inbox.hasFor(QStringLiteral("a")));
    inbox.leaveFor(QStringLiteral("b"), QStringLiteral("the 51st"));
    EXPECT_EQ(inbox.items().size(), MachineInbox::kMaxItems);
    EXPECT_FALSE(inbox.hasFor(QStringLiteral("a")));
    EXPECT_EQ(inbox.items().last().text, QStringLiteral("the 51st"));
}

TEST(MachineInbox, takes_only_its_own_session_and_prunes_day_old_items_on_read_not_before) {
    FakeClock clock;
    MachineInbox inbox(clock);
    int changes = 0;
    inbox.setOnChanged([&] { ++changes; });
    inbox.leaveFor(QStringLiteral("s1"), QStringLiteral("stale"));
    // Only the first item ages: it is 25 hours old at the take below, while the next two are new.
    clock.advanceMs(25 * kInboxHourMs);
    inbox.leaveFor(QStringLiteral("s1"), QStringLiteral("fresh one"));
    inbox.leaveFor(QStringLiteral("s2"), QStringLiteral("for another"));
    // Forgets the notifications of the three stores, so the counts below belong to the takes
    // alone.
    changes = 0;

    // Until someone reads, the stale item stays in what the runtime saves.
    EXPECT_EQ(inbox.snapshotState().size(), 3u);

    // One take does two things: it drops the stale item without returning it and hands over the
    // fresh one. Both removals are announced as a single change, and the item for s2 stays.
    const QList<MachineInboxItem> taken = inbox.takeFor(QStringLiteral("s1"));
    ASSERT_EQ(taken.size(), 1);
    EXPECT_EQ(taken.first().text, QStringLiteral("fresh one"));
    EXPECT_EQ(changes, 1);
    const Json saved = inbox.snapshotState();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(jsonString(saved[0], "session"), QStringLiteral("s2"));

    // A take that finds nothing must not report a change, so the count stays at 1.
    EXPECT_TRUE(inbox.takeFor(QStringLiteral("s1")).isEmpty());
    EXPECT_EQ(changes, 1);
}

TEST(MachineInbox, saved_form_round_trips_and_bad_items_are_skipped) {
    FakeClock clock;
    MachineInbox inbox(clock);
    inbox.leaveFor(QStringLiteral("s1"), QStringLiteral("one"));
    // 61 seconds put the two items in different minutes, so the comparison after restoring covers
    // two distinct times.
    clock.advanceMs(61'000);
    inbox.leaveFor(QStringLiteral("s2"), QStringLiteral("two"));
    Json saved = inbox.snapshotState();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].begin().key(), "at");
    // Each added entry breaks one rule: an unreadable date, an empty text, no session, and a
    // number in place of an object. Restoring has to pass over them one by one and still keep the
    // two good items.
    saved.push_back(Json::parse(R"({"at": "not a date", "text": "x", "session": "s"})"));
    saved.push_back(Json::parse(R"({"at": "2026-01-01T00:00:00", "text": "", "session": "s"})"));
    saved.push_back(Json::parse(R"({"at": "2026-01-01T00:00:00", "text": "x"})"));
    saved.push_back(7);

    MachineInbox restored(clock);
    // This item is here to be lost: restoring replaces the contents and does not append to them.
    restored.leaveFor(QStringLiteral("old"), QStringLiteral("replaced"));
    restored.restoreState(saved);
    EXPECT_EQ(restored.items(), inbox.items());

    // A value of the wrong kind must not empty the inbox; the two items restored before remain.
    restored.restoreState(Json::object());
    EXPECT_EQ(restored.items().size(), 2) << "anything but a list is ignored";
}

// No items give an empty string with no heading. Line breaks inside a text, both \n and \r\n,
// become one space, so a message cannot spill into a second bullet.
TEST(MachineInbox, block_shows_each_item_on_one_line_with_its_local_clock) {
    EXPECT_EQ(renderInboxBlock({}), QString());
    const QDateTime at(QDate(2026, 3, 4), QTime(7, 5));
    const QString block = renderInboxBlock({{at, QStringLiteral("line one\nline two\r\nthree"), QStringLiteral("s")},
                                            {at.addSecs(3600 * 5), QStringLiteral("ok"), QStringLiteral("s")}});
    EXPECT_TRUE(block.startsWith(QStringLiteral("OWNER_INBOX — what arrived for you while you were working: your "
                                                "partner's messages, and answers to your earlier asks. Read them now "
                                                "and act on anything that changes what you should do:\n")));
    EXPECT_TRUE(block.endsWith(QStringLiteral(":\n- [07:05] line one line two three\n- [12:05] ok")));
}

// Sender and time are fixed, so two messages are equal when chat and text are. The 12 seconds let
// the rendering test show that only the minute is printed.
RetainedMessage retainedMessageIn(const QString& chat, const QString& text) {
    return {chat, QStringLiteral("Ann"), text, QDateTime(QDate(2026, 5, 6), QTime(9, 30, 12))};
}

TEST(InboundRetention, keeps_fifty_per_chat_and_forgets_the_least_recently_used_chat) {
    InboundRetention retention;
    // Texts 0 to 59 go in and the first ten rotate out, so the oldest one kept is "10".
    for (int i = 0; i < 60; ++i) retention.add(retainedMessageIn(QStringLiteral("c0"), QString::number(i)));
    const QList<RetainedMessage> all = retention.recent(QStringLiteral("c0"), 1000);
    ASSERT_EQ(all.size(), InboundRetention::kMaxPerChat);
    EXPECT_EQ(all.first().text, QStringLiteral("10"));
    // A limit of 0 still returns the newest message: the limit is treated as at least 1.
    EXPECT_EQ(retention.recent(QStringLiteral("c0"), 0), QList<RetainedMessage>{retainedMessageIn(QStringLiteral("c0"), QStringLiteral("59"))});
    EXPECT_EQ(retention.recent(QStringLiteral("c0"), 2).last().text, QStringLiteral("59"));

    // Together with c0 this reaches the cap on chats, so the next unknown chat must evict one.
    for (int i = 1; i < InboundRetention::kMaxChats; ++i) retention.add(retainedMessageIn(QStringLiteral("c%1").arg(i), QStringLiteral("x")));
    // c0 was filled first, but a new message makes it recent again; c1 is now the oldest.
    retention.add(retainedMessageIn(QStringLiteral("c0"), QStringLiteral("again")));
    retention.add(retainedMessageIn(QStringLiteral("c24"), QStringLiteral("the 25th chat")));
    EXPECT_TRUE(retention.recent(QStringLiteral("c1"), 1).isEmpty());
    EXPECT_FALSE(retention.recent(QStringLiteral("c0"), 1).isEmpty());
    EXPECT_FALSE(retention.recent(QStringLiteral("c2"), 1).isEmpty());
    // Asking for an unknown chat gives an empty list, the same answer as for an evicted one.
    EXPECT_TRUE(retention.recent(QStringLiteral("nope"), 3).isEmpty());
}

// The name shown is the one passed in, "team", and not the messages' own chat id "c".
TEST(InboundRetention, fetch_text_lists_messages_with_their_minute_or_explains_emptiness) {
    EXPECT_EQ(renderRetained({}, QStringLiteral("team")),
              QStringLiteral("EMPTY: nothing retained for team. Retention is in-memory only — it starts when the Ostrel "
                             "desktop app starts and holds at most 50 recent messages per conversation, so this means "
                             "no messages arrived while the app has been running (or they have already rotated out)."));
    EXPECT_EQ(renderRetained({retainedMessageIn(QStringLiteral("c"), QStringLiteral("hi")),
                              retainedMessageIn(QStringLiteral("c"), QStringLiteral("there"))},
                             QStringLiteral("team")),
              QStringLiteral("Recent messages in team (in-memory retention, newest last, at most 50 kept):\n"
                             "\n[2026-05-06T09:30] Ann: hi\n[2026-05-06T09:30] Ann: there"));
}

TEST(SessionPresence, stable_ids_match_an_independent_fnv1a) {
    // Computed outside this code base: 64-bit FNV-1a over UTF-16 code units, 5-bit groups.
    const struct {
        // Kept as UTF-16 because the hash runs over those units: the emoji counts as two, each
        // Chinese character as one. Hashing UTF-8 bytes would change the ids.
        const char16_t* text;
        const char* id;
    } cases[] = {
        {u"", "5s8422jw"},
        {u"4242|/home/me/app|", "ahdags6z"},
        {u"4242|/home/me/app|work", "fbdskay4"},
        {u"17|/srv/模型/app|x", "e3yrw33n"},
        {u"😀", "r62q1j81"},
    };
    for (const auto& c : cases) EXPECT_EQ(sessionStableId(QString::fromUtf16(c.text)), QLatin1String(c.id));
}

TEST(SessionPresence, registering_again_refreshes_or_replaces_by_pid) {
    FakeClock clock;
    SessionPresence presence(clock, [](const QString&) { return true; });
    // The id comes from pid, folder and scope joined by "|". With an empty scope that is
    // "4242|/home/me/app|", the second case of the table above; the program name and "h1" play no
    // part.
    const QString id = presence.registerSession(QStringLiteral("/home/me/app"), QStringLiteral("claudecode"),
                                                QStringLiteral("h1"), 4242, QString());
    EXPECT_EQ(id, QStringLiteral("ahdags6z"));
    clock.advanceMs(60'000);
    EXPECT_EQ(presence.registerSession(QStringLiteral("/home/me/app"), std::nullopt, std::nullopt, 4242, QString()), id);
    EXPECT_EQ(presence.byId(id)->lastSeen.toMSecsSinceEpoch(), clock.nowMs());

    // The scope is part of the id, so the same process gets a new id when it moves to "work". The
    // entry under the old id has to go, or one process would be listed twice.
    const QString moved = presence.registerSession(QStringLiteral("/home/me/app"), std::nullopt, std::nullopt, 4242,
                                                   QStringLiteral("work"));
    EXPECT_EQ(moved, QStringLiteral("fbdskay4"));
    EXPECT_FALSE(presence.byId(id));
    EXPECT_EQ(presence.scopeOf(moved), QStringLiteral("work"));
    EXPECT_EQ(presence.alive().size(), 1);
    // A false result tells the caller that the id is no longer registered.
    EXPECT_FALSE(presence.touch(id));
    EXPECT_TRUE(presence.touch(moved));
}

TEST(SessionPresence, live_drops_quiet_and_dead_sessions_and_filters_by_scope) {
    FakeClock clock;
    QSet<QString> running{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
    // The set is captured by reference, so removing a pid later acts like that process ending.
    // Pids reach the check as text.
    SessionPresence presence(clock, [&](const QString& pid) { return running.contains(pid); });
    const QString quiet = presence.registerSession(QStringLiteral("/p/quiet"), {}, {}, 1, QString());
    clock.advanceMs(20 * 60'000);
    const QString dead = presence.registerSession(QStringLiteral("/p/dead"), {}, {}, 2, QString());
    const QString other = presence.registerSession(QStringLiteral("/p/other"), {}, {}, 3, QStringLiteral("work"));
    // Now the first session was last seen 31 minutes ago and the other two 11 minutes ago; the
    // quiet limit lies between these.
    clock.advanceMs(11 * 60'000);
    running.remove(QStringLiteral("2"));

    // Either reason is enough to drop a session: pid 1 still runs but has been quiet too long, pid
    // 2 was seen recently but has ended.
    const QList<PresentSession> all = presence.live();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all.first().id, other);
    EXPECT_FALSE(presence.byId(quiet));
    EXPECT_FALSE(presence.byId(dead));
    // An empty scope is a scope of its own and not a wildcard; leaving out the argument is what
    // lists every scope.
    EXPECT_TRUE(presence.live(QString()).isEmpty());
    EXPECT_EQ(presence.live(QStringLiteral("work")).size(), 1);
}

TEST(SessionPresence, labels_and_short_codes) {
    const struct {
        QString cwd;
        QString label;
    } labels[] = {
        {QStringLiteral("/home/me/app"), QStringLiteral("app")},
        {QStringLiteral("/home/me/app//"), QStringLiteral("app")},
        {QStringLiteral("C:\\work\\site\\"), QStringLiteral("site")},
        {QStringLiteral("/"), QStringLiteral("/")},
    };
    // Trailing separators of either kind are removed before the last part is taken. A bare root
    // has no last part, so the path itself serves as the label.
    for (const auto& c : labels) EXPECT_EQ(PresentSession{.cwd = c.cwd}.label(), c.label) << c.cwd.toStdString();
    EXPECT_EQ(sessionShortCode(QStringLiteral("ahdags6z")), QStringLiteral("#ahda"));
    // The code is "#" and up to four characters of the id; an empty id gives no lone "#".
    EXPECT_EQ(sessionShortCode(QStringLiteral("ab")), QStringLiteral("#ab"));
    EXPECT_EQ(sessionShortCode(QString()), QString());
}

TEST(SessionPresence, two_sessions_in_folders_named_alike_are_told_apart) {
    const QList<PresentSession> sessions{
        {.id = QStringLiteral("aaaa1111"), .cwd = QStringLiteral("/one/app")},
        {.id = QStringLiteral("bbbb2222"), .cwd = QStringLiteral("/two/app")},
        {.id = QStringLiteral("cccc3333"), .cwd = QStringLiteral("/three/site")},
        {.id = QString(), .cwd = QStringLiteral("/four/app")},
    };
    // Only labels that clash get an addition: the trimmed title, or the short code when the title
    // is blank. "site" is unique and stays bare. The last session clashes too, but has neither
    // title nor id to add.
    const QStringList labels = disambiguateSessionLabels(sessions, [](const PresentSession& s) {
        return s.id.startsWith(u'a') ? QStringLiteral("  Fix login  ") : QStringLiteral(" ");
    });
    EXPECT_EQ(labels, (QStringList{QStringLiteral("app · Fix login"), QStringLiteral("app #bbbb"),
                                   QStringLiteral("site"), QStringLiteral("app")}));
}

}  // namespace
}  // namespace ostrel
