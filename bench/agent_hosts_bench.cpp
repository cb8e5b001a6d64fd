// The Claude Code and Codex hosts against their fake programs: what a Claude Code turn costs over
// the program's own run, how fast stream-JSON lines go through the line split and the activity
// parser, how many requests per second the Codex app server client answers over the child's pipes,
// and one Codex turn through the app server against one through `codex exec`.
#include "app/core/services/local_agent/claude_code_host.h"
#include "app/core/services/local_agent/codex_host.h"
#include "app/framework/paths/app_paths.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/time/scheduler.h"
#include "bench/bench_main.h"
#include "bench/bench_stats.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;

const QString kFakes = QStringLiteral(OSTREL_SOURCE_DIR "/tests/support/agent_fakes/");

/// A HOME with both fakes where the hosts look, and the app's folders beside it.
struct FakeHome {
    QTemporaryDir dir;
    std::shared_ptr<ostrel::Scheduler> scheduler = std::make_shared<ostrel::QtScheduler>();

    FakeHome() {
        QDir(dir.path()).mkpath(QStringLiteral(".local/bin"));
        QDir(dir.path()).mkpath(QStringLiteral("work"));
        QDir(dir.path()).mkpath(QStringLiteral(".codex"));
        QFile::link(kFakes + QStringLiteral("fake_claude.py"), dir.filePath(QStringLiteral(".local/bin/claude")));
        QFile::link(kFakes + QStringLiteral("fake_codex.py"), dir.filePath(QStringLiteral(".local/bin/codex")));
        ostrel::AppPaths::overrideRoots({.support = dir.filePath(QStringLiteral("support")),
                                         .cache = dir.filePath(QStringLiteral("cache")),
                                         .downloads = dir.filePath(QStringLiteral("downloads")),
                                         .temp = dir.filePath(QStringLiteral("tmp"))});
    }

    QProcessEnvironment env() const {
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        return env;
    }

    std::shared_ptr<ostrel::LoginShellProxyEnv> proxyEnv() const {
        QProcessEnvironment shell = env();
        shell.insert(QStringLiteral("SHELL"), kFakes + QStringLiteral("fake_shell.py"));
        return std::make_shared<ostrel::LoginShellProxyEnv>(scheduler, shell);
    }

    ostrel::HostRunRequest request() const {
        ostrel::HostRunRequest r;
        r.workdir = dir.filePath(QStringLiteral("work"));
        r.prompt = QStringLiteral("hello");
        r.timeout = 60s;
        return r;
    }
};

/// Median of run() to HostTurn of 200 turns, minus the median of the fake's plain turn run alone
/// (same arguments without a tool surface, same input).
void claudeTurnOverhead(benchmark::State& state, bool withToolSurface) {
    FakeHome home;
    ostrel::ClaudeCodeHost host({.scheduler = home.scheduler, .proxyEnv = home.proxyEnv(), .appEnvironment = home.env()});
    ostrel::HostRunRequest request = home.request();
    if (withToolSurface) {
        request.toolSurface = ostrel::HostToolSurface{
            .url = QUrl(QStringLiteral("http://127.0.0.1:9/mcp")), .token = QStringLiteral("t"), .allowedTools = {"a"}};
    }
    request.onActivity = [](const ostrel::HostActivity&) {};
    std::vector<double> turns;
    std::vector<double> alone;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const ostrel::HostTurn turn = ostrel::bench::runOnEventLoop(host.run(request));
        turns.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!turn.succeeded()) state.SkipWithError("the turn failed");

        timer.restart();
        const ostrel::ProcessRunResult bare = ostrel::bench::runOnEventLoop(ostrel::runProcess(
            {.program = home.dir.filePath(QStringLiteral(".local/bin/claude")),
             .arguments = ostrel::ClaudeCodeHost::runArgs(home.request()),
             .workingDirectory = request.workdir,
             .environment = home.env()},
            60s, home.scheduler, {.standardInput = QByteArrayLiteral("hello")}));
        alone.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (bare.exitCode != 0) state.SkipWithError("the fake failed alone");
    }
    state.counters["turn_ms"] = ostrel::bench::median(turns);
    state.counters["fake_alone_ms"] = ostrel::bench::median(alone);
    state.counters["overhead_ms"] = ostrel::bench::median(turns) - ostrel::bench::median(alone);
}

void BM_ClaudeTurnOverhead(benchmark::State& state) {
    claudeTurnOverhead(state, false);
}
BENCHMARK(BM_ClaudeTurnOverhead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

void BM_ClaudeTurnOverheadWithToolSurface(benchmark::State& state) {
    claudeTurnOverhead(state, true);
}
BENCHMARK(BM_ClaudeTurnOverheadWithToolSurface)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

/// 100,000 mixed stream-JSON lines (tool uses, large tool results, text, background tasks) from
/// `cat` through the runner's line split and parseActivityLine.
void BM_StreamJsonActivity(benchmark::State& state) {
    constexpr int kLines = 100'000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stream.jsonl"));
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        const QByteArray result(2000, 'x');
        for (int i = 0; i < kLines; ++i) {
            const QByteArray id = QByteArray::number(i / 4);
            switch (i % 4) {
            case 0:
                file.write(R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t)" + id +
                           R"(","name":"Read","input":{"file_path":"/src/file.cpp"}}]}})" "\n");
                break;
            case 1:
                file.write(R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t)" + id +
                           R"(","is_error":false,"content":")" + result + "\"}]}}\n");
                break;
            case 2:
                file.write(R"({"type":"assistant","message":{"content":[{"type":"text","text":"working on it"}]}})" "\n");
                break;
            default:
                file.write(R"({"type":"system","subtype":"task_started","tool_use_id":"b)" + id + "\"}\n");
            }
        }
    }
    const auto scheduler = std::make_shared<ostrel::QtScheduler>();
    for (auto _ : state) {
        QSet<QString> pending;
        qint64 activities = 0;
        const std::optional<QString> server = QStringLiteral("ostrel");
        ostrel::bench::runOnEventLoop(ostrel::runProcess(
            {.program = QStringLiteral("/bin/cat"), .arguments = {path}}, 60s, scheduler,
            {.onLine = [&](const QString& line) {
                activities += ostrel::ClaudeCodeHost::parseActivityLine(line, pending, server).size();
            }}));
        if (activities != kLines / 2) state.SkipWithError("activities lost");
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_StreamJsonActivity)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

/// One Codex turn through the app server (the turn may ask the owner) and one through `exec`.
void codexTurn(benchmark::State& state, bool appServer) {
    FakeHome home;
    auto preferences = std::make_shared<ostrel::Preferences>(home.dir.filePath(QStringLiteral("prefs.json")), *home.scheduler);
    ostrel::CodexHost host({.scheduler = home.scheduler,
                            .preferences = preferences,
                            .proxyEnv = home.proxyEnv(),
                            .appEnvironment = home.env()});
    ostrel::HostRunRequest request = home.request();
    if (appServer) request.onApproval = [](ostrel::HostApprovalRequest) -> QCoro::Task<bool> { co_return true; };
    std::vector<double> turns;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const ostrel::HostTurn turn = ostrel::bench::runOnEventLoop(host.run(request));
        turns.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!turn.succeeded()) state.SkipWithError("the turn failed");
    }
    state.counters["median_ms"] = ostrel::bench::median(turns);
}

QCoro::Task<bool> approveAppServerRequestAtOnce() {
    co_return true;
}

/// Command approvals answered per second in one app-server turn: the fake sends 2,000 approval
/// requests, each once the last is answered, and the clock runs from the first request reaching the
/// owner's callback to the last, so the program's start and handshake stay out of the figure.
void BM_CodexAppServerRequests(benchmark::State& state) {
    constexpr int kRequests = 2'000;
    FakeHome home;
    QProcessEnvironment env = home.env();
    env.insert(QStringLiteral("FAKE_CODEX_APPSERVER"), QStringLiteral("approval-stream"));
    env.insert(QStringLiteral("FAKE_CODEX_APPROVALS"), QString::number(kRequests));
    auto preferences = std::make_shared<ostrel::Preferences>(home.dir.filePath(QStringLiteral("prefs.json")), *home.scheduler);
    ostrel::CodexHost host({.scheduler = home.scheduler,
                            .preferences = preferences,
                            .proxyEnv = home.proxyEnv(),
                            .appEnvironment = env});
    int asked = 0;
    QElapsedTimer sinceFirst;
    qint64 spanNs = 0;
    qint64 answeringNs = 0;
    ostrel::HostRunRequest request = home.request();
    request.onApproval = [&](ostrel::HostApprovalRequest) {
        if (++asked == 1) sinceFirst.start();
        if (asked == kRequests) spanNs = sinceFirst.nsecsElapsed();
        return approveAppServerRequestAtOnce();
    };
    for (auto _ : state) {
        asked = 0;
        const ostrel::HostTurn turn = ostrel::bench::runOnEventLoop(host.run(request));
        if (!turn.succeeded() || asked != kRequests) {
            state.SkipWithError("the turn failed or lost requests");
            break;
        }
        answeringNs += spanNs;
    }
    // Between the first request and the last lie kRequests - 1 full round trips.
    state.counters["requests_per_s"] = double(state.iterations() * (kRequests - 1)) / (double(answeringNs) / 1e9);
}
BENCHMARK(BM_CodexAppServerRequests)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CodexAppServerTurn(benchmark::State& state) {
    codexTurn(state, true);
}
BENCHMARK(BM_CodexAppServerTurn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

void BM_CodexExecTurn(benchmark::State& state) {
    codexTurn(state, false);
}
BENCHMARK(BM_CodexExecTurn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
    return ostrel::bench::runWithEventLoop(argc, argv);
}
