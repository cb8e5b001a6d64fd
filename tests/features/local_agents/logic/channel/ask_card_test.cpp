/*
 * Pins the text format of the cards that put a question to the owner, and the reading of what
 * comes back. Cards are rendered to plain text with a marker line at the end, then parsed again,
 * so writer and reader must agree on layout, line counts and numbering. Answers arrive in two
 * forms, as typed words or as an outcome inside a reply marker, and each form has its own parsers.
 * People and markers count options from 1, while the parsed results count from 0.
 */
#include "app/features/local_agents/logic/channel/ask_card.h"

#include "app/core/models/ask_marker.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// The limit is 220 characters. Longer text keeps 108 at the head and 108 at the tail, with a
// separator of 4 between them: 108 + 4 + 108 = 220.
TEST(AskCard, long_descriptions_keep_both_ends) {
    const QString exact = QString(220, QLatin1Char('a'));
    EXPECT_EQ(elideMiddle(exact), exact);

    // One character over the limit: 108 + 6 + 107 = 221. The tail of 108 reaches back to the final
    // "E", so "MIDDL" is what the separator replaces.
    const QString longer = QString(108, QLatin1Char('h')) + QStringLiteral("MIDDLE") + QString(107, QLatin1Char('t'));
    ASSERT_EQ(longer.size(), 221);
    EXPECT_EQ(elideMiddle(longer), QString(108, QLatin1Char('h')) + QStringLiteral(" \u2026\u2026 ") +
                                       QStringLiteral("E") + QString(107, QLatin1Char('t')));

    // Counted in characters: emoji outside the basic plane are never cut in half.
    QString emoji;
    // Each of these emoji takes two UTF-16 units, so the string's size is 442 although it holds
    // 221 characters. Cutting by units could split a pair, hence the count through toUcs4 below.
    for (int i = 0; i < 221; ++i) emoji += QStringLiteral("😀");
    const QString elided = elideMiddle(emoji);
    EXPECT_EQ(elided.toUcs4().size(), 220);
    EXPECT_TRUE(elided.startsWith(QStringLiteral("😀")));
    EXPECT_TRUE(elided.endsWith(QStringLiteral("😀")));
}

// The command keeps its line breaks and indentation because the owner has to see what would really
// run, while the detail text is trimmed.
TEST(AskCard, permission_card_reads_back_as_a_card) {
    const QString card = renderPermissionCard(QStringLiteral("npm test\n  --watch"),
                                              permissionCardCopy(QStringLiteral("Nova"), 90s), QStringLiteral("A1"),
                                              QStringLiteral("  From the group Team  "), 90s);
    EXPECT_EQ(card, QStringLiteral("🔐 Nova wants to run a command\n"
                                   "\n"
                                   "npm test\n"
                                   "  --watch\n"
                                   "\n"
                                   "From the group Team\n"
                                   "\n"
                                   "Reply: allow / deny / always allow\n"
                                   "No reply within 90s and it is denied\n"
                                   "\n"
                                   "[ostrel:ask]: # (v1 id=A1 ttl=90 kind=permission lines=2)"));
    // The lines=2 in the marker gives the number of command lines, matching the two that are read
    // back. The reply hints are not taken for part of the detail.
    const auto parsed = parseAskCard(card);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->title, QStringLiteral("🔐 Nova wants to run a command"));
    EXPECT_EQ(parsed->lines, (QStringList{QStringLiteral("npm test"), QStringLiteral("  --watch")}));
    EXPECT_EQ(parsed->detail, QStringLiteral("From the group Team"));
}

TEST(AskCard, choice_card_lists_options_on_one_line_each) {
    // The second field marks a dangerous option. Line breaks inside a label fold into one space,
    // otherwise "Keep\n  going" would spread over two lines of the list.
    const QList<AskOption> options = {{QStringLiteral("Keep\n  going"), false}, {QStringLiteral("Delete it"), true}};
    // A question over several lines must not break the title line the client reads back.
    const QString card =
        renderChoiceCard(choiceCardCopy(QStringLiteral("Nova"), QStringLiteral("Which\nway?"), 7200s),
                         QStringLiteral("B2"), options, 7200s, QString());
    EXPECT_EQ(card, QStringLiteral("Nova is asking you: Which way?\n"
                                   "\n"
                                   "1. Keep going\n"
                                   "2. Delete it\n"
                                   "\n"
                                   "Reply with the number, or just tell me.\n"
                                   "No reply within 7200s and I will hold off.\n"
                                   "\n"
                                   "[ostrel:ask]: # (v1 id=B2 ttl=7200 kind=choice danger=2 lines=2)"));
    const auto parsed = parseAskCard(card);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->options, (QStringList{QStringLiteral("Keep going"), QStringLiteral("Delete it")}));
    // The marker writes danger=2, counting from 1 as the card does, and the parser turns it into
    // index 1. The empty detail passed in leaves no block on the card, so none is read back.
    EXPECT_EQ(parsed->marker.dangerOptions, QSet<int>{1});
    EXPECT_FALSE(parsed->detail);
}

TEST(AskCard, reply_carries_the_outcome_marker) {
    // Trailing blanks of the words are cut before the marker is joined on after one empty line.
    const QString reply = renderAskReply(QStringLiteral("A1"), QStringLiteral("allow_always"), QStringLiteral("OK.  \n"));
    EXPECT_EQ(reply, QStringLiteral("OK.\n\n[ostrel:ask-reply]: # (v1 id=A1 outcome=allow_always)"));
    EXPECT_EQ(parseAskReplyMarker(reply), (AskReplyMarker{QStringLiteral("A1"), QStringLiteral("allow_always")}));
}

TEST(AskCard, typed_verdicts_ignore_case_and_trailing_punctuation) {
    struct Case {
        const char* reply;
        std::optional<AskVerdict> verdict;
    };
    // The whole reply has to be a known phrase once case, outer spaces and closing punctuation are
    // gone. "ok but first explain" starts with a yes yet must not approve anything, and "..." has
    // nothing left to match.
    const Case cases[] = {
        {"Ok!!!", AskVerdict::allow},
        {"好的。", AskVerdict::allow},
        {"  YES ~ ", AskVerdict::allow},
        {"always allow.", AskVerdict::allowAlways},
        {"Always", AskVerdict::allowAlways},
        {"以後都允許！", AskVerdict::allowAlways},
        {"permitir siempre", AskVerdict::allowAlways},
        {"No", AskVerdict::deny},
        {"不，", AskVerdict::deny},
        {"거부", AskVerdict::deny},
        {"ok but first explain", std::nullopt},
        {"why?", std::nullopt},
        {"...", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(parseVerdict(QString::fromUtf8(c.reply)), c.verdict);
    }
}

TEST(AskCard, typed_choices_are_option_numbers_in_range) {
    struct Case {
        const char* reply;
        std::optional<int> index;
    };
    // With three options the valid numbers are 1 to 3, so "3." gives index 2 while "0" and "4"
    // give nothing. Extra words also disqualify a reply.
    const Case cases[] = {
        {"1", 0}, {"3.", 2}, {" 2 ", 1}, {"0", std::nullopt}, {"4", std::nullopt},
        {"-1", std::nullopt}, {"two", std::nullopt}, {"2 please", std::nullopt}, {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(parseChoice(QString::fromUtf8(c.reply), 3), c.index);
    }
}

// A timeout is an outcome but not a verdict of the owner, so it maps to nothing. The two parsers
// refuse each other's outcomes, which keeps a choice from approving a command.
TEST(AskCard, marker_outcomes_map_to_answers) {
    EXPECT_EQ(verdictFromOutcome(QStringLiteral("allow")), AskVerdict::allow);
    EXPECT_EQ(verdictFromOutcome(QStringLiteral("allow_always")), AskVerdict::allowAlways);
    EXPECT_EQ(verdictFromOutcome(QStringLiteral("deny")), AskVerdict::deny);
    EXPECT_EQ(verdictFromOutcome(QStringLiteral("timeout")), std::nullopt);
    EXPECT_EQ(verdictFromOutcome(QStringLiteral("choice:1")), std::nullopt);
    EXPECT_EQ(choiceFromOutcome(QStringLiteral("choice:2"), 2), 1);
    EXPECT_EQ(choiceFromOutcome(QStringLiteral("choice:3"), 2), std::nullopt);
    EXPECT_EQ(choiceFromOutcome(QStringLiteral("choice:0"), 2), std::nullopt);
    EXPECT_EQ(choiceFromOutcome(QStringLiteral("allow"), 2), std::nullopt);
}

}  // namespace
}  // namespace ostrel
