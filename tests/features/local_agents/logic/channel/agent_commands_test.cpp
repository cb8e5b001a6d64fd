/*
 * Checks the text side of the agent's slash commands, in both directions. The first tests feed raw
 * chat messages and arguments to the parsers, where an empty optional means the text is no usable
 * command, duration or depth. The later ones compare rendered replies word for word with the
 * English texts, so a change of wording must be made here too, and the help page is held against a
 * golden file. Parsing and range checking are separate steps: a duration may parse well and still
 * be refused by the range check.
 */
#include "app/features/local_agents/logic/channel/agent_commands.h"
#include "app/l10n/app_localizations.h"
#include "tests/features/local_agents/logic/channel/channel_golden.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using channel_golden::expectMatchesGolden;
using std::chrono::minutes;
using std::chrono::seconds;

// Asks for English by name instead of using the active locale, so the expected strings below hold
// whatever locale is set when the tests run.
const AppLocalizations& commandTexts() { return lookupAppLocalizations(u"en"); }

// A message counts as a command only when the slash word comes first, apart from mentions.
// Everything else yields nullopt.
TEST(AgentCommands, parse) {
    struct Case {
        const char* text;
        std::optional<AgentCommand> expected;
    };
    // Wraps the command in an optional so it compares directly with the parser's result. Without a
    // second argument the command carries no argument at all, which differs from an empty string.
    const auto cmd = [](AgentCommandKind kind, std::optional<QString> arg = std::nullopt) {
        return std::optional<AgentCommand>(AgentCommand{kind, std::move(arg)});
    };
    // Leading mentions are skipped, command words match in any case, and runs of spaces in the
    // argument shrink to one, while its letter case is kept. A word must match whole, so "/models"
    // is not "/model". The commands stop and new take no argument, which is why "/stop now" is not
    // a command.
    const Case cases[] = {
        {"@Helper /timeout 15", cmd(AgentCommandKind::timeout, QStringLiteral("15"))},
        {"  @Helper  @all\n/model   claude-x   fast ", cmd(AgentCommandKind::model, QStringLiteral("claude-x fast"))},
        {"/STOP", cmd(AgentCommandKind::stop)},
        {"/stop now", std::nullopt},
        {"/new chat", std::nullopt},
        {"/new", cmd(AgentCommandKind::newChain)},
        {"/Help", cmd(AgentCommandKind::help)},
        {"/effort HIGH", cmd(AgentCommandKind::effort, QStringLiteral("HIGH"))},
        {"/timeout 15 MIN", cmd(AgentCommandKind::timeout, QStringLiteral("15 MIN"))},
        {"/models", std::nullopt},
        {"please /stop", std::nullopt},
        {"@Helper", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseAgentCommand(QString::fromUtf8(c.text)), c.expected) << c.text;
}

// Covers reading a duration, judging its range, formatting it, and the words that clear an
// override.
TEST(AgentCommands, durations) {
    struct Case {
        const char* argument;
        std::optional<seconds> parsed;
    };
    // A bare number means minutes, so "15" gives 900 seconds. Units are accepted in several
    // languages and any case, but hours, signs, fractions, zero and the ten-digit number are
    // refused.
    const Case cases[] = {
        {"15", minutes(15)},          {" 90s ", seconds(90)}, {"1800s", seconds(1800)},    {"15 MIN", minutes(15)},
        {"20分钟", minutes(20)},      {"45 초", seconds(45)}, {"10 minutos", minutes(10)}, {"0", std::nullopt},
        {"1234567890", std::nullopt}, {"15h", std::nullopt},  {"-5", std::nullopt},        {"1.5", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseTimeoutArgument(QString::fromUtf8(c.argument)), c.parsed) << c.argument;

    struct RangeCase {
        seconds d;
        bool inRange;
        const char* formatted;
    };
    // Both ends are inclusive: 179 seconds is just under the minimum of 3 minutes, and 1800
    // seconds is exactly the maximum of 30. The format drops a part that is zero, so 179 becomes
    // "2m 59s" and 1800 becomes "30m".
    const RangeCase ranges[] = {
        {seconds(45), false, "45s"}, {seconds(90), false, "1m 30s"}, {seconds(179), false, "2m 59s"},
        {minutes(3), true, "3m"},    {minutes(20), true, "20m"},     {seconds(1800), true, "30m"},
        {minutes(31), false, "31m"},
    };
    for (const RangeCase& r : ranges) {
        EXPECT_EQ(isTimeoutInRange(r.d), r.inRange) << r.formatted;
        EXPECT_EQ(formatTurnTimeout(r.d, commandTexts()), QString::fromUtf8(r.formatted));
    }

    // Outer spaces are ignored but letter case is not, as "Default" below shows. A caller that
    // wants any case must fold it first.
    for (const char* word : {"default", " reset ", "清除", "默認", "取消"})
        EXPECT_TRUE(isResetArgument(QString::fromUtf8(word))) << word;
    for (const char* word : {"Default", "none", "15"}) EXPECT_FALSE(isResetArgument(QString::fromUtf8(word))) << word;
}

TEST(AgentCommands, efforts) {
    const QStringList six{"minimal", "low", "medium", "high", "xhigh", "max"};
    // An empty list of offered levels falls back to the default ones, which hold "high" but not
    // "minimal". A list that is given decides alone, so "max" fails against one that holds just
    // "low".
    EXPECT_EQ(normalizeEffort(QStringLiteral(" HIGH "), {}), QStringLiteral("high"));
    EXPECT_EQ(normalizeEffort(QStringLiteral("Minimal"), six), QStringLiteral("minimal"));
    EXPECT_EQ(normalizeEffort(QStringLiteral("minimal"), {}), std::nullopt);
    EXPECT_EQ(normalizeEffort(QStringLiteral("max"), {QStringLiteral("low")}), std::nullopt);

    // The card leaves out xhigh and max even when they are offered and keeps the order of the
    // rest. Levels with names of the host's own pass through unchanged.
    EXPECT_EQ(effortCardOptions({}), (QStringList{"low", "medium", "high"}));
    EXPECT_EQ(effortCardOptions(defaultEffortLevels()), (QStringList{"low", "medium", "high"}));
    EXPECT_EQ(effortCardOptions(six), (QStringList{"minimal", "low", "medium", "high"}));
    EXPECT_EQ(effortCardOptions({"fast", "deep"}), (QStringList{"fast", "deep"}));
}

TEST(AgentCommands, help_for_a_host_without_new_conversations) {
    // Depth and turn limit are unset here and the flag for new conversations is false, so the
    // golden text shows the defaults and no /new line.
    expectMatchesGolden(renderHelp(std::nullopt, QStringLiteral("deepseek-chat"), false, std::nullopt,
                                   QStringLiteral("/home/ann/project"), commandTexts()),
                        QStringLiteral("help_without_new.txt"));
    const QString withNew =
        renderHelp(QStringLiteral("high"), std::nullopt, true, seconds(900), QStringLiteral("/p"), commandTexts());
    // The leading line break and bullet pin this as a line of its own in the list, not just a
    // mention of /new somewhere in the text.
    EXPECT_TRUE(withNew.contains(QStringLiteral("\n· /new — start a new conversation")));
    EXPECT_TRUE(
        withNew.contains(QStringLiteral("Right now: model host default, thinking depth high, up to 15m per turn.")));
}

TEST(AgentCommands, reply_texts) {
    const AppLocalizations& t = commandTexts();
    // The pairs cover the branches inside the renderers: 90 seconds takes the "too short" text and
    // 31 minutes the "too long" one, nullopt reports a return to the default, a blank reason is
    // treated like a missing one, and a queue of 0 drops the second sentence. Only the low depth
    // adds the warning about less careful work.
    const std::pair<QString, const char*> cases[] = {
        {renderTimeoutOutOfRange(seconds(90), t),
         "1m 30s is too short — the minimum is 3m. Any shorter and a command waiting for your OK runs before you can "
         "answer, which does not make it slower, it makes the approval meaningless."},
        {renderTimeoutOutOfRange(minutes(31), t),
         "31m is too long — the maximum is 30m. This limit is also the only place I stop by myself when I am stuck, "
         "so setting it long means waiting it out the one time I really am."},
        {renderTimeoutRejected(QStringLiteral("soon"), t),
         "I cannot read \"soon\" as a duration. Try /timeout 15 (minutes), /timeout 900s, or /timeout default to "
         "clear the override."},
        {renderTimeoutSet(std::nullopt, t), "OK, the per-turn limit is back to the default of 10m."},
        {renderTimeoutSet(seconds(1200), t),
         "OK, one turn may now take up to 20m. (I am cut off hard at that point, so do not set it to exactly enough.)"},
        {renderEffortRejected(QStringLiteral("turbo"), {}, t),
         "\"turbo\" is not a thinking depth. Options: low / medium / high / xhigh / max, or /effort default to clear "
         "the override."},
        {renderEffortSet(QStringLiteral("low"), t),
         "OK, I will think at low from now on. (Faster replies; complex work may come out less careful than at a "
         "higher depth.)"},
        {renderEffortSet(QStringLiteral("high"), t), "OK, I will think at high from now on."},
        {renderEffortSet(std::nullopt, t), "OK, the thinking depth is back to the host default."},
        {renderModelRejected(std::nullopt, std::nullopt, t), "The switch did not take.\n\nStill on the host default."},
        {renderModelRejected(QStringLiteral(" \n"), QStringLiteral("opus"), t),
         "The switch did not take.\n\nStill on opus."},
        {renderModelRejected(QStringLiteral("unknown model x"), QStringLiteral("sonnet"), t),
         "The switch did not take: unknown model x\n\nStill on sonnet."},
        {renderStopped(2, t), "Stopped. 2 still queued — those keep running."},
        {renderStopped(0, t), "Stopped."},
        {renderStopUnsupported(QStringLiteral("Hostly"), t),
         "I cannot stop this one: Hostly offers no way to interrupt a turn, so it will run to the end."},
        {renderNothingToStop(t), "Nothing is running right now."},
    };
    for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, QString::fromUtf8(expected));

    // Only the beginning is compared, so the rest of the status text may change without breaking
    // this test.
    EXPECT_TRUE(renderModelStatus(QStringLiteral("opus"), t)
                    .startsWith(QStringLiteral("Currently using opus.\n\nSwitch: /model <name>")));
}

}  // namespace
}  // namespace ostrel
