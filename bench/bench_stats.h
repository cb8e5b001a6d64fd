#pragma once
// Small helpers the benchmarks share: order statistics of samples, the resident memory, and
// running one task on a real QEventLoop (as the app's own loop runs it).
#include <QEventLoop>
#include <QFile>
#include <qcoro/qcorotask.h>
#include <algorithm>
#include <optional>
#include <unistd.h>
#include <vector>

namespace ostrel::bench {

/// The median of `samples` (the mean of the two middle ones for an even count); 0 when empty.
inline double median(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const std::size_t mid = samples.size() / 2;
    return samples.size() % 2 ? samples[mid] : (samples[mid - 1] + samples[mid]) / 2;
}

/// The sample nearest to fraction `p` of the sorted samples; 0 when empty.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

/// The process's resident memory in MiB; 0 where /proc cannot tell.
inline double residentMiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    if (fields.size() < 2) return 0;
    return double(fields[1].toLongLong()) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

/// Runs `task` inside QEventLoop::exec and returns its value.
template <typename T>
T runOnEventLoop(QCoro::Task<T> task) {
    QEventLoop loop;
    std::optional<T> value;
    auto driver = [](QCoro::Task<T> inner, std::optional<T>* out, QEventLoop* quit) -> QCoro::Task<void> {
        out->emplace(co_await std::move(inner));
        quit->quit();
    }(std::move(task), &value, &loop);
    if (!value) loop.exec();
    return std::move(*value);
}

/// Brackets a measured stretch for a profiler: with OSTREL_BENCH_PERF_CTL naming the control
/// fifo of `perf record --control=fifo:PATH -D -1`, the profile covers only the stretches between
/// construction and destruction. Does nothing without the variable.
class ProfiledStretch {
public:
    ProfiledStretch() { send("enable\n"); }
    ~ProfiledStretch() { send("disable\n"); }
    ProfiledStretch(const ProfiledStretch&) = delete;
    ProfiledStretch& operator=(const ProfiledStretch&) = delete;

private:
    static void send(const char* command) {
        const QString path = qEnvironmentVariable("OSTREL_BENCH_PERF_CTL");
        if (path.isEmpty()) return;
        QFile fifo(path);
        if (fifo.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) fifo.write(command);
    }
};

}  // namespace ostrel::bench
