// Glimlet windows: from "open" on the channel to the page's load event, for the first window of the
// process (opening the Qt WebEngine plug-in and starting the engine) and for a further host; and the
// resident memory with six windows open, the host process and its render processes apart.
// Run under a display: xvfb-run -a -s "-screen 0 1600x1000x24" build-release/bench/glimlet_bench
#include "app/framework/async/run_task.h"
#include "app/framework/channels/method_channel.h"
#include "app/framework/time/scheduler.h"
#include "bench/bench_main.h"
#include "host/channels/glimlet_channel.h"
#include "tests/support/canned_http_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QThread>
#include <benchmark/benchmark.h>
#include <chrono>
#include <unistd.h>

namespace {

using namespace ostrel;
using namespace std::chrono_literals;

/// The windows, the page server and App's end of the channel, made once for the process.
struct GlimletBench {
    GlimletBench() {
        bus.setHandler(ChannelSide::App, QStringLiteral("glimlet"), [](MethodCall) -> QCoro::Task<QVariant> { co_return QVariant(); });
    }

    /// Opens `label`'s host and waits until its page reports its load event to the server.
    void openAndWaitLoaded(const QString& label) {
        const QByteArray beacon = "/loaded/" + label.toUtf8();
        runTask(bus.invoke(ChannelSide::App, QStringLiteral("glimlet"), QStringLiteral("open"),
                           QVariantMap{{QStringLiteral("url"), QStringLiteral("http://%1.glim.localhost:%2/").arg(label).arg(server.port())},
                                       {QStringLiteral("title"), label},
                                       {QStringLiteral("token"), QStringLiteral("bench-token")}}),
                60s);
        QElapsedTimer bound;
        bound.start();
        while (!loaded.contains(beacon) && bound.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!loaded.contains(beacon)) throw std::runtime_error("the page did not load");
    }
    void close(const QString& label) {
        runTask(bus.invoke(ChannelSide::App, QStringLiteral("glimlet"), QStringLiteral("close"),
                           QVariantMap{{QStringLiteral("host"), QString(label + QStringLiteral(".glim.localhost"))}}),
                30s);
    }

    QSet<QByteArray> loaded;
    test::CannedHttpServer server{[this](const test::CannedRequest& request) -> std::optional<test::CannedReply> {
        if (request.target.startsWith("/loaded/")) {
            loaded.insert(request.target);
            return test::CannedReply{.status = 204};
        }
        if (request.target != "/") return test::CannedReply{.status = 404};
        const QByteArray label = request.header("Host").split('.').first();
        return test::CannedReply{
            .status = 200,
            .headers = {{"Content-Type", "text/html"}},
            .body = "<title>" + label + "</title><h1>A Glimlet</h1><p>Some text.</p>"
                    "<script>addEventListener('load', function(){ fetch('/loaded/" + label + "'); });</script>"};
    }};
    MethodChannelBus bus;
    host::GlimletChannel channel{bus, std::make_shared<host::WebEnginePluginLoader>(QStringLiteral(OSTREL_MINI_BROWSER_PLUGIN)),
                                 host::GlimletWindowsOptions{.cookieDomain = QStringLiteral(".glim.localhost"),
                                                             .scheduler = std::make_shared<QtScheduler>()}};
};

// The windows and their pages go before their profiles, and all of them before the application.
GlimletBench& bench() { return ostrel::bench::keptForRun<GlimletBench>(); }

/// Resident kilobytes of `pid` (VmRSS).
qint64 residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

/// Every process descended from `root`.
QList<qint64> descendants(qint64 root) {
    QHash<qint64, QList<qint64>> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1) children[fields.at(1).toLongLong()].append(pid);
    }
    QList<qint64> found;
    QList<qint64> queue{root};
    while (!queue.isEmpty()) {
        const qint64 pid = queue.takeFirst();
        for (const qint64 child : children.value(pid)) {
            found.append(child);
            queue.append(child);
        }
    }
    return found;
}

void BM_FirstWindowOpenToLoaded(benchmark::State& state) {
    for (auto _ : state) bench().openAndWaitLoaded(QStringLiteral("first"));
}
BENCHMARK(BM_FirstWindowOpenToLoaded)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FurtherHostOpenToLoaded(benchmark::State& state) {
    int n = 0;
    for (auto _ : state) {
        const QString label = QStringLiteral("further%1").arg(n++);
        bench().openAndWaitLoaded(label);
        state.PauseTiming();
        bench().close(label);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FurtherHostOpenToLoaded)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResidentWithSixWindows(benchmark::State& state) {
    for (auto _ : state) {
        for (int i = 0; i < 6; ++i) bench().openAndWaitLoaded(QStringLiteral("resident%1").arg(i));
        // Let the render processes settle after their first paint.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    qint64 children = 0;
    for (const qint64 pid : descendants(getpid())) children += residentKiB(pid);
    state.counters["host_MiB"] = double(residentKiB(getpid())) / 1024.0;
    state.counters["engine_processes_MiB"] = double(children) / 1024.0;
    state.counters["total_MiB"] = double(residentKiB(getpid()) + children) / 1024.0;
}
BENCHMARK(BM_ResidentWithSixWindows)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Chromium's sandbox refuses to run as root.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    return ostrel::bench::runSelectedBenchmarks(argc, argv);
}
