// The model host against a scripted chat-completions service: what each request carries, how
// answers end a turn, the nudges and the request cap, the stop, usage, and what verify learns.
#include "app/l10n/app_localizations.h"
#include "app/core/network/secure_store/secure_store.h"
#include "app/core/services/local_agent/api_model_host.h"
#include "app/core/services/local_agent/api_service_config.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/time/clock.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/agent_fakes/fake_model_service.h"
#include "tests/support/temp_roots.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTimer>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Takes the first message on trust without checking its role, so the callers rely on the host
// putting its system message ahead of the conversation.
QString modelSystemText(const Json& body) { return jsonString(body["messages"][0], "content"); }

/// The messages of a request with the given role, in order.
QList<Json> modelMessagesOf(const Json& body, const char* role) {
    QList<Json> found;
    for (const Json& message : body["messages"])
        if (jsonString(message, "role") == QLatin1String(role)) found.append(message);
    return found;
}

// Each test drives a real host and real stores on temporary files; the model service is the
// scripted part. A test queues replies on `service`, runs a turn through `host`, then reads back
// what the service received and what the store recorded. The scheduler runs on real time, while
// the clock handed to the service store is fixed, so the recorded usage does not depend on the day
// the tests run.
class ApiModelHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        SecureStore::Options options;
        options.backend = SecretBackendKind::file;
        options.filePath = roots.path() + "/secrets.json";
        secrets = std::make_shared<SecureStore>(preferences, scheduler, options);
        // The secret store is opened before anything is built on it. The service store must in
        // turn exist before `configure`, which writes through it.
        runTask(secrets->open());
        store = std::make_shared<ApiServiceStore>(secrets, clock, roots.path() + "/support/api_services.json");
        host = std::make_unique<ApiModelHost>(ApiModelHost::kDeepseek, ApiModelHost::Options{scheduler, store});
        configure([](ApiServiceConfig&) {});
        ASSERT_TRUE(QDir().mkpath(workdir()));
    }

    // Each call starts from a new config with these three fields and then applies the change, so
    // overrides from earlier calls do not pile up. Calling it with an empty change therefore
    // restores the standard record, which the failure test uses after pointing the service at a
    // dead address.
    void configure(const std::function<void(ApiServiceConfig&)>& change) {
        ApiServiceConfig config;
        // The extra slash and the spaces around the key are deliberate: the first test expects a
        // clean `/v1/chat/completions` target and `Bearer sk-test`, so the host has to tidy both
        // values when it uses them.
        config.baseUrl = service.baseUrl() + "/";
        config.apiKey = " sk-test ";
        config.defaultModel = "m-large";
        change(config);
        // The id must be the one `kDeepseek` looks its record up by, otherwise every turn would
        // end as "service not configured".
        runTask(store->write("deepseek", config));
    }

    QString workdir() const { return roots.path() + "/project"; }

    HostRunRequest request(const QString& prompt = "hello") const {
        HostRunRequest run;
        run.workdir = workdir();
        run.prompt = prompt;
        run.timeout = std::chrono::seconds(30);
        return run;
    }

    // The wait of 20 seconds is shorter than the 30 seconds a request allows the turn, so a
    // hanging turn shows up as a failed wait here and not as a timeout reported by the host.
    HostTurn runTurn(HostRunRequest run) { return runTask(host->run(std::move(run)), std::chrono::seconds(20)); }

    // Declaration order matters. `preferences` uses both `roots` and `scheduler` in its
    // initializer, so they come first; on teardown the order reverses, and the host goes before
    // the service it talks to, with the temporary directory last.
    TempRoots roots;
    std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>();
    std::shared_ptr<Preferences> preferences =
        std::make_shared<Preferences>(roots.path() + "/preferences.json", *scheduler);
    std::shared_ptr<FakeClock> clock =
        std::make_shared<FakeClock>(QDateTime(QDate(2026, 5, 10), QTime(12, 0)).toMSecsSinceEpoch());
    std::shared_ptr<SecureStore> secrets;
    std::shared_ptr<ApiServiceStore> store;
    FakeModelService service;
    std::unique_ptr<ApiModelHost> host;
};

TEST_F(ApiModelHostTest, a_plain_answer_ends_the_turn_and_its_request_carries_what_the_service_needs) {
    // The padded text checks that the answer is trimmed, and the usage count is passed as the
    // string "42" to check that it is read as the number 42 below.
    service.thenReply(FakeModelService::text("  hi there  ", "42"));
    const HostTurn turn = runTurn(request());
    EXPECT_EQ(turn, HostTurn{.text = QString("hi there")});

    ASSERT_EQ(service.requests().size(), 1);
    const CannedRequest& sent = service.requests()[0];
    EXPECT_EQ(sent.target, "/v1/chat/completions") << "trailing slashes of the base are dropped";
    EXPECT_EQ(sent.header("authorization"), "Bearer sk-test");
    const Json& body = service.completions()[0];
    EXPECT_EQ(body["model"], "m-large");
    EXPECT_EQ(body["tools"].size(), 8u) << "the eight local tools; no grant, no channel tools";
    // The request names no character, so no temperature may be sent; the preset test covers the
    // values that do set one.
    EXPECT_FALSE(body.contains("temperature"));
    EXPECT_FALSE(body.contains("stream"));
    EXPECT_TRUE(modelSystemText(body).startsWith("## Where your project lives"));
    EXPECT_EQ(runTask(store->usage("deepseek")).tokens, 42) << "usage given as text counts";

    service.thenReply(FakeModelService::text(""));
    EXPECT_EQ(runTurn(request()), HostTurn{.text = QString()}) << "no content is a turn without text";
}

TEST_F(ApiModelHostTest, failures_become_turn_outcomes) {
    struct Case {
        const char* name;
        CannedReply reply;
        HostTurn expected;
    };
    // The cases differ in how the reason is packed: a plain string under `error`, a body that is
    // not JSON and is used as trimmed text, and an empty body that gets a fixed phrase. The status
    // alone decides the failure kind: 401 and 403 mean the key was refused, the rest are `other`.
    const std::vector<Case> cases{
        {"401", FakeModelService::error(401, "bad key"), {.failure = HostTurnFailure::notLoggedIn, .detail = "bad key"}},
        {"403", FakeModelService::json({{"error", "forbidden"}}, 403),
         {.failure = HostTurnFailure::notLoggedIn, .detail = "forbidden"}},
        {"500", {500, {}, "  upstream broke  "}, {.failure = HostTurnFailure::other, .detail = "upstream broke"}},
        {"400 empty", {400, {}, ""}, {.failure = HostTurnFailure::other, .detail = "empty response"}},
    };
    for (const Case& c : cases) {
        service.thenReply(c.reply);
        EXPECT_EQ(runTurn(request()), c.expected) << c.name;
    }
    // A service that cannot be reached is said in words, not in the HTTP client's names.
    configure([](ApiServiceConfig& config) { config.baseUrl = "http://127.0.0.1:1/v1"; });
    // Port 1 on the loopback address is expected to have no listener, so the connection itself
    // fails and there is no status or body to quote.
    EXPECT_EQ(runTurn(request()),
              (HostTurn{.failure = HostTurnFailure::other, .detail = activeAppLocalizations().localAgentModelUnreachable()}));
    configure([](ApiServiceConfig&) {});

    // Fills the day's allowance in one step. The detail reads used over cap, and its exact 500000
    // also shows that the failed turns above added no tokens.
    runTask(store->recordUsage("deepseek", ApiServiceConfig::kDefaultDailyTokenCap));
    const qint64 before = service.requests().size();
    EXPECT_EQ(runTurn(request()), (HostTurn{.failure = HostTurnFailure::quotaExhausted, .detail = "500000/500000"}));
    EXPECT_EQ(service.requests().size(), before) << "a spent quota sends nothing";

    // Comes last because it deletes the record that the other cases need. The missing record is
    // reported in place of the spent quota.
    runTask(store->remove("deepseek"));
    EXPECT_EQ(runTurn(request()), (HostTurn{.failure = HostTurnFailure::other, .detail = "service not configured"}));
}

TEST_F(ApiModelHostTest, a_service_goes_by_the_name_its_owner_gave_it_once_a_turn_read_its_record) {
    // The chat's words for a refused key name the host: the owner's own service, not its kind.
    configure([](ApiServiceConfig& config) { config.displayName = " Compat Mock "; });
    // The instance has the same id as the constant host, so it reads the same stored record, and
    // it is given no name of its own. Its name can therefore only come from the record.
    const std::shared_ptr<LocalAgentHost> instance = host->forInstance("deepseek", std::nullopt);
    service.thenReply(FakeModelService::error(401, "bad key"));
    // The turn fails, yet the name below is already the owner's: the record is read before the
    // request goes out, so even a refused key can be reported under the right name.
    EXPECT_EQ(runTask(instance->run(request()), std::chrono::seconds(20)).failure, HostTurnFailure::notLoggedIn);
    EXPECT_EQ(instance->displayName(), "Compat Mock");
    EXPECT_EQ(host->displayName(), ApiModelHost::kDeepseek.displayName) << "the kind it was added as keeps its name";

    configure([](ApiServiceConfig& config) { config.displayName = "Renamed"; });
    service.thenReply(FakeModelService::text("hi"));
    runTask(instance->run(request()), std::chrono::seconds(20));
    // The second turn picks up the new name, so the name is refreshed from the record on each turn
    // and not kept from the first one.
    EXPECT_EQ(instance->displayName(), "Renamed");
}

TEST_F(ApiModelHostTest, without_tool_support_nothing_about_tools_is_sent) {
    configure([](ApiServiceConfig& config) { config.supportsTools = false; });
    HostRunRequest run = request();
    run.systemPrompt = "Be brief.";
    // A full tool grant is offered on purpose, to show that the service's lack of tool support
    // outweighs it.
    run.toolSurface = HostToolSurface{.url = QUrl("http://127.0.0.1:9/mcp"), .token = "t", .allowedTools = {"send_file"}};
    service.thenReply(FakeModelService::text("ok"));
    EXPECT_TRUE(runTurn(run).succeeded());
    ASSERT_EQ(service.completions().size(), 1);
    EXPECT_FALSE(service.completions()[0].contains("tools"));
    // The caller's prompt leads, then a blank line, then the host's own section, which here tells
    // the model it has no tools.
    EXPECT_TRUE(modelSystemText(service.completions()[0]).startsWith("Be brief.\n\n## You have no tools this turn"));
}

TEST_F(ApiModelHostTest, temperature_follows_the_preset) {
    struct Case {
        std::optional<QString> preset;
        std::optional<double> temperature;
    };
    // "balanced" and no preset at all both leave the temperature out, so the service's own default
    // applies; a number is sent just for the two outer presets.
    for (const Case& c : std::vector<Case>{{"precise", 0.2}, {"lively", 1.0}, {"balanced", {}}, {{}, {}}}) {
        HostRunRequest run = request();
        run.character = c.preset;
        service.thenReply(FakeModelService::text("ok"));
        runTurn(run);
        // Completions pile up over the loop, so the request of this pass is the last one.
        const Json& body = service.completions().last();
        // The fallback of -1.0 matches no expected value, so a missing temperature fails the
        // comparison instead of passing unnoticed.
        if (c.temperature) EXPECT_EQ(body.value("temperature", -1.0), *c.temperature);
        else EXPECT_FALSE(body.contains("temperature")) << c.preset.value_or("none").toStdString();
    }
}

TEST_F(ApiModelHostTest, tools_run_between_requests_and_their_failures_go_back_to_the_model) {
    // Stands in for the channel's tool server. It lists two tools although the grant allows one,
    // so the tool count below shows whether the host filters the list by `allowedTools`.
    CannedHttpServer grant([](const CannedRequest& request) -> std::optional<CannedReply> {
        const Json body = parseJsonObject(request.body).value_or(Json::object());
        if (body["method"] == "tools/list")
            return FakeModelService::json(
                {{"result", {{"tools", Json::array({{{"name", "send_file"}, {"description", "Send a file"}},
                                                    {{"name", "not_granted"}}})}}}});
        if (body["params"]["name"] != "send_file")
            return FakeModelService::json({{"error", {{"code", -32602}, {"message", "unknown tool: shell"}}}});
        // The path selects the outcome: "x" fails and every other path succeeds. The failure
        // travels as a normal result with `isError` set, unlike the unknown tool above, which gets
        // an `error` object; the host must turn both into "Failed: ..." text.
        const bool broken = body["params"]["arguments"].value("path", "") == "x";
        return FakeModelService::json(
            {{"result", {{"content", Json::array({{{"type", "text"}, {"text", broken ? "no such file" : "sent"}}})},
                         {"isError", broken}}}});
    });
    HostRunRequest run = request();
    run.toolSurface = HostToolSurface{.url = QUrl(grant.origin() + "/mcp"), .token = "grant-token",
                                      .allowedTools = {"send_file"}};
    QList<HostActivity> activities;
    run.onActivity = [&activities](const HostActivity& activity) { activities.append(activity); };
    // One answer with five calls, each ending differently: a local tool that works, a channel tool
    // that fails, the same tool working, arguments that do not parse, and a tool that was not
    // granted. None of the failures may end the turn.
    service.thenReply(FakeModelService::toolCalls({{"memory_write", R"({"path":"owner.md","content":"likes tea"})"},
                                                   {"send_file", R"({"path":"x"})"},
                                                   {"send_file", R"({"path":"y"})"},
                                                   {"memory_read", "not json"},
                                                   {"shell", "{}"}},
                                                  7));
    service.thenReply(FakeModelService::text("Saved it.", 5));
    EXPECT_EQ(runTurn(run), HostTurn{.text = QString("Saved it.")});

    EXPECT_EQ(service.completions()[0]["tools"].size(), 9u) << "the granted channel tool joins the local eight";
    // The second request must carry one tool message for each call, in the order of the calls,
    // because the model matches results to what it asked for.
    const QList<Json> results = modelMessagesOf(service.completions()[1], "tool");
    QStringList texts;
    for (const Json& result : results) texts.append(jsonString(result, "content"));
    // "likes tea" is nine characters, which gives the count in the first line.
    EXPECT_EQ(texts, (QStringList{"Saved owner.md (9 characters).", "Failed: no such file", "sent",
                                  "Failed: arguments were not valid JSON. Send them as a JSON object.",
                                  "Failed: unknown tool: shell"}));
    EXPECT_EQ(jsonString(results[1], "tool_call_id"), "call_2");
    // The model's path is relative to the memory folder inside the working directory, so
    // "owner.md" ends up here.
    QFile memory(workdir() + "/ostrel/memory/owner.md");
    ASSERT_TRUE(memory.open(QIODevice::ReadOnly));
    EXPECT_EQ(memory.readAll(), "likes tea");
    for (const CannedRequest& call : grant.requests()) EXPECT_EQ(call.header("authorization"), "Bearer grant-token");
    // Both requests of the turn count: 7 tokens for the tool calls and 5 for the final answer.
    EXPECT_EQ(runTask(store->usage("deepseek")).tokens, 12);

    // Four of the five calls are reported, each at its start and at its end, which makes eight.
    // Entries 0 and 1 belong to `memory_write`, 2 and 3 to the first `send_file`, so entry 3 is
    // the end of the call that failed.
    ASSERT_EQ(activities.size(), 8) << "the call with unreadable arguments reports nothing";
    EXPECT_EQ(activities[0].command, "memory_write owner.md");
    EXPECT_EQ(activities[3].isError, true);
}

TEST_F(ApiModelHostTest, nudges_come_once_per_turn_and_never_on_the_last_request) {
    // The first answer claims a save without having called a tool and earns a nudge. The second
    // would earn the other nudge, for a call written as text, but this turn has used up its one,
    // so the text is returned as it stands.
    service.thenReply(FakeModelService::text("I've saved that to memory."));
    service.thenReply(FakeModelService::text("memory_write(path=\"owner.md\")"));
    EXPECT_EQ(runTurn(request()), HostTurn{.text = QString("memory_write(path=\"owner.md\")")});
    ASSERT_EQ(service.completions().size(), 2);
    const QList<Json> nudges = modelMessagesOf(service.completions()[1], "user");
    // One of the two is the owner's prompt, the other is the nudge.
    ASSERT_EQ(nudges.size(), 2);
    EXPECT_TRUE(jsonString(nudges[1], "content").startsWith("You said that was recorded"));

    // A new turn may be nudged again, so the limit is kept per turn and not in the host.
    service.thenReply(FakeModelService::text("memory_write(path=\"owner.md\")"));
    service.thenReply(FakeModelService::text("done properly"));
    EXPECT_EQ(runTurn(request()), HostTurn{.text = QString("done properly")});
    EXPECT_TRUE(jsonString(modelMessagesOf(service.completions().last(), "user").last(), "content")
                    .startsWith("That tool call was sent as message text"));

    // Twelve tool rounds use up all requests but the last. The closing claim to have saved
    // something would normally be nudged, but there is no request left to answer a nudge.
    for (int i = 0; i < 12; ++i) service.thenReply(FakeModelService::toolCalls({{"memory_read", R"({"path":"a.md"})"}}));
    service.thenReply(FakeModelService::text("I saved everything."));
    const qint64 before = service.completions().size();
    EXPECT_EQ(runTurn(request()), HostTurn{.text = QString("I saved everything.")})
        << "the thirteenth answer is taken as it is";
    EXPECT_EQ(service.completions().size() - before, 13);
}

TEST_F(ApiModelHostTest, the_thirteenth_request_carries_the_limit_notice_and_its_calls_are_not_run) {
    // No reply is queued in this test, so the fallback answers every request with another tool
    // call and the turn can end only at the cap.
    service.fallback = [](const Json&) {
        return FakeModelService::toolCalls({{"memory_write", R"({"path":"count.md","content":"x"})"}});
    };
    int written = 0;
    HostRunRequest run = request();
    run.onActivity = [&written](const HostActivity& activity) {
        // Calls are also reported when they start, so only completed ones are counted. The calls
        // of the first twelve answers run; those of the thirteenth do not.
        if (activity.phase == HostActivityPhase::completed) ++written;
    };
    EXPECT_EQ(runTurn(run), (HostTurn{.failure = HostTurnFailure::other, .detail = "tool loop did not converge"}));
    ASSERT_EQ(service.completions().size(), ApiModelHost::kMaxRequests);
    EXPECT_EQ(written, 12);
    // The notice must be the last user message of request index 12 and of no earlier one,
    // otherwise the model would be told to finish while it still had requests left.
    for (qsizetype i = 0; i < service.completions().size(); ++i) {
        const QList<Json> users = modelMessagesOf(service.completions()[i], "user");
        const bool noticed = jsonString(users.last(), "content") == ApiModelHost::kToolLimitNotice;
        EXPECT_EQ(noticed, i == 12) << "request " << i;
    }
}

TEST_F(ApiModelHostTest, a_stop_during_a_held_request_cancels_the_turn) {
    service.thenHold();
    HostCancelAction stop;
    HostRunRequest run = request();
    run.onCancelable = [&stop](HostCancelAction action) { stop = std::move(action); };
    // Queued before the turn starts and run by the event loop that `runTurn` spins, since this
    // function itself is blocked until the turn ends.
    QTimer::singleShot(0, [&] {
        // Stop once the request is on its way; twice, as an impatient owner would.
        QTimer* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            // Until the service has seen the request there is nothing in flight to cancel, so the
            // timer tries again 5 ms later.
            if (service.completions().isEmpty()) return;
            poll->deleteLater();
            runTask(stop());
            runTask(stop());
        });
        poll->start(5);
    });
    EXPECT_EQ(runTurn(run), (HostTurn{.failure = HostTurnFailure::other, .detail = "cancelled by owner"}));
    EXPECT_EQ(runTask(store->usage("deepseek")).turns, 1) << "a cancelled turn is still counted";
}

TEST_F(ApiModelHostTest, images_go_as_parts_when_the_model_sees_and_are_named_when_it_does_not) {
    const QString small = workdir() + "/in/a.png";
    const QString large = workdir() + "/in/b.jpg";
    const QString voice = workdir() + "/in/c.m4a";
    QDir().mkpath(workdir() + "/in");
    // The large file is one byte over the 6 MiB limit. The content is just the letter x, so the
    // image type in the expected data URL can come only from the file extension.
    for (const auto& [path, size] : std::vector<std::pair<QString, qint64>>{{small, 10}, {large, 6 * 1024 * 1024 + 1}, {voice, 3}}) {
        // The file closes at the end of each pass, which flushes the bytes before
        // `buildUserMessage` reads them.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
    }
    HostRunRequest run = request("look");
    run.readablePaths = {small, large};

    const Json seeing = ApiModelHost::buildUserMessage(run, true);
    ASSERT_TRUE(seeing["content"].is_array());
    ASSERT_EQ(seeing["content"].size(), 2u) << "the image over 6 MiB is left out";
    EXPECT_EQ(jsonString(seeing["content"][0], "text"), "look");
    EXPECT_EQ(jsonString(seeing["content"][1]["image_url"], "url"),
              "data:image/png;base64," + QByteArray(10, 'x').toBase64());

    run.readablePaths = {small, voice};
    // Without vision the content is a plain string, and each file is named in it with the reason
    // the model cannot perceive it.
    const Json blind = ApiModelHost::buildUserMessage(run, false);
    ASSERT_TRUE(blind["content"].is_string());
    const QString text = jsonString(blind, "content");
    EXPECT_TRUE(text.contains("- `" + small + "` — an image, and this model has no vision — you cannot see it.\n"));
    EXPECT_TRUE(text.contains("- `" + voice + "` — an audio clip, and you cannot hear it.\n"));
}

TEST_F(ApiModelHostTest, old_long_tool_output_is_compacted_until_the_messages_fit) {
    Json messages = Json::array();
    // The contents come to 50000 + 3 × 40000 = 170000 characters. Compacting the oldest tool
    // output leaves about 130000, still too much; compacting the next leaves about 90000, which
    // fits, so the newest output stays whole.
    messages.push_back({{"role", "system"}, {"content", std::string(50000, 's')}});
    for (int i = 0; i < 3; ++i) messages.push_back({{"role", "tool"}, {"content", std::string(40000, 't')}});
    ApiModelHost::trimForBudget(messages);
    EXPECT_EQ(jsonString(messages[0], "content").size(), 50000) << "other roles are never cut";
    EXPECT_LT(jsonString(messages[1], "content").size(), 600);
    EXPECT_LT(jsonString(messages[2], "content").size(), 600);
    EXPECT_EQ(jsonString(messages[3], "content").size(), 40000) << "the walk stops once the messages fit";
}

TEST_F(ApiModelHostTest, verify_learns_tools_vision_and_models) {
    struct Case {
        const char* name;
        int refuseToolsWith;
        QString visionAnswer;
        ApiVerification expected;
    };
    // A 400 on a request with tools means the service lacks them, and the rest of the check goes
    // on; a 500 is a real failure and ends it with the service's message. The model list is filled
    // in either way. Vision counts as proven when the answer names the three colours, in English
    // or Chinese.
    const std::vector<Case> cases{
        {"all", 0, "Red, yellow, blue", {.ok = true, .models = {"m-large", "m-small"}, .vision = true, .tools = true}},
        {"no tools", 400, "红 黄 蓝", {.ok = true, .models = {"m-large", "m-small"}, .vision = true, .tools = false}},
        {"no vision", 0, "I see stripes", {.ok = true, .models = {"m-large", "m-small"}, .vision = false, .tools = true}},
        {"500", 500, "", {.ok = false, .error = "tools are not supported", .models = {"m-large", "m-small"}}},
    };
    for (const Case& c : cases) {
        service.refuseToolsWith = c.refuseToolsWith;
        const QString vision = c.visionAnswer;
        service.fallback = [vision](const Json& body) {
            // The vision question is the one whose content is a list of parts, text and image; the
            // plain question has a string there. That is how one fallback can serve both.
            const bool asksVision = body["messages"][0]["content"].is_array();
            return FakeModelService::text(asksVision ? vision : QString("ok"));
        };
        const ApiVerification verified = runTask(host->verify("k", service.baseUrl(), "m-large"));
        EXPECT_EQ(verified, c.expected) << c.name;
    }
    // Tool refusal is switched off so that the 401 from the fallback is what the host sees.
    service.refuseToolsWith = 0;
    service.fallback = [](const Json&) { return FakeModelService::error(401, "who are you"); };
    const ApiVerification denied = runTask(host->verify("k", service.baseUrl(), "m-large", false));
    // The models are known even though the key was refused, because the fake answers the model
    // list separately from the completions that the fallback handles.
    EXPECT_EQ(denied, (ApiVerification{.error = "who are you", .authFailed = true, .models = {"m-large", "m-small"}}));

    const ApiVerification unreachable = runTask(host->verify("k", "http://127.0.0.1:1/v1", "m"));
    EXPECT_FALSE(unreachable.ok);
    EXPECT_EQ(unreachable.error, activeAppLocalizations().localAgentModelUnreachable())
        << "in words, without the client's own names";
}

TEST_F(ApiModelHostTest, probe_writes_back_what_verify_learned) {
    service.refuseToolsWith = 400;
    service.fallback = [](const Json& body) {
        return FakeModelService::text(body["messages"][0]["content"].is_array() ? "red yellow blue" : "ok");
    };
    // The reported version is the name of the configured default model.
    EXPECT_EQ(runTask(host->probe()), (HostProbe{.state = HostProbeState::ready, .version = "m-large"}));
    const ApiServiceConfig saved = *runTask(store->read("deepseek"));
    EXPECT_FALSE(saved.supportsTools);
    EXPECT_TRUE(saved.visionFor("m-large"));
    EXPECT_EQ(saved.knownModels, (QStringList{"m-large", "m-small"}));
    // The key goes back exactly as the owner entered it, spaces included; it is trimmed for use
    // and not in the record.
    EXPECT_EQ(saved.apiKey, " sk-test ");

    service.fallback = [](const Json&) { return FakeModelService::error(403, "revoked"); };
    EXPECT_EQ(runTask(host->probe()), (HostProbe{.state = HostProbeState::needsLogin, .detail = "revoked"}));
}

TEST(ApiModelHostIdentityTest, instances_copy_the_constant_host_under_their_own_id_and_name) {
    // Built with empty options, so there is no scheduler and no store. That is enough here because
    // identity, naming and the probe image need neither.
    const ApiModelHost ollama(ApiModelHost::kOllama, {});
    EXPECT_EQ(ollama.serviceKind(), LocalAgentServiceKind::localModel);
    EXPECT_EQ(ollama.serviceCredit(), LocalAgentServiceCredit::offlineFree);
    const auto named = std::dynamic_pointer_cast<ApiModelHost>(ollama.forInstance("ollama#2", "  Desk box "));
    ASSERT_TRUE(named);
    EXPECT_EQ(named->id(), "ollama#2");
    EXPECT_EQ(named->displayName(), "Desk box");
    EXPECT_EQ(named->identity().defaultBaseUrl, ApiModelHost::kOllama.defaultBaseUrl);
    // A name of blanks counts as no name, and the instance falls back to the name of its kind.
    EXPECT_EQ(ollama.forInstance("ollama#3", " ")->displayName(), "Ollama");
    // All three colours are needed, in any order and any letter case; two of them could be a lucky
    // guess.
    EXPECT_TRUE(ApiModelHost::sawProbeImage("BLUE, red and Yellow"));
    EXPECT_FALSE(ApiModelHost::sawProbeImage("red and blue"));
    // Decodes the picture that `verify` shows to the model, after cutting off the data URL prefix.
    const QImage probe = QImage::fromData(
        QByteArray::fromBase64(ApiModelHost::probeImageDataUrl().mid(QString("data:image/png;base64,").size()).toLatin1()),
        "PNG");
    ASSERT_EQ(probe.size(), QSize(128, 128));
    // Samples one point near the top, which must be red, and below one near the bottom, which must
    // be blue. The loose limits on the channels leave the exact shades open.
    EXPECT_EQ(probe.pixelColor(64, 10).red() > 200 && probe.pixelColor(64, 10).blue() < 50, true);
    EXPECT_EQ(probe.pixelColor(64, 120).blue() > 200 && probe.pixelColor(64, 120).red() < 50, true);
}

}  // namespace
}  // namespace ostrel::test
