// Screenshots of the capability and creation pages in every look (light and dark, English and
// Chinese), saved as build/test-output/local_agents_*.png for a person to look at: the add sheet, the
// program flow checking, ready and failed with its checkup, the model-service flow with its failure
// box, the create page, the profile chooser and the open model picker.
#include "app/features/local_agents/presentation/add_api_service_flow_page.h"
#include "app/features/local_agents/presentation/add_local_agent_service_sheet.h"
#include "app/features/local_agents/presentation/create_local_agent_page.h"
#include "app/features/local_agents/presentation/model_picker_field.h"
#include "app/core/widgets/app_button.h"
#include "app/features/local_agents/presentation/capability_widgets.h"
#include "app/l10n/app_localizations.h"
#include "tests/features/local_agents/presentation/la_flow_harness.h"

#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

namespace ostrel::test {
namespace {

// Renders the capability and creation pages to image files, one picture for each page and look, so
// the result is judged by eye; the assertions only make sure that a page reached the state to be
// shown and that its picture was saved. The hosts are built once and shared by all looks, while
// the window and its page are made anew before each picture. Within a look the order is fixed: put
// the look in force, make the window, show the page, wait for its state, then shoot.
class CapabilityPagesShots : public LaFlowHarness {
protected:
    /// A fresh window in the look in force (its backdrop takes the look's colours).
    void freshWindow() {
        window = makeKitCanvas();
        // The label is a child of the window and dies with it, so it has to be made again along
        // with each new window.
        anchor = new QLabel(QStringLiteral("Local agents"), window.get());
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(anchor);
        window->resize(900, 760);
        window->show();
        QApplication::setActiveWindow(window.get());
        frames(2);
    }
    void shoot(const QString& what, const KitLook& look) {
        // Gives pending layout and painting a few frames to finish before the picture is taken.
        frames(3);
        // An expectation and not an assertion, so one picture that fails to save does not stop the
        // rest of the gallery.
        EXPECT_FALSE(saveSnapshot(*window, QStringLiteral("local_agents_") + what + u'_' + QLatin1String(look.suffix)).isEmpty());
    }
};

TEST_F(CapabilityPagesShots, gallery_every_page_in_every_look) {
    auto program = std::make_shared<TestProgramHost>("claude-code", "Claude Code");
    program->kind = LocalAgentServiceKind::proprietaryCli;
    program->credit = LocalAgentServiceCredit::subscription;
    program->subscription = QStringLiteral("Claude");
    auto checking = std::make_shared<TestProgramHost>("codex", "Codex");
    // Holds this host's probe on the fake clock, which keeps its page in the checking state for
    // the picture.
    checking->holdOn = scheduler;
    auto staged = std::make_shared<TestCheckupHost>("deepseek_harness", "DeepSeek TUI");
    staged->terminal = QStringLiteral("deepseek");
    // Two passed stages, one failure with a command to copy, and skipped stages after it, so one
    // picture shows the different kinds of row.
    staged->result = HostCheckup::pending()
                         .withCheck({.kind = HostCheckKind::executable, .status = HostCheckStatus::pass,
                                     .detail = QStringLiteral("/usr/local/bin/deepseek")},
                                    QStringLiteral("0.4.2"))
                         .withCheck({.kind = HostCheckKind::login, .status = HostCheckStatus::pass})
                         .withCheck({.kind = HostCheckKind::connectivity,
                                     .status = HostCheckStatus::fail,
                                     .detail = QStringLiteral("api.deepseek.com: connection timed out"),
                                     .hint = HostCheckHint{.kind = HostCheckHintKind::setProxyEnv,
                                                           .command = QStringLiteral("export HTTPS_PROXY=http://127.0.0.1:7890"),
                                                           .subject = QStringLiteral("127.0.0.1:7890")}})
                         .skippingAfter(HostCheckKind::connectivity);
    auto profiled = std::make_shared<TestProgramHost>("hermes", "Hermes");
    profiled->profiles = QList<HostProfileOption>{{.id = "default", .label = "default", .path = "/home/me/.hermes", .isDefault = true},
                                                  {.id = "research", .label = "research", .path = "/home/me/.hermes/profiles/research"}};
    // Built without a service store: its flow is only shown failing here, so nothing gets stored.
    auto api = std::make_shared<ApiModelHost>(ApiModelHost::kOpenAiCompatible, ApiModelHost::Options{.scheduler = scheduler});
    // Three of the five hosts are marked as added, so the sheet shows rows both with and without
    // the mark.
    preferences->setStringList(AddedLocalAgentServicesNotifier::key, {"claude-code", "codex", "deepseek_harness"});
    start({program, checking, staged, profiled, api});

    for (const KitLook& look : kKitLooks) {
        // Lasts until the end of the round and comes before the first window, which takes its
        // colours from the look in force.
        ScopedKitLook scoped(look);
        freshWindow();
        showInSheet(new AddLocalAgentServiceSheet(*container), activeAppLocalizations().localAgentsAddService());
        shoot("add_sheet", look);

        freshWindow();
        // No wait for the probe here, since this picture is of the page while it is still
        // checking.
        showInSheet(new AddLocalAgentServiceFlowPage(*container, checking), checking->displayName());
        shoot("program_flow_checking", look);

        freshWindow();
        auto* ready = new AddLocalAgentServiceFlowPage(*container, program);
        showInSheet(ready, program->displayName());
        ASSERT_TRUE(settle([&] { return !ready->isProbing(); }));
        shoot("program_flow_ready", look);

        freshWindow();
        auto* failed = new AddLocalAgentServiceFlowPage(*container, staged);
        showInSheet(failed, staged->displayName());
        ASSERT_TRUE(settle([&] { return !failed->isProbing(); }));
        shoot("program_flow_failed", look);

        freshWindow();
        auto* apiFlow = new AddApiServiceFlowPage(*container, api);
        // Fails at once with a fixed text, so the picture needs no network and looks the same on
        // every run.
        apiFlow->setVerifier([](QString, QString, QString, bool) -> QCoro::Task<ApiVerification> {
            co_return ApiVerification{.ok = false, .error = QStringLiteral("POST /v1/models: request timed out after 20 s")};
        });
        showInSheet(apiFlow, api->displayName());
        apiFlow->apiKeyEdit()->setText("sk-demo-1234");
        apiFlow->verifyAndAdd();
        ASSERT_TRUE(settle([&] { return !apiFlow->isVerifying(); }));
        // The scroll range grows only once the failure box is laid out; read earlier, the maximum
        // would stop short of it.
        frames(3);
        // The failure box sits under the fields: scrolled into view.
        if (auto* body = apiFlow->findChild<FlowStepBody*>()) body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
        shoot("api_flow_failed", look);

        freshWindow();
        auto* create = new CreateLocalAgentPage(*container, {program, api}, program);
        showInSheet(create, activeAppLocalizations().localAgentsCreateTitle());
        // The answer has to be in place before the page asks for a folder on the next line.
        answerFolderDialog(QStringLiteral("/home/me/projects/atlas"));
        create->pickDirectory();
        ASSERT_TRUE(settle([&] { return create->workdir().has_value(); }));
        shoot("create_page", look);

        freshWindow();
        auto* chooser = new SelectHostProfilePage(*container, profiled, {});
        showInSheet(chooser, activeAppLocalizations().localAgentsFieldProfile());
        // The profiles are loaded after the page opens, so the picture waits for them.
        ASSERT_TRUE(settle([&] { return !chooser->isLoading(); }));
        shoot("profile_chooser", look);

        freshWindow();
        QStringList models;
        for (int i = 0; i < 14; ++i) models << QStringLiteral("gpt-4.1-mini-%1").arg(i);
        // The chosen value is "gpt-4.1-mini-3", the fourth of fourteen entries, so the open list
        // has a selected row with others above and below it.
        auto* field = new ModelPickerField({.models = models, .value = models.at(3), .onChanged = [](const QString&) {},
                                            .padding = QMargins(12, 8, 12, 8)});
        field->setParent(window.get());
        field->setGeometry(60, 80, 260, 28);
        // Changing a widget's parent hides it, so it has to be shown explicitly.
        field->show();
        frames(2);
        field->open();
        frames(4);
        shoot("model_picker_open", look);
        // The picker is closed, and given some frames to go, before the window that owns its field
        // is destroyed.
        field->close();
        frames(3);
        // Drops the window while its look is still in force, before the scoped look ends with the
        // round.
        window.reset();
    }
}

}  // namespace
}  // namespace ostrel::test
