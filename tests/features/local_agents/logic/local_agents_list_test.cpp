// The bindings list's edit queue and load, creating a local agent on each of its paths, and the
// models and efforts each kind of host offers.
#include "app/core/network/secure_store/secure_store.h"
#include "app/framework/async/shared_completion.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/features/agent/data/agent_repository.h"
#include "app/features/local_agents/logic/agent_knobs.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/logic/create_local_agent.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/logic/machine_channel_records.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/time/clock.h"
#include "tests/features/local_agents/data/agent_api_test_env.h"
#include "tests/support/fakes/stand_in_host.h"
#include "tests/support/temp_roots.h"
#include "tests/support/fakes/agent_repository_stub.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// The user id, nickname and agent id all derive from one argument, so a test can tell bindings
// apart by id alone; "a" gives the user "u_a".
LocalAgentBinding listBinding(const QString& agentId, const QString& workdir = QStringLiteral("/w")) {
    LocalAgentBinding binding;
    binding.agentId = agentId;
    binding.userId = QStringLiteral("u_") + agentId;
    binding.hostId = QStringLiteral("codex");
    binding.workdir = workdir;
    binding.nickname = agentId;
    return binding;
}

// Renders a list as one comparable string in list order, with the model appended when there is
// one: "a" with model "m2" followed by "b" gives "a=m2,b".
QString idsOf(const QList<LocalAgentBinding>& list) {
    QStringList ids;
    for (const LocalAgentBinding& binding : list) ids.append(binding.agentId + (binding.model ? u'=' + *binding.model : QString()));
    return ids.join(u',');
}

/// Records every write as "save:<ids>" or "delete"; saves can be held at a gate, and a save of a
/// list holding the agent "bad" fails.
class ScriptedBindingsFile final : public LocalAgentBindingsFile {
public:
    QCoro::Task<QList<LocalAgentBinding>> load() override {
        // The throw happens inside a coroutine, so it is stored in the task and comes out where
        // the task is awaited or run, as a real read failure would.
        if (failLoad) throw AppException(QStringLiteral("the bindings file is unreadable"));
        // Returned as a copy: co_return of a member would move the member out.
        QList<LocalAgentBinding> copy = stored;
        co_return copy;
    }
    QCoro::Task<void> save(QList<LocalAgentBinding> bindings) override {
        if (gate) {
            // The local copy keeps a handle on the completion for as long as this save is
            // suspended, whatever happens to the gate field meanwhile.
            const SharedCompletion<void> held = *gate;
            auto waiting = held.wait();
            co_await waiting;
        }
        // The attempt is recorded after the gate but before the failure check, so the log shows
        // when a save really ran and includes the saves that fail.
        writes.append(QStringLiteral("save:") + idsOf(bindings));
        for (const LocalAgentBinding& binding : bindings) {
            if (binding.agentId == QLatin1String("bad")) throw AppException(QStringLiteral("disk full"));
        }
        // Reached only when no binding was "bad", so a failed save leaves the previously stored
        // list in place, as an unsuccessful write should.
        stored = bindings;
    }
    QCoro::Task<void> deleteAll() override {
        writes.append(QStringLiteral("delete"));
        stored.clear();
        co_return;
    }

    QList<LocalAgentBinding> stored;
    bool failLoad = false;
    // Empty means saves run straight through. Once resolved, a gate left in place no longer holds
    // later saves back.
    std::optional<SharedCompletion<void>> gate;
    QStringList writes;
};

// Queues four edits while the first write is held, then checks that they run in call order, that
// one failure reaches only its own caller, and that state follows the writes.
TEST(LocalAgentsList, edits_take_turns_behind_a_slow_file_and_a_failed_one_blocks_nothing) {
    auto file = std::make_shared<ScriptedBindingsFile>();
    file->stored = {listBinding("a")};
    LocalAgentsNotifier list(file, true);
    runTask(list.load());

    file->gate = SharedCompletion<void>();
    LocalAgentBinding withModel = listBinding("a");
    withModel.model = QStringLiteral("m2");
    // QCoro tasks start when they are called, so these four calls already put the edits in line;
    // the runTask calls further down only wait for their results.
    QCoro::Task<void> first = list.add(listBinding("b"));
    QCoro::Task<void> failing = list.add(listBinding("bad"));
    QCoro::Task<void> third = list.replace(withModel);
    QCoro::Task<void> fourth = list.remove(QStringLiteral("b"));
    // The first save is still waiting at the gate, so the list must show what load() read and not
    // the edit in progress.
    EXPECT_EQ(idsOf(list.state().value()), "a") << "nothing is published before its write";
    file->gate->resolve();

    runTask(std::move(first));
    EXPECT_THROW(runTask(std::move(failing)), AppException);
    runTask(std::move(third));
    runTask(std::move(fourth));
    // Traced from "a": adding b writes a,b; adding bad tries a,b,bad and fails, so the list stays
    // a,b; replacing a writes a=m2,b; removing b writes a=m2. Had the failed edit been kept, "bad"
    // would show up in the last two writes.
    EXPECT_EQ(file->writes, (QStringList{"save:a,b", "save:a,b,bad", "save:a=m2,b", "save:a=m2"}))
        << "each edit works on the list the previous one published; the failed one changed nothing";
    EXPECT_EQ(idsOf(list.state().value()), "a=m2");
}

TEST(LocalAgentsList, replace_of_an_unknown_agent_writes_nothing_and_removing_the_last_deletes_the_file) {
    auto file = std::make_shared<ScriptedBindingsFile>();
    // Two bindings share "/two", so the lookup has to choose between b and c, and list order
    // decides.
    file->stored = {listBinding("a", "/one"), listBinding("b", "/two"), listBinding("c", "/two")};
    LocalAgentsNotifier list(file, true);
    runTask(list.load());
    EXPECT_EQ(list.bindingForWorkdir("/two")->agentId, "b") << "the first binding of the folder";
    EXPECT_FALSE(list.bindingForWorkdir("/tw").has_value()) << "only the exact folder";

    // A replace never adds: without a binding for "zzz" there is nothing to change, and the file
    // must not be rewritten with identical content.
    runTask(list.replace(listBinding("zzz")));
    EXPECT_TRUE(file->writes.isEmpty());

    runTask(list.remove("b"));
    runTask(list.remove("c"));
    runTask(list.remove("a"));
    // Removing b and c still leaves something to save, while removing a empties the list, which
    // deletes the file instead of writing an empty list.
    EXPECT_EQ(file->writes, (QStringList{"save:a,c", "save:a", "delete"}));
    EXPECT_TRUE(list.state().value().isEmpty());
}

// Keeps two situations apart that both run no agent: after a failed read currentList() has no
// value, while a disabled list has a value that is empty.
TEST(LocalAgentsList, a_failed_load_is_an_error_and_disabled_is_an_empty_list_never_read) {
    auto failing = std::make_shared<ScriptedBindingsFile>();
    failing->failLoad = true;
    LocalAgentsNotifier broken(failing, true);
    EXPECT_THROW(runTask(broken.load()), AppException);
    EXPECT_FALSE(broken.state().isLoading()) << "a failed read never stays loading";
    EXPECT_TRUE(broken.state().hasError());
    EXPECT_FALSE(broken.currentList().has_value()) << "the runtime finds no list to run";

    auto file = std::make_shared<ScriptedBindingsFile>();
    file->failLoad = true;  // reading it would fail the load below
    LocalAgentsNotifier disabled(file, false);
    runTask(disabled.load());
    EXPECT_EQ(disabled.currentList(), LocalAgentBindings{});
}

// ---- creation ----

class CountingAgentRepository final : public AgentRepositoryStub {
public:
    QCoro::Task<AgentInfo> getAgent(const QString&) override { co_return AgentInfo{}; }
    QCoro::Task<QList<GlimletApp>> getAgentGlimlet(const QString&) override { co_return {}; }
    QCoro::Task<std::optional<AgentPluginUpdate>> getPluginUpdate(const QString&) override { co_return std::nullopt; }
    QCoro::Task<JsonValue> createConnectCode(bool force) override {
        ++codeRequests;
        // Creating an agent must ask for the code unforced; the check sits here so that it covers
        // each creation that requests one.
        EXPECT_FALSE(force);
        co_return JsonValue(codeAnswer);
    }
    QCoro::Task<QList<AgentInfo>> fetchAgents() override { co_return {}; }
    QCoro::Task<void> updateAgentBehavior(const QString&, const QString&) override { co_return; }
    QCoro::Task<void> decidePermissionRequest(const QString&, const QString&, const QString&) override { co_return; }

    // Kept as raw JSON instead of a string so that a test can also answer with an empty code or
    // with a number.
    Json codeAnswer = Json{{"code", "CODE-1"}};
    int codeRequests = 0;
};

// Serves the declarations and identities a test sets. The two are joined by label: a declaration's
// scope is the key under which its identity is looked up, so a scope without an entry plays a
// missing identity.
class FixedMachineChannelRecords final : public MachineChannelRecords {
public:
    QCoro::Task<QList<MachineServiceDeclaration>> declaredServices() override {
        QList<MachineServiceDeclaration> copy = declarations;
        co_return copy;
    }
    QCoro::Task<QHash<QString, MachineChannelCreds>> labelIdentities() override {
        QHash<QString, MachineChannelCreds> copy = identities;
        co_return copy;
    }
    QList<MachineServiceDeclaration> declarations;
    QHash<QString, MachineChannelCreds> identities;
};

// Runs the real creator and connect API against canned HTTP replies, a counting repository and the
// scripted bindings file. A test sets up the records and answers, calls create(), then inspects
// the returned binding, the requests sent and what was stored.
class LocalAgentCreation : public ::testing::Test {
protected:
    LocalAgentCreation() {
        // Replies are chosen by the end of the request path. Connecting yields the fixed account
        // "agt_new", so a binding with that id proves a new activation took place; a path that is
        // not expected gets a 404.
        env.respond = [this](const test::CannedRequest& request) {
            if (request.target.endsWith("/agents/connect")) {
                return test::AgentApiTestEnv::ok(Json{{"agent", {{"id", "agt_new"}, {"user_id", "u_new"}, {"owner_id", "owner"}}},
                                                      {"conversation", {{"id", "c_new"}}},
                                                      {"access_token", "acc"},
                                                      {"refresh_token", "ref"}});
            }
            if (request.target.endsWith("/users/me")) {
                // The refusal arrives with HTTP status 200 and an error code in the body, so the
                // creator meets a failure of the API envelope and not of the transport.
                if (failRename) return test::CannedReply{200, {}, dumpJson(Json{{"code", 500}, {"msg", "rename refused"}})};
                return test::AgentApiTestEnv::ok(Json::object());
            }
            return test::CannedReply{404, {}, {}};
        };
    }

    // Builds a new creator for each call, while the list, records and repository stay the same, so
    // counts and stored bindings add up across the calls of one test. A failure comes out of
    // runTask as an exception.
    LocalAgentBinding create(LocalAgentRequest request) {
        LocalAgentCreator creator(repository, std::make_shared<AgentConnectApi>(env.api), QPointer(&list), records);
        return runTask(creator.create(std::move(request)));
    }
    // Counts requests to the own-profile path, which is where a rename goes. Refused renames count
    // too, since the request was sent.
    int renames() const {
        int count = 0;
        for (const QByteArray& target : env.targets()) count += target.endsWith("/users/me") ? 1 : 0;
        return count;
    }

    test::AgentApiTestEnv env;
    bool failRename = false;
    std::shared_ptr<CountingAgentRepository> repository = std::make_shared<CountingAgentRepository>();
    std::shared_ptr<FixedMachineChannelRecords> records = std::make_shared<FixedMachineChannelRecords>();
    std::shared_ptr<ScriptedBindingsFile> file = std::make_shared<ScriptedBindingsFile>();
    // Declared after the file because its initializer uses it. Passing false lets the list start
    // out empty and usable, so the tests add bindings without calling load() first.
    LocalAgentsNotifier list{file, false};
};

// Follows the path of a host that needs a new account: request a code, connect with it, store the
// binding, then rename. The rename is made to fail to show that this last step cannot undo the
// earlier ones.
TEST_F(LocalAgentCreation, a_program_agent_is_activated_with_a_fresh_code_stored_and_named) {
    failRename = true;
    const LocalAgentBinding binding = create({.hostId = "codex#2",
                                              .workdir = "/proj",
                                              .nickname = "Helper",
                                              .createdAt = "2026-03-01T09:00:00",
                                              .bookmark = "bm",
                                              .hostProfile = QStringLiteral("work"),
                                              .model = QStringLiteral("   ")});
    EXPECT_EQ(repository->codeRequests, 1);
    // Index 0 is the connect call: the code comes from the repository stub, which sends nothing
    // through this environment.
    EXPECT_EQ(env.bodyOf(0)["code"], "CODE-1");
    EXPECT_EQ(env.bodyOf(0)["platform"], "codex#2") << "the host id is the platform";
    EXPECT_EQ(binding.agentId, "agt_new");
    EXPECT_EQ(binding.conversationId, "c_new");
    EXPECT_EQ(binding.accessToken, "acc");
    EXPECT_EQ(binding.hostProfile, QStringLiteral("work"));
    EXPECT_FALSE(binding.model.has_value()) << "a blank model stores none";
    EXPECT_TRUE(binding.workspaceRoot.isEmpty());
    EXPECT_EQ(renames(), 1) << "a failed rename still returns the stored binding";
    EXPECT_EQ(list.state().value(), LocalAgentBindings{binding});
    // The notifier's state and the file are compared separately, since a binding that was
    // published but not written would be lost at the next start.
    EXPECT_EQ(file->stored, LocalAgentBindings{binding});
}

// Each case stops creation at a different precondition, and all of them come before the connect
// call. The exact texts are compared, so rewording a message means changing it here as well.
TEST_F(LocalAgentCreation, codes_declarations_and_identities_that_are_missing_fail_with_their_texts) {
    struct Case {
        const char* name;
        QString hostId;
        Json codeAnswer;
        bool declared;
        QString expected;
    };
    // The first two cases break the code answer and need no declaration. The last two have a good
    // code, so what stops them is the missing declaration or the missing identity.
    const QList<Case> cases{
        {"no code", "claudecode", Json{{"code", ""}}, false, "server returned no connect code"},
        {"code not text", "claudecode", Json{{"code", 42}}, false, "server returned no connect code"},
        {"no declaration", "machine-channel#3", Json{{"code", "C"}}, false,
         "this service has no live declaration — re-open the tool that declared it and let it knock again"},
        {"no identity", "machine-channel#3", Json{{"code", "C"}}, true,
         "the declaring identity is missing on this machine — the service must knock again before an agent can be "
         "created on it"},
    };
    for (const Case& c : cases) {
        repository->codeAnswer = c.codeAnswer;
        records->declarations.clear();
        // The declaration names the scope "lbl", but no identity is stored under it, which gets
        // the creator past the declaration check and into the identity check.
        if (c.declared) records->declarations = {{.scope = "lbl", .serviceId = c.hostId}};
        LocalAgentCreator creator(repository, std::make_shared<AgentConnectApi>(env.api), QPointer(&list), records);
        const auto error = test::agentApiFailureOf<AgentConnectException>(creator.create({.hostId = c.hostId}));
        EXPECT_EQ(error.message(), c.expected) << c.name;
    }
    // Neither a write nor a request may remain after the loop, so a failed creation leaves no
    // half-made agent on the server or in the list.
    EXPECT_TRUE(file->writes.isEmpty());
    EXPECT_TRUE(env.targets().isEmpty()) << "nothing was activated";
}

// Compares the two ways a declared service gets its account. Without a run command it takes over
// the identity stored for its label; with one it goes through code and connect like a program
// host.
TEST_F(LocalAgentCreation, a_declared_service_uses_the_label_account_or_its_run_command_takes_a_new_one) {
    // Services #3 and #4 share the scope "lbl" and differ in the run command, so the run command
    // alone decides the different outcomes below. The "other" entry comes first to catch a lookup
    // that ignores the service id.
    records->declarations = {{.scope = "other", .serviceId = "machine-channel#2"},
                             {.scope = "lbl", .serviceId = "machine-channel#3"},
                             {.scope = "lbl", .serviceId = "machine-channel#4", .runCommand = "make serve"}};
    records->identities.insert("lbl", MachineChannelCreds{.agentId = "agt_lbl",
                                                          .userId = "u_lbl",
                                                          .ownerId = "owner",
                                                          .conversationId = "c_lbl",
                                                          .nickname = "Label bot",
                                                          .accessToken = "lacc",
                                                          .refreshToken = "lref"});

    // The profile and model are given on purpose: a binding that takes over a label's account must
    // drop both.
    const LocalAgentBinding same = create({.hostId = "machine-channel#3",
                                           .workdir = "/srv",
                                           .nickname = "Label bot",
                                           .hostProfile = QStringLiteral("ignored"),
                                           .model = QStringLiteral("ignored")});
    EXPECT_EQ(same.agentId, "agt_lbl");
    EXPECT_EQ(same.accessToken, "lacc");
    EXPECT_EQ(same.hostId, "machine-channel#3");
    EXPECT_FALSE(same.hostProfile.has_value());
    EXPECT_FALSE(same.model.has_value());
    EXPECT_EQ(repository->codeRequests, 0);
    EXPECT_EQ(renames(), 0) << "the stored nickname already is the name";

    // The same service is created again with a name that differs from the stored "Label bot",
    // which now does need a rename.
    create({.hostId = "machine-channel#3", .nickname = "Renamed"});
    EXPECT_EQ(renames(), 1);
    // The rename has to be sent as the label's own account, so it carries the token from the
    // stored identity and not "acc" from a connect.
    EXPECT_EQ(env.server.requests().last().header("authorization"), "Bearer lacc");

    // Also covers two details of the request: a model is trimmed, so " m1 " becomes "m1", and an
    // empty nickname skips the rename, which leaves the total at 1.
    const LocalAgentBinding commanded =
        create({.hostId = "machine-channel#4", .nickname = "", .model = QStringLiteral(" m1 ")});
    EXPECT_EQ(commanded.agentId, "agt_new") << "a run command makes an account of its own";
    EXPECT_EQ(commanded.model, QStringLiteral("m1"));
    EXPECT_EQ(repository->codeRequests, 1);
    EXPECT_EQ(renames(), 1) << "an empty nickname renames nothing";
}

// ---- knobs ----

TEST(AgentKnobs, each_host_offers_its_vocabulary) {
    // The config fills in models, efforts and a default model together, so a case whose expected
    // value lacks one of them shows that this kind of host ignores it.
    ApiServiceConfig config;
    config.knownModels = {"m1", "m2"};
    config.knownEfforts = {"quick"};
    config.defaultModel = "m2";
    const DshModelCatalog catalogue{.defaultEffort = QStringLiteral("auto"), .efforts = {"auto", "deep"}, .models = {"d1", "d2"}};
    // Without a default effort the expected vocabulary has no default model either, although "d1"
    // is still offered.
    const DshModelCatalog noDefault{.efforts = {"auto"}, .models = {"d1"}};
    const QStringList cliEfforts{"low", "medium", "high", "xhigh", "max"};

    struct Case {
        QString hostId;
        std::optional<ApiServiceConfig> config;
        std::optional<DshModelCatalog> catalogue;
        AgentKnobVocabulary expected;
    };
    // Direct model services take models and default from the config but no efforts. The harness
    // reads only the catalogue, so a config without one yields nothing. Command-line hosts get the
    // fixed efforts and free-form models. A machine channel takes models and efforts from the
    // config but leaves out the default "m2". An unlisted kind such as "hermes" gets nothing even
    // when both sources are given.
    const QList<Case> cases{
        {"deepseek", config, std::nullopt, {.models = {"m1", "m2"}, .defaultModel = QStringLiteral("m2")}},
        {"openai_compatible#2", config, std::nullopt, {.models = {"m1", "m2"}, .defaultModel = QStringLiteral("m2")}},
        {"ollama", std::nullopt, std::nullopt, {}},
        {"deepseek_harness", config, catalogue,
         {.models = {"d1", "d2"}, .defaultModel = QStringLiteral("d1"), .efforts = {"auto", "deep"}}},
        {"deepseek_harness", std::nullopt, noDefault, {.models = {"d1"}, .efforts = {"auto"}}},
        {"deepseek_harness", config, std::nullopt, {}},
        {"claudecode", config, std::nullopt, {.efforts = cliEfforts, .freeForm = true}},
        {"codex#3", std::nullopt, std::nullopt, {.efforts = cliEfforts, .freeForm = true}},
        {"machine-channel#2", config, std::nullopt, {.models = {"m1", "m2"}, .efforts = {"quick"}}},
        {"machine-channel#2", std::nullopt, std::nullopt, {}},
        {"hermes", config, catalogue, {}},
    };
    for (const Case& c : cases) {
        const auto host = fakes::standInHost({.id = c.hostId, .displayName = c.hostId});
        EXPECT_EQ(resolveAgentKnobs(c.config, *host, c.catalogue), c.expected) << c.hostId.toStdString();
    }
    // The codex vocabulary has an empty model list, so a check of the list alone would wrongly
    // hide the model choice.
    EXPECT_TRUE(resolveAgentKnobs(std::nullopt, *fakes::standInHost({.id = "codex"})).hasModels())
        << "free-form models count as models";
}

// ---- model services ----

TEST(ApiServiceState, services_keep_file_order_and_an_update_of_an_unknown_one_changes_nothing) {
    test::TempRoots roots;
    auto scheduler = std::make_shared<FakeScheduler>();
    auto preferences = std::make_shared<Preferences>(roots.path() + "/preferences.json", *scheduler);
    SecureStore::Options options;
    // The file backend keeps the secrets inside the temporary folder, so the test needs no system
    // keychain.
    options.backend = SecretBackendKind::file;
    options.filePath = roots.path() + "/secrets.json";
    auto secrets = std::make_shared<SecureStore>(preferences, scheduler, options);
    runTask(secrets->open());
    // Usage is kept per day; the fixed clock keeps the recording and the later read on the same
    // day, even when the test runs across midnight.
    auto store = std::make_shared<ApiServiceStore>(
        secrets, std::make_shared<FakeClock>(QDateTime(QDate(2026, 5, 10), QTime(12, 0)).toMSecsSinceEpoch()),
        roots.path() + "/api_services.json");
    ApiServiceNotifier services(store);

    ApiServiceConfig config;
    config.baseUrl = "http://127.0.0.1:1/v1";
    config.displayName = "Second";
    // "zeta" is saved before "alpha" so that file order and alphabetical order differ and the
    // check below can tell them apart.
    runTask(services.save("zeta", config));
    config.displayName = "First";
    runTask(services.save("alpha", config));
    // Recorded on the store, behind the notifier's back, so the refresh that follows is what
    // brings the 120 tokens into its state.
    runTask(store->recordUsage("alpha", 120));
    runTask(services.refresh());
    ASSERT_EQ(services.state().configs.size(), 2);
    EXPECT_EQ(services.state().configs[0].first, "zeta") << "file order, not name order";
    EXPECT_EQ(services.state().usageFor("alpha").tokens, 120);
    EXPECT_EQ(services.state().usageFor("nobody"), ApiUsageDay{}) << "no usage is the empty day";

    // A copy, so the comparison covers the complete state, including order and usage, and not just
    // the absence of a "nobody" entry.
    const ApiServiceState before = services.state();
    runTask(services.update("nobody", 5, QStringLiteral("Ghost")));
    EXPECT_EQ(services.state(), before);
    // An empty optional means "leave as it is": the cap changes to 5 while the name stays
    // "Second".
    runTask(services.update("zeta", 5, std::nullopt));
    EXPECT_EQ(services.state().configFor("zeta")->dailyTokenCap, 5);
    EXPECT_EQ(services.state().configFor("zeta")->displayName, "Second") << "a value not given stays";
    runTask(services.forget("zeta"));
    EXPECT_FALSE(services.state().configFor("zeta").has_value());
}

}  // namespace
}  // namespace ostrel
