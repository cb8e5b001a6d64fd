// The settings window: which door and section a request opens, its size over the main window,
// closing, the agents door's pane for a selected agent that went missing, and logging out.
#include "app/core/providers/desktop_selection_providers.h"
#include "app/core/providers/local_agent_prefs_providers.h"
#include "app/core/widgets/async_views.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/features/agent/logic/my_agents_notifier.h"
#include "app/features/settings/presentation/agents_door_panes.h"
#include "app/features/settings/presentation/edit_profile_desktop.h"
#include "app/features/settings/presentation/settings_sidebar.h"
#include "app/features/settings/presentation/settings_window.h"
#include "app/l10n/app_localizations.h"
#include "tests/features/settings/settings_page_harness.h"

#include <QTest>

namespace ostrel::test {
namespace {

// Windows are opened through the app's own entry function, so the tests cover its choice of door,
// its reuse of an open window and its overlay route.
class SettingsWindowTest : public SettingsPageHarness {
protected:
    // Gives null when no route was made or when its content is not a settings window. With a
    // window already open the result is that same window, moved to the requested section.
    SettingsWindow* open(std::optional<SettingsDoor> door, std::optional<SettingsSection> section) {
        OverlayRoute* route = showDesktopSettingsWindow(container, anchor, door, section);
        frames(3);
        return route ? qobject_cast<SettingsWindow*>(route->content()) : nullptr;
    }
    // Looks at the top route alone, so a dialog lying over the settings window gives null just as
    // a closed window does.
    SettingsWindow* shown() const {
        OverlayRoute* route = topRoute();
        return route ? qobject_cast<SettingsWindow*>(route->content()) : nullptr;
    }
};

TEST_F(SettingsWindowTest, the_request_decides_the_door_and_the_first_section) {
    using S = SettingsSection;
    // Where the request leaves something out, the rest follows from what it has: a capabilities
    // section alone brings the agents door, the agents door alone brings its agents section, and
    // an empty request ends at the profile.
    struct Case {
        std::optional<SettingsDoor> door;
        std::optional<S> section;
        SettingsDoor wantDoor;
        S wantSection;
        const char* paneClass;
    } cases[] = {
        {std::nullopt, std::nullopt, SettingsDoor::general, S::profile, "ostrel::EditProfileDesktop"},
        {std::nullopt, S::capabilities, SettingsDoor::agents, S::capabilities, "ostrel::AgentsDoorLanding"},
        {std::nullopt, S::agentTools, SettingsDoor::agents, S::agentTools, "ostrel::AgentsDoorLanding"},
        {SettingsDoor::agents, std::nullopt, SettingsDoor::agents, S::agents, "ostrel::AgentsSectionPane"},
        {SettingsDoor::general, S::account, SettingsDoor::general, S::account, "ostrel::AccountManagementDesktop"},
    };
    for (const Case& c : cases) {
        // This local hides the fixture's window of the same name. Where a test needs the main
        // window, it writes this->window.
        SettingsWindow* window = open(c.door, c.section);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->state().door, c.wantDoor) << c.paneClass;
        EXPECT_EQ(window->state().section, c.wantSection) << c.paneClass;
        // This holds even for the capabilities and tools requests: they select the section but
        // leave its group closed.
        EXPECT_FALSE(window->state().capabilitiesExpanded || window->state().toolsExpanded || window->state().agentsExpanded)
            << "every group starts collapsed";
        ASSERT_NE(window->sectionPage(), nullptr);
        // inherits() compares class names as text, so the names in the table need their namespace.
        EXPECT_TRUE(window->sectionPage()->inherits(c.paneClass)) << window->sectionPage()->metaObject()->className();
        // An open window would be reused by the next request, and its state would then carry over
        // from one case to the next.
        window->closeWindow();
        frames(3);
    }
    EXPECT_EQ(topRoute(), nullptr);
}

TEST_F(SettingsWindowTest, its_size_follows_the_main_window_within_bounds) {
    struct Case {
        // In these cases the width follows the main window between 680 and 820 and the height
        // between 440 and 560. A 750 x 500 main window is matched exactly, while one 600 wide
        // still gets 680 and one 300 high still gets 440, more than it has room for.
        QSize main;
        QSize window;
    } cases[] = {{{1440, 900}, {820, 560}}, {{600, 900}, {680, 560}}, {{750, 500}, {750, 500}}, {{2000, 300}, {820, 440}}};
    for (const Case& c : cases) EXPECT_EQ(SettingsWindow::sizeFor(c.main), c.window) << c.main.width() << "x" << c.main.height();

    SettingsWindow* window = open(std::nullopt, std::nullopt);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->size(), QSize(820, 560)) << "over the 1440 x 900 main window";
    // Compared with the route's own rectangle, since the window's geometry is measured in the
    // route's coordinates.
    EXPECT_EQ(window->geometry().center(), topRoute()->rect().center());
    saveSnapshot(*this->window, QStringLiteral("settings_window_profile"));
}

TEST_F(SettingsWindowTest, the_sidebar_switches_sections_and_the_agents_groups_expand) {
    signIn();
    SettingsWindow* window = open(std::nullopt, std::nullopt);
    ASSERT_NE(window, nullptr);
    const AppLocalizations& l10n = activeAppLocalizations();
    // Profile comes last because it is the section the window opens with. Clicking it after the
    // others makes it a real change, and the pane check after the loop counts on ending there.
    for (const QString& label : {l10n.settingsAccount(), l10n.mePrivacySecurity(), l10n.settingsStorage(), l10n.profileTitle()}) {
        // The QPointer turns null if the click destroys the row, which is how the test notices a
        // sidebar rebuilt by a mere selection.
        QPointer<SettingsSidebarRow> row = window->sidebar()->row(label);
        ASSERT_NE(row, nullptr) << label.toStdString();
        clickAsUser(row);
        frames(3);
        ASSERT_TRUE(row) << "a selection keeps the rows; the one clicked is still there";
        EXPECT_TRUE(row->options().selected) << label.toStdString();
    }
    EXPECT_TRUE(window->sectionPage()->inherits("ostrel::EditProfileDesktop"));

    // Switches the open window to the other door without closing it, so the sidebar below shows
    // the agents groups.
    window->reopen(SettingsDoor::agents, SettingsSection::agents);
    frames(3);
    clickAsUser(window->sidebar()->row(l10n.settingsAgentTools()));
    frames(3);
    EXPECT_TRUE(window->state().toolsExpanded);
    // The browser row is looked up after its group was opened, because a group's entries have rows
    // only while it is expanded.
    ASSERT_NE(window->sidebar()->row(l10n.settingsAgentToolBrowser()), nullptr);
    clickAsUser(window->sidebar()->row(l10n.settingsAgentToolBrowser()));
    frames(3);
    EXPECT_EQ(window->state().tool, AgentTool::browser);
    EXPECT_TRUE(window->sectionPage()->inherits("ostrel::AgentsDoorLanding")) << "no authorized-sites pane is installed";
    saveSnapshot(*this->window, QStringLiteral("settings_window_agents_door"));
}

// The window's frame, sidebar and a section of switches and choices, held against goldens in both
// themes. OSTREL_WRITE_GOLDEN=1 rewrites them.
TEST_F(SettingsWindowTest, the_appearance_section_matches_its_goldens_in_light_and_dark) {
    for (const KitLook& look : {kKitLooks[0], kKitLooks[1]}) {
        SCOPED_TRACE(look.suffix);
        // The look is set before the window opens, so everything in it is built with that theme
        // from the start.
        ScopedKitLook scoped(look);
        SettingsWindow* window = open(SettingsDoor::general, SettingsSection::appearance);
        ASSERT_NE(window, nullptr);
        // Grabs the settings window alone, so the main window behind it has no part in the
        // comparison.
        expectMatchesGolden(window->grab().toImage(),
                            QStringLiteral(OSTREL_TESTS_DIR "/features/settings/golden/settings_appearance_%1.png")
                                .arg(QLatin1String(look.suffix)),
                            kPageGoldenSlack);
        // Without closing, the next look would get this window back instead of one built in its
        // own theme.
        window->closeWindow();
        frames(3);
    }
}

TEST_F(SettingsWindowTest, the_agents_door_in_every_look) {
    AgentInfo scout;
    scout.id = QStringLiteral("agt_scout");
    scout.userId = QStringLiteral("usr_scout");
    scout.nickname = QStringLiteral("Scout");
    // The list has to be in place before the load below, which is what gives the sidebar its Scout
    // entry.
    agents->agents = {scout};
    signIn();
    env.run(container.read(myAgentsProvider).load());
    // The ids match the two hosts in the harness's catalog; that is where the names Alpha and Beta
    // looked for below come from.
    for (const char* id : {"alpha", "beta"}) container.read(addedLocalAgentServicesProvider).add(QString::fromLatin1(id));
    const KitLook looks[] = {{"light_en", false, QLocale::English},
                             {"dark_en", true, QLocale::English},
                             {"light_ja", false, QLocale::Japanese},
                             {"dark_ja", true, QLocale::Japanese}};
    for (const KitLook& look : looks) {
        SCOPED_TRACE(look.suffix);
        ScopedKitLook scoped(look);
        // The main window outlives the loop and keeps the background it was created with, so it
        // has to be given the canvas colour of each look by hand.
        QPalette colours = this->window->palette();
        colours.setColor(QPalette::Window, ThemeContext::instance().palette().canvas);
        this->window->setPalette(colours);
        SettingsWindow* window = open(SettingsDoor::agents, SettingsSection::agentTools);
        ASSERT_NE(window, nullptr);
        // Fetched again in each round, because the language changes with the look and the rows are
        // found by their translated labels.
        const AppLocalizations& l10n = activeAppLocalizations();
        // The groups start collapsed in a new window, so one click on each opens it.
        for (const QString& group : {l10n.meMyAgents(), l10n.localAgentsServicesTitle(), l10n.settingsAgentTools()}) {
            ASSERT_NE(window->sidebar()->row(group), nullptr) << group.toStdString();
            clickAsUser(window->sidebar()->row(group));
            frames(3);
        }
        EXPECT_TRUE(window->state().agentsExpanded && window->state().capabilitiesExpanded && window->state().toolsExpanded);
        // At least one entry from each group: an agent, both added services and two of the tools.
        for (const QString& entry : {QStringLiteral("Scout"), QStringLiteral("Alpha"), QStringLiteral("Beta"),
                                     l10n.screenshotCapture(), l10n.settingsAgentToolBrowser()})
            EXPECT_NE(window->sidebar()->row(entry), nullptr) << entry.toStdString();
        saveSnapshot(*this->window, QStringLiteral("settings_window_agents_door_") + QLatin1String(look.suffix));
        window->closeWindow();
        frames(3);
    }
}

TEST_F(SettingsWindowTest, escape_and_the_close_dot_close_it_and_a_second_request_reuses_it) {
    SettingsWindow* window = open(std::nullopt, std::nullopt);
    ASSERT_NE(window, nullptr);
    // The same pointer proves the reuse, and the section check after it proves that the new
    // request was still followed.
    EXPECT_EQ(open(SettingsDoor::general, SettingsSection::privacySecurity), window) << "one window at a time";
    EXPECT_EQ(window->state().section, SettingsSection::privacySecurity);
    const QWidget* before = window->sectionPage();
    window->selectSection(SettingsSection::privacySecurity);
    // An unchanged pointer means that the page was not built again, so whatever it was showing
    // stays as it was.
    EXPECT_EQ(window->sectionPage(), before) << "selecting the selected section does nothing";

    // The key goes to a control inside the window and not to the window itself, so Escape has to
    // work from a focused child.
    QTest::keyClick(window->closeDot(), Qt::Key_Escape);
    frames(3);
    EXPECT_EQ(shown(), nullptr) << "Escape closes the window";

    window = open(std::nullopt, std::nullopt);
    ASSERT_NE(window, nullptr);
    clickAsUser(window->closeDot());
    frames(3);
    EXPECT_EQ(shown(), nullptr) << "the close dot closes the window";
}

TEST_F(SettingsWindowTest, a_selected_agent_missing_from_the_list_is_looked_for_once_more) {
    AgentInfo scout;
    scout.id = QStringLiteral("agt_scout");
    scout.userId = QStringLiteral("usr_scout");
    scout.nickname = QStringLiteral("Scout");
    agents->agents = {scout};
    signIn();
    // Selected before the list is loaded, with an id that the list does not contain, so the pane
    // starts out with a selection it cannot find.
    container.set(selectedAgentIdProvider, std::optional<QString>(QStringLiteral("agt_gone")));
    env.run(container.read(myAgentsProvider).load());
    // Earlier steps have already read the list, so the checks below count from here and not from
    // zero.
    const int before = agents->loads;

    // The pane is placed straight in the main window, without a settings window, so its states can
    // be followed on their own.
    auto* pane = new AgentsSectionPane(container, window.get());
    // Renders at once, so the reloading state can be seen before the second read has answered.
    pane->renderNow();
    EXPECT_EQ(pane->shown(), AgentsSectionPane::Shown::reloading) << "the landing while the list is read again";
    EXPECT_TRUE(waitUntil([&] { return pane->shown() == AgentsSectionPane::Shown::notFound; }));
    // The second read lacks the agent too, and the pane then settles on notFound. It does not keep
    // asking.
    EXPECT_EQ(agents->loads, before + 1) << "exactly one more load";

    container.set(selectedAgentIdProvider, std::optional<QString>());
    frames(2);
    EXPECT_EQ(pane->shown(), AgentsSectionPane::Shown::landing) << "with agents but none selected";
    // The agent being managed is deleted: back to the list, never "doesn't exist".
    container.set(selectedAgentIdProvider, std::optional<QString>(QStringLiteral("agt_scout")));
    frames(2);
    // Scout is in the list already read, so the pane can manage it without another load.
    ASSERT_EQ(pane->shown(), AgentsSectionPane::Shown::manage);
    AgentInfo nova = scout;
    nova.id = QStringLiteral("agt_nova");
    // Scout drops out of the list while it is being managed. The pane has seen this agent, so its
    // absence counts as a deletion: the selection is cleared and the landing comes back, with no
    // search as for agt_gone.
    agents->agents = {nova};
    env.run(container.read(myAgentsProvider).load());
    frames(3);
    EXPECT_EQ(pane->shown(), AgentsSectionPane::Shown::landing);
    EXPECT_EQ(*container.read(selectedAgentIdProvider), std::nullopt);
    // Two since the count was taken: the pane's one repeated read and the load that this test ran
    // itself.
    EXPECT_EQ(agents->loads, before + 2) << "nothing read again for a deleted agent";

    // An empty list has a state of its own, different from the landing shown when agents exist but
    // none is selected.
    agents->agents.clear();
    env.run(container.read(myAgentsProvider).load());
    frames(2);
    EXPECT_EQ(pane->shown(), AgentsSectionPane::Shown::empty);
    // Deleted here, while the container it listens to is still whole.
    delete pane;
}

TEST_F(SettingsWindowTest, removing_capabilities_selects_the_next_and_the_last_leaves_none_and_the_empty_state) {
    // A capability pane that removes its service as its own "Remove" would, then reports it.
    QString paneFor;
    std::function<void()> removeShown;
    // Runs for each capability pane that is built, so paneFor and removeShown describe the latest
    // one. It has to be assigned before the window opens, because the harness's override copies it
    // when its provider is built.
    capabilityPane = [&](ProviderContainer& owner, const QString& serviceId, std::function<void()> onRemoved, QWidget* parent) {
        paneFor = serviceId;
        ProviderContainer* c = &owner;
        // Captured by value, because the builder has long returned when the test calls this; only
        // the container behind the pointer has to be alive still.
        removeShown = [c, serviceId, onRemoved] {
            // The service leaves the list before the removal is reported, so the next selection is
            // chosen from what remains.
            c->read(addedLocalAgentServicesProvider).remove(serviceId);
            onRemoved();
        };
        return new QWidget(parent);
    };
    // The order matters: alpha is added first, so it is the one that expanding the group selects.
    for (const char* id : {"alpha", "beta"}) container.read(addedLocalAgentServicesProvider).add(QString::fromLatin1(id));
    SettingsWindow* window = open(std::nullopt, SettingsSection::capabilities);
    ASSERT_NE(window, nullptr);
    const AppLocalizations& l10n = activeAppLocalizations();
    clickAsUser(window->sidebar()->row(l10n.localAgentsServicesTitle()));
    frames(3);
    ASSERT_TRUE(window->state().capabilitiesExpanded);
    EXPECT_EQ(*container.read(selectedSettingsServiceIdProvider), std::optional<QString>(QStringLiteral("alpha")))
        << "expanding with none selected selects the first";
    EXPECT_EQ(paneFor, QStringLiteral("alpha"));

    // Removing alpha selects beta and builds its pane. Removing beta leaves no selection and the
    // empty state.
    struct Step {
        std::optional<QString> selected;
        bool empty;
    } steps[] = {{QStringLiteral("beta"), false}, {std::nullopt, true}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.selected.value_or(QStringLiteral("none")).toStdString());
        removeShown();
        frames(3);
        EXPECT_EQ(*container.read(selectedSettingsServiceIdProvider), step.selected);
        // Fetched again in every step, since a removal may replace the section page.
        auto* pane = qobject_cast<CapabilitySectionPane*>(window->sectionPage());
        ASSERT_NE(pane, nullptr) << window->sectionPage()->metaObject()->className();
        EXPECT_EQ(pane->showsEmptyState(), step.empty);
        if (step.selected) EXPECT_EQ(paneFor, *step.selected);
    }
    auto* empty = window->sectionPage()->findChild<EmptyState*>();
    ASSERT_NE(empty, nullptr);
    // Asks about visibility relative to the page, so the answer does not depend on what lies above
    // the page.
    EXPECT_TRUE(empty->isVisibleTo(window->sectionPage()));
    EXPECT_EQ(window->sidebar()->row(QStringLiteral("Alpha")), nullptr);
    EXPECT_EQ(window->sidebar()->row(QStringLiteral("Beta")), nullptr);
    saveSnapshot(*this->window, QStringLiteral("settings_window_capabilities_empty"));
}

TEST_F(SettingsWindowTest, logging_out_closes_the_window_before_the_session_ends) {
    signIn();
    SettingsWindow* window = open(std::nullopt, std::nullopt);
    ASSERT_NE(window, nullptr);
    // Stays empty until the first signed-out notice, so the test can tell "no notice came" from
    // "the window was closed by then".
    std::optional<bool> windowOpenAtSignOut;
    auto watching = container.listen(authProvider, [&](AuthNotifier& notifier) {
        // The window is looked at in the moment the session ends. A check made afterwards could
        // not show which of the two came first. Later notices do not overwrite the first answer.
        if (!notifier.state().isAuthenticated && !windowOpenAtSignOut) windowOpenAtSignOut = shown() != nullptr;
    });
    window->requestLogout();
    frames(3);
    ASSERT_NE(dialog(), nullptr);
    // Logging out asks first; the second button is the one that confirms.
    QTest::mouseClick(dialog()->actions()->buttons()[1], Qt::LeftButton);
    EXPECT_TRUE(env.waitFor([&] { return !auth().state().isAuthenticated; }));
    ASSERT_TRUE(windowOpenAtSignOut.has_value());
    EXPECT_FALSE(*windowOpenAtSignOut);
}

}  // namespace
}  // namespace ostrel::test
