// The local agents board as a new user meets it: the rail opens the board (not the error page)
// with no capability, an inactive "Create agent" and the hint under it; the activity log opens
// empty from the footer; switched off, only the education panel and the footer remain. Taken in
// light and dark, English and Chinese.
//
// With three local agents already bound on this computer: the first card dragged onto the third
// swaps the two; an agent card's gear opens the settings window on its management, a capability
// card opens it on its pane, whose removal warns of the agents that go offline and marks them "not
// added"; deleting an agent from its card's menu deletes its account on the service, and after a
// restart it stays gone and the cards keep the order the drag gave them.
//
// With Claude Code's checkup failing, at the smallest window the app allows: the card says one line
// of cause, and "Add capability" and "Create agent" stay on screen and open what they open.
//
// A fresh profile that signs in on the sign-in page runs the machine channel at once: the
// installed shim, run by node as a terminal tool runs it, reaches the owner without a restart.
#include "app/l10n/app_localizations.h"
#include "tests/journeys/journey_fixture.h"
#include "tests/journeys/local_agents_journey_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <algorithm>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <gtest/gtest.h>

namespace ostrel::journey {
namespace {

const QString kAlice = QStringLiteral("usr_alice");

struct BoardLook {
    const char* theme;
    const char* language;
};

class LocalAgentsBoardJourney : public Journey, public ::testing::WithParamInterface<BoardLook> {};

TEST_P(LocalAgentsBoardJourney, the_rail_opens_an_empty_board_whose_switch_leaves_only_the_education) {
    const BoardLook look = GetParam();
    App& alice = app(QStringLiteral("alice"), {.theme = QString::fromLatin1(look.theme), .language = QString::fromLatin1(look.language)});
    ASSERT_TRUE(startSignedIn(alice, kAlice));
    const AppLocalizations& texts = alice.l10n();
    const QString suffix = QStringLiteral("-%1-%2").arg(QString::fromLatin1(look.theme), QString::fromLatin1(look.language));

    ASSERT_TRUE(alice.click({{"object", "localAgentsRailItem"}}));
    ASSERT_TRUE(alice.waitFor({{"object", "localAgentsDesktopPage"}})) << "the board, not the error page";
    EXPECT_TRUE(alice.waitText(texts.localAgentsServicesTitle(), QStringLiteral("localAgentsDesktopPage")));
    EXPECT_TRUE(alice.waitFor({{"object", "localAgentsAddService"}}));
    EXPECT_TRUE(alice.waitFor({{"object", "localAgentsCreateAgent"}}));
    EXPECT_TRUE(alice.waitText(texts.localAgentsAgentsEmptyNoService(), QStringLiteral("localAgentsNoServiceHint")))
        << "no capability is ready";
    EXPECT_FALSE(alice.shot(QStringLiteral("board-empty") + suffix).isEmpty());

    ASSERT_TRUE(alice.click({{"object", "localAgentsAddService"}}));
    ASSERT_TRUE(alice.waitFor({{"object", "add-local-agent-service-sheet"}})) << "Add capability opens its sheet";
    ASSERT_TRUE(alice.key(QStringLiteral("Escape")));
    ASSERT_TRUE(alice.waitGone({{"object", "add-local-agent-service-sheet"}}));

    ASSERT_TRUE(alice.click({{"object", "localAgentsActivityLink"}}));
    EXPECT_TRUE(alice.waitText(texts.localAgentsActivityEmpty(), QStringLiteral("localAgentActivityTimeline")));
    EXPECT_FALSE(alice.shot(QStringLiteral("activity-empty") + suffix).isEmpty());
    ASSERT_TRUE(alice.key(QStringLiteral("Escape")));
    ASSERT_TRUE(alice.waitGone({{"object", "localAgentActivityTimeline"}}));

    // Without local agents the switch asks nothing.
    ASSERT_TRUE(alice.click({{"object", "localAgentsMasterSwitch"}}));
    ASSERT_TRUE(alice.waitGone({{"object", "localAgentsAddService"}}));
    EXPECT_TRUE(alice.waitFor({{"object", "localAgentsEducation"}}));
    EXPECT_TRUE(alice.waitFor({{"object", "localAgentsFooter"}}));
    EXPECT_TRUE(alice.waitGone({{"object", "localAgentsCreateAgent"}}));
    EXPECT_FALSE(alice.shot(QStringLiteral("board-off") + suffix).isEmpty());

    ASSERT_TRUE(alice.click({{"object", "localAgentsMasterSwitch"}}));
    EXPECT_TRUE(alice.waitFor({{"object", "localAgentsAddService"}})) << "switched on again";
}

class LocalAgentsSeededJourney : public Journey {
protected:
    QJsonObject pairLocalAgent(const QString& name, const QString& workdir) {
        return journey::pairLocalAgent(service(), kAlice, name, workdir);
    }
    /// The agents whose cards the board shows, in reading order (row by row, left to right).
    static QStringList cardOrder(App& app, const QStringList& agentIds) {
        QList<std::pair<std::pair<int, int>, QString>> placed;
        for (const QString& id : agentIds) {
            const QJsonObject found = app.command({{"op", "find"}, {"object", QString(QStringLiteral("localAgentCard:") + id)}});
            const QJsonArray box = found.value("rect").toArray();
            if (found.value("count").toInt() == 1 && box.size() == 4)
                placed.append({{box.at(1).toInt(), box.at(0).toInt()}, id});
        }
        std::sort(placed.begin(), placed.end());
        QStringList order;
        for (const auto& entry : placed) order.append(entry.second);
        return order;
    }
    bool deletedOnService(const QString& userId) {
        return !service().query(QStringLiteral("SELECT 1 FROM users WHERE id = ? AND deleted_at IS NOT NULL"), {userId}).isEmpty();
    }
};

TEST_F(LocalAgentsSeededJourney, a_capability_pane_removes_it_and_a_deleted_agent_stays_gone_after_a_restart) {
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    const QJsonObject scout = pairLocalAgent(QStringLiteral("Scout"), alice.folder() + QStringLiteral("/home/scout"));
    const QJsonObject ranger = pairLocalAgent(QStringLiteral("Ranger"), alice.folder() + QStringLiteral("/home/ranger"));
    const QJsonObject tracker = pairLocalAgent(QStringLiteral("Tracker"), alice.folder() + QStringLiteral("/home/tracker"));
    const QString scoutId = scout.value("agent_id").toString();
    const QString rangerId = ranger.value("agent_id").toString();
    const QString trackerId = tracker.value("agent_id").toString();
    ASSERT_FALSE(scoutId.isEmpty());
    ASSERT_FALSE(rangerId.isEmpty());
    ASSERT_FALSE(trackerId.isEmpty());
    for (const QJsonObject& binding : {scout, ranger, tracker}) QDir().mkpath(binding.value("workdir").toString());
    ASSERT_TRUE(bindLocalAgents(alice, QJsonArray{scout, ranger, tracker}));
    ASSERT_TRUE(startSignedIn(alice, kAlice));
    const AppLocalizations& texts = alice.l10n();
    const QStringList agents{scoutId, rangerId, trackerId};

    ASSERT_TRUE(alice.click({{"object", "localAgentsRailItem"}}));
    ASSERT_TRUE(alice.waitText(QStringLiteral("Scout"), QStringLiteral("localAgentsDesktopPage"), 30s));
    ASSERT_TRUE(alice.waitText(QStringLiteral("Tracker"), QStringLiteral("localAgentsDesktopPage")));
    // The board is built again as each agent's program probe reports, so a card can be missing for a
    // moment after the names show.
    // A rebuild can also fall between two reads: the order is the one read that found all three.
    QStringList order;
    const auto allCardsShown = [&] {
        order = cardOrder(alice, agents);
        return order.size() == agents.size();
    };
    ASSERT_TRUE(eventually(allCardsShown, 10s));
    ASSERT_EQ(order, (QStringList{scoutId, rangerId, trackerId})) << "the order they were bound in";
    EXPECT_FALSE(alice.shot(QStringLiteral("board-agents")).isEmpty());

    // The first card dragged by hand onto the third: the two change places, the middle one stays.
    // The board is built again as the probe of the missing program reports, and a drag across
    // that rebuild finds its target gone (as a hand's would): dragged again until the cards move.
    EXPECT_TRUE(alice.waitText(texts.localAgentsStatusNotDetected(), QStringLiteral("localAgentServiceCard"), 30s));
    const QStringList swapped{trackerId, rangerId, scoutId};
    for (int attempt = 0; attempt < 3; ++attempt) {
        // While the board is being built again its new cards are not shown yet.
        ASSERT_TRUE(eventually(allCardsShown, 10s));
        if (order == swapped) break;
        const QJsonObject dragged =
            alice.command({{"op", "drag"},
                           {"object", QString(QStringLiteral("localAgentCard:") + scoutId)},
                           {"to", QJsonObject{{"object", QString(QStringLiteral("localAgentCard:") + trackerId)}}}});
        ASSERT_TRUE(dragged.value("ok").toBool()) << dragged.value("error").toString().toStdString();
        eventually([&] { return cardOrder(alice, agents) == swapped; }, 3s);
    }
    ASSERT_TRUE(eventually([&] { return cardOrder(alice, agents) == swapped; }, 10s))
        << "cards: " << cardOrder(alice, agents).join(QLatin1Char(',')).toStdString();

    // A card's gear opens the settings window on that agent's management.
    const QString scoutCard = QStringLiteral("localAgentCard:") + scout.value("agent_id").toString();
    ASSERT_TRUE(alice.click({{"within", scoutCard}, {"object", "localAgentCardGear"}}));
    ASSERT_TRUE(alice.waitFor({{"within", "settingsWindow"}, {"object", "agentManagePage"}})) << alice.describe().toStdString();
    EXPECT_TRUE(alice.waitText(QStringLiteral("Scout"), QStringLiteral("agentManagePage")));
    QTest::qWait(600);
    EXPECT_FALSE(alice.shot(QStringLiteral("agent-management")).isEmpty());
    ASSERT_TRUE(alice.key(QStringLiteral("Escape")));
    ASSERT_TRUE(alice.waitGone({{"object", "settingsWindow"}}));

    // The capability card opens the settings window on its capability's pane.
    ASSERT_TRUE(alice.click({{"object", "localAgentServiceCard"}}));
    ASSERT_TRUE(alice.waitFor({{"within", "settingsWindow"}, {"object", "localAgentServiceSettingsPane"}}))
        << "the pane, not the landing: " << alice.describe().toStdString();
    QTest::qWait(600);  // the window's fade ends
    EXPECT_FALSE(alice.shot(QStringLiteral("capability-pane")).isEmpty());
    ASSERT_TRUE(alice.click({{"object", "paneRemove"}}));
    ASSERT_TRUE(alice.waitText(texts.localAgentsServiceRemoveBody(3), QStringLiteral("dialogMessage")));
    ASSERT_TRUE(alice.click({{"within", "dialogActionBar"}, {"text", texts.commonRemove()}}));
    ASSERT_TRUE(alice.waitGone({{"object", "localAgentServiceSettingsPane"}})) << "the pane goes with its capability";
    EXPECT_TRUE(alice.waitText(texts.localAgentsServicesEmptyTitle(), QStringLiteral("settingsCapabilityPane")));
    ASSERT_TRUE(alice.key(QStringLiteral("Escape")));
    ASSERT_TRUE(alice.waitGone({{"object", "settingsWindow"}}));
    EXPECT_TRUE(alice.waitFor({{"name", texts.localAgentsServiceNotAdded().trimmed()}})) << "its agents stay, marked";
    EXPECT_TRUE(alice.waitGone({{"object", "localAgentServiceCard"}}));

    // Delete Ranger from its card's menu.
    const QString rangerCard = QStringLiteral("localAgentCard:") + rangerId;
    ASSERT_TRUE(alice.click({{"object", rangerCard}, {"button", "right"}}));
    ASSERT_TRUE(alice.click({{"object", "contextMenuRow"}, {"text", texts.commonDelete()}}));
    ASSERT_TRUE(alice.waitText(texts.localAgentsDeleteTitle(QStringLiteral("Ranger")), QStringLiteral("dialogFrame")));
    ASSERT_TRUE(alice.click({{"within", "dialogActionBar"}, {"text", texts.commonDelete()}}));
    EXPECT_TRUE(alice.waitGone({{"object", rangerCard}}));
    EXPECT_TRUE(eventually([&] { return deletedOnService(ranger.value("user_id").toString()); }));

    ASSERT_TRUE(alice.quit());
    ASSERT_TRUE(alice.start());
    ASSERT_TRUE(alice.waitFor({{"object", "localAgentsRailItem"}}, 30s));
    ASSERT_TRUE(alice.click({{"object", "localAgentsRailItem"}}));
    ASSERT_TRUE(alice.waitText(QStringLiteral("Scout"), QStringLiteral("localAgentsDesktopPage"), 30s));
    EXPECT_TRUE(alice.waitFor({{"object", QString(QStringLiteral("localAgentCard:") + trackerId)}}));
    EXPECT_TRUE(alice.waitGone({{"object", rangerCard}}));
    EXPECT_TRUE(eventually([&] { return cardOrder(alice, agents) == QStringList{trackerId, scoutId}; }, 10s))
        << "the dragged order outlives the restart: " << cardOrder(alice, agents).join(QLatin1Char(',')).toStdString();
    EXPECT_FALSE(alice.shot(QStringLiteral("board-after-restart")).isEmpty());
}

TEST_F(LocalAgentsSeededJourney, a_failing_checkup_at_the_smallest_window_leaves_both_tiles_on_screen_and_working) {
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    const QJsonObject scout = pairLocalAgent(QStringLiteral("Scout"), alice.folder() + QStringLiteral("/home/scout"));
    QJsonObject ranger = pairLocalAgent(QStringLiteral("Ranger"), alice.folder() + QStringLiteral("/home/ranger"));
    ranger.insert("host_id", "codex");
    for (const QJsonObject& binding : {scout, ranger}) QDir().mkpath(binding.value("workdir").toString());
    ASSERT_TRUE(bindLocalAgents(alice, QJsonArray{scout, ranger}));
    // Claude Code's model service is down; Codex answers, so an agent can still be created.
    ASSERT_TRUE(installFakeProgram(alice, QStringLiteral("fake_claude.py"), QStringLiteral("claude")));
    ASSERT_TRUE(installFakeProgram(alice, QStringLiteral("fake_codex.py"), QStringLiteral("codex")));
    ASSERT_TRUE(writeCodexRelayConfig(alice, service().origin()));
    qputenv("FAKE_CLAUDE_TRIAL", "down");
    const bool started = startSignedIn(alice, kAlice);
    qunsetenv("FAKE_CLAUDE_TRIAL");
    ASSERT_TRUE(started);
    const AppLocalizations& texts = alice.l10n();

    const QJsonObject size = alice.command({{"op", "resize"}});
    ASSERT_TRUE(size.value("ok").toBool());
    const QRect window(0, 0, size.value("width").toInt(), size.value("height").toInt());
    ASSERT_TRUE(alice.click({{"object", "localAgentsRailItem"}}));
    ASSERT_TRUE(alice.waitText(texts.localAgentsStatusFailed() + QStringLiteral(" API Error: Connection error."),
                               QStringLiteral("localAgentsDesktopPage"), 60s))
        << "one line of cause, not the program's record: " << alice.describe().toStdString();
    ASSERT_TRUE(alice.waitText(texts.localAgentsStatusReady(), QStringLiteral("localAgentsDesktopPage"), 60s));
    for (const QString& text : alice.texts({{"object", "localAgentsDesktopPage"}}))
        EXPECT_FALSE(text.contains(u'{') || text.contains(QStringLiteral("duration_api_ms"))) << text.toStdString();
    const auto onScreen = [&](const char* object) {
        const QJsonArray box = alice.command({{"op", "find"}, {"object", object}}).value("rect").toArray();
        return box.size() == 4 &&
               window.contains(QRect(box.at(0).toInt(), box.at(1).toInt(), box.at(2).toInt(), box.at(3).toInt()));
    };
    EXPECT_TRUE(eventually([&] { return onScreen("localAgentsAddService"); }, 10s)) << alice.describe().toStdString();
    EXPECT_TRUE(eventually([&] { return onScreen("localAgentsCreateAgent"); }, 10s)) << alice.describe().toStdString();
    EXPECT_FALSE(alice.shot(QStringLiteral("board-failed-check-smallest")).isEmpty());

    ASSERT_TRUE(alice.click({{"object", "localAgentsAddService"}}));
    ASSERT_TRUE(alice.waitFor({{"object", "add-local-agent-service-sheet"}})) << "Add capability opens its sheet";
    ASSERT_TRUE(alice.key(QStringLiteral("Escape")));
    ASSERT_TRUE(alice.waitGone({{"object", "add-local-agent-service-sheet"}}));
    ASSERT_TRUE(alice.click({{"object", "localAgentsCreateAgent"}}));
    EXPECT_TRUE(alice.waitFor({{"object", "create-local-agent-page"}})) << "Create agent opens its page";
}

/// The installed shim run as a terminal tool runs it, one JSON-RPC line each way; the result of
/// one tool call (`arguments` a JSON object), or an empty object when no answer came.
QJsonObject callShimTool(const QString& shim, const QByteArray& tool, const QByteArray& arguments) {
    QProcess node;
    node.start(QStringLiteral("node"), {shim, QStringLiteral("--name"), QStringLiteral("Journey box")});
    if (!node.waitForStarted(10'000)) return {};
    node.write(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
               "\n"
               R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
               "\n");
    node.write(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" +
               arguments + "}}\n");
    QJsonObject result;
    QByteArray pending;
    QElapsedTimer waited;
    waited.start();
    while (result.isEmpty() && waited.elapsed() < 60'000 && node.state() == QProcess::Running) {
        node.waitForReadyRead(1'000);
        pending += node.readAllStandardOutput();
        qsizetype end = pending.indexOf('\n');
        while (end >= 0) {
            const QJsonObject message = QJsonDocument::fromJson(pending.first(end)).object();
            pending.remove(0, end + 1);
            if (message.value(QStringLiteral("id")).toInt() == 2) result = message.value(QStringLiteral("result")).toObject();
            end = pending.indexOf('\n');
        }
    }
    node.closeWriteChannel();
    if (!node.waitForFinished(5'000)) {
        node.kill();
        node.waitForFinished(5'000);
    }
    return result;
}

TEST_F(LocalAgentsSeededJourney, a_fresh_profile_signs_in_and_runs_the_machine_channel_shim_at_once) {
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    ASSERT_TRUE(alice.start());
    ASSERT_TRUE(alice.signIn(kAlice)) << "signed in on the sign-in page, not already at start";
    const QString support = alice.folder() + QStringLiteral("/data/Ostrel");
    ASSERT_TRUE(eventually([&] { return QFile::exists(support + QStringLiteral("/machine_channel.json")); }, 30s))
        << "the channel runs in the session the user signed in to";

    const QJsonObject sent =
        callShimTool(support + QStringLiteral("/ostrel-shim.mjs"), "notify", R"({"text":"Build finished"})");
    const QJsonArray content = sent.value("content").toArray();
    ASSERT_FALSE(content.isEmpty()) << "the shim answered nothing";
    const QString text = content.first().toObject().value("text").toString();
    EXPECT_FALSE(sent.value("isError").toBool()) << text.toStdString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("SENT"))) << text.toStdString();
    EXPECT_TRUE(alice.waitText(QStringLiteral("Build finished"), {}, 30s)) << "the owner reads it in the app";
    EXPECT_FALSE(alice.shot(QStringLiteral("shim-notified")).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Looks, LocalAgentsBoardJourney,
                         ::testing::Values(BoardLook{"light", "en"}, BoardLook{"dark", "zh"}),
                         [](const ::testing::TestParamInfo<BoardLook>& info) {
                             return std::string(info.param.theme) + "_" + info.param.language;
                         });

}  // namespace
}  // namespace ostrel::journey
