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
#include "app/l10n/app_localizations.h"
#include "tests/journeys/journey_fixture.h"
#include "tests/journeys/local_agents_journey_support.h"

#include <QDir>
#include <algorithm>
#include <QEventLoop>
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

INSTANTIATE_TEST_SUITE_P(Looks, LocalAgentsBoardJourney,
                         ::testing::Values(BoardLook{"light", "en"}, BoardLook{"dark", "zh"}),
                         [](const ::testing::TestParamInfo<BoardLook>& info) {
                             return std::string(info.param.theme) + "_" + info.param.language;
                         });

}  // namespace
}  // namespace ostrel::journey
