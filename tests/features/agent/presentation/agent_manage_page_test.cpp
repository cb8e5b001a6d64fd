// The agent manage page over a scripted agent client: the IM ID's short form and copy, when Save
// shows and what it sends, a rename arriving while the owner types, the settings form of a
// platform-run agent only, the layout of local agents and pipes, and deletion (a second click, the
// sheet closing with true, the pane clearing its selections, reloads that fail afterwards).
#include "app/core/providers/desktop_selection_providers.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/features/agent/presentation/agent_manage_page.h"
#include "app/features/agent/presentation/agent_panel_rows.h"
#include "app/l10n/app_localizations.h"
#include "tests/features/agent/presentation/agent_page_harness.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

namespace ostrel::test {
namespace {

// The agent's user ID is not its agent ID. Profiles and contact selections go by this one, while
// requests to the agent client go by the `agt_` ID.
const QString kAgentUser = QStringLiteral("usr_scout");

// The default source is an agent its owner runs. Tests of the platform's settings form pass
// "platform" instead.
AgentInfo agentEntry(const QString& id, const QString& source = QStringLiteral("self")) {
    AgentInfo agent;
    agent.id = id;
    agent.userId = kAgentUser;
    agent.nickname = QStringLiteral("Scout");
    agent.platform = QStringLiteral("openclaw");
    agent.source = source;
    return agent;
}

/// A machine channel whose pipe store fails, as a full disk would.
class FailingPipeStore final : public AgentMachineChannelAccess {
public:
    // No stored settings for the agent asked about, so only the pipe deletion of this channel
    // plays a part in the test.
    std::optional<AgentOrchestrationSettings> settingsOf(const QString&) const override { return std::nullopt; }
    AgentOrchestrationSettings withValue(const AgentOrchestrationSettings& settings, const QString&,
                                         const QString&) const override {
        return settings;
    }
    QCoro::Task<void> saveSettings(QString, AgentOrchestrationSettings) override { co_return; }
    QCoro::Task<void> deletePipe(QString agentId) override {
        // Noted before the throw, so the test can tell a deletion that failed from one that was
        // not attempted.
        forgotten.append(agentId);
        throw AppException(QStringLiteral("the pipes file cannot be written"));
        // Not reached, but needed: the keyword makes this function a coroutine. Without it the
        // exception would leave the call itself and not arrive through the awaited task.
        co_return;
    }
    QStringList forgotten;
};

// Opens the real page over scripted clients and reads it through `part`, which finds a section by
// name and gives null when it is not shown. Most checks here pair what the owner sees with
// `agents->writes()`, because a button that is hidden or disabled does not prove that nothing was
// sent.
class AgentManagePageTest : public AgentPageHarness {
protected:
    // The entry is what the page starts with. The final lapse lets the loads begun by opening
    // answer before the test looks at the sections.
    AgentManagePage* open(const AgentInfo& entry) {
        auto* page = new AgentManagePage(container, entry.id, entry);
        showInSheet(page, activeAppLocalizations().agentManageTitle());
        lapse(0);
        return page;
    }
    // Gives an empty text for a null row or a widget of another type, so a missing row fails the
    // comparison and does not crash the test.
    static QString rowValue(QWidget* row) {
        auto* panelRow = qobject_cast<AgentPanelRow*>(row);
        return panelRow ? panelRow->value() : QString();
    }
    void typeName(AgentManagePage* page, const QString& text) {
        // The text is typed key by key over the selected old name. `setText` would not do, as Qt
        // reports only typed changes through `textEdited`, and the page treats a field the owner
        // has edited differently.
        page->nicknameField()->setFocus();
        page->nicknameField()->selectAll();
        QTest::keyClicks(page->nicknameField(), text);
        frames(1);
    }
};

TEST_F(AgentManagePageTest, the_im_id_is_cut_after_14_characters_and_copied_whole) {
    struct Case {
        QString id;
        QString shown;
    };
    // The first ID has 4 + 10 = 14 characters and is shown whole. The second has 15 and becomes
    // its first eight, an ellipsis and its last four: "agt_0123…7890".
    const Case cases[] = {
        {QStringLiteral("agt_0123456789"), QStringLiteral("agt_0123456789")},
        {QStringLiteral("agt_01234567890"), QStringLiteral("agt_0123…7890")},
    };
    for (const Case& c : cases) {
        AgentManagePage* page = open(agentEntry(c.id));
        QWidget* row = page->part(QStringLiteral("agent-im-id"));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("agentImIdValue"))->text(), c.shown) << c.id.toStdString();
        // Cleared for each case, so that text left by an earlier copy cannot satisfy the check.
        QGuiApplication::clipboard()->clear();
        page->copyImId();
        EXPECT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == c.id; })) << c.id.toStdString();
    }
}

TEST_F(AgentManagePageTest, save_shows_for_a_new_name_only_and_a_rename_elsewhere_spares_a_typed_field) {
    AgentManagePage* page = open(agentEntry(QStringLiteral("agt_1")));
    EXPECT_EQ(page->nicknameField()->text(), QStringLiteral("Scout"));
    EXPECT_FALSE(page->saveButton());

    typeName(page, QStringLiteral("   "));
    EXPECT_FALSE(page->saveButton()) << "blanks are no name";
    // Called directly because there is no button to press. The method has its own check for
    // blanks: it shows a message and sends nothing.
    page->saveNickname();
    lapse(0);
    EXPECT_TRUE(agents->writes().isEmpty());
    EXPECT_EQ(snackTexts(), QStringList{activeAppLocalizations().agentNameEmpty()});

    // A rename arriving through the profile while the owner has typed leaves the field alone.
    typeName(page, QStringLiteral("Nov"));
    UserProfile profile;
    // The profile belongs to the agent's user, which is how the page connects it with this agent.
    profile.id = kAgentUser;
    profile.type = QStringLiteral("agent");
    profile.nickname = QStringLiteral("Nova");
    setProfile(profile);
    // The field keeps "Nov" while the displayed name follows the profile to "Nova". From here on
    // the two differ, which the next step uses.
    EXPECT_EQ(page->nicknameField()->text(), QStringLiteral("Nov"));
    EXPECT_EQ(page->displayName(), QStringLiteral("Nova"));

    // The name it already has shows Save (the field was last filled with "Scout"), but saving
    // it sends nothing.
    typeName(page, QStringLiteral("Nova"));
    // The button compares with what the field was last filled with, the save with the current
    // name. "Nova" differs from "Scout" but equals the current name, so the button shows and
    // nothing is sent.
    ASSERT_TRUE(page->saveButton());
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    lapse(0);
    EXPECT_TRUE(agents->writes().isEmpty());

    typeName(page, QStringLiteral("Nova Prime"));
    // The answer is held back for 300 ms of fake time, which leaves the page in its saving state
    // long enough for a second attempt.
    agents->delays = {std::chrono::milliseconds(300)};
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    frames(2);
    EXPECT_TRUE(page->saving());
    // Goes past the button to the method itself, so that the guard in the method is tested and not
    // just a disabled button.
    page->saveNickname();
    lapse(300);
    EXPECT_EQ(agents->writes(), QStringList{QStringLiteral("update agt_1")}) << "a second press while saving sends nothing";
    ASSERT_EQ(agents->edits.size(), 1);
    EXPECT_EQ(agents->edits[0].name, QStringLiteral("Nova Prime"));
    // The edit carries the name alone. An avatar that is not set is not changed.
    EXPECT_FALSE(agents->edits[0].avatarUrl.has_value());
    EXPECT_FALSE(page->saving());
    EXPECT_FALSE(page->saveButton()) << "the saved name is the field's own now";
    EXPECT_EQ(page->displayName(), QStringLiteral("Nova Prime"));

    // With the field untouched since, a rename elsewhere reaches it.
    profile.nickname = QStringLiteral("Vega");
    setProfile(profile);
    // After the save the field counts as filled with "Nova Prime" and unedited, so "Vega" may
    // replace it. While "Nov" was being typed it could not.
    EXPECT_EQ(page->nicknameField()->text(), QStringLiteral("Vega"));

    // Enter in the field saves as the button does, and only a new name.
    QTest::keyClick(page->nicknameField(), Qt::Key_Return);
    lapse(0);
    // Still the one write from "Nova Prime", because Enter on "Vega" finds no new name.
    EXPECT_EQ(agents->writes().size(), 1) << "the name it has: nothing to save";
    typeName(page, QStringLiteral("Orion"));
    QTest::keyClick(page->nicknameField(), Qt::Key_Return);
    lapse(0);
    ASSERT_EQ(agents->edits.size(), 2);
    EXPECT_EQ(agents->edits[1].name, QStringLiteral("Orion"));
    EXPECT_EQ(page->displayName(), QStringLiteral("Orion"));
}

TEST_F(AgentManagePageTest, only_a_platform_run_agent_loads_and_shows_its_settings_form) {
    // The two raw strings join into one JSON document with a single choice, "tone", set to "warm".
    agents->config = QStringLiteral(R"({"sections":[{"title":"Reply","items":[{"id":"tone","type":"select","label":"Tone",)"
                                    R"("value":"warm","options":[{"value":"warm","label":"Warm"},{"value":"dry","label":"Dry"}]}]}]})");
    struct Case {
        QString source;
        bool form;
    };
    for (const Case& c : {Case{QStringLiteral("platform"), true}, Case{QStringLiteral("self"), false}}) {
        // Cleared per case so that the request for the platform agent's settings is not counted
        // for the second agent.
        agents->calls.clear();
        const QString id = QStringLiteral("agt_") + c.source;
        AgentManagePage* page = open(agentEntry(id, c.source));
        // Checks the request as well as the form: for an agent its owner runs, the settings are
        // not even asked for.
        EXPECT_EQ(agents->calls.contains(QStringLiteral("config ") + id), c.form) << c.source.toStdString();
        EXPECT_EQ(page->part(QStringLiteral("agent-config")) != nullptr, c.form) << c.source.toStdString();
        // The page keeps the settings text exactly as the client gave it.
        if (c.form) EXPECT_EQ(page->configText(), *agents->config);
    }
}

TEST_F(AgentManagePageTest, what_the_agent_is_here_decides_the_sections) {
    // `local` is what this computer knows about the agent, and the three flags say which sections
    // must follow from it.
    struct Case {
        const char* name;
        AgentLocalLookups local;
        bool capability;
        bool behavior;
        bool deletion;
    };
    LocalAgentBinding binding;
    binding.agentId = QStringLiteral("agt_1");
    // A binding removes deletion, and the capability row needs a host name on top of it. A pipe
    // loses the guidelines but can be deleted. With nothing known locally, guidelines and deletion
    // are both there.
    const Case cases[] = {
        {"service agent", {}, false, true, true},
        {"local agent", {.binding = binding, .hostName = QStringLiteral("Claude Code")}, true, true, false},
        {"local agent on an unknown host", {.binding = binding}, false, true, false},
        {"pipe", {.pipe = AgentPipeLookup{QStringLiteral("main"), QStringLiteral("Atlas"), QStringLiteral("agt_main")}}, false,
         false, true},
    };
    for (const Case& c : cases) {
        // Has to come before `open`, because the page looks up the local side of the agent when it
        // is built.
        setLocal(QStringLiteral("agt_1"), c.local);
        AgentManagePage* page = open(agentEntry(QStringLiteral("agt_1")));
        // The permissions are the one section here that appears in all four cases.
        EXPECT_TRUE(page->part(QStringLiteral("agent-permissions"))) << c.name;
        EXPECT_EQ(page->part(QStringLiteral("agent-capability")) != nullptr, c.capability) << c.name;
        if (c.capability) EXPECT_EQ(rowValue(page->part(QStringLiteral("agent-capability"))), QStringLiteral("Claude Code"));
        EXPECT_EQ(page->part(QStringLiteral("agent-behavior")) != nullptr, c.behavior) << c.name;
        EXPECT_EQ(page->part(QStringLiteral("agent-delete")) != nullptr, c.deletion) << c.name;
    }
}

TEST_F(AgentManagePageTest, versions_and_the_plugin_update_show_only_what_the_agent_reports) {
    // The entry given to the page has no version. The row can therefore only come from the detail
    // that the page loads.
    agents->detail = agentEntry(QStringLiteral("agt_1"));
    agents->detail.pluginVersion = QStringLiteral("1.4.0");
    AgentManagePage* page = open(agentEntry(QStringLiteral("agt_1")));
    EXPECT_TRUE(page->part(QStringLiteral("agent-plugin-version")));
    EXPECT_FALSE(page->part(QStringLiteral("agent-plugin-reported"))) << "no report instant";
    EXPECT_FALSE(page->part(QStringLiteral("agent-version")));
    EXPECT_FALSE(page->part(QStringLiteral("agent-plugin-update"))) << "no update record";

    agents->detail.pluginVersion.reset();
    AgentPluginUpdate update;
    // An update record with `available` set does not yet mean there is something to install. With
    // 1.4.0 on both sides the page says it is up to date and offers no button.
    update.available = true;
    update.currentVersion = QStringLiteral("1.4.0");
    update.latestVersion = QStringLiteral("1.4.0");
    agents->pluginUpdate = update;
    // Opened for another ID, so that nothing loaded for `agt_1` can stand in for its answers.
    AgentManagePage* upToDate = open(agentEntry(QStringLiteral("agt_2")));
    EXPECT_FALSE(upToDate->part(QStringLiteral("agent-versions"))) << "neither plugin nor agent version";
    // The row appears once the update record has arrived. Waiting for it first gives the missing
    // button below its meaning, since before that the button would be missing anyway.
    EXPECT_TRUE(waitUntil([&] { return upToDate->part(QStringLiteral("agent-plugin-up-to-date")) != nullptr; }));
    EXPECT_FALSE(upToDate->part(QStringLiteral("agent-plugin-update-now")));
}

TEST_F(AgentManagePageTest, deleting_from_the_sheet_blocks_a_second_click_and_closes_it_with_true) {
    // A pipe, whose store here and whose agent list both fail once the account is gone.
    setLocal(QStringLiteral("agt_1"), {.pipe = AgentPipeLookup{QStringLiteral("main"), QStringLiteral("Atlas"), {}}});
    // Kept under its concrete type so that `forgotten` can be read later, while `machine` takes it
    // as the interface the page works with.
    auto pipes = std::make_shared<FailingPipeStore>();
    machine = pipes;
    // Makes the reload of the agent list after the deletion fail too.
    agents->failLists = true;
    // Holds the deletion open for 400 ms, the time in which the second click and the second call
    // are made.
    agents->delays = {std::chrono::milliseconds(400)};
    // The sheet is opened from this widget and not from the page, as a caller elsewhere in the
    // window would do.
    auto* context = new QWidget(window.get());
    window->layout()->addWidget(context);
    // Filled when the sheet closes. Its value tells the caller whether the agent was deleted.
    auto outcome = std::make_shared<detail::TaskOutcome<bool>>();
    detail::capture(openAgentManage(container, PageContext{context, context}, agentEntry(QStringLiteral("agt_1")),
                                    QStringLiteral("agt_1")),
                    outcome);
    lapse(0);
    auto* page = window->findChild<AgentManagePage*>();
    ASSERT_TRUE(page);
    // Only asks for confirmation. The request goes out after `answerConfirm(true)`.
    page->deleteAccount();
    frames(2);
    ASSERT_TRUE(dialog());
    answerConfirm(true);
    EXPECT_TRUE(page->deleting());
    auto* cell = page->part(QStringLiteral("agent-delete"));
    ASSERT_TRUE(cell);
    bool showsDeleting = false;
    for (QLabel* label : cell->findChildren<QLabel*>())
        showsDeleting |= label->text() == activeAppLocalizations().agentDeletingLabel();
    EXPECT_TRUE(showsDeleting);
    // Tried both ways, with a click on the cell and with a direct call, since the method can also
    // be reached without the cell.
    QTest::mouseClick(cell, Qt::LeftButton, {}, cell->rect().center());
    page->deleteAccount();
    frames(2);
    EXPECT_FALSE(dialog()) << "no second confirmation while deleting";

    lapse(400);
    EXPECT_TRUE(waitUntil([&] { return outcome->done; }));
    EXPECT_TRUE(detail::finish(*outcome)) << "the sheet closes with true";
    // A single entry, so neither the second click nor the second call sent another deletion.
    EXPECT_EQ(agents->writes(), QStringList{QStringLiteral("delete agt_1")});
    // The pipe store was asked although it then failed. That failure and the failed reload leave
    // the success message as the only one shown.
    EXPECT_EQ(pipes->forgotten, QStringList{QStringLiteral("agt_1")});
    EXPECT_EQ(snackTexts(), QStringList{activeAppLocalizations().agentDeleteSuccess(QStringLiteral("Scout"))})
        << "what fails after the deletion is no failure of the deletion";
}

TEST_F(AgentManagePageTest, deleting_from_the_settings_pane_clears_the_selections) {
    auto* page = new AgentManagePage(container, QStringLiteral("agt_1"), agentEntry(QStringLiteral("agt_1")));
    // The page stands directly in the window without a sheet, so there is nothing to close and the
    // selections have to be cleared instead.
    window->layout()->addWidget(page);
    lapse(0);
    // Three selections lead to this agent: one by its agent ID, the chat and the contact by its
    // user ID. All of them must be gone after the deletion.
    container.set(selectedAgentIdProvider, std::optional<QString>(QStringLiteral("agt_1")));
    container.set(selectedChatProvider, std::make_shared<const ChatSelection>(
                                            ChatSelection{.sessionId = QStringLiteral("cnv_1"), .peerId = kAgentUser}));
    container.set(selectedContactProvider, std::optional<QString>(kAgentUser));

    // Refuses the write at position 0, the first deletion. The second attempt is at position 1 and
    // goes through.
    agents->failWrites = {0};
    page->deleteAccount();
    frames(2);
    answerConfirm(true);
    lapse(0);
    EXPECT_EQ(snackTexts(), QStringList{activeAppLocalizations().agentDeleteFailed()});
    EXPECT_FALSE(page->deleting()) << "the owner may try again";
    // A refused deletion leaves the selection alone, because the agent still exists.
    EXPECT_EQ(*container.read(selectedAgentIdProvider), QStringLiteral("agt_1"));

    page->deleteAccount();
    frames(2);
    answerConfirm(true);
    lapse(0);
    // The selections are cleared after the deletion has been answered, so the test waits for the
    // first before checking the others.
    EXPECT_TRUE(waitUntil([&] { return !container.read(selectedAgentIdProvider)->has_value(); }));
    // A missing chat selection is a null pointer, whereas the other two selections are empty
    // optionals.
    EXPECT_EQ(*container.read(selectedChatProvider), nullptr);
    EXPECT_FALSE(container.read(selectedContactProvider)->has_value());
    EXPECT_EQ(snackTexts().last(), activeAppLocalizations().agentDeleteSuccess(QStringLiteral("Scout")));
}

TEST_F(AgentManagePageTest, gallery_of_a_service_agent_a_platform_agent_and_a_pipe) {
    agents->config = QStringLiteral(R"({"sections":[{"title":"Reply","items":[{"id":"brief","type":"toggle",)"
                                    R"("label":"Keep replies brief","value":true}]}]})");
    AgentPluginUpdate update;
    update.available = true;
    update.currentVersion = QStringLiteral("1.3.2");
    update.latestVersion = QStringLiteral("1.4.0");
    agents->pluginUpdate = update;
    struct Kind {
        const char* name;
        QString source;
        AgentLocalLookups local;
    };
    const Kind kinds[] = {
        {"service", QStringLiteral("self"), {}},
        {"platform", QStringLiteral("platform"), {}},
        {"pipe", QStringLiteral("self"), {.pipe = AgentPipeLookup{QStringLiteral("main"), QStringLiteral("Atlas"), {}}}},
    };
    for (const KitLook& look : kKitLooks) {
        ScopedKitLook scoped(look);
        for (const Kind& kind : kinds) {
            // Set for each kind because the same ID is used throughout, and a pipe left from the
            // previous round would change the next page. With 19 characters the ID also shows its
            // short form, "agt_7f3a…8d05".
            setLocal(QStringLiteral("agt_7f3a9c2e41b8d05"), kind.local);
            AgentInfo entry = agentEntry(QStringLiteral("agt_7f3a9c2e41b8d05"), kind.source);
            entry.bio = QStringLiteral("Finds trails and keeps the weekend plan.");
            // The loaded detail starts as a copy of the entry, so both name the same source and
            // the page does not change kind once the detail arrives.
            agents->detail = entry;
            agents->detail.pluginVersion = QStringLiteral("1.3.2");
            agents->detail.pluginRuntimeName = QStringLiteral("runner");
            agents->detail.pluginRuntimeVersion = QStringLiteral("2.1");
            agents->detail.agentVersion = QStringLiteral("0.9");
            AgentManagePage* page = open(entry);
            lapse(0);
            saveSnapshot(*window, QStringLiteral("agent_manage_%1_%2").arg(QLatin1String(kind.name), QLatin1String(look.suffix)));
            // The sections can be taller than the window. A second picture from the bottom shows
            // the part that the first one cuts off.
            if (auto* scroll = page->findChild<QScrollArea*>()) {
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                // The scrolled content has to be painted before it can be captured.
                frames(2);
                saveSnapshot(*window,
                             QStringLiteral("agent_manage_%1_bottom_%2").arg(QLatin1String(kind.name), QLatin1String(look.suffix)));
            }
        }
    }
}

}  // namespace
}  // namespace ostrel::test
