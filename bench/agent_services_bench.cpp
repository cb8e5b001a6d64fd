// The harness tool relay, the model host's tool loop and history trim, the in-app toolset over a
// large project, and the Hermes protocol client: "tools/call" per second through the relay on the
// shared loopback server and what the relay adds to one call; the model host's own cost per request
// of a 13-request turn; trimForBudget on 300 messages; grep and a recursive listing over 5,000 files
// of 20 KiB; and message chunks per second through the Hermes client.
#include "app/core/network/http_transport.h"
#include "app/core/network/secure_store/secure_store.h"
#include "app/core/services/local_agent/api_agent_tools.h"
#include "app/core/services/local_agent/api_model_host.h"
#include "app/core/services/local_agent/api_service_config.h"
#include "app/core/services/local_agent/dsh_mcp_relay.h"
#include "app/core/services/local_agent/hermes_acp_client.h"
#include "app/framework/http/loopback_http_server.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/time/clock.h"
#include "app/framework/time/scheduler.h"
#include "bench/bench_main.h"
#include "bench/bench_stats.h"
#include "tests/support/agent_fakes/fake_model_service.h"
#include "tests/support/mcp_grant_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <vector>

namespace {

using namespace std::chrono_literals;

const QString kServicesFakes = QStringLiteral(OSTREL_SOURCE_DIR "/tests/support/agent_fakes/");

/// One POST of a JSON-RPC message with a bearer; the round trip in milliseconds.
double timedMcpPost(ostrel::HttpTransport& transport, const QUrl& url, const QByteArray& token, const ostrel::Json& message) {
    ostrel::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"content-type", "application/json"}, {"authorization", "Bearer " + token}};
    request.body = ostrel::dumpJson(message);
    request.proxy = QNetworkProxy(QNetworkProxy::NoProxy);
    QElapsedTimer timer;
    timer.start();
    const ostrel::HttpResponse response = ostrel::bench::runOnEventLoop(transport.send(std::move(request)));
    const double elapsed = double(timer.nsecsElapsed()) / 1e6;
    if (!response.body.contains("\"result\"")) throw std::runtime_error("no result: " + response.body.toStdString());
    return elapsed;
}

/// 2,000 sequential "tools/call" through the relay to a grant, against the same calls made to the
/// grant directly: calls per second through the relay, and the median added per call.
void BM_RelayToolCalls(benchmark::State& state) {
    constexpr int kCalls = 2000;
    auto scheduler = std::make_shared<ostrel::QtScheduler>();
    ostrel::LoopbackHttpServer server({.maxBodyBytes = 8 * 1024 * 1024}, *scheduler);
    server.listen();
    const auto relay = ostrel::DshMcpRelay::start(server, scheduler);
    ostrel::test::McpGrantServer grants;
    const QByteArray grant = grants.grant({QStringLiteral("echo")});
    relay->setUpstream({.url = grants.url(), .token = QString::fromLatin1(grant)});
    ostrel::HttpTransport harness(scheduler);
    const QUrl relayUrl(relay->endpoint());
    const QByteArray relayToken = relay->token().toUtf8();
    const ostrel::Json initialize{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
                                  {"params", {{"protocolVersion", "2025-06-18"}}}};
    timedMcpPost(harness, relayUrl, relayToken, initialize);
    std::vector<double> through;
    std::vector<double> direct;
    for (auto _ : state) {
        QElapsedTimer run;
        run.start();
        for (int i = 1; i <= kCalls; ++i) {
            const ostrel::Json call{{"jsonrpc", "2.0"}, {"id", i}, {"method", "tools/call"},
                                    {"params", {{"name", "echo"}, {"arguments", ostrel::Json::object()}}}};
            through.push_back(timedMcpPost(harness, relayUrl, relayToken, call));
        }
        state.counters["calls_per_s"] = kCalls / (double(run.nsecsElapsed()) / 1e9);
        for (int i = 1; i <= kCalls; ++i) {
            const ostrel::Json call{{"jsonrpc", "2.0"}, {"id", i}, {"method", "tools/call"},
                                    {"params", {{"name", "echo"}, {"arguments", ostrel::Json::object()}}}};
            direct.push_back(timedMcpPost(harness, grants.url(), grant, call));
        }
    }
    state.counters["via_relay_ms"] = ostrel::bench::median(through);
    state.counters["direct_ms"] = ostrel::bench::median(direct);
    state.counters["added_ms"] = ostrel::bench::median(through) - ostrel::bench::median(direct);
}
BENCHMARK(BM_RelayToolCalls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

/// A model-service turn of the full 13 requests (12 answers asking for a trivial tool, then text),
/// against the same 13 request bodies posted bare to the fake: the host's own cost per request.
void BM_ModelHostLoopPerRequest(benchmark::State& state) {
    QTemporaryDir dir;
    auto scheduler = std::make_shared<ostrel::QtScheduler>();
    auto preferences = std::make_shared<ostrel::Preferences>(dir.filePath(QStringLiteral("prefs.json")), *scheduler);
    ostrel::SecureStore::Options options;
    options.backend = ostrel::SecretBackendKind::file;
    options.filePath = dir.filePath(QStringLiteral("secrets.json"));
    auto secrets = std::make_shared<ostrel::SecureStore>(preferences, scheduler, options);
    ostrel::bench::runOnEventLoop([](std::shared_ptr<ostrel::SecureStore> s) -> QCoro::Task<bool> {
        co_await s->open();
        co_return true;
    }(secrets));
    auto store = std::make_shared<ostrel::ApiServiceStore>(secrets, std::make_shared<ostrel::SystemClock>(),
                                                           dir.filePath(QStringLiteral("api_services.json")));
    ostrel::test::FakeModelService service;
    ostrel::ApiServiceConfig config;
    config.baseUrl = service.baseUrl();
    config.apiKey = QStringLiteral("sk-bench");
    config.defaultModel = QStringLiteral("m-large");
    ostrel::bench::runOnEventLoop([](std::shared_ptr<ostrel::ApiServiceStore> s, ostrel::ApiServiceConfig c) -> QCoro::Task<bool> {
        co_await s->write(QStringLiteral("openai_compatible"), c);
        co_return true;
    }(store, config));
    ostrel::ApiModelHost host(ostrel::ApiModelHost::kOpenAiCompatible, {scheduler, store});
    QDir().mkpath(dir.filePath(QStringLiteral("project")));
    ostrel::HostRunRequest request;
    request.workdir = dir.filePath(QStringLiteral("project"));
    request.prompt = QStringLiteral("look around");
    request.timeout = 60s;
    ostrel::HttpTransport bare(scheduler);
    std::vector<double> perRequestOwn;
    for (auto _ : state) {
        const qsizetype first = service.completions().size();
        for (int i = 0; i < ostrel::ApiModelHost::kMaxRequests - 1; ++i)
            service.thenReply(ostrel::test::FakeModelService::toolCalls({{QStringLiteral("list_project_files"), QStringLiteral("{}")}}));
        service.thenReply(ostrel::test::FakeModelService::text(QStringLiteral("done")));
        QElapsedTimer timer;
        timer.start();
        const ostrel::HostTurn turn = ostrel::bench::runOnEventLoop(host.run(request));
        const double turnMs = double(timer.nsecsElapsed()) / 1e6;
        if (turn.text != QStringLiteral("done") || service.completions().size() - first != ostrel::ApiModelHost::kMaxRequests)
            state.SkipWithError("the turn did not take 13 requests");
        timer.restart();
        const qsizetype end = service.completions().size();
        for (qsizetype i = first; i < end; ++i) {
            ostrel::HttpRequest replay;
            replay.method = "POST";
            replay.url = QUrl(service.baseUrl() + QStringLiteral("/chat/completions"));
            replay.headers = {{"content-type", "application/json"}};
            replay.body = ostrel::dumpJson(service.completions()[i]);
            replay.proxy = QNetworkProxy(QNetworkProxy::NoProxy);
            ostrel::bench::runOnEventLoop(bare.send(std::move(replay)));
        }
        const double bareMs = double(timer.nsecsElapsed()) / 1e6;
        perRequestOwn.push_back((turnMs - bareMs) / ostrel::ApiModelHost::kMaxRequests);
    }
    state.counters["own_ms_per_request"] = ostrel::bench::median(perRequestOwn);
}
BENCHMARK(BM_ModelHostLoopPerRequest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

/// trimForBudget on a history of a system message and 299 messages cycling through a user text,
/// an assistant text and a tool result of 4,000 characters (about 470,000 characters, so most tool
/// results get compacted). The copy of the history is part of each iteration.
void BM_TrimForBudget300(benchmark::State& state) {
    ostrel::Json messages = ostrel::Json::array();
    messages.push_back({{"role", "system"}, {"content", std::string(4000, 's')}});
    for (int i = 1; i < 300; ++i) {
        if (i % 3 == 0)
            messages.push_back({{"role", "tool"}, {"tool_call_id", "call_" + std::to_string(i)}, {"content", std::string(4000, 'r')}});
        else
            messages.push_back({{"role", i % 3 == 1 ? "user" : "assistant"}, {"content", std::string(300, char('a' + i % 26))}});
    }
    for (auto _ : state) {
        ostrel::Json copy = messages;
        ostrel::ApiModelHost::trimForBudget(copy);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_TrimForBudget300)->Unit(benchmark::kMicrosecond);

/// A project of 5,000 files of 20 KiB in 50 folders.
struct LargeProject {
    QTemporaryDir dir;
    LargeProject() {
        QByteArray body;
        while (body.size() < 20 * 1024) body += "some ordinary line of source text, nothing to find here\n";
        body.truncate(20 * 1024);
        for (int folder = 0; folder < 50; ++folder) {
            const QString path = dir.filePath(QStringLiteral("src/part%1").arg(folder));
            QDir().mkpath(path);
            for (int file = 0; file < 100; ++file) {
                QFile out(path + QStringLiteral("/file%1.txt").arg(file));
                out.open(QIODevice::WriteOnly);
                out.write(body);
                if (folder == 49 && file == 99) out.write("the needle_1234 is here\n");
            }
        }
    }
};

void toolsetOverLargeProject(benchmark::State& state, const QString& tool, const ostrel::Json& arguments) {
    static LargeProject project;
    ostrel::ApiAgentToolset tools(project.dir.path(), std::nullopt);
    qsizetype answered = 0;
    for (auto _ : state) answered = ostrel::bench::runOnEventLoop(tools.invoke(tool, arguments)).size();
    state.counters["answer_chars"] = double(answered);
}

void BM_ToolsetGrep5000(benchmark::State& state) {
    toolsetOverLargeProject(state, QStringLiteral("grep_project"), {{"pattern", "needle_\\d+"}});
}
BENCHMARK(BM_ToolsetGrep5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_ToolsetListRecursive5000(benchmark::State& state) {
    toolsetOverLargeProject(state, QStringLiteral("list_project_files"), {{"recursive", true}});
}
BENCHMARK(BM_ToolsetListRecursive5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

/// One Hermes turn whose answer is 200,000 message chunks written by the fake in one go:
/// chunks per second through the client (the fake's start-up and handshake included).
void BM_HermesChunks(benchmark::State& state) {
    constexpr int kChunks = 200'000;
    QTemporaryDir home;
    qputenv("FAKE_HERMES_MODE", "flood");
    qputenv("FAKE_HERMES_CHUNKS", QByteArray::number(kChunks));
    auto scheduler = std::make_shared<ostrel::QtScheduler>();
    ostrel::HermesAcpClient client(kServicesFakes + QStringLiteral("fake_hermes_acp.py"), home.path(), scheduler);
    std::vector<double> rates;
    for (auto _ : state) {
        ostrel::AcpTurnOptions options;
        options.prompt = QStringLiteral("talk");
        options.timeout = 120s;
        options.cwd = home.path();
        QElapsedTimer timer;
        timer.start();
        const ostrel::AcpTurnResult turn = ostrel::bench::runOnEventLoop(client.runTurn(options));
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (!turn.text || turn.text->size() != qsizetype(kChunks) * 6) state.SkipWithError("chunks were lost");
        rates.push_back(kChunks / seconds);
    }
    state.counters["chunks_per_s"] = ostrel::bench::median(rates);
}
BENCHMARK(BM_HermesChunks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    return ostrel::bench::runWithEventLoop(argc, argv);
}
