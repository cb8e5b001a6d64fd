// The machine channel's loopback server under load: "notify" and "fetch" requests per second from
// one keep-alive client, latency p50 and p99, with no inbox and with 50 inbox items riding on every
// reply (the handler leaves them again for the next request, as a busy owner would).
//
// The server runs on this thread's event loop, as it does in the app; the client is a plain
// blocking socket on a thread of its own, so its cost does not share the server's loop.
#include "app/features/local_agents/logic/machine_channel/machine_channel_server.h"
#include "app/features/local_agents/logic/machine_channel/machine_inbox.h"
#include "app/features/local_agents/logic/machine_channel/session_presence.h"
#include "app/framework/json/json.h"
#include "app/framework/time/clock.h"
#include "app/framework/time/scheduler.h"
#include "bench/bench_main.h"
#include "bench/bench_stats.h"
#include "bench/loopback_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <thread>

namespace {

// Measures complete round trips through the server. The constructor starts it and registers one
// session, request() turns a body into fixed HTTP bytes, and runMachineChannelVerb has a client
// thread send those bytes over and over while its own thread pumps the events that let the verbs
// run. Both verbs refill that same session's inbox before they answer, so the load stays steady
// from one request to the next. The latencies belong to the client thread until it is joined.
struct BenchMachineChannel {
    ostrel::SystemClock clock;
    std::shared_ptr<ostrel::QtScheduler> scheduler = std::make_shared<ostrel::QtScheduler>();
    ostrel::MachineInbox inbox{clock};
    ostrel::SessionPresence presence{clock, [](const QString&) { return true; }};
    std::unique_ptr<ostrel::MachineChannelServer> server;
    QString sessionId;
    int inboxItems = 0;

    // The verbs capture this, so the object must stay where it was built. They read sessionId only
    // when a request runs, which is why it can be set after them.
    explicit BenchMachineChannel(int items) : inboxItems(items) {
        ostrel::MachineChannelVerbs verbs;
        verbs.notify = [this](QString, QString, QString, QString) -> QCoro::Task<std::optional<QString>> {
            refill();
            co_return std::nullopt;
        };
        verbs.fetch = [this](QString, int, QString) -> QCoro::Task<ostrel::MachineVerbOutcome> {
            refill();
            co_return ostrel::MachineVerbOutcome{
                std::nullopt, std::nullopt,
                ostrel::JsonValue(ostrel::Json::object({{"messages", "Recent messages in cnv_bench: (none)"}}))};
        };
        server = std::make_unique<ostrel::MachineChannelServer>(std::move(verbs), inbox, presence,
                                                                ostrel::MachineSessionHooks{}, scheduler);
        // Has to come before request(), which dereferences port().
        server->start();
        sessionId = presence.registerSession(QStringLiteral("/work/bench"), std::nullopt, std::nullopt, 4242, QString());
    }

    // With 50 items this leaves messages 0 to 49 for the session; with 0 it does nothing.
    void refill() {
        for (int i = 0; i < inboxItems; ++i)
            inbox.leaveFor(sessionId, QStringLiteral("OWNER_SAID: message %1 of the owner, a sentence long.").arg(i));
    }

    // Adds the session id to a copy of the fields, then takes Content-Length from the serialized
    // bytes, so the body must be final before the headers are put together.
    QByteArray request(const QByteArray& path, const ostrel::Json& fields) const {
        ostrel::Json body = fields;
        body["session_id"] = sessionId;
        const QByteArray bytes = ostrel::dumpJson(body);
        return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(*server->port()) +
               "\r\nAuthorization: Bearer " + server->token().toLatin1() +
               "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(bytes.size()) + "\r\n\r\n" +
               bytes;
    }
};

void runMachineChannelVerb(benchmark::State& state, const QByteArray& path, const ostrel::Json& fields) {
    constexpr int kRequests = 4000;
    BenchMachineChannel bench(int(state.range(0)));
    // Built once, outside the timed loop, so serializing the body costs the figures nothing.
    const QByteArray request = bench.request(path, fields);
    std::vector<double> latencies;
    double rate = 0;
    for (auto _ : state) {
        latencies.clear();
        std::atomic<bool> finished{false};
        std::atomic<bool> failed{false};
        QElapsedTimer run;
        run.start();
        std::thread client([&] {
            // A failure is stored before finished is set, so the verdict is settled once the loop
            // below ends.
            if (!ostrel::bench::runLoopbackClient(*bench.server->port(), request, kRequests, latencies)) failed = true;
            // Set on failure too, or the loop below would spin forever.
            finished = true;
        });
        while (!finished) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Taken before the join, but it does include starting the thread and connecting.
        const double seconds = double(run.nsecsElapsed()) / 1e9;
        client.join();
        if (failed) state.SkipWithError("a request failed");
        // 4,000 requests in 2 s give 2,000 per second.
        rate = double(kRequests) / seconds;
    }
    state.counters["requests_per_s"] = rate;
    state.counters["p50_ms"] = ostrel::bench::percentile(latencies, 0.5);
    state.counters["p99_ms"] = ostrel::bench::percentile(latencies, 0.99);
}

void BM_MachineChannelNotify(benchmark::State& state) {
    runMachineChannelVerb(state, "/v1/notify", ostrel::Json::object({{"text", "Build is green"}}));
}
// The argument is the number of inbox items; one iteration is enough because it already holds
// 4,000 round trips.
BENCHMARK(BM_MachineChannelNotify)->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_MachineChannelFetch(benchmark::State& state) {
    runMachineChannelVerb(state, "/v1/fetch", ostrel::Json::object({{"conversation", "cnv_bench"}, {"limit", 20}}));
}
BENCHMARK(BM_MachineChannelFetch)->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::runWithEventLoop(argc, argv); }
