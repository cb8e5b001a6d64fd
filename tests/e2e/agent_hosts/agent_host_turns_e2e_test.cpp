// Whole turns over real loopback sockets: a harness turn whose tool call travels harness → relay
// on the app's shared loopback server → the turn's grant, with the profile patch file put back by
// the exit sequence; and a model-service turn that writes memory and calls a channel tool, its
// usage landing in the services file.
#include "app/core/network/secure_store/secure_store.h"
#include "app/core/services/local_agent/api_model_host.h"
#include "app/core/services/local_agent/api_service_config.h"
#include "app/core/services/local_agent/deepseek_harness_host.h"
#include "app/core/services/local_agent/dsh_instances.h"
#include "app/core/services/local_agent/dsh_instances_provider.h"
#include "app/core/shell/exit_request.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/clock.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/time/time_providers.h"
#include "tests/support/agent_fakes/fake_harness.h"
#include "tests/support/agent_fakes/fake_model_service.h"
#include "tests/support/mcp_grant_server.h"
#include "tests/support/temp_roots.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Runs two agent turns against scripted fakes and then checks what each one left behind. Every
// path lives under a temporary root, and a grant token for one tool ties the host's request to the
// grant server's log. The order is the same in both tests: prepare files and stores, script the
// far side, run the turn to its end, then compare the answer, the logged calls and the files on
// disk. The file helper returns the text "<missing>" when a file cannot be opened, so an absent
// file never compares equal to an empty one.
QByteArray hostTurnsFileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

TEST(AgentHostTurnsE2e, harness_tool_call_reaches_the_grant_through_the_relay_and_exit_restores_the_patch_file) {
    TempRoots roots;
    const QString home = roots.path() + "/dsh";
    ASSERT_TRUE(QDir().mkpath(home + "/profiles/web"));
    // The last check compares these bytes exactly, so losing the comment line or changing the
    // spacing would fail it too.
    const QByteArray original = "# kept by the owner\n- remove: old-plugin\n";
    {
        // The inner scope closes the file, which flushes the bytes to disk before the harness or
        // the host can read it.
        QFile file(home + "/profiles/web/rudodo.patch.yml");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(original);
    }
    FakeHarness harness(home);
    // The two events share the id c1 and become the two activities checked below; the step between
    // them makes the call itself, and the last one ends the turn.
    harness.script = [](const QString&) {
        return QList<FakeHarnessStep>{FakeHarnessStep::toolCallEvent("c1", "send_message", R"({"text":"hi"})"),
                                      FakeHarnessStep::callTool("send_message"),
                                      FakeHarnessStep::toolResultEvent("c1", false),
                                      FakeHarnessStep::end("completed")};
    };
    // Both variables are set before the container and the host exist, and since locals are
    // destroyed in reverse order they stay set until those two are gone.
    const ScopedHarnessEnv address("OSTREL_DSH_URL", harness.base().toString().toUtf8());
    const ScopedHarnessEnv dshHome("DSH_HOME", home.toUtf8());
    McpGrantServer grants;
    const QByteArray token = grants.grant({"send_message"});

    ProviderContainer container({harnessAttachmentsOverride()});
    const std::shared_ptr<Scheduler> scheduler = *container.read(schedulerProvider);
    // The host is built by hand but takes its instances from the container. The exit steps below
    // are given only the container, so this shared object is what links them to the host's patch.
    DeepseekHarnessHost host({.scheduler = scheduler,
                              .instances = *container.read(dshInstancesProvider),
                              .preferences = std::make_shared<Preferences>(roots.path() + "/prefs.json", *scheduler)});
    HostRunRequest turn;
    turn.workdir = roots.path();
    turn.prompt = "tell them hi";
    // Shorter than the 30 seconds runTask waits, which leaves the host time to report its own
    // timeout as a failure with a detail.
    turn.timeout = std::chrono::seconds(20);
    turn.toolSurface = HostToolSurface{.url = grants.url(), .token = QString::fromLatin1(token), .allowedTools = {"send_message"}};
    QList<HostActivity> activities;
    turn.onActivity = [&activities](const HostActivity& activity) { activities.append(activity); };

    const HostTurn answer = runTask(host.run(turn), std::chrono::seconds(30));
    EXPECT_EQ(answer.text, "called send_message");
    EXPECT_EQ(answer.failure, std::nullopt) << answer.detail.value_or("").toStdString();
    EXPECT_EQ(answer.advisory, std::nullopt) << "the harness listed the tools through the relay";
    EXPECT_TRUE(harness.listedTools().contains("send_message"));
    bool called = false;
    // The flag is assigned, not accumulated, so the last tools/call decides: a refused call after
    // a good one leaves it false.
    for (const McpGrantRequest& logged : grants.requests())
        if (logged.method == "tools/call") called = logged.token == token && logged.tool == "send_message" && logged.answered;
    EXPECT_TRUE(called);
    // Fatal, because the next line reads index 1.
    ASSERT_EQ(activities.size(), 2);
    EXPECT_EQ(activities[1], (HostActivity{.id = "c1", .phase = HostActivityPhase::completed, .isError = false}));
    // Without this check, a host that never touched the file would also pass the final comparison.
    EXPECT_NE(hostTurnsFileBytes(harness.patchPath()), original) << "the block is in while the app runs";

    bool quit = false;
    // The host and the container are still alive here, so the restored file is the work of the
    // exit steps and not of a destructor.
    runTask(runExitSequence(appExitSteps(container), *scheduler, kExitStepBound, [&quit] { quit = true; }));
    EXPECT_TRUE(quit);
    EXPECT_EQ(hostTurnsFileBytes(harness.patchPath()), original);
}

TEST(AgentHostTurnsE2e, model_service_turn_writes_memory_calls_a_channel_tool_and_records_the_day) {
    TempRoots roots;
    auto scheduler = std::make_shared<QtScheduler>();
    auto preferences = std::make_shared<Preferences>(roots.path() + "/preferences.json", *scheduler);
    SecureStore::Options options;
    // The file backend keeps the secrets under the temporary root, so the test does not depend on
    // a system keyring.
    options.backend = SecretBackendKind::file;
    options.filePath = roots.path() + "/secrets.json";
    auto secrets = std::make_shared<SecureStore>(preferences, scheduler, options);
    runTask(secrets->open());
    auto clock = std::make_shared<SystemClock>();
    const QString servicesPath = roots.path() + "/support/api_services.json";
    // One store serves both directions: the test writes the service's configuration through it,
    // and the host, given the same store, records usage in the same file.
    auto store = std::make_shared<ApiServiceStore>(secrets, clock, servicesPath);
    FakeModelService service;
    ApiServiceConfig config;
    config.baseUrl = service.baseUrl();
    config.apiKey = "sk-e2e";
    config.defaultModel = "m-large";
    runTask(store->write("openai_compatible", config));
    ApiModelHost host(ApiModelHost::kOpenAiCompatible, {scheduler, store});

    McpGrantServer grants;
    const QByteArray token = grants.grant({"send_message"});
    const QString workdir = roots.path() + "/project";
    ASSERT_TRUE(QDir().mkpath(workdir));
    HostRunRequest turn;
    turn.workdir = workdir;
    turn.prompt = "remember I like tea and tell the group";
    turn.timeout = std::chrono::seconds(30);
    turn.toolSurface = HostToolSurface{.url = grants.url(), .token = QString::fromLatin1(token), .allowedTools = {"send_message"}};
    // The grant covers send_message only, so memory_write has to be handled by the host itself.
    // The 30 is this reply's share of the usage total checked at the end.
    service.thenReply(FakeModelService::toolCalls({{"memory_write", R"({"path":"owner.md","content":"likes tea"})"},
                                                   {"send_message", R"({"text":"noted"})"}},
                                                  30));
    // Tool results go back to the model in a second request, and this reply answers it and ends
    // the turn.
    service.thenReply(FakeModelService::text("Done.", 12));

    // Comparing the whole struct also proves that the fields not named here, such as failure and
    // advisory, kept their defaults.
    EXPECT_EQ(runTask(host.run(turn), std::chrono::seconds(30)), HostTurn{.text = QString("Done.")});
    // The test created only the project folder, so the folders below it come from the memory
    // write.
    QFile memory(workdir + "/ostrel/memory/owner.md");
    ASSERT_TRUE(memory.open(QIODevice::ReadOnly));
    EXPECT_EQ(memory.readAll(), "likes tea");
    // The last request carries the conversation so far, so its tool messages show what the model
    // was told about each call, in call order.
    QStringList results;
    for (const Json& message : service.completions().last()["messages"])
        if (jsonString(message, "role") == "tool") results.append(jsonString(message, "content"));
    // "likes tea" is 5 letters, a space and 3 letters, which makes the 9 in the first result.
    EXPECT_EQ(results, (QStringList{"Saved owner.md (9 characters).", "called send_message"}));
    bool called = false;
    for (const McpGrantRequest& logged : grants.requests())
        if (logged.method == "tools/call") called = logged.token == token && logged.tool == "send_message" && logged.answered;
    EXPECT_TRUE(called);

    // If the file is absent, the helper's "<missing>" does not parse and an empty object takes its
    // place; the assertion below then fails and prints that text.
    const Json file = parseJsonObject(hostTurnsFileBytes(servicesPath)).value_or(Json::object());
    const Json* usage = jsonObject(file, "usage");
    ASSERT_NE(usage, nullptr) << hostTurnsFileBytes(servicesPath).constData();
    const Json* day = jsonObject(*usage, "openai_compatible");
    ASSERT_NE(day, nullptr) << hostTurnsFileBytes(servicesPath).constData();
    // The two replies add up to 30 + 12 = 42, yet the count is 1: the day counts the turn, not its
    // requests.
    EXPECT_EQ(ApiUsageDay::fromJson(*day), (ApiUsageDay{ApiUsageDay::todayKey(QDateTime::currentDateTime()), 1, 42}));
    EXPECT_FALSE(hostTurnsFileBytes(servicesPath).contains("sk-e2e")) << "the key lives in the secure store";
}

}  // namespace
}  // namespace ostrel::test
