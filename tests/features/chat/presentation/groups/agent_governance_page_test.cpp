// The agent governance page against the stand-in service: the slider read from stored settings,
// "@ only" keeping the stored pause, the current stop sending nothing, custom values refused
// before any request, a refused mute switching back, and the empty page.
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/features/chat/data/agent_group_settings_repository.h"
#include "app/features/chat/presentation/groups/agent_activity_slider.h"
#include "app/features/chat/presentation/groups/agent_governance_page.h"
#include "tests/features/chat/presentation/groups/group_pages_fixture.h"

#include <QLineEdit>
#include <QTest>

namespace ostrel::test {
namespace {

// Clicks on the page travel through the repository to a service in the same process, and the tests
// then read back what that service stored. Every test starts with a group that holds one agent of
// the owner, the helper. A change marks the agent busy at once and clears the mark when the answer
// is in, so tests wait on busy() before they compare. Settings meant to be there at the first load
// have to be patched before openGovernance.
class AgentGovernancePageTest : public GroupPagesTest {
protected:
    void SetUp() override {
        // The base set-up comes first because the service, the store and the accounts used below
        // belong to it. The helper is created before the group, which needs its user id.
        GroupPagesTest::SetUp();
        helper = service::createDevAgent(env.service.service(), ann, QStringLiteral("Helper"));
        group = store().createGroup(ann, QStringLiteral("Trail crew"), {bob, helper.userId});
    }

    AgentGovernancePage* openGovernance() {
        auto* page = openInSheet(new AgentGovernancePage(*container, group), texts.agentGovernanceTitle());
        // The cards exist only after the settings have loaded. EXPECT is used because ASSERT can't
        // leave a function that returns a value.
        EXPECT_TRUE(settleUntil([&] { return page->cardFor(helper.agentId) != nullptr; }));
        return page;
    }
    /// The settings the service holds for the helper.
    AgentGroupSettings stored() {
        // A repository of its own asks the service again, so the result doesn't depend on what the
        // page shows. front() needs a non-empty list; in the tests that call this the helper is
        // the group's only agent.
        AgentGroupSettingsRepository repository(env.client);
        return env.run(repository.listForGroup(group)).front().settings;
    }
    // Bypasses the page, so an open page isn't told of the change by this call.
    void patchAtService(AgentGroupSettings::Changes changes) {
        AgentGroupSettingsRepository repository(env.client);
        env.run(repository.patch(group, helper.agentId, std::move(changes)));
    }
    // The index counts the stops currently shown, so its meaning shifts with the list: stop 1 is
    // 1m while the pause is 10 s, but 2m once it is 120 s.
    static void clickStop(AgentGovernanceCard* card, int index) {
        AgentActivityTrack* track = card->slider()->track();
        QTest::mouseClick(track, Qt::LeftButton, {}, track->positionCenter(index));
    }
    // Null when nothing is open on top or when the top content is not a DialogFrame.
    DialogFrame* dialog() { return top() ? qobject_cast<DialogFrame*>(top()->content()) : nullptr; }

    service::DevAccount helper;
    QString group;
};

TEST_F(AgentGovernancePageTest, mention_only_keeps_the_stored_pause_and_reply_all_sends_its_seconds) {
    AgentGovernancePage* page = openGovernance();
    AgentGovernanceCard* card = page->cardFor(helper.agentId);
    // The list for 10 s is "@ only", 1m, 10s, 5s, Real-time, which puts 10s at index 2.
    EXPECT_EQ(card->slider()->track()->index(), 2) << "no stored pause reads as 10s";
    EXPECT_EQ(card->slider()->stops(), agentActivityStops(10));

    clickStop(card, 0);
    // Checked before the event loop runs again: the click itself must set the mark, or a second
    // change could slip in.
    EXPECT_TRUE(page->busy(helper.agentId));
    EXPECT_FALSE(card->slider()->customButton()->isEnabled()) << "one change per agent at a time";
    ASSERT_TRUE(settleUntil([&] { return !page->busy(helper.agentId); }));
    EXPECT_EQ(stored().replyMode, "mention");
    EXPECT_EQ(stored().batchDelaySeconds, 10) << "only reply_mode was sent";
    EXPECT_EQ(card->slider()->track()->index(), 0);

    clickStop(card, 1);
    ASSERT_TRUE(settleUntil([&] { return !page->busy(helper.agentId); }));
    EXPECT_EQ(stored().replyMode, "all");
    EXPECT_EQ(stored().batchDelaySeconds, 60);
    // Taken after the last real change. An equal version later shows that nothing was written in
    // between.
    const qint64 version = stored().version;

    // The stop already shown sends nothing.
    page->patchActivity(OwnerAgentSettings{.agentId = helper.agentId}, AgentActivityStop::replyAll(60));
    EXPECT_FALSE(page->busy(helper.agentId));
    clickStop(card, 1);
    // Gives a request sent by mistake the time to reach the service before the version is
    // compared.
    settle();
    EXPECT_EQ(stored().version, version);
    EXPECT_TRUE(snackTexts().isEmpty());
}

TEST_F(AgentGovernancePageTest, a_stored_mention_mode_shows_at_only_with_the_pause_kept) {
    patchAtService({.replyMode = QStringLiteral("mention"), .batchDelaySeconds = 5});
    AgentGovernancePage* page = openGovernance();
    AgentGovernanceCard* card = page->cardFor(helper.agentId);
    EXPECT_EQ(card->slider()->track()->index(), 0);
    // The list is still built around the kept 5 s, although the slider stands on "@ only".
    EXPECT_EQ(card->slider()->stops(), agentActivityStops(5));
    EXPECT_EQ(page->shownSettings(helper.agentId)->batchDelaySeconds, 5);
}

TEST_F(AgentGovernancePageTest, custom_values_out_of_range_are_refused_before_any_request) {
    AgentGovernancePage* page = openGovernance();
    AgentGovernanceCard* card = page->cardFor(helper.agentId);
    const qint64 version = stored().version;
    // Opens the dialog, types and confirms with the second action button. A failed ASSERT in here
    // leaves only the lambda, and the test goes on.
    const auto answer = [&](const QString& typed) {
        QTest::mouseClick(card->slider()->customButton(), Qt::LeftButton);
        frames(2);
        ASSERT_TRUE(dialog());
        QLineEdit* field = dialog()->findChild<QLineEdit*>();
        ASSERT_TRUE(field);
        QTest::keyClicks(field, typed);
        QTest::mouseClick(dialog()->actions()->buttons()[1], Qt::LeftButton);
        settle();
    };
    // One value below and one above the accepted 1 to 3600. Each must give its own snack.
    answer(QStringLiteral("0"));
    answer(QStringLiteral("5000"));
    EXPECT_EQ(snackTexts(), (QStringList{"Enter a value between 1 and 3600 seconds",
                                         "Enter a value between 1 and 3600 seconds"}));
    EXPECT_EQ(stored().version, version);
    EXPECT_FALSE(page->busy(helper.agentId));

    answer(QStringLiteral("12x0"));  // only digits reach the field
    ASSERT_TRUE(settleUntil([&] { return !page->busy(helper.agentId); }));
    // The x is dropped and the digits 1, 2, 0 remain, so 120 is sent.
    EXPECT_EQ(stored().batchDelaySeconds, 120);
    EXPECT_EQ(card->slider()->stops(), agentActivityStops(120)) << "the custom pause becomes a stop";
    // 120 s is listed as 2m between "@ only" and 1m, hence index 1.
    EXPECT_EQ(card->slider()->track()->index(), 1);
}

TEST_F(AgentGovernancePageTest, a_refused_mute_switches_back_with_the_snack) {
    AgentGovernancePage* page = openGovernance();
    AgentGovernanceCard* card = page->cardFor(helper.agentId);
    // The agent leaves the group after the page loaded: the service refuses its settings.
    store().removeMember(group, helper.userId);
    // The card is still there from the first load, so the switch can be pressed although the
    // service will refuse the change.
    QTest::mouseClick(card->muteSwitch(), Qt::LeftButton);
    EXPECT_TRUE(card->muteSwitch()->value()) << "shown at once";
    EXPECT_FALSE(card->muteSwitch()->enabledForInput());
    ASSERT_TRUE(settleUntil([&] { return !page->busy(helper.agentId); }));
    // The refusal must undo the value shown early and also open the switch for input again, or the
    // user couldn't retry.
    EXPECT_FALSE(card->muteSwitch()->value());
    EXPECT_TRUE(card->muteSwitch()->enabledForInput());
    EXPECT_EQ(snackTexts(), QStringList{"Couldn't update the setting. Please try again."});
}

TEST_F(AgentGovernancePageTest, without_an_agent_of_mine_in_the_group_the_page_says_so) {
    group = store().createGroup(ann, QStringLiteral("People only"), {bob});
    // openGovernance can't be used here: it waits for the helper's card, which never comes in this
    // group.
    auto* page = openInSheet(new AgentGovernancePage(*container, group), texts.agentGovernanceTitle());
    ASSERT_TRUE(settleUntil([&] { return page->view()->shown() == AsyncValueViewBase::Shown::empty; }));
    auto* empty = page->findChild<QLabel*>(QStringLiteral("agent-governance-empty"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text(), "No Agents from your account are in this group");
}

TEST_F(AgentGovernancePageTest, gallery) {
    const service::DevAccount scout = service::createDevAgent(env.service.service(), ann, QStringLiteral("Scout"));
    // A second agent with a mute and a custom pause gives the picture two cards in different
    // states.
    store().addMember(group, scout.userId);
    AgentGroupSettingsRepository repository(env.client);
    env.run(repository.patch(group, scout.agentId, {.muted = true, .batchDelaySeconds = 120}));
    for (const KitLook& look : kKitLooks) {
        ScopedKitLook scoped(look);
        // The title is read from the active localizations, so it follows the locale of the look;
        // waiting for a card below keeps the loading state out of the picture.
        auto* page = openInSheet(new AgentGovernancePage(*container, group), activeAppLocalizations().agentGovernanceTitle());
        ASSERT_TRUE(settleUntil([&] { return page->cardFor(scout.agentId) != nullptr; }));
        EXPECT_FALSE(saveSnapshot(*window, QStringLiteral("agent_governance_") + look.suffix).isEmpty());
        // The sheet goes before the window, and the next look starts with neither, so no widget
        // from the last look is reused.
        sheet.reset();
        window.reset();
    }
    // A narrow window: the labels row keeps only the current label.
    showWindow({300, 640});
    auto* narrow = openInSheet(new AgentGovernancePage(*container, group), texts.agentGovernanceTitle());
    ASSERT_TRUE(settleUntil([&] { return narrow->cardFor(scout.agentId) != nullptr; }));
    EXPECT_FALSE(saveSnapshot(*window, QStringLiteral("agent_governance_narrow")).isEmpty());
}

}  // namespace
}  // namespace ostrel::test
