// A user's agent runs a long command (the fake program starts it in a session of its own, as the
// real programs do) when she makes her agents stop another way than Stop: the board's master
// switch, signing out, deleting the agent. Each ends the program and its command at once, the
// program never asks its model again, and the chat says it was stopped (after a sign-out, once she
// is back).
// A message she sent while the command ran waits behind it; quitting the app, or its being
// killed, never loses it: after the restart the chat names it as not run.
#include "app/l10n/app_localizations.h"
#include "tests/journeys/journey_fixture.h"
#include "tests/journeys/local_agents_journey_support.h"
#include "tests/support/agent_fakes/agent_fakes.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <gtest/gtest.h>

namespace ostrel::journey {
namespace {

const QString kOffOwner = QStringLiteral("usr_alice");

class LocalAgentsOffJourney : public Journey {
protected:
    void TearDown() override {
        for (const char* name : {"FAKE_CLAUDE_LOG", "FAKE_CLAUDE_SCENARIO"}) qunsetenv(name);
        Journey::TearDown();
    }

    /// Signed in, in the chat of her agent "Runner" on the fake Claude Code, whose turns run a long
    /// command; the fake logs to `log`.
    ::testing::AssertionResult openRunnerChat(App& app, const QString& log) {
        qputenv("FAKE_CLAUDE_LOG", log.toUtf8());
        qputenv("FAKE_CLAUDE_SCENARIO", "long-command");
        if (!installFakeProgram(app, QStringLiteral("fake_claude.py"), QStringLiteral("claude")))
            return ::testing::AssertionFailure() << "no fake program";
        QJsonObject binding =
            pairLocalAgent(service(), kOffOwner, QStringLiteral("Runner"), app.folder() + QStringLiteral("/home/Runner"));
        if (binding.value("access_token").toString().isEmpty()) return ::testing::AssertionFailure() << "no pairing";
        m_agentId = binding.value("agent_id").toString();
        m_workdir = binding.value("workdir").toString();
        QDir().mkpath(binding.value("workdir").toString());
        if (!bindLocalAgents(app, QJsonArray{binding})) return ::testing::AssertionFailure() << "no bindings file";
        if (::testing::AssertionResult started = startSignedIn(app, kOffOwner); !started) return started;
        if (!app.openChat(QStringLiteral("Runner"))) return ::testing::AssertionFailure() << app.describe().toStdString();
        return ::testing::AssertionSuccess();
    }
    static bool openBoard(App& app) {
        return app.click({{"object", "localAgentsRailItem"}}) &&
               app.waitFor({{"object", "localAgentsDesktopPage"}}, 30s);
    }
    /// Whether the agent took `text` on: it is on record as a message of its, until its turn ended.
    bool agentTookOn(const QString& text) const {
        return readFile(m_workdir + QStringLiteral("/ostrel/running_turns.json")).contains(text);
    }
    /// How many of the window's texts read `text`.
    static int shownCount(App& app, const QString& text) {
        int count = 0;
        for (const QString& shown : app.texts())
            if (shown == text) ++count;
        return count;
    }

    QString m_agentId;
    QString m_workdir;
};

enum class Way { masterSwitch, signOut, deleteAgent };

struct OffCase {
    const char* name;
    Way way;
};

class LocalAgentsOffWays : public LocalAgentsOffJourney, public ::testing::WithParamInterface<OffCase> {};

TEST_P(LocalAgentsOffWays, ends_the_running_turn_with_its_command_and_the_program_never_asks_its_model_again) {
    const OffCase& c = GetParam();
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    const QString log = alice.folder() + QStringLiteral("/fake_claude.log");
    ASSERT_TRUE(openRunnerChat(alice, log));
    const AppLocalizations& texts = alice.l10n();

    const qint64 program = startLongCommand(alice, log, QStringLiteral("run the long one"));
    ASSERT_GT(program, 0) << readFile(log).toStdString();
    switch (c.way) {
    case Way::masterSwitch:
        ASSERT_TRUE(openBoard(alice));
        ASSERT_TRUE(alice.click({{"object", "localAgentsMasterSwitch"}}));
        ASSERT_TRUE(alice.waitText(texts.localAgentsDisableTitle(), QStringLiteral("dialogFrame")));
        ASSERT_TRUE(alice.click({{"within", "dialogActionBar"}, {"text", texts.localAgentsDisableConfirm()}}));
        ASSERT_TRUE(alice.waitFor({{"object", "localAgentsEducation"}}, 30s));
        // The switch reads off only once the turn is gone.
        EXPECT_TRUE(turnProcesses(program).isEmpty()) << "left running: " << turnProcesses(program).size();
        break;
    case Way::signOut:
        ASSERT_TRUE(alice.click({{"object", "railAvatar"}}));
        ASSERT_TRUE(alice.click({{"object", "contextMenuRow"}, {"index", 0}}));
        ASSERT_TRUE(alice.waitFor({{"object", "settingsWindow"}}));
        ASSERT_TRUE(alice.click({{"within", "settingsSidebar"}, {"object", "settingsSidebarRow"},
                                 {"text", texts.settingsLogoutConfirm()}}));
        ASSERT_TRUE(alice.click({{"within", "dialogActionBar"}, {"type", "ostrel::AppButton"}, {"index", -1}}));
        ASSERT_TRUE(alice.waitGone({{"object", "chat-list"}}, 30s));
        break;
    case Way::deleteAgent: {
        ASSERT_TRUE(openBoard(alice));
        ASSERT_TRUE(alice.waitText(QStringLiteral("Runner"), QStringLiteral("localAgentsDesktopPage"), 30s));
        // The menu takes a click only once it has opened.
        const QString asked = texts.localAgentsDeleteTitle(QStringLiteral("Runner"));
        ASSERT_TRUE(eventually(
            [&] {
                if (!alice.waitFor({{"object", "contextMenuRow"}}, 1s) &&
                    !alice.click({{"object", QString(QStringLiteral("localAgentCard:") + m_agentId)}, {"button", "right"}}))
                    return false;
                QTest::qWait(300);
                return alice.click({{"object", "contextMenuRow"}, {"text", texts.commonDelete()}}) &&
                       alice.waitText(asked, QStringLiteral("dialogFrame"), 3s);
            },
            30s))
            << alice.describe().toStdString();
        ASSERT_TRUE(alice.click({{"within", "dialogActionBar"}, {"text", texts.commonDelete()}}));
        break;
    }
    }
    EXPECT_TRUE(eventually([&] { return turnProcesses(program).isEmpty(); }, 30s))
        << "left running: " << turnProcesses(program).size();
    EXPECT_FALSE(alice.shot(QStringLiteral("stopped-") + QString::fromLatin1(c.name)).isEmpty());

    if (c.way == Way::signOut) ASSERT_TRUE(alice.signIn(kOffOwner)) << alice.describe().toStdString();
    // The chat of an agent that no longer runs offers no composer.
    ASSERT_TRUE(alice.click({{"object", "railTabchat"}}));
    ASSERT_TRUE(alice.click({{"within", "chat-list"}, {"type", "ostrel::ChatListTile"}, {"text", "Runner"}}));
    // Signed out, she no longer hears the agent: it tells her after she is back.
    const QString told = c.way == Way::signOut ? texts.localAgentTurnStoppedAtSignOut(QStringLiteral("run the long one"))
                                               : texts.localAgentStopDone();
    EXPECT_TRUE(alice.waitText(told, QStringLiteral("chatRoomPage"), 60s)) << alice.describe().toStdString();
    EXPECT_EQ(alice.texts({{"within", "chatRoomPage"}}).count(told), 2) << "said once (a bubble and its text block)";
    EXPECT_FALSE(alice.shot(QStringLiteral("chat-") + QString::fromLatin1(c.name)).isEmpty());
    EXPECT_TRUE(logged(log, QStringLiteral("model_request")).isEmpty()) << "the stopped program asked its model";
}

INSTANTIATE_TEST_SUITE_P(Ways, LocalAgentsOffWays,
                         ::testing::Values(OffCase{"master_switch", Way::masterSwitch},
                                           OffCase{"sign_out", Way::signOut},
                                           OffCase{"delete", Way::deleteAgent}),
                         [](const ::testing::TestParamInfo<OffCase>& info) { return std::string(info.param.name); });

TEST_F(LocalAgentsOffJourney, a_message_waiting_behind_a_running_turn_is_named_after_a_quit_or_a_kill) {
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("dark"), .language = QStringLiteral("en")});
    const QString log = alice.folder() + QStringLiteral("/fake_claude.log");
    ASSERT_TRUE(openRunnerChat(alice, log));
    const AppLocalizations& texts = alice.l10n();

    struct Ending {
        const char* name;
        bool quit;
        QString running;
        QString waiting;
    };
    const QList<Ending> endings = {
        {"quit", true, QStringLiteral("build the quarterly report"), QStringLiteral("and mail it to the board")},
        {"kill", false, QStringLiteral("now the yearly one"), QStringLiteral("then archive both")},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        const qint64 program = startLongCommand(alice, log, ending.running);
        ASSERT_GT(program, 0) << readFile(log).toStdString();
        ASSERT_TRUE(alice.sendText(ending.waiting));
        ASSERT_TRUE(eventually([&] { return agentTookOn(ending.waiting); }, 30s)) << "the agent never got it";
        if (ending.quit)
            ASSERT_TRUE(alice.quit());
        else
            alice.kill();
        EXPECT_TRUE(eventually([&] { return turnProcesses(program).isEmpty(); }, 30s))
            << "left running: " << turnProcesses(program).size();
        ASSERT_TRUE(alice.start());
        ASSERT_TRUE(alice.openChat(QStringLiteral("Runner"))) << alice.describe().toStdString();
        EXPECT_TRUE(alice.waitText(texts.localAgentTurnInterrupted(ending.running), {}, 60s))
            << alice.describe().toStdString();
        EXPECT_TRUE(alice.waitText(texts.localAgentQueuedMessageNotRun(ending.waiting), {}, 60s))
            << alice.describe().toStdString();
        EXPECT_FALSE(alice.shot(QStringLiteral("named-after-") + QString::fromLatin1(ending.name)).isEmpty());
    }
    EXPECT_EQ(logged(log, QStringLiteral("program")).size(), 2) << "a message that was named as not run ran";
    EXPECT_TRUE(logged(log, QStringLiteral("model_request")).isEmpty());
}

}  // namespace
}  // namespace ostrel::journey
