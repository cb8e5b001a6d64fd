// The add-capability sheet and its program flow: the subtitles, "Added", the guidance per probe,
// the failure box under a staged checkup, adding with the tools choice, and a rejected program file.
#include "app/features/local_agents/presentation/add_local_agent_service_sheet.h"
#include "app/core/widgets/app_button.h"
#include "app/features/local_agents/presentation/capability_widgets.h"
#include "app/features/local_agents/presentation/local_agents_openers.h"
#include "app/l10n/app_localizations.h"
#include "tests/features/local_agents/presentation/la_flow_harness.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScopeGuard>
#include <QTest>

namespace ostrel::test {
namespace {

// Checks the add-capability sheet and the program flow behind it, from the wording helpers up to
// adding a capability through the whole modal. The text tests call the helpers on bare hosts; the
// flow tests seed preferences, start the harness with scripted hosts, show a page and wait for its
// probe before looking at it. The hosts count their probes and record the paths they are given,
// which lets a test tell a finished probe from one that has not begun. Preferences, environment
// and host scripts are set before the page opens, because the first probe follows from opening it.
std::shared_ptr<TestProgramHost> hostOf(QString id, QString name, LocalAgentServiceKind kind, LocalAgentServiceCredit credit,
                                        std::optional<QString> subscription = std::nullopt) {
    auto host = std::make_shared<TestProgramHost>(std::move(id), std::move(name));
    host->kind = kind;
    host->credit = credit;
    host->subscription = std::move(subscription);
    return host;
}

TEST(AddCapabilityTextsTest, subtitles_follow_the_group_and_the_credit) {
    const AppLocalizations& l10n = activeAppLocalizations();
    struct Case {
        std::shared_ptr<TestProgramHost> host;
        bool modelApiGroup;
        QString subtitle;
    };
    // The first two cases differ only in the subscription name: with "Pro" the credit half is
    // added, without a name the kind stands alone, with no trailing dot. In the model group, the
    // API case shows the credit alone, while the on-device case keeps its kind in front.
    const QList<Case> cases{
        {hostOf("a", "A", LocalAgentServiceKind::proprietaryCli, LocalAgentServiceCredit::subscription, "Pro"), false,
         "Closed-source CLI · Uses your Pro subscription"},
        {hostOf("b", "B", LocalAgentServiceKind::proprietaryCli, LocalAgentServiceCredit::subscription), false,
         "Closed-source CLI"},
        {hostOf("c", "C", LocalAgentServiceKind::modelApi, LocalAgentServiceCredit::ownApiKey), true, "Uses your own API key"},
        {hostOf("d", "D", LocalAgentServiceKind::localModel, LocalAgentServiceCredit::offlineFree), true,
         "On-device model · No network, no billing"},
        {hostOf("e", "E", LocalAgentServiceKind::openSourceCli, LocalAgentServiceCredit::ownIdentity), false,
         "Open-source CLI · Brings its own agent identity"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(localAgentServiceSubtitle(l10n, *c.host, c.modelApiGroup), c.subtitle) << c.host->id().toStdString();
}

TEST(AddCapabilityTextsTest, guidance_never_names_an_empty_command) {
    const AppLocalizations& l10n = activeAppLocalizations();
    TestProgramHost host("x", "Tool");
    // A detail of two spaces counts as no command, so the generic text is used and the sentence
    // does not quote a blank.
    EXPECT_EQ(programFlowGuidance(l10n, host, HostProbe{.state = HostProbeState::notRunning, .detail = QStringLiteral("  ")}),
              l10n.localAgentsGuideGeneric());
    EXPECT_EQ(programFlowGuidance(l10n, host, HostProbe{.state = HostProbeState::notRunning, .detail = QStringLiteral("tool serve")}),
              l10n.localAgentsAddFlowNotRunningBody("Tool", "tool serve"));
    EXPECT_EQ(programFlowGuidance(l10n, host, HostProbe{.state = HostProbeState::needsLogin}), l10n.localAgentsGuideGeneric())
        << "no terminal and login commands";
    // With both the terminal command and the login command set, the same probe state now gets the
    // specific text, which needs the two together.
    host.terminal = QStringLiteral("tool");
    host.login = QStringLiteral("/login");
    EXPECT_EQ(programFlowGuidance(l10n, host, HostProbe{.state = HostProbeState::needsLogin}), l10n.localAgentsGuideLogin("tool", "/login"));
    // Before any probe result there is no guidance at all, not even the generic text.
    EXPECT_FALSE(programFlowGuidance(l10n, host, std::nullopt));
}

class AddCapabilityFlowTest : public LaFlowHarness {};

TEST_F(AddCapabilityFlowTest, the_sheet_marks_an_added_capability_and_keeps_it_open_to_choose) {
    auto program = hostOf("tool", "Tool", LocalAgentServiceKind::openSourceCli, LocalAgentServiceCredit::ownIdentity);
    auto other = hostOf("other", "Other", LocalAgentServiceKind::proprietaryCli, LocalAgentServiceCredit::ownIdentity);
    // Seeded before the start, so the capability counts as added from the first time the sheet is
    // built.
    preferences->setStringList(AddedLocalAgentServicesNotifier::key, {"tool"});
    start({program, other});
    auto* sheet = new AddLocalAgentServiceSheet(*container);
    showInSheet(sheet);
    QStringList names;
    for (QWidget* row : sheet->serviceRows()) names << row->objectName();
    // The rows follow the order in which the hosts were given to start, and the row for other
    // tools comes last.
    EXPECT_EQ(names, (QStringList{"service-row-tool", "service-row-other", "other-tool-row"}));
    QWidget* toolRow = sheet->findChild<QWidget*>(QStringLiteral("service-row-tool"));
    ASSERT_TRUE(toolRow);
    EXPECT_TRUE(toolRow->findChild<QLabel*>(QStringLiteral("service-added")));
    EXPECT_FALSE(sheet->findChild<QWidget*>(QStringLiteral("service-row-other"))->findChild<QLabel*>(QStringLiteral("service-added")));
    clickAsUser(toolRow);
    frames(4);
    EXPECT_TRUE(window->findChild<AddLocalAgentServiceFlowPage*>()) << "an added capability opens again";
}

TEST_F(AddCapabilityFlowTest, adding_stores_the_tools_choice_and_closes_with_the_capability) {
    auto program = hostOf("tool", "Tool", LocalAgentServiceKind::openSourceCli, LocalAgentServiceCredit::ownIdentity);
    start({program});
    // The opener finishes only when the sheet closes, and the clicks that close it come from this
    // same test. Capturing the result lets the test go on instead of waiting for itself.
    auto outcome = std::make_shared<detail::TaskOutcome<std::optional<QString>>>();
    detail::capture(openAddLocalAgentServiceSheet(*container, anchor), outcome);
    frames(3);
    auto* sheet = window->findChild<AddLocalAgentServiceSheet*>();
    ASSERT_TRUE(sheet);
    sheet->openHost(program);
    frames(3);
    auto* flow = window->findChild<AddLocalAgentServiceFlowPage*>();
    ASSERT_TRUE(flow);
    // Not probing is also true before a probe begins, so the count of one is needed to show that
    // it has run.
    ASSERT_TRUE(settle([&] { return !flow->isProbing() && program->probes == 1; }));
    frames(2);
    EXPECT_EQ(flow->statusText(), "Ready · 1.0");
    EXPECT_EQ(flow->actionButton()->text(), "Add");
    // Switched off before the click, because adding stores the choice as it stands then; the last
    // expectation finds the id missing from the tools state.
    flow->setToolsEnabled(false);
    QTest::mouseClick(flow->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return outcome->done; }));
    // There are two layers of optional: the outer one says the task delivered a result, the inner
    // one holds the id of the added capability.
    ASSERT_TRUE(outcome->value.has_value());
    EXPECT_EQ(*outcome->value, std::optional<QString>("tool"));
    EXPECT_EQ(added(), QStringList{"tool"});
    EXPECT_FALSE(container->read(localAgentServiceToolsProvider).state().contains("tool"));
}

TEST_F(AddCapabilityFlowTest, codex_with_another_provider_in_the_owner_configuration_shows_the_notice) {
    const QString home = roots.path() + "/codex-home";
    ASSERT_TRUE(QDir().mkpath(home));
    QFile config(home + "/config.toml");
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("model_provider = \"relay\"\n[model_providers.relay]\nbase_url = \"https://relay.example/v1\"\n");
    // Closing flushes the buffered text to disk, so the flow reads a complete file.
    config.close();
    // A null array means the variable was not set, which differs from set but empty; the guard
    // below uses this to choose between unsetting it and writing the old value back.
    const QByteArray before = qgetenv("CODEX_HOME");
    qputenv("CODEX_HOME", home.toUtf8());
    // The environment belongs to the whole process, so a guard puts it back even when an assertion
    // leaves the test early.
    const auto restore = qScopeGuard([before] {
        if (before.isNull()) qunsetenv("CODEX_HOME");
        else qputenv("CODEX_HOME", before);
    });
    auto codex = hostOf("codex", "Codex", LocalAgentServiceKind::openSourceCli, LocalAgentServiceCredit::subscription);
    auto plain = hostOf("tool", "Tool", LocalAgentServiceKind::openSourceCli, LocalAgentServiceCredit::ownIdentity);
    start({codex, plain});
    // Both hosts run under the same variable and the same file. The plain one shows that the
    // notice depends on the host and not merely on the configuration being there.
    for (const auto& host : {codex, plain}) {
        auto* flow = new AddLocalAgentServiceFlowPage(*container, host);
        showInSheet(flow);
        ASSERT_TRUE(settle([&] { return host->probes == 1 && !flow->isProbing(); }));
        frames(2);
        const bool isCodex = host == codex;
        EXPECT_EQ(flow->customProvider(), isCodex) << host->id().toStdString();
        EXPECT_EQ(flow->findChild<QLabel*>(QStringLiteral("flow-inherited-config")) != nullptr, isCodex) << host->id().toStdString();
        // Closes this host's sheet so that the next round opens on the window and not on top of
        // this one.
        topRoute()->close();
        frames(3);
    }
}

TEST_F(AddCapabilityFlowTest, a_timeout_under_a_staged_checkup_gets_no_proxy_hint) {
    auto host = std::make_shared<TestCheckupHost>("staged", "Staged");
    // The first two stages pass and connectivity fails with a text containing "timed out", the
    // very words that would earn a failure box its proxy hint if hints were allowed. The stages
    // after it are marked as skipped.
    host->result = HostCheckup::pending()
                       .withCheck({.kind = HostCheckKind::executable, .status = HostCheckStatus::pass,
                                   .detail = QStringLiteral("/bin/staged")},
                                  QStringLiteral("2.0"))
                       .withCheck({.kind = HostCheckKind::login, .status = HostCheckStatus::pass})
                       .withCheck({.kind = HostCheckKind::connectivity, .status = HostCheckStatus::fail,
                                   .detail = QStringLiteral("request timed out")})
                       .skippingAfter(HostCheckKind::connectivity);
    preferences->setStringList(AddedLocalAgentServicesNotifier::key, {"staged"});
    start({host});
    auto* flow = new AddLocalAgentServiceFlowPage(*container, host);
    showInSheet(flow);
    // Also waits for the shared probe state to hold a result for this host, since the checks below
    // read it from there and not from the page.
    ASSERT_TRUE(settle([&] { return !flow->isProbing() && container->read(localAgentHostProbeProvider).state().forHost("staged"); }));
    frames(2);
    const std::optional<HostProbe> probe = container->read(localAgentHostProbeProvider).state().forHost("staged");
    ASSERT_TRUE(probe);
    ASSERT_EQ(probe->state, HostProbeState::failed);
    ASSERT_TRUE(probe->detail && probe->detail->contains("timed out"));
    ASSERT_TRUE(flow->findChild<HostCheckupList*>());
    // Having no visible box is fine too; the rule is only that a visible one gives no proxy hint
    // beside the checkup list.
    for (ProbeFailureDetail* box : flow->findChildren<ProbeFailureDetail*>())
        if (box->isVisible()) EXPECT_FALSE(box->showsProxyHint());
    EXPECT_EQ(flow->actionButton()->text(), "Check again");
}

TEST_F(AddCapabilityFlowTest, a_program_file_that_does_not_run_is_rejected_and_forgotten) {
    auto host = hostOf("pickable", "Pickable", LocalAgentServiceKind::proprietaryCli, LocalAgentServiceCredit::ownIdentity);
    host->manual = true;
    // The answer holds for both probes, the one on opening and the one after the pick, so the
    // chosen file is refused whatever its path. The path need not exist.
    host->nextProbe = kHostProbeNotInstalled;
    preferences->setStringList(AddedLocalAgentServicesNotifier::key, {"pickable"});
    start({host});
    auto* flow = new AddLocalAgentServiceFlowPage(*container, host);
    QStringList asked;
    // Stands in for the native file dialog and records the title it was asked to show.
    flow->setFileChooser([&asked](QWidget*, QString title, QString) -> QCoro::Task<std::optional<QString>> {
        asked << title;
        co_return QStringLiteral("/opt/elsewhere/pickable");
    });
    showInSheet(flow);
    ASSERT_TRUE(settle([&] { return !flow->isProbing() && host->probes == 1; }));
    frames(2);
    EXPECT_TRUE(flow->findChild<QWidget*>(QStringLiteral("flow-pick-executable")));
    flow->pickExecutable();
    // Two recorded paths mark the end of the rejection: the chosen file is set, the probe fails,
    // and the path is cleared again.
    ASSERT_TRUE(settle([&] { return host->manualPaths.size() == 2 && !flow->isProbing(); }));
    EXPECT_EQ(asked, QStringList{"Choose the Pickable executable"});
    EXPECT_EQ(host->manualPaths, (QList<std::optional<QString>>{QStringLiteral("/opt/elsewhere/pickable"), std::nullopt}));
    EXPECT_EQ(snackTexts(), QStringList{activeAppLocalizations().localAgentsPickExecutableRejected()});
    // One probe on opening and one for the chosen file: clearing the path does not lead to a
    // third.
    EXPECT_EQ(host->probes, 2);
}

}  // namespace
}  // namespace ostrel::test
