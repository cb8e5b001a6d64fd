// The local agents board as a new user meets it: the rail opens the board (not the error page)
// with no capability, an inactive "Create agent" and the hint under it; the activity log opens
// empty from the footer; switched off, only the education panel and the footer remain. Taken in
// light and dark, English and Chinese.
#include "app/l10n/app_localizations.h"
#include "tests/journeys/journey_fixture.h"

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
    // "Create agent" is inactive: a click leaves the board as it is.
    ASSERT_TRUE(alice.click({{"object", "localAgentsCreateAgent"}}));
    EXPECT_TRUE(alice.waitFor({{"object", "localAgentsNoServiceHint"}}));
    EXPECT_FALSE(alice.shot(QStringLiteral("board-empty") + suffix).isEmpty());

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

INSTANTIATE_TEST_SUITE_P(Looks, LocalAgentsBoardJourney,
                         ::testing::Values(BoardLook{"light", "en"}, BoardLook{"dark", "zh"}),
                         [](const ::testing::TestParamInfo<BoardLook>& info) {
                             return std::string(info.param.theme) + "_" + info.param.language;
                         });

}  // namespace
}  // namespace ostrel::journey
