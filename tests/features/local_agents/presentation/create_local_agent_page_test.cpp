// The create page: the name a folder fills in, the taken folder, a declared service's defaults,
// one agent for a double Create, a failed creation, and the profile chooser's taken identity.
#include "app/features/local_agents/presentation/create_local_agent_page.h"
#include "app/core/network/human_error.h"
#include "app/core/widgets/app_button.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/presentation/model_picker_field.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"
#include "app/features/local_agents/presentation/local_agents_openers.h"
#include "app/l10n/app_localizations.h"
#include "tests/features/local_agents/presentation/la_flow_harness.h"

#include <QDateTime>
#include <QLineEdit>
#include <QTest>

namespace ostrel::test {
namespace {

// Puts the real create page over test hosts, with a creator lambda taking the service's place. A
// test calls start() first, because open() dereferences the container; pickFolder() then answers
// the folder dialog, and what the page asks for lands in `requests`, where the test reads it back.
// The two flags are read when a creation runs, so they have to be set before create() is called.
class CreateLocalAgentPageTest : public LaFlowHarness {
protected:
    std::shared_ptr<TestProgramHost> tool = std::make_shared<TestProgramHost>("tool", "Tool");
    std::shared_ptr<TestProgramHost> other = std::make_shared<TestProgramHost>("other", "Other");

    CreateLocalAgentPage* open(LocalAgentHostList hosts, std::shared_ptr<LocalAgentHost> host) {
        auto* page = new CreateLocalAgentPage(*container, std::move(hosts), std::move(host));
        // The request is recorded before the wait and before the throw, so a failed creation is
        // counted in `requests` too.
        page->setCreator([this](LocalAgentRequest request) -> QCoro::Task<LocalAgentBinding> {
            requests.append(request);
            if (holdCreation) {
                // The sleep is on the fake scheduler: a held creation ends once the test has
                // advanced the clock by a second, not after a second of real time.
                auto waiting = scheduler->sleep(std::chrono::seconds(1));
                co_await std::move(waiting);
            }
            if (failCreation) throw AppException(QStringLiteral("the service said no"));
            LocalAgentBinding binding;
            // The number is the size of the list after the append, so the first request gets agt_1
            // and the second agt_2.
            binding.agentId = QStringLiteral("agt_%1").arg(requests.size());
            binding.hostId = request.hostId;
            binding.workdir = request.workdir;
            binding.nickname = request.nickname;
            co_return binding;
        });
        showInSheet(page, QStringLiteral("New local agent"));
        return page;
    }
    // The dialog's answer has to be in place before pickDirectory() asks for it. An empty path
    // plays a cancelled dialog. A failed ASSERT in here leaves this helper, while the test body
    // that called it runs on.
    void pickFolder(CreateLocalAgentPage* page, const QString& path) {
        answerFolderDialog(path);
        page->pickDirectory();
        ASSERT_TRUE(settle([&] { return !page->isPicking(); }));
        frames(2);
    }

    QList<LocalAgentRequest> requests;
    bool holdCreation = false;
    bool failCreation = false;
};

TEST_F(CreateLocalAgentPageTest, a_folder_fills_a_blank_name_but_never_a_typed_one) {
    start({tool, other});
    CreateLocalAgentPage* page = open({tool, other}, tool);
    EXPECT_FALSE(page->createButton()->isEnabled()) << "no folder yet";
    // Three spaces count as no name, so the last part of the folder's path replaces them:
    // ".../projects/atlas" gives "atlas".
    page->nameEdit()->setText("   ");
    pickFolder(page, roots.path() + "/projects/atlas");
    EXPECT_EQ(page->workdir(), std::optional<QString>(roots.path() + "/projects/atlas"));
    EXPECT_EQ(page->nameEdit()->text(), "atlas");
    EXPECT_TRUE(page->createButton()->isEnabled());

    page->nameEdit()->setText("Scout");
    pickFolder(page, roots.path() + "/projects/zephyr");
    EXPECT_EQ(page->nameEdit()->text(), "Scout");

    pickFolder(page, QString());
    EXPECT_EQ(page->workdir(), std::optional<QString>(roots.path() + "/projects/zephyr")) << "a cancelled dialog changes nothing";

    // Another capability and back: name and folder start over.
    page->pickHost(other);
    page->pickHost(tool);
    EXPECT_FALSE(page->workdir());
    EXPECT_TRUE(page->nameEdit()->text().isEmpty());
    ASSERT_TRUE(page->hostMenuTarget()) << "two capabilities: a menu";
}

TEST_F(CreateLocalAgentPageTest, a_single_capability_has_no_menu_and_a_taken_folder_is_refused) {
    start({tool});
    LocalAgentBinding existing;
    existing.agentId = "agt_old";
    existing.hostId = "tool";
    existing.workdir = roots.path() + "/projects/atlas";
    existing.nickname = "Atlas";
    // The binding is stored before the folder is picked, so that the page has an owner to find for
    // that folder.
    runTask(container->read(localAgentsProvider).add(existing));
    CreateLocalAgentPage* page = open({tool}, tool);
    EXPECT_FALSE(page->hostMenuTarget());
    pickFolder(page, roots.path() + "/projects/atlas");
    EXPECT_FALSE(page->workdir());
    // The refusal names the agent that holds the folder by its nickname, which here differs from
    // the folder's name only in its capital letter.
    EXPECT_EQ(snackTexts(), QStringList{activeAppLocalizations().localAgentsDirectoryTaken("Atlas")});
}

TEST_F(CreateLocalAgentPageTest, a_double_create_makes_one_agent_and_closes_with_it) {
    start({tool});
    holdCreation = true;
    // The page is opened through openCreateLocalAgentPage() instead of open(), because what that
    // task returns is part of the check. The outcome is shared with the task, which ends long
    // after this line.
    auto outcome = std::make_shared<detail::TaskOutcome<std::optional<LocalAgentBinding>>>();
    detail::capture(openCreateLocalAgentPage(*container, anchor, {tool}, tool), outcome);
    frames(3);
    // The opener builds the page itself, so the test has to look it up in the window before it can
    // replace the creator.
    auto* page = window->findChild<CreateLocalAgentPage*>();
    ASSERT_TRUE(page);
    page->setCreator([this](LocalAgentRequest request) -> QCoro::Task<LocalAgentBinding> {
        requests.append(request);
        auto waiting = scheduler->sleep(std::chrono::seconds(1));
        co_await std::move(waiting);
        LocalAgentBinding binding;
        binding.agentId = QStringLiteral("agt_new");
        binding.nickname = request.nickname;
        co_return binding;
    });
    pickFolder(page, roots.path() + "/projects/atlas");
    // Read before the clicks and cut to whole seconds, the precision at which it is compared with
    // the request's ISO text further down.
    const qint64 clickedAtSecs = scheduler->nowMs() / 1000;
    QTest::mouseClick(page->createButton(), Qt::LeftButton);
    QTest::mouseClick(page->createButton(), Qt::LeftButton);
    // The direct call does not go through the button, so disabling the button would not be enough
    // to pass: create() itself has to do nothing while a creation is running.
    page->create();
    frames(2);
    EXPECT_TRUE(page->isCreating());
    EXPECT_EQ(page->createButton()->text(), "Creating…");
    // The creator sleeps for one second of fake time. Until this advance the creation cannot
    // finish, which is what makes the "Creating…" state above observable.
    lapse(1000);
    ASSERT_TRUE(settle([&] { return outcome->done; }));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().nickname, "atlas");
    EXPECT_EQ(requests.first().hostId, "tool");
    EXPECT_EQ(QDateTime::fromString(requests.first().createdAt, Qt::ISODate).toSecsSinceEpoch(), clickedAtSecs)
        << "created at the app clock's time: " << requests.first().createdAt.toStdString();
    EXPECT_FALSE(requests.first().model) << "only a model service takes a model";
    // Two levels are checked: that the task delivered a value, and that this value holds an agent
    // and is not the empty optional.
    ASSERT_TRUE(outcome->value && *outcome->value);
    EXPECT_EQ((*outcome->value)->agentId, "agt_new");
}

TEST_F(CreateLocalAgentPageTest, a_failed_creation_keeps_the_form_and_says_why) {
    start({tool});
    failCreation = true;
    CreateLocalAgentPage* page = open({tool}, tool);
    pickFolder(page, roots.path() + "/projects/atlas");
    page->create();
    // The creator throws without sleeping, so no fake time has to pass before the page leaves its
    // creating state.
    ASSERT_TRUE(settle([&] { return !page->isCreating(); }));
    // The expected text goes through humanError() with an equal exception, so the test follows
    // that function's wording and does not fix it here.
    EXPECT_EQ(snackTexts(), QStringList{activeAppLocalizations().localAgentsCreateFailed(
                                humanError(std::make_exception_ptr(AppException(QStringLiteral("the service said no")))))});
    EXPECT_TRUE(page->createButton()->isEnabled());
    EXPECT_EQ(page->nameEdit()->text(), "atlas");
}

TEST_F(CreateLocalAgentPageTest, a_declaration_with_a_run_command_names_the_agent_but_leaves_the_folder) {
    auto channel = std::make_shared<TestProgramHost>("machine-channel#svc1", "Declared tool");
    auto plain = std::make_shared<TestProgramHost>("machine-channel#svc2", "Session tool");
    // The map is keyed by scope, and each serviceId equals the id of one of the hosts above, which
    // ties a declaration to its host. The two differ in runCommand: the first has one and its
    // "/work/a" is not taken over, the second has none and "/work/b" fills the folder.
    QMap<QString, MachineServiceDeclaration> declared;
    declared.insert("label-a", MachineServiceDeclaration{.scope = "label-a", .serviceId = "machine-channel#svc1",
                                                         .workdir = "/work/a", .name = "Runner", .runCommand = "run-it"});
    declared.insert("label-b", MachineServiceDeclaration{.scope = "label-b", .serviceId = "machine-channel#svc2",
                                                         .workdir = "/work/b", .name = "Sessioner"});
    std::vector<Override> served;
    // Passed to start() as an extra override, because the container takes its overrides when it is
    // built.
    served.push_back(machineServiceDeclarationsProvider.overrideWithValue(declared));
    start({channel, plain}, std::move(served));

    CreateLocalAgentPage* page = open({channel, plain}, channel);
    ASSERT_TRUE(settle([&] { return page->nameEdit()->text() == "Runner"; }));
    EXPECT_FALSE(page->workdir()) << "a run command's service works where the owner says";
    EXPECT_FALSE(page->createButton()->isEnabled());

    page->pickHost(plain);
    // "Runner" was filled in and not typed, so it gives way to the second declaration's name.
    ASSERT_TRUE(settle([&] { return page->nameEdit()->text() == "Sessioner"; }));
    EXPECT_EQ(page->workdir(), std::optional<QString>("/work/b"));
    EXPECT_TRUE(page->createButton()->isEnabled());
}

TEST_F(CreateLocalAgentPageTest, a_model_service_passes_a_chosen_model_and_none_for_its_default) {
    // Started with no hosts, because the model hosts below need the store that lives in the
    // container. They are handed straight to the page and never enter the catalogue.
    start({});
    const auto store = *container->read(apiServiceStoreProvider);
    auto listed = std::make_shared<ApiModelHost>(ApiModelHost::kOpenAiCompatible, ApiModelHost::Options{.scheduler = scheduler, .services = store});
    // The second instance has an id of its own, so the two configurations are saved side by side.
    auto bare = listed->forInstance(QStringLiteral("openai_compatible#2"), QStringLiteral("Bare"));
    ApiServiceConfig config;
    config.baseUrl = "http://127.0.0.1:9/v1";
    config.displayName = "Listed";
    config.defaultModel = "m-a";
    config.knownModels = {"m-a", "m-b"};
    runTask(container->read(apiServiceConfigProvider).save(listed->id(), config));
    // The default model "m-a" stays in the configuration; just the list of known models goes. That
    // is why the second field still shows "m-a" although it has nothing to open.
    config.knownModels = {};
    runTask(container->read(apiServiceConfigProvider).save(bare->id(), config));

    CreateLocalAgentPage* page = open({listed, bare}, listed);
    ASSERT_TRUE(page->modelField());
    ASSERT_TRUE(settle([&] { return page->modelField()->options().models.size() == 2; }));
    EXPECT_EQ(page->modelField()->shownText(), "m-a");
    // Calls the field's callback directly, as a choice in its menu would, without opening the
    // menu.
    page->modelField()->options().onChanged("m-b");
    pickFolder(page, roots.path() + "/projects/atlas");
    page->create();
    ASSERT_TRUE(settle([&] { return requests.size() == 1; }));
    EXPECT_EQ(requests.last().model, std::optional<QString>("m-b"));

    page = open({listed, bare}, bare);
    ASSERT_TRUE(page->modelField());
    EXPECT_TRUE(page->modelField()->isStatic()) << "no known models: nothing to open";
    EXPECT_EQ(page->modelField()->shownText(), "m-a");
    pickFolder(page, roots.path() + "/projects/zephyr");
    page->create();
    ASSERT_TRUE(settle([&] { return requests.size() == 2; }));
    // The field shows "m-a", yet the request carries no model: a default on display is not copied
    // into the agent, so a later change of the default can still reach it.
    EXPECT_FALSE(requests.last().model) << "the service's default is followed";
}

TEST_F(CreateLocalAgentPageTest, a_taken_identity_keeps_the_chooser_open) {
    auto profiled = std::make_shared<TestProgramHost>("profiled", "Profiled");
    profiled->terminal = QStringLiteral("profiled");
    profiled->profiles = QList<HostProfileOption>{{.id = "default", .label = "Default", .path = "/home/me/.p", .isDefault = true},
                                                  {.id = "work", .label = "Work", .path = "/home/me/.p/work"}};
    start({profiled});
    // The lookup answers with the nickname of the agent that holds a profile, or nullopt when the
    // profile is free. Here "work" belongs to Ada and "default" is free.
    auto* chooser = new SelectHostProfilePage(*container, profiled, [](const QString& name) -> std::optional<QString> {
        if (name == "work") return QStringLiteral("Ada");
        return std::nullopt;
    });
    std::optional<HostProfileOption> chosen;
    chooser->setOnChosen([&chosen](const HostProfileOption& option) { chosen = option; });
    showInSheet(chooser, "Identity");
    ASSERT_TRUE(settle([&] { return !chooser->isLoading(); }));
    // Index 1 is "work": the callback must stay silent and the snack must name Ada. Index 0
    // further down is free and goes through on the same, still open chooser.
    chooser->choose(profiled->profiles->at(1));
    frames(2);
    EXPECT_FALSE(chosen);
    EXPECT_EQ(snackTexts(), QStringList{activeAppLocalizations().localAgentsProfileTaken("Ada")});
    chooser->choose(profiled->profiles->at(0));
    EXPECT_EQ(chosen, profiled->profiles->at(0));

    auto empty = std::make_shared<TestProgramHost>("bare", "Bare");
    empty->terminal = QStringLiteral("bare");
    // An empty list, not nullopt: the host has profiles as a feature but none to offer, and the
    // page has to say so.
    empty->profiles = QList<HostProfileOption>{};
    auto* none = new SelectHostProfilePage(*container, empty, {});
    showInSheet(none, "Identity");
    ASSERT_TRUE(settle([&] { return !none->isLoading(); }));
    frames(2);
    EXPECT_TRUE(none->findChild<QWidget*>(QStringLiteral("profile-empty-title")));
}

}  // namespace
}  // namespace ostrel::test
