// Session statistics of a 50 MB terminal transcript: the first reading on the worker, and a reading
// of the unchanged file (receipts, titles and report ticks ask again and again). The peak counter
// is the rise of the process's resident peak during the reading.
#include "app/features/local_agents/logic/machine_channel/session_stats.h"
#include "app/framework/async/run_task.h"
#include "bench/bench_main.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// A lower bound, not the exact size: the writing loop checks it before each turn, so the file ends
// up to one turn plus the title line longer.
constexpr qint64 kTranscriptBytes = 50LL * 1024 * 1024;

// Reads one field of Linux's per-process status text. A line such as "VmRSS:   1234 kB" is cut
// after the colon, trimmed and split at the space, giving 1234. An unreadable file or absent field
// gives -1.
qint64 statusKiB(const QByteArray& field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(QByteArray(field + ':'))) return line.mid(field.size() + 1).trimmed().split(' ').front().toLongLong();
    return -1;
}

// Writing 5 to clear_refs makes the kernel lower VmHWM to the current resident size. Without it,
// the peak would still include memory used earlier, such as while writing the transcript.
void resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

/// A transcript shaped like the program's: prompts, tool results of a few kilobytes, and responses
/// written one line per content block, each repeating the response's usage.
QString writeTranscript(const QTemporaryDir& dir) {
    const QString path = dir.path() + QStringLiteral("/session.jsonl");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    const QByteArray toolOutput(4000, 'x');
    qint64 written = 0;
    for (int turn = 0; written < kTranscriptBytes; ++turn) {
        // One second per turn: turn 3661 gives 11:01:01. The hour stays between 10 and 19, so it
        // needs no padding.
        const QByteArray stamp = QStringLiteral("2026-03-01T%1:%2:%3.000Z")
                                     .arg(10 + turn / 3600 % 10)
                                     .arg(turn / 60 % 60, 2, 10, QLatin1Char('0'))
                                     .arg(turn % 60, 2, 10, QLatin1Char('0'))
                                     .toUtf8();
        QByteArray lines = "{\"type\":\"user\",\"timestamp\":\"" + stamp +
                           "\",\"message\":{\"role\":\"user\",\"content\":[{\"type\":\"tool_result\",\"content\":\"" +
                           toolOutput + "\"}]}}\n";
        // The three lines share one message id and the same input and cache counts; only
        // output_tokens differs (100, 101, 102). Adding up every line would count the 12 input
        // tokens as 36.
        for (int block = 0; block < 3; ++block) {
            lines += "{\"type\":\"assistant\",\"timestamp\":\"" + stamp + "\",\"message\":{\"id\":\"msg_" +
                     QByteArray::number(turn) +
                     "\",\"role\":\"assistant\",\"content\":[{\"type\":\"text\",\"text\":\"Working on step " +
                     QByteArray::number(block) +
                     " of the plan.\"}],\"usage\":{\"input_tokens\":12,\"cache_creation_input_tokens\":300,"
                     "\"cache_read_input_tokens\":45000,\"output_tokens\":" +
                     QByteArray::number(100 + block) + "}}}\n";
        }
        file.write(lines);
        written += lines.size();
    }
    file.write("{\"type\":\"ai-title\",\"aiTitle\":\"Refactor the sync engine\"}\n");
    return path;
}

void BM_SessionStatsCold(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = writeTranscript(dir);
    qint64 riseKiB = 0;
    qint64 turns = 0;
    for (auto _ : state) {
        // A new reader each time, so nothing held by the previous iteration's reader can shorten
        // this one.
        ostrel::SessionStatsReader reader;
        const qint64 before = statusKiB("VmRSS");
        resetPeak();
        turns = ostrel::runTask(reader.read(path), std::chrono::minutes(5)).turns;
        // Keeps the largest rise of the iterations; starting from 0, it never reports a negative
        // one.
        riseKiB = std::max(riseKiB, statusKiB("VmHWM") - before);
    }
    state.counters["file_MiB"] = double(QFile(path).size()) / (1024.0 * 1024.0);
    state.counters["turns"] = double(turns);
    state.counters["peak_rise_MiB"] = double(riseKiB) / 1024.0;
}
// Wall-clock time, because the reading happens on a worker and the calling thread's processor time
// would miss it.
BENCHMARK(BM_SessionStatsCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SessionStatsCached(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = writeTranscript(dir);
    ostrel::SessionStatsReader reader;
    // The untimed first reading; the baseline is taken after it, so memory it leaves resident
    // isn't counted as a rise.
    ostrel::runTask(reader.read(path), std::chrono::minutes(5));
    const qint64 before = statusKiB("VmRSS");
    resetPeak();
    for (auto _ : state) benchmark::DoNotOptimize(ostrel::runTask(reader.read(path)).output);
    state.counters["peak_rise_MiB"] = double(std::max<qint64>(0, statusKiB("VmHWM") - before)) / 1024.0;
}
// With no fixed iteration count, the library may call the function several times to find one,
// writing the transcript anew each time.
BENCHMARK(BM_SessionStatsCached)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::runWithEventLoop(argc, argv); }
