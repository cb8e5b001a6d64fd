/*
 * Pins the text that the chat prompt functions produce for an agent. The tests build their inputs
 * by hand, call the render functions, and compare long results with a stored file through
 * expectMatchesGolden, while short results are checked inline by prefix, substring, suffix or full
 * value. The fixed clock in promptNow and the id in kAgent feed the expected texts, so changing
 * either one means changing those texts as well. With OSTREL_WRITE_GOLDEN set, the golden
 * comparisons write their files instead of comparing, but the inline checks still apply.
 */
#include "app/features/local_agents/logic/channel/chat_prompts.h"
#include "tests/features/local_agents/logic/channel/channel_golden.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using channel_golden::expectMatchesGolden;

// The agent's own id as passed to the functions under test. A mention id equal to it means the
// agent itself, which batchIsAllAddressedToOthers must not count as somebody else.
const QString kAgent = QStringLiteral("agent-1");

// Local time, so the stamp reads the same in every time zone.
QDateTime promptNow() { return QDateTime(QDate(2026, 3, 4), QTime(9, 5)); }

// Sets only the mention ids, not the mentionsUs flag, even when kAgent is among them. Expectations
// built on this helper therefore rest on the id list alone.
AcceptedInbound groupMessage(const QString& id, const QString& sender, const QString& name, const QString& text,
                             QStringList mentions) {
    AcceptedInbound m;
    m.messageId = id;
    m.chatId = QStringLiteral("g1");
    m.isGroup = true;
    m.senderId = sender;
    m.senderName = name;
    m.text = text;
    m.mentionIds = std::move(mentions);
    return m;
}

// The URL is the same for every file, so files are told apart by kind, name, duration and landed
// path. A duration of nullopt means none was given, which is a different input from 0.
LandedMedia landedFile(const QString& kind, const QString& name, std::optional<qint64> durationMs,
                       const QString& path) {
    return LandedMedia{InboundMedia{kind, QStringLiteral("https://media/x"), name, durationMs}, path};
}

// Packs the awkward inputs into one prompt: a line break and a backslash in names, a padded
// two-line body, and a carriage return in a file name. The three files cover a duration of 1500,
// none at all, and 0.
TEST(ChatPrompts, direct_prompt_with_quote_attachments_and_an_escaped_name) {
    AcceptedInbound m;
    m.messageId = QStringLiteral("m1");
    m.chatId = QStringLiteral("c1");
    m.senderId = QStringLiteral("owner-1");
    m.senderName = QStringLiteral("Ann\nLee");
    m.text = QStringLiteral("  what does this say?\nand this  ");
    m.quotedText = QStringLiteral("the plan, v2");
    m.quotedSenderName = QStringLiteral("Bo\\b");
    const QList<LandedMedia> files{
        landedFile(QStringLiteral("audio"), QStringLiteral("  memo.m4a  "), 1500, QStringLiteral("/inbox/memo.m4a")),
        landedFile(QStringLiteral("file"), QString(), std::nullopt, QStringLiteral("/inbox/file-2")),
        landedFile(QStringLiteral("image"), QStringLiteral("a\rb.png"), 0, QStringLiteral("/inbox/ab.png")),
    };
    const SpeakerProfile owner{QStringLiteral("owner-1"), QStringLiteral("Ann\nLee"), true, false};
    expectMatchesGolden(renderDirectPrompt(files, m, promptNow(), kAgent, owner), QStringLiteral("direct_prompt.txt"));
}

// A quote of three spaces must count as no quote, so the word "Quoted" may not appear anywhere.
// The body is never set, and the prompt must then end with the placeholder instead of with
// nothing.
TEST(ChatPrompts, direct_prompt_skips_a_blank_quote_and_prints_an_empty_body) {
    AcceptedInbound m;
    m.senderId = QStringLiteral("u2");
    m.quotedText = QStringLiteral("   ");
    const SpeakerProfile peer{QStringLiteral("u2"), QStringLiteral("Cy"), false, false};
    const QString prompt = renderDirectPrompt({}, m, promptNow(), kAgent, peer);
    EXPECT_FALSE(prompt.contains(QStringLiteral("Quoted")));
    // The stamp is zero-padded: promptNow is 9:05 on 4 March 2026 and has to read 2026-03-04
    // 09:05.
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("## Ostrel Sender Metadata\n\ntime: 2026-03-04 09:05\n")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("\nrelation: peerUser\n")));
    EXPECT_TRUE(prompt.endsWith(QStringLiteral("\n\n(empty message)")));
}

TEST(ChatPrompts, group_prompt_with_prior_lines_routing_and_sorted_ids) {
    // The ids of m2 are deliberately out of order, and of the three only u3 also sends a message
    // in this batch. The name in m5 is a backslash followed by the letter n, not a line break, so
    // the golden text shows how the two are kept apart. Its body is only spaces.
    const QList<AcceptedInbound> batch{
        groupMessage("m1", "u1", "Ann", "morning all", {"all"}),
        groupMessage("m2", "u2", "Bo", "@Zed @Cy have a look", {"u9", "u3", "u5"}),
        groupMessage("m3", "u3", "Cy", "two\nlines", {}),
        groupMessage("m4", "owner-1", "Owner name", "@agent please", {kAgent, "u2"}),
        groupMessage("m5", "u4", "Dee\\n", "   ", {}),
    };
    // Only two of the five senders have a profile, so the lookup also has to cope with missing
    // entries. The owner's profile name, Olga, differs from the name carried by message m4, so the
    // golden text shows which one is used.
    const QHash<QString, SpeakerProfile> profiles{
        {QStringLiteral("owner-1"), SpeakerProfile{QStringLiteral("owner-1"), QStringLiteral("Olga"), true, false}},
        {QStringLiteral("u1"), SpeakerProfile{QStringLiteral("u1"), QStringLiteral("Ann"), false, false}},
    };
    const QStringList prior{QStringLiteral("Ann: earlier"), QStringLiteral("Bo: also earlier")};
    const QList<LandedMedia> files{
        landedFile(QStringLiteral("video"), QStringLiteral("clip.mp4"), 2000, QStringLiteral("/inbox/clip.mp4"))};
    expectMatchesGolden(renderGroupPrompt(files, batch, promptNow(), kAgent, prior, profiles),
                        QStringLiteral("group_prompt.txt"));
}

// With no prior lines, the messages heading must be the very first text, with nothing left over
// from an empty section. With no mention ids, the routing line still appears, as the last line.
TEST(ChatPrompts, group_prompt_without_prior_lines_starts_with_the_messages) {
    const QString prompt =
        renderGroupPrompt({}, {groupMessage("m1", "u1", "Ann", "hi", {})}, promptNow(), kAgent, {}, {});
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("Ostrel group messages:\n[message 1] Ann: hi\n\n")));
    EXPECT_TRUE(prompt.endsWith(QStringLiteral("mention_routing: no_structured_mentions")));
}

// An empty batch must give false, although a plain "all of them match" check would be true for an
// empty list. One message without mentions, or one that mentions "all", is enough to turn the
// whole batch false, and so is a message naming the agent next to another user.
TEST(ChatPrompts, a_batch_is_for_others_only_when_every_message_mentions_only_others) {
    struct Case {
        const char* name;
        QList<AcceptedInbound> batch;
        bool others;
    };
    const Case cases[] = {
        {"empty batch", {}, false},
        {"all mention others",
         {groupMessage("m1", "u1", "A", "x", {"u2"}), groupMessage("m2", "u1", "A", "y", {"u3"})},
         true},
        {"one without mentions",
         {groupMessage("m1", "u1", "A", "x", {"u2"}), groupMessage("m2", "u1", "A", "y", {})},
         false},
        {"one mentions all",
         {groupMessage("m1", "u1", "A", "x", {"u2"}), groupMessage("m2", "u1", "A", "y", {"all"})},
         false},
        {"one mentions the agent", {groupMessage("m1", "u1", "A", "x", {"u2", kAgent})}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(batchIsAllAddressedToOthers(c.batch, kAgent), c.others) << c.name;
}

// A line break in the name becomes a backslash and the letter n, which keeps the entry on one
// line. Spaces around a visible body are kept, so " hi " leaves two spaces after the colon.
TEST(ChatPrompts, prior_line_escapes_the_name_and_marks_an_empty_body) {
    EXPECT_EQ(renderPriorLine(groupMessage("m1", "u1", "A\nB", " \n ", {})), QStringLiteral("A\\nB: (empty message)"));
    EXPECT_EQ(renderPriorLine(groupMessage("m1", "u1", "Ann", " hi ", {})), QStringLiteral("Ann:  hi "));
}

TEST(ChatPrompts, recent_transcript_with_labels_file_notes_and_an_evicted_file) {
    // The first and last entries share the sender id owner-1, but one carries the id as its name
    // and the other carries Olga. Entry m3 has an empty name. In m2, the file whose path is
    // nullopt is the evicted one, next to a file that still has its path.
    const QList<TranscriptEntry> entries{
        {"2026-03-04 08:00",
         "m1",
         "owner-1",
         "owner-1",
         TranscriptRole::owner,
         "can you look at the report?",
         {TranscriptFile{"q1 report.pdf", QStringLiteral("files/m1-q1 report.pdf"), 2048}}},
        {"2026-03-04 08:01", "out-1", "agent-1", "Helper", TranscriptRole::self, "Sure:\n- page 1\n- page 2", {}},
        {"2026-03-04 08:02",
         "m2",
         "u2",
         "Bo\nB",
         TranscriptRole::other,
         "old photo",
         {TranscriptFile{"pic.png", std::nullopt, 10},
          TranscriptFile{"x\\y.txt", QStringLiteral("files/m2-x.txt"), 3}}},
        {"2026-03-04 08:03", "m3", "u3", "", TranscriptRole::other, "no name here", {}},
        {"2026-03-04 08:04", "m4", "owner-1", "Olga", TranscriptRole::owner, "thanks", {}},
    };
    expectMatchesGolden(renderRecentTranscript(entries, QStringLiteral("c1")), QStringLiteral("recent_transcript.txt"));
    // No entries must give empty text, without a heading. QString compares null and empty strings
    // as equal, so this does not tell the two apart.
    EXPECT_EQ(renderRecentTranscript({}, QStringLiteral("c1")), QString());
}

TEST(ChatPrompts, wake_prompts) {
    struct Case {
        const char* golden;
        QStringList missed;
        std::optional<QString> task;
        std::optional<QString> orders;
    };
    // The first row has a task of only spaces yet expects the heartbeat text, so a blank task
    // counts as no task. The last row does the same for blank orders, together with two missed
    // entries.
    const Case cases[] = {
        {"wake_heartbeat.txt", {}, QStringLiteral("   "), QStringLiteral("  Check the build queue.\n  ")},
        {"wake_schedule.txt", {}, QStringLiteral("  Send the \"weekly\"\nsummary  "), std::nullopt},
        {"wake_heartbeat_missed.txt",
         {QStringLiteral("09:00 daily: stand-up notes"), QStringLiteral("12:00 once: renew the domain")},
         std::nullopt,
         QStringLiteral(" ")},
    };
    // The ASSERT checks inside expectMatchesGolden return only from that helper, so a golden file
    // that can't be opened fails its row and the loop goes on to the next.
    for (const Case& c : cases) {
        expectMatchesGolden(renderWakePrompt(c.missed, promptNow(), c.task, c.orders), QString::fromLatin1(c.golden));
    }
}

// The flag of renderMomentCommentPrompt selects the reply or the new-comment wording. The id with
// a line break and the last permission field, once blank and once spanning two lines, test how
// outside text is fitted into the prompt.
TEST(ChatPrompts, event_prompts) {
    expectMatchesGolden(renderMemberJoinedPrompt(), QStringLiteral("member_joined.txt"));
    expectMatchesGolden(renderMomentCommentPrompt(QStringLiteral("mo\n1"), true), QStringLiteral("moment_replied.txt"));
    EXPECT_TRUE(
        renderMomentCommentPrompt(QStringLiteral("mo1"), false)
            .contains(QStringLiteral("activity: comment_created\n\nSomebody commented on a moment you posted.\n")));
    expectMatchesGolden(renderPermissionOutcomePrompt({"r1", "friend.add", "approved", "  "}),
                        QStringLiteral("permission_approved.txt"));
    expectMatchesGolden(renderPermissionOutcomePrompt({"r2", "moment.publish", "denied", "not\nnow"}),
                        QStringLiteral("permission_denied.txt"));
}

}  // namespace
}  // namespace ostrel
