// The agents' tool server under load: loopback requests per second for "tools/list" and for a
// trivial "tools/call", with 1 and with 8 keep-alive clients (latency p50 and p99), and the
// resident memory that 200 calls waiting on their runner hold.
//
// The server runs on this thread's event loop, as it does in the app; the clients are plain
// blocking sockets on threads of their own, so their cost does not share the server's loop.
#include "app/framework/async/shared_completion.h"
#include "app/features/local_agents/logic/mcp/local_mcp_server.h"
#include "app/framework/json/json.h"
#include "app/framework/time/scheduler.h"
#include "bench/bench_main.h"
#include "bench/bench_stats.h"
#include "bench/loopback_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <atomic>
#include <thread>

namespace {

struct BenchMcpServer {
    std::shared_ptr<ostrel::QtScheduler> scheduler = std::make_shared<ostrel::QtScheduler>();
    ostrel::LocalMcpServer server{scheduler, {.env = QHash<QString, QString>{}}};
    QString token;
    ostrel::SharedCompletion<void> release;
    std::atomic<int> held{0};

    BenchMcpServer() {
        server.listen();
        token = server.mintToken();
        server.grant(token, [this](QString name, ostrel::JsonValue) -> QCoro::Task<QString> {
            if (name == QLatin1String("hold")) {
                ++held;
                auto waiting = release.wait();
                co_await waiting;
            }
            co_return QStringLiteral("ok");
        });
    }

    QByteArray request(const QByteArray& body) const {
        return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.port()) +
               "\r\nAuthorization: Bearer " + token.toUtf8() + "\r\nContent-Type: application/json\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }
};

/// `clients` keep-alive clients send `perClient` copies of `body` each, all at once.
void runMcpThroughput(benchmark::State& state, const QByteArray& body) {
    const int clients = int(state.range(0));
    const int perClient = 16000 / clients;
    BenchMcpServer bench;
    const QByteArray request = bench.request(body);
    std::vector<double> all;
    double rate = 0;
    for (auto _ : state) {
        std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
        std::atomic<int> finished{0};
        std::atomic<bool> failed{false};
        std::vector<std::thread> threads;
        QElapsedTimer run;
        run.start();
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([&, c] {
                if (!ostrel::bench::runLoopbackClient(bench.server.port(), request, perClient, latencies[size_t(c)])) failed = true;
                ++finished;
            });
        }
        while (finished < clients) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double seconds = double(run.nsecsElapsed()) / 1e9;
        for (std::thread& thread : threads) thread.join();
        if (failed) state.SkipWithError("a client lost its connection");
        rate = double(clients * perClient) / seconds;
        for (const auto& one : latencies) all.insert(all.end(), one.begin(), one.end());
    }
    state.counters["requests_per_s"] = rate;
    state.counters["p50_ms"] = ostrel::bench::percentile(all, 0.5);
    state.counters["p99_ms"] = ostrel::bench::percentile(all, 0.99);
}

void BM_McpToolsList(benchmark::State& state) {
    runMcpThroughput(state, R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}})");
}
BENCHMARK(BM_McpToolsList)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_McpTrivialToolCall(benchmark::State& state) {
    runMcpThroughput(state, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{}}})");
}
BENCHMARK(BM_McpTrivialToolCall)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

/// 200 connections each with a call its runner holds: what the server keeps for them.
void BM_McpPendingCallsMemory(benchmark::State& state) {
    constexpr int kPending = 200;
    for (auto _ : state) {
        BenchMcpServer bench;
        const QByteArray request = bench.request(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"hold","arguments":{"text":"wait for the owner"}}})");
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        // The clients' own sockets are counted too; they are made and connected first, so the
        // difference is what the server holds for the requests.
        for (int i = 0; i < kPending; ++i) {
            clients.push_back(std::make_unique<QTcpSocket>());
            clients.back()->connectToHost(QStringLiteral("127.0.0.1"), bench.server.port());
        }
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 10000 &&
               std::any_of(clients.begin(), clients.end(), [](const auto& c) { return c->state() != QAbstractSocket::ConnectedState; }))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        for (int round = 0; round < 50; ++round) QCoreApplication::processEvents();
        const double before = ostrel::bench::residentMiB();
        for (auto& client : clients) client->write(request);
        wait.restart();
        while (bench.held < kPending && wait.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (bench.held < kPending) state.SkipWithError("not every call reached its runner");
        const double during = ostrel::bench::residentMiB();
        state.counters["pending"] = bench.held.load();
        state.counters["resident_MiB"] = during;
        state.counters["added_KiB_per_call"] = (during - before) * 1024.0 / kPending;
        bench.release.resolve();
        wait.restart();
        while (wait.elapsed() < 10000 &&
               std::any_of(clients.begin(), clients.end(), [](const auto& c) { return !c->bytesAvailable(); }))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}
BENCHMARK(BM_McpPendingCallsMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::runWithEventLoop(argc, argv); }
