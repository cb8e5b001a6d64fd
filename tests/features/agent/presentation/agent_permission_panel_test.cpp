// The agent permission panel over a scripted agent client: answers arriving out of order, a failed
// audience switch, the audience block while posting is denied, a pipe's panel, and the
// orchestration group of a machine-channel main agent.
#include "app/core/widgets/settings_panel_kit.h"
#include "app/features/agent/presentation/agent_panel_rows.h"
#include "app/features/agent/presentation/agent_permission_panel.h"
#include "app/l10n/app_localizations.h"
#include "tests/features/agent/presentation/agent_page_harness.h"

#include <QScrollArea>
#include <QScrollBar>

namespace ostrel::test {
namespace {

/// Settings as a file would hold them: the text is the values, so a change builds on the last.
class FakeMachineChannel final : public AgentMachineChannelAccess {
public:
    // Settings exist for the scope "main" alone. Another scope gives nullopt, and the panel then
    // builds no orchestration rows.
    std::optional<AgentOrchestrationSettings> settingsOf(const QString& scope) const override {
        if (scope != QLatin1String("main")) return std::nullopt;
        return stored;
    }
    // Changes a copy and leaves both the argument and `stored` alone, so a caller must pass the
    // returned value on to keep an earlier change. A key without a branch here still lands in the
    // text.
    AgentOrchestrationSettings withValue(const AgentOrchestrationSettings& settings, const QString& key,
                                         const QString& value) const override {
        AgentOrchestrationSettings changed = settings;
        if (key == QLatin1String("pipe-create")) changed.pipeCreateAsk = value == QLatin1String("ask");
        if (key == QLatin1String("pipe-max")) changed.pipeMax = value.toInt();
        if (key == QLatin1String("remote-session")) changed.remoteSession = value == QLatin1String("on");
        changed.text += key + u'=' + value + u'\n';
        return changed;
    }
    // Runs to its end without suspending, so the entry is in `saved` as soon as the call returns.
    // It does not write back to `stored`: a panel opened later starts from the values the test put
    // there.
    QCoro::Task<void> saveSettings(QString scope, AgentOrchestrationSettings settings) override {
        saved.append(scope + u':' + settings.text);
        co_return;
    }
    QCoro::Task<void> deletePipe(QString) override { co_return; }

    AgentOrchestrationSettings stored;
    // One "scope:text" entry per save, in call order.
    QStringList saved;
};

class AgentPermissionPanelTest : public AgentPageHarness {
protected:
    // Without a scope the panel has no machine settings to look up, and with a pipe it shows the
    // pipe's form. The zero lapse lets the first load finish, so tests can read permissions and
    // rows right after this returns.
    AgentPermissionPanel* open(std::optional<QString> scope = std::nullopt, std::optional<PipePermissionContext> pipe = {}) {
        auto* panel = new AgentPermissionPanel(container, QStringLiteral("agt_1"), std::move(scope), std::move(pipe));
        showInSheet(panel, activeAppLocalizations().agentPermissionTitle());
        lapse(0);
        return panel;
    }
    // A missing row reads as "(none)", so a comparison fails with readable text instead of
    // dereferencing null.
    static QString shown(AgentPermissionPanel* panel, const QString& key) {
        AgentPopupRow* row = panel->popupRow(key);
        return row ? row->current().toString() : QStringLiteral("(none)");
    }
};

TEST_F(AgentPermissionPanelTest, two_changes_answered_in_reverse_order_end_with_both_new_states) {
    AgentPermissionPanel* panel = open();
    ASSERT_TRUE(panel->permissions());
    EXPECT_EQ(shown(panel, "friend.remove"), "ask");
    EXPECT_TRUE(panel->popupRow("friend.remove")->muted()) << "no stored value reads as Ask, muted";

    // Delays are handed out in write order: friend.add answers after 300 ms and moment.comment
    // after 100 ms, which reverses the answers.
    agents->delays = {std::chrono::milliseconds(300), std::chrono::milliseconds(100)};
    panel->changeState("friend.add", "allow");
    panel->changeState("moment.comment", "deny");
    // Both writes are out before either is answered; the second does not queue behind the first.
    EXPECT_EQ(agents->writes(), (QStringList{"permission friend.add=allow", "permission moment.comment=deny"}));
    EXPECT_TRUE(panel->popupRow("friend.add")->busy());
    EXPECT_TRUE(panel->popupRow("moment.comment")->busy());

    // The second answer comes first and carries the service's policy without the first change.
    lapse(100);
    EXPECT_EQ(shown(panel, "moment.comment"), "deny");
    EXPECT_FALSE(panel->popupRow("moment.comment")->busy());
    EXPECT_EQ(shown(panel, "friend.add"), "allow") << "a row still in flight keeps what it shows";
    EXPECT_TRUE(panel->popupRow("friend.add")->busy());

    // 100 ms have passed already, so 200 more reach the 300 ms of the first write.
    lapse(200);
    EXPECT_EQ(shown(panel, "friend.add"), "allow");
    EXPECT_EQ(shown(panel, "moment.comment"), "deny");
    EXPECT_FALSE(panel->isPending("friend.add"));
    // The rows could look right over an outdated policy, so the whole policy is compared with what
    // the fake service holds.
    EXPECT_EQ(*panel->permissions(), agents->serverPermissions);
    EXPECT_TRUE(snackTexts().isEmpty());
}

TEST_F(AgentPermissionPanelTest, a_failed_audience_switch_comes_back_with_a_snack) {
    AgentPermissionPanel* panel = open();
    MomentAudienceBlock* block = panel->audienceBlock();
    ASSERT_TRUE(block);
    EXPECT_TRUE(block->toggleOf("owner_friends")->value());
    EXPECT_FALSE(block->toggleOf("agent_friends")->value());

    // The delay keeps the save open long enough to check the state in between, before write 0, the
    // only one here, fails.
    agents->delays = {std::chrono::milliseconds(100)};
    agents->failWrites = {0};
    panel->changeAudience("owner_friends", false);
    // The write names the audience that remains, not the toggle that moved: with owner_friends
    // switched off and agent_friends already off, just "owner" is left.
    EXPECT_EQ(agents->writes(), QStringList{"audience owner"});
    EXPECT_TRUE(panel->audienceSaving());
    EXPECT_FALSE(panel->audienceBlock()->toggleOf("owner_friends")->value()) << "shown at once";
    EXPECT_FALSE(panel->audienceBlock()->toggleOf("agent_friends")->enabledForInput()) << "busy while saving";

    lapse(100);
    EXPECT_FALSE(panel->audienceSaving());
    // The failure puts the toggle back to the value it had before the change, and exactly one
    // error snack tells the user.
    EXPECT_TRUE(panel->audienceBlock()->toggleOf("owner_friends")->value());
    EXPECT_EQ(snackTypes(), QList<AppSnackType>{AppSnackType::error});
}

TEST_F(AgentPermissionPanelTest, denied_posting_dims_and_locks_the_audience) {
    AgentPermissionPanel* panel = open();
    panel->changeState("moment.publish", "deny");
    EXPECT_TRUE(panel->audienceBlock()->publishDenied()) << "shown before the answer";
    EXPECT_FALSE(panel->audienceBlock()->toggleOf("owner_friends")->enabledForInput());
    EXPECT_TRUE(panel->audienceBlock()->findChild<QLabel*>("audienceInactiveNote"));
    // Lets the denial be answered first, so the panels opened below load it from the service.
    lapse(0);
    for (const KitLook& look : kKitLooks) {
        ScopedKitLook scoped(look);
        // The panel is built inside the scoped look so that it is drawn in that look from the
        // start. The first `panel` is kept, as the test returns to it after the loop.
        AgentPermissionPanel* shownPanel = open();
        saveSnapshot(*window, QStringLiteral("agent_permissions_publish_denied_%1").arg(QLatin1String(look.suffix)));
        if (auto* scroll = shownPanel->findChild<QScrollArea*>()) {
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            // The new scroll position has to be painted before the picture is taken.
            frames(2);
            saveSnapshot(*window, QStringLiteral("agent_permissions_bottom_%1").arg(QLatin1String(look.suffix)));
        }
    }
    panel->changeState("moment.publish", "allow");
    lapse(0);
    EXPECT_FALSE(panel->audienceBlock()->publishDenied());
    EXPECT_TRUE(panel->audienceBlock()->toggleOf("owner_friends")->enabledForInput());
    // findChild also finds hidden widgets, so this holds only when the note is really gone from
    // the block.
    EXPECT_FALSE(panel->audienceBlock()->findChild<QLabel*>("audienceInactiveNote"));
}

TEST_F(AgentPermissionPanelTest, a_pipe_panel_asks_nothing_and_leads_to_a_known_main_agent_only) {
    for (const QString& mainId : {QStringLiteral("agt_main"), QString()}) {
        // Drops the calls of the previous round, so the check below speaks for this panel alone.
        agents->calls.clear();
        AgentPermissionPanel* panel =
            open(std::nullopt, PipePermissionContext{QStringLiteral("Atlas"), mainId, QStringLiteral("main")});
        EXPECT_TRUE(agents->calls.isEmpty()) << "a pipe has no permissions of its own";
        AgentPanelRow* link = panel->ownerLinkRow();
        ASSERT_TRUE(link);
        EXPECT_EQ(link->value(), "Atlas");
        // The name is shown in both rounds, but with an empty main id there is nowhere to go, so
        // the row loses its chevron and its tap.
        EXPECT_EQ(link->hasChevron(), !mainId.isEmpty());
        EXPECT_EQ(link->tappable(), !mainId.isEmpty());
    }
    // The last panel of the loop had no main id, so a linked one is opened again.
    AgentPermissionPanel* panel =
        open(std::nullopt, PipePermissionContext{QStringLiteral("Atlas"), QStringLiteral("agt_main"), QStringLiteral("main")});
    panel->ownerLinkRow()->activate();
    lapse(0);
    EXPECT_TRUE(agents->calls.contains("permissions agt_main")) << "the main agent's own panel loads";
}

TEST_F(AgentPermissionPanelTest, orchestration_offers_the_stored_limit_and_shows_a_choice_at_once) {
    auto fake = std::make_shared<FakeMachineChannel>();
    // A stored limit of 4 must be among the choices, in numeric order between 3 and 5.
    fake->stored.pipeMax = 4;
    machine = fake;
    EXPECT_FALSE(open(QStringLiteral("elsewhere"))->popupRow("pipe-max")) << "no settings found, no group";
    EXPECT_FALSE(open()->popupRow("pipe-max")) << "no machine scope, no group";

    AgentPermissionPanel* panel = open(QStringLiteral("main"));
    AgentPopupRow* max = panel->popupRow("pipe-max");
    ASSERT_TRUE(max);
    QStringList offered;
    for (const PanelPopupOption& option : max->options()) offered << option.label;
    EXPECT_EQ(offered, (QStringList{"1", "2", "3", "4", "5", "8"}));
    EXPECT_FALSE(max->muted());

    // No lapse follows the two choices: the rows and the saves are checked before time moves on.
    panel->popupRow("pipe-create")->choose(QStringLiteral("allow"));
    panel->popupRow("pipe-max")->choose(QStringLiteral("3"));
    EXPECT_EQ(shown(panel, "pipe-create"), "allow");
    EXPECT_EQ(shown(panel, "pipe-max"), "3");
    EXPECT_TRUE(panel->popupRow("pipe-max")->muted()) << "the default limit";
    // The second text holds both lines because the panel applies pipe-max to the settings that
    // came back from the pipe-create change, not to the ones it loaded.
    EXPECT_EQ(fake->saved, (QStringList{"main:pipe-create=allow\n", "main:pipe-create=allow\npipe-max=3\n"}))
        << "each save carries the earlier choice";
    EXPECT_TRUE(agents->writes().isEmpty()) << "orchestration lives on this computer";

    for (const KitLook& look : kKitLooks) {
        ScopedKitLook scoped(look);
        // Each new panel reads `stored` again, so these pictures show the limit 4 and not the 3
        // chosen above.
        AgentPermissionPanel* shownPanel = open(QStringLiteral("main"));
        auto* scroll = shownPanel->findChild<QScrollArea*>();
        ASSERT_TRUE(scroll);
        QWidget* row = shownPanel->popupRow("pipe-create");
        // The row's y is taken within the scrolled content, and 60 pixels are left above it: a row
        // at 500 scrolls to 440. The scroll bar clamps a value outside its range.
        scroll->verticalScrollBar()->setValue(row->mapTo(scroll->widget(), QPoint(0, 0)).y() - 60);
        frames(2);
        saveSnapshot(*window, QStringLiteral("agent_permissions_orchestration_%1").arg(QLatin1String(look.suffix)));
    }
}

}  // namespace
}  // namespace ostrel::test
