// The machine channel's texts for the owner: the English catalogue texts, the built-in defaults of
// the pipe operator, and a change of language reaching the next call.
#include "app/features/local_agents/logic/machine_channel/machine_channel_copy.h"
#include "app/l10n/app_localizations.h"

#include <QLocale>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// The straight double quote some catalogue texts put around a name. Other texts use curly quotes,
// written directly in their literals. The comparison is exact, so mixing up the two kinds fails a
// test.
const QString kCopyQuote = QStringLiteral("\"");

/// Each test starts and ends in English, whatever another test left active.
class MachineChannelCopyTest : public ::testing::Test {
protected:
    // The active locale is shared by the whole process, and the texts are looked up through it
    // when they are called. Without this, a test that ran earlier in another language would make
    // the English comparisons fail.
    void SetUp() override { setActiveLocale(QLocale(QStringLiteral("en"))); }
    // Runs after a failed assertion too, so a test that stops halfway through a change of language
    // does not pass that language on to the next one.
    void TearDown() override { setActiveLocale(QLocale(QStringLiteral("en"))); }
};

// Pins the wording the owner reads, entry by entry. A changed catalogue text, a placeholder filled
// with the wrong argument or a lost space shows up as a mismatch, so an intended change of wording
// has to be made here as well.
TEST_F(MachineChannelCopyTest, english_machine_channel_texts) {
    // The computer's name is given as a callback, not as a string. Among the entries below only
    // choiceTitle shows it, as "studio is asking you"; the others speak of "this computer" or do
    // not mention it.
    const MachineChannelCopy c = machineChannelCopyFromArb([] { return QStringLiteral("studio"); });
    // The calls are made while this array is being built, under the English locale from SetUp.
    // Arguments are chosen so that each can be recognised in the result: in pipeCreateOverLimit
    // the 5 is the number that exist and the 4 is the limit, so swapping them would show. status
    // covers both shapes: an empty list gives the "No session" sentence, and two names are joined
    // as "app / site".
    const std::pair<QString, QString> cases[] = {
        {c.choiceTitle(QStringLiteral("Ship it?"), 30), QStringLiteral("studio is asking you: Ship it?")},
        {c.replyHint(), QStringLiteral("Tap an option, or quote this card to reply.")},
        {c.timeoutHint(30), QStringLiteral("30 minutes without a reply and I will wrap up at a safe point.")},
        {c.openAskHint(QStringLiteral("Which?")), QStringLiteral("Which?\n\nJust reply here.")},
        {c.ackChoice(QStringLiteral("Yes")), QStringLiteral("OK — Yes.")},
        {c.ackSaid(), QStringLiteral("Got it.")},
        {c.status({}, true), QStringLiteral("No session is running on this computer right now. When one asks for you, "
                                            "the card will show up here.")},
        {c.status({QStringLiteral("app"), QStringLiteral("site")}, false),
         QStringLiteral("Sessions running on this computer: app / site.")},
        {c.anchorGuide(), QStringLiteral("Each session below is one message — quote the one you want to talk to.")},
        {c.anchorActive(), QStringLiteral("working right now")},
        {c.anchorIdle(), QStringLiteral("idle right now")},
        {c.projectAnchorGuide(), QStringLiteral("No session is running right now. To start a new one, quote a project "
                                                "below and reply with what to do.")},
        {c.projectTailGuide(), QStringLiteral("To start a new session, quote a project below and reply with what to do.")},
        {c.createdIn(QStringLiteral("app")), QStringLiteral("Started a new session in ") + kCopyQuote + QStringLiteral("app") + kCopyQuote +
                                                 QStringLiteral(" — it will report back when it wraps up.")},
        {c.createFailed(QStringLiteral("app")),
         QStringLiteral("Couldn't start a session in ") + kCopyQuote + QStringLiteral("app") + kCopyQuote +
             QStringLiteral(" — the folder may be gone, or claude won't start on this computer.")},
        {c.createDied(QStringLiteral("app")),
         QStringLiteral("The new session in ") + kCopyQuote + QStringLiteral("app") + kCopyQuote + QStringLiteral(" exited before finishing.")},
        {c.quoteGuide(), QStringLiteral("This didn't reach any session. To talk to one, reply quoting its message "
                                        "(swipe left on the phone, right-click on the computer).")},
        {c.unknownQuote(), QStringLiteral("I can't place the message you quoted — it may be too old, or it was sent "
                                          "before Ostrel restarted. Quote a more recent message and try again.")},
        {c.staleCard(), QStringLiteral("This card was already handled, or has expired.")},
        {c.forwardedTo(QStringLiteral("app")), QStringLiteral("Passed to app — it will see this the next time it checks in.")},
        {c.inboundOffNotice(), QStringLiteral("Cross-device control is off, so this did not reach its work. You can turn "
                                              "it on from this computer's agent card, under Settings.")},
        {c.notifySource(QStringLiteral("app")), QStringLiteral("From app")},
        {c.greetingTitle(), QStringLiteral("This computer is connected. Cross-device control is on — what you say here "
                                           "enters its next round of work.")},
        {c.greetingTry(), QStringLiteral("Try it")},
        {c.greetingOff(), QStringLiteral("Turn off")},
        {c.greetingHint(), QStringLiteral("Replying 1 or 2 works too.")},
        {c.greetingAckTried(), QStringLiteral("That's it — that tap just worked this computer from your phone. What you say "
                                              "lands when it next looks up, not instantly. The switch lives on this "
                                              "computer's agent card, under Settings.")},
        {c.greetingAckOff(), QStringLiteral("Turned off. It will still come to you, but what you say on your own will not "
                                            "enter its work. You can turn it back on from this computer's agent card, "
                                            "under Settings.")},
        {c.greetingRetired(), QStringLiteral("It has something real to ask you now — putting this away. The switch lives "
                                             "on this computer's agent card, under Settings.")},
        {c.transcriptAsk(QStringLiteral("Team"), 7),
         QStringLiteral("Wants to read the last 7 days of “Team” to observe how things are going and tune prompts. Allow?")},
        {c.promptsAsk(), QStringLiteral("Wants to view your prompts (each agent's behavior and group intros) and draft "
                                        "changes. Every single change will still come back to you for approval. Allow?")},
        {c.promptChange(QStringLiteral("Bot")), QStringLiteral("Wants to change the prompt of “Bot”:")},
        {c.promptBefore(), QStringLiteral("Before:")},
        {c.promptAfter(), QStringLiteral("After:")},
        {c.promptApplyAsk(QStringLiteral("Bot")), QStringLiteral("Apply the change above to “Bot”?")},
        {c.allow(), QStringLiteral("Allow")},
        {c.assetApply(), QStringLiteral("Apply change")},
        {c.assetDeny(), QStringLiteral("Deny")},
        {c.pipeName(QStringLiteral("B")), QStringLiteral("Pipe B")},
        {c.pipeCreateQuestion(QStringLiteral("Pipe B")),
         QStringLiteral("Wants to create a pipe (Pipe B): one new contact in your address book, to carry a line of work. "
                        "Allow?")},
        {c.pipeCreateOverLimit(QStringLiteral("Pipe B"), 5, 4),
         QStringLiteral("Wants to create a pipe (Pipe B). 5 already exist, past the keep limit of 4 — over-limit "
                        "creations always ask. Allow?")},
        {c.pipeAllowOnce(), QStringLiteral("Allow once")},
        {c.pipeAllowAlways(), QStringLiteral("Always allow")},
        {c.pipeDeny(), QStringLiteral("Deny")},
        {c.mainAgentIntro(), QStringLiteral("Connected — I'm this machine's main agent. For anything on this computer, "
                                            "just talk to me here.")},
        {c.pipeSuggestQuestion(QStringLiteral("app")),
         QStringLiteral("You keep quoting to reach app — open a dedicated line for it? Then whatever you say in that chat "
                        "reaches it directly, no quoting.")},
        {c.pipeSuggestSpawnQuestion(QStringLiteral("app")),
         QStringLiteral("Set up a line for this new app session? Whatever you say in that chat will reach it directly, "
                        "no quoting.")},
        {c.pipeSuggestAccept(), QStringLiteral("Open a line")},
        {c.pipeSuggestDecline(), QStringLiteral("Not now")},
        {c.pipeSuggestDone(QStringLiteral("Pipe B"), QStringLiteral("app")),
         QStringLiteral("Line open: Pipe B now carries app — talk in that chat and it goes straight through.")},
        {c.pipeSuggestFailed(), QStringLiteral("The line didn't open — try again in a bit.")},
        {c.pipeSuggestDismissed(),
         QStringLiteral("OK — I won't bring it up again. If you want one later, set ") + kCopyQuote + QStringLiteral("Create pipes") +
             kCopyQuote + QStringLiteral(" to Allow in this agent's permission settings.")},
    };
    // EXPECT_EQ lets the loop run on after a mismatch, so one run reports every wrong text. There
    // is no index in the message, but the two printed strings are enough to find the entry.
    for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

TEST_F(MachineChannelCopyTest, english_pipe_report_and_settings_texts) {
    // These three bundles are built without arguments, unlike the channel copy, which needs a
    // name. Where a text mentions a chat or a project, as in idleGuide or spawnFailed, the name is
    // passed with the call.
    const PipeOperatorCopy p = pipeOperatorCopyFromArb();
    const MachineChannelReportCopy r = machineChannelReportCopyFromArb();
    const MachineChannelSettingsCopy s = machineChannelSettingsCopyFromArb();
    // Most entries only fill in a name, but the report ones also format. line() gets its figures
    // as finished strings, apart from the count of turns, and adds the words, the tilde and "/min"
    // around them. durationWords picks the unit: 45 seconds stay "45s", 150 seconds are two and a
    // half minutes and give "3m", and 61 minutes give "2h", so a started hour counts as a full
    // one.
    const std::pair<QString, QString> cases[] = {
        {p.connectAsk(), QStringLiteral("Which session should this line carry?")},
        {p.connectSkip(), QStringLiteral("Not now")},
        {p.bannerConnected(QStringLiteral("app")), QStringLiteral("—— connected: app ——")},
        {p.bannerReleased(), QStringLiteral("—— line released, back to idle ——")},
        {p.idleGuide(QStringLiteral("Desk")),
         QStringLiteral("This line is idle. Answer the card above to connect a session; for a chat, go to ") + kCopyQuote +
             QStringLiteral("Desk") + kCopyQuote + QStringLiteral(".")},
        {p.sessionGone(QStringLiteral("Desk")),
         QStringLiteral("The session on this line is gone. Answer a fresh card to reconnect, or take it to ") + kCopyQuote +
             QStringLiteral("Desk") + kCopyQuote + QStringLiteral(".")},
        {p.deliveryStalled(), QStringLiteral("The message is in its inbox, not picked up yet — it's idle right now and "
                                             "can't be nudged. It'll see it when it next gets going; if it's urgent, tell "
                                             "it at the terminal.")},
        {p.replyHint(), QStringLiteral("Tap an option, or quote this card to reply.")},
        {p.spawnOption(), QStringLiteral("Start new")},
        {p.projectAsk(), QStringLiteral("In which project?")},
        {p.projectPicked(QStringLiteral("app")),
         QStringLiteral("Okay — just say what to do, and I'll start it in ") + kCopyQuote + QStringLiteral("app") + kCopyQuote + QStringLiteral(".")},
        {p.spawnStarted(QStringLiteral("app")),
         QStringLiteral("Started in ") + kCopyQuote + QStringLiteral("app") + kCopyQuote +
             QStringLiteral(". Once its first turn finishes, this line connects; it will report when it wraps up.")},
        {p.spawnFailed(QStringLiteral("app")), QStringLiteral("Could not start in ") + kCopyQuote + QStringLiteral("app") + kCopyQuote +
                                                   QStringLiteral(". Try again, or take it to the main agent.")},
        {r.header(3), QStringLiteral("3 sessions running on this computer:")},
        {r.line(QStringLiteral("app"), QStringLiteral("12m"), 4, QStringLiteral("3.1k"), QStringLiteral("250"),
                QStringLiteral("40%")),
         QStringLiteral("· app · 12m in · 4 turns · output 3.1k (~250/min) · context 40%")},
        {r.noStats(QStringLiteral("app")), QStringLiteral("· app · no details available")},
        {r.durationWords(std::chrono::seconds(45)), QStringLiteral("45s")},
        {r.durationWords(std::chrono::seconds(150)), QStringLiteral("3m")},
        {r.durationWords(std::chrono::minutes(61)), QStringLiteral("2h")},
        {s.title(), QStringLiteral("Device channel · Settings")},
        {s.intro(), QStringLiteral("This is a plain text file — save it and it takes effect. Lines we do not recognise "
                                   "are left exactly as they are, so notes you write beside a setting stay put.")},
        {s.remoteHeading(), QStringLiteral("Remote prompts")},
        {s.remoteBody(), QStringLiteral("When it has something to ask, the question reaches your phone and your desktop "
                                        "at once. Turn this off and it waits for you at the terminal only. Write on or off.")},
        {s.intervalHeading(), QStringLiteral("Status report interval")},
        {s.intervalBody(), QStringLiteral("While you are away, how often to report on the health of the sessions running "
                                          "on this computer — it stays quiet while you are here. Write 15m / 30m / 1h / "
                                          "2h, or off.")},
        {s.inboundTitle(), QStringLiteral("Cross-device control")},
        {s.inboundBody(), QStringLiteral("What you say here enters its next round of work — it sees it when it next looks "
                                         "up, not instantly. Write on or off.")},
        {s.orchestrationHeading(), QStringLiteral("Orchestration")},
        {s.orchestrationBody(),
         QStringLiteral("The main agent can spread work across pipes — lightweight contacts under its name, one pipe per "
                        "line of work. pipe-create decides whether creating one asks you first (ask / allow); pipe-max is "
                        "the keep limit — past it, every creation asks; remote-session decides whether it may start a "
                        "new session from Ostrel.")},
    };
    // As the array is already complete here, a wrong text in one bundle does not keep the entries
    // of the other two from being compared.
    for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

// Guards the rule that a bundle holds lookups and not finished texts. Whoever keeps a bundle for
// the life of the app can go on using it after the owner switches language.
TEST_F(MachineChannelCopyTest, a_change_of_language_reaches_the_next_call) {
    // Both bundles are built once, in English, and not rebuilt below. If the factories read the
    // catalogue at this point, the later comparisons would still see English and fail.
    const PipeOperatorCopy p = pipeOperatorCopyFromArb();
    const MachineChannelCopy c = machineChannelCopyFromArb([] { return QStringLiteral("studio"); });
    // Kept as plain strings, so they stay English while the bundles follow the locale. They are
    // the reference for the Japanese check and for the switch back.
    const QString english = p.connectAsk();
    const QString englishGuide = c.quoteGuide();
    // Goes through the supported locales with one entry from each bundle. Only emptiness is
    // checked, since a translation may differ in any other way; the locale's name is added to the
    // failure so that a gap can be traced to its language.
    for (const QLocale& locale : supportedLocales()) {
        setActiveLocale(locale);
        EXPECT_FALSE(p.connectAsk().isEmpty()) << locale.name().toStdString();
        EXPECT_FALSE(c.pipeSuggestDismissed().isEmpty()) << locale.name().toStdString();
    }
    // Set explicitly because the loop leaves whichever locale came last. Japanese is then compared
    // with the saved English texts, which must differ for both bundles.
    setActiveLocale(QLocale(QStringLiteral("ja")));
    EXPECT_NE(p.connectAsk(), english);
    EXPECT_NE(c.quoteGuide(), englishGuide);
    // Being different from English would also hold for any third language. Comparing with a direct
    // lookup in the Japanese catalogue shows that the text comes from the right one.
    EXPECT_EQ(p.connectAsk(), lookupAppLocalizations(u"ja").machineChannelPipeConnectAsk());
    // Goes back to a language already used, to show that the lookup follows each change and does
    // not stay with the last one.
    setActiveLocale(QLocale(QStringLiteral("en")));
    EXPECT_EQ(p.connectAsk(), english);
}

// A plain TEST without the locale fixture: the built-in defaults are fixed Chinese texts, expected
// here without any locale being set. The eight entries are replyHint, bannerConnected, idleGuide,
// sessionGone, projectPicked, spawnStarted, spawnFailed and deliveryStalled; an entry outside this
// group stays as the caller left it.
TEST(PipeOperatorCopyDefaults, fill_only_the_eight_entries_left_empty) {
    // Two entries are set, one from each group: connectAsk has no default, while replyHint has one
    // that must give way to the caller's text.
    PipeOperatorCopy given;
    given.connectAsk = [] { return QStringLiteral("ask"); };
    given.replyHint = [] { return QStringLiteral("mine"); };
    // The filled bundle is the return value, so a caller has to go on with that one and not with
    // the bundle it started from.
    const PipeOperatorCopy copy = given.withDefaults();
    EXPECT_EQ(copy.replyHint(), QStringLiteral("mine"));
    EXPECT_EQ(copy.connectAsk(), QStringLiteral("ask"));
    // Tested as a condition and not called, because there is nothing behind them. Code that uses a
    // bundle filled this way has to set these two itself, or check them before calling.
    EXPECT_FALSE(copy.connectSkip);
    EXPECT_FALSE(copy.spawnOption);
    // Needs a fresh bundle, since copy already carries its own replyHint and would never show the
    // default.
    EXPECT_EQ(PipeOperatorCopy{}.withDefaults().replyHint(), QStringLiteral("回复序号即可。"));
    // From here on the defaults that take a name are checked with it in place. The name must
    // appear inside the fixed sentence, so a default that ignored its argument would fail.
    EXPECT_EQ(copy.bannerConnected(QStringLiteral("app")), QStringLiteral("—— 已接入：app ——"));
    EXPECT_EQ(copy.idleGuide(QStringLiteral("Desk")),
              QStringLiteral("这条线现在空着。要接一条 session 就回上面的卡；想聊天去找「Desk」。"));
    EXPECT_EQ(copy.sessionGone(QStringLiteral("Desk")),
              QStringLiteral("这条线接的 session 已经不在了。回一张新卡重新接线，或去「Desk」转办。"));
    EXPECT_EQ(copy.projectPicked(QStringLiteral("app")), QStringLiteral("好 —— 直接说要做什么，我在「app」给你开。"));
    EXPECT_EQ(copy.spawnStarted(QStringLiteral("app")),
              QStringLiteral("已在「app」开工。第一轮跑完这条线就接上；它收尾时会汇报。"));
    EXPECT_EQ(copy.spawnFailed(QStringLiteral("app")),
              QStringLiteral("在「app」没开起来。再试一次，或去主 Agent 那边看看。"));
    // Compares only the opening words, so the rest of this longer text can be reworded without
    // touching the test.
    EXPECT_TRUE(copy.deliveryStalled().startsWith(QStringLiteral("话放进它的信箱了")));
}

}  // namespace
}  // namespace ostrel
