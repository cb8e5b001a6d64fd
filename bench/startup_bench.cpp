// Cold start of the host `ostrel` for a signed-in user whose per-user database holds 100,000
// messages in 1,000 chats: the time from starting the process to the first page after the splash
// being painted, then to the chat list's first rows painted with the longest main-thread stall
// until then, and the resident memory once the app has been idle for 20 s.
//
// Everything a returning user has is prepared once per process in a private home folder: the
// stand-in service (the ostrel-service program of the same build, found next to this one or
// through OSTREL_SERVICE_BIN, on a free loopback port with a fixed sign-in code), a session signed
// in and stored the way an earlier run of the app leaves it (file secure store), and the user's
// database. `ostrel` (next to this program, or OSTREL_HOST_BIN) then runs against them on a
// private Xvfb display with OSTREL_STARTUP_TRACE=1, which makes it print when its first page is
// painted, stamped with the steady clock this process reads too. One start before the measured
// ones does what only a first start does (the link handler's desktop entry); every start gets
// the same database back.
#include "app/core/db/app_database.h"
#include "app/core/network/api_client.h"
#include "app/core/network/api_envelope.h"
#include "app/core/network/service_endpoints.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_notifier.h"
#include "app/core/providers/session_providers.h"
#include "app/framework/async/run_task.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json.h"
#include "app/framework/state/providers.h"
#include "bench/bench_database.h"
#include "bench/bench_main.h"
#include "bench/bench_stats.h"
#include "bench/spawned_service.h"
#include "tests/support/stored_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>

namespace ostrel::bench {
namespace {

constexpr int kChats = 1000;
constexpr int kMessagesPerChat = 100;
constexpr qint64 kFirstPageBoundMs = 60'000;
constexpr qint64 kIdleMs = 20'000;
constexpr qint64 kSettleMs = 10'000;
const QString kEmail = QStringLiteral("startup-bench@example.com");
const QString kSignInCode = QStringLiteral("424242");
/// An account the service makes at its start; the big room is the signed-in user's direct chat
/// with it.
const QString kPeerId = QStringLiteral("usr_startup_b");

qint64 steadyMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// A private Xvfb display for the whole run.
class VirtualDisplay {
public:
    ~VirtualDisplay() {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) m_process.kill();
    }

    /// The display name (":N"), or empty when Xvfb did not come up.
    QString start() {
        // Xvfb writes the display number it chose to the given descriptor once it accepts clients.
        m_process.start(QStringLiteral("Xvfb"),
                        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                         QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!m_process.waitForStarted(5000)) return {};
        QByteArray out;
        const bool up = bench::spinUntil(
            [&] {
                out += m_process.readAllStandardOutput();
                return out.contains('\n') || m_process.state() == QProcess::NotRunning;
            },
            10'000);
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        return up && ok ? QStringLiteral(":%1").arg(number) : QString();
    }

private:
    QProcess m_process;
};

/// One run of `ostrel`, ended when the object goes.
class HostRun {
public:
    HostRun() {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyRead, [this] { m_output += m_process.readAll(); });
    }
    ~HostRun() {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) m_process.kill();
    }

    /// Starts `ostrel` and waits for its first page: the time from the start in milliseconds, or a
    /// negative number when it did not come (`error` says why).
    double start(const QString& program, const QProcessEnvironment& environment, QString& error) {
        m_process.setProcessEnvironment(environment);
        const qint64 startedUs = steadyMicroseconds();
        m_process.start(program, {});
        static const QRegularExpression line(
            QStringLiteral(R"re(\[startup\] first page "([^"]*)" painted: .*\(monotonic (\d+) us\))re"));
        QRegularExpressionMatch match;
        const bool seen = bench::spinUntil(
            [&] {
                match = line.match(QString::fromUtf8(m_output));
                return match.hasMatch() || m_process.state() == QProcess::NotRunning;
            },
            kFirstPageBoundMs);
        if (!seen || !match.hasMatch()) {
            error = QStringLiteral("ostrel showed no first page; its output:\n") +
                    QString::fromUtf8(m_output.right(4000));
            return -1;
        }
        path = match.captured(1);
        cpuMs = cpuMsSoFar();
        const double firstPageMs = double(match.captured(2).toLongLong() - startedUs) / 1000.0;
        // The chat list's rows come a little later; the trace ends with the longest stall of the
        // loop since the root widget.
        static const QRegularExpression rowsLine(QStringLiteral(R"re(\[startup\] chat list rows painted: .*\(monotonic (\d+) us\))re"));
        static const QRegularExpression stallLine(QStringLiteral(R"re(\[startup\] longest main-thread stall: ([\d.]+) ms)re"));
        QRegularExpressionMatch stall;
        bench::spinUntil(
            [&] {
                stall = stallLine.match(QString::fromUtf8(m_output));
                return stall.hasMatch() || m_process.state() == QProcess::NotRunning;
            },
            kFirstPageBoundMs);
        const QRegularExpressionMatch rows = rowsLine.match(QString::fromUtf8(m_output));
        static const QRegularExpression roomLine(QStringLiteral(
            R"re(\[startup\] chat room rows painted: [\d.]+ ms after the process started, ([\d.]+) ms after the click \(monotonic (\d+) us\))re"));
        const QRegularExpressionMatch room = roomLine.match(QString::fromUtf8(m_output));
        roomMs = room.hasMatch() ? double(room.captured(2).toLongLong() - startedUs) / 1000.0 : -1;
        clickMs = room.hasMatch() ? room.captured(1).toDouble() : -1;
        rowsMs = rows.hasMatch() ? double(rows.captured(1).toLongLong() - startedUs) / 1000.0 : -1;
        stallMs = stall.hasMatch() ? stall.captured(1).toDouble() : -1;
        static const QRegularExpression phasesLine(QStringLiteral(R"re(\[startup\] phases: ([^\n]*))re"));
        phases = phasesLine.match(QString::fromUtf8(m_output)).captured(1);
        return firstPageMs;
    }

    /// The CPU time of all the process's threads so far, from the scheduler's nanosecond counts.
    double cpuMsSoFar() const {
        const QString tasks = QStringLiteral("/proc/%1/task").arg(m_process.processId());
        qint64 ns = 0;
        for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(tasks + QLatin1Char('/') + task + QStringLiteral("/schedstat"));
            if (stat.open(QIODevice::ReadOnly)) ns += stat.readAll().split(' ').value(0).toLongLong();
        }
        return double(ns) / 1e6;
    }

    /// A field of /proc/<pid>/status in MiB ("VmRSS", "RssAnon", ...), or -1.
    double memoryMiB(const QByteArray& field) const {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
        if (!status.open(QIODevice::ReadOnly)) return -1;
        for (const QByteArray& row : status.readAll().split('\n')) {
            if (!row.startsWith(QByteArray(field + ':'))) continue;
            return row.mid(field.size() + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
        return -1;
    }

    bool running() const { return m_process.state() == QProcess::Running; }
    QString outputTail() const { return QString::fromUtf8(m_output.right(3000)); }

    /// The first page's path.
    QString path;
    /// From the start until the chat list painted its first rows, -1 when it did not.
    double rowsMs = -1;
    /// The longest main-thread stall the trace saw until then, -1 when it did not say.
    double stallMs = -1;
    /// From the start until the clicked chat's rows were painted, and from the click, -1 when not.
    double roomMs = -1;
    double clickMs = -1;
    /// The trace's phases line.
    QString phases;
    /// The CPU time all of the process's threads had used when the first page was seen; unlike the
    /// wall time it barely depends on what else the machine runs.
    double cpuMs = 0;

private:
    QProcess m_process;
    QByteArray m_output;
};

/// The returning user every start finds: home folder, service, stored session and database.
class PreparedUser {
public:
    /// Prepared on first use; `error` says why not. The returning user of 1,000 chats.
    static PreparedUser& instance() {
        static PreparedUser* prepared = make(kChats, kMessagesPerChat, false);
        return *prepared;
    }

    /// A user whose one chat holds 100,000 messages; every start clicks it open once the chat
    /// list shows it.
    static PreparedUser& bigRoom() {
        static PreparedUser* prepared = make(1, kChats * kMessagesPerChat, true);
        return *prepared;
    }

    QString error;

    /// Puts the prepared database back and starts `ostrel` in `run`; see HostRun::start.
    double start(HostRun& run, QString& startError) const {
        AppDatabase::deleteInDirectory(m_userDir);
        if (!QFile::copy(m_template, m_userDir + QLatin1Char('/') + AppDatabase::kFileName)) {
            startError = QStringLiteral("cannot restore the database");
            return -1;
        }
        return run.start(m_program, m_environment, startError);
    }

private:
    PreparedUser(int chats, int messagesPerChat, bool openChat)
        : m_chats(chats), m_messagesPerChat(messagesPerChat), m_openChat(openChat) {}

    static inline std::vector<PreparedUser*> prepared_;

    static PreparedUser* make(int chats, int messagesPerChat, bool openChat) {
        auto* user = new PreparedUser(chats, messagesPerChat, openChat);
        // Released with the application object, while the event loop still works.
        if (prepared_.empty()) qAddPostRoutine([] {
            for (PreparedUser* done : prepared_) delete done;
            prepared_.clear();
        });
        prepared_.push_back(user);
        user->prepare();
        return user;
    }

    void prepare() {
        if (!m_root.isValid()) {
            error = QStringLiteral("no temporary folder");
            return;
        }
        // This process and every `ostrel` share one private home, so both resolve the same stores.
        const QString home = m_root.filePath(QStringLiteral("home"));
        const QString runtime = m_root.filePath(QStringLiteral("runtime"));
        for (const QString& dir : {home, runtime}) QDir().mkpath(dir);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
        qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        qputenv("OSTREL_SECURE_STORE", "file");
        // The folders are named after the application, as the host names it.
        QCoreApplication::setApplicationName(QStringLiteral("Ostrel"));

        m_program = qEnvironmentVariable("OSTREL_HOST_BIN");
        if (m_program.isEmpty()) m_program = QCoreApplication::applicationDirPath() + QStringLiteral("/../host/ostrel");
        if (!QFile::exists(m_program)) {
            error = QStringLiteral("no ostrel program at %1").arg(m_program);
            return;
        }
        const QString display = m_display.start();
        if (display.isEmpty()) {
            error = QStringLiteral("Xvfb did not start");
            return;
        }
        if (!m_service.start(QStringLiteral("usr_startup_a"), kPeerId,
                             {QStringLiteral("--fixed-code"), kSignInCode, QStringLiteral("--dev-accounts"),
                              kPeerId + QStringLiteral("=Friend")},
                             error))
            return;
        QUrl origin(m_service.wsUrl);
        origin.setScheme(QStringLiteral("http"));
        origin.setPath(QString());
        const QString serviceOrigin = origin.toString();

        if (!test::leaveStoredSession(serviceOrigin, kEmail, kSignInCode)) {
            error = QStringLiteral("signing in at the service failed");
            return;
        }
        QString userId;
        QStringList knownChats;
        {
            ProviderContainer restore({serviceEndpointsProvider.overrideWithValue(ServiceEndpoints(serviceOrigin))});
            AuthNotifier& auth = restore.read(authProvider);
            if (runTask(auth.restoreAuthLocal()) && auth.state().user) userId = auth.state().user->id;
            // The chat a start opens must exist at the service too: the room's read receipt for a
            // chat the service does not know is refused, and the app then removes the chat and its
            // messages, as it does for a chat deleted elsewhere.
            if (!userId.isEmpty() && m_openChat) {
                const std::shared_ptr<ApiClient> api = *restore.read(apiClientProvider);
                try {
                    const JsonValue reply =
                        runTask(api->post(QStringLiteral("/conversations/direct"), Json{{"peer_id", kPeerId}}));
                    const Json* data = envelopeDataObject(*reply);
                    if (data && data->contains("conversation")) knownChats << jsonString(data->at("conversation"), "id");
                } catch (...) {
                    error = QStringLiteral("the service made no direct chat: ") + describeException(std::current_exception());
                    return;
                }
                if (knownChats.value(0).isEmpty()) {
                    error = QStringLiteral("the service made no direct chat");
                    return;
                }
            }
        }
        if (userId.isEmpty()) {
            error = QStringLiteral("the stored session was not found again");
            return;
        }

        m_userDir = AppDatabase::directoryForUser(userId);
        const auto filled = AppDatabase::forUser(userId);
        bench::fillChatsWithMessages(filled, m_chats, m_messagesPerChat, knownChats);
        runTask(filled->close());

        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("DISPLAY"), display);
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_environment.insert(QStringLiteral("OSTREL_SERVICE_ORIGIN"), serviceOrigin);
        m_environment.insert(QStringLiteral("OSTREL_STARTUP_TRACE"), QStringLiteral("1"));
        if (m_openChat) m_environment.insert(QStringLiteral("OSTREL_STARTUP_TRACE_OPEN_CHAT"), QStringLiteral("1"));
        m_environment.remove(QStringLiteral("WAYLAND_DISPLAY"));

        // The first start on a device does more than later ones (the link handler's desktop
        // entry, the device's keys); what it leaves behind is what every measured start finds.
        {
            HostRun first;
            if (first.start(m_program, m_environment, error) < 0) return;
            bench::spinUntil([] { return false; }, kSettleMs);
        }
        // Opening and closing once more folds the write-ahead log in, as a normal exit does.
        const auto settled = AppDatabase::forUser(userId);
        runTask(settled->run([](Conn& conn) { return conn.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")); }));
        runTask(settled->close());
        m_template = m_root.filePath(QStringLiteral("messages.template.sqlite"));
        if (!QFile::copy(m_userDir + QLatin1Char('/') + AppDatabase::kFileName, m_template))
            error = QStringLiteral("cannot keep a copy of the database");
    }

    int m_chats;
    int m_messagesPerChat;
    bool m_openChat;
    QTemporaryDir m_root;
    VirtualDisplay m_display;
    bench::ServiceProcess m_service;
    QString m_program;
    QProcessEnvironment m_environment;
    QString m_userDir;
    QString m_template;
};

/// Starts the host for one iteration and times it to its first page; false (the benchmark
/// skipped with the reason) when the prepared user or the start failed.
bool startTimed(benchmark::State& state, const PreparedUser& user, HostRun& run, double& ms) {
    if (!user.error.isEmpty()) {
        state.SkipWithError(qPrintable(user.error));
        return false;
    }
    QString error;
    ms = user.start(run, error);
    if (ms < 0) {
        state.SkipWithError(qPrintable(error));
        return false;
    }
    state.SetIterationTime(ms / 1000.0);
    state.SetLabel(run.path.toStdString());
    return true;
}

void BM_ColdStartToFirstPage(benchmark::State& state) {
    const PreparedUser& user = PreparedUser::instance();
    std::vector<double> samples;
    std::vector<double> cpu;
    std::vector<double> rows;
    std::vector<double> stalls;
    for (auto _ : state) {
        HostRun run;
        double ms = 0;
        if (!startTimed(state, user, run, ms)) return;
        samples.push_back(ms);
        cpu.push_back(run.cpuMs);
        rows.push_back(run.rowsMs);
        stalls.push_back(run.stallMs);
        if (qEnvironmentVariableIsSet("OSTREL_BENCH_PHASES")) qInfo("%s", qPrintable(run.phases));
    }
    std::sort(rows.begin(), rows.end());
    std::sort(stalls.begin(), stalls.end());
    state.counters["rows_median_ms"] = rows[rows.size() / 2];
    state.counters["stall_median_ms"] = stalls[stalls.size() / 2];
    state.counters["stall_max_ms"] = stalls.back();
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["min_ms"] = samples.front();
    state.counters["max_ms"] = samples.back();
    std::sort(cpu.begin(), cpu.end());
    state.counters["median_cpu_ms"] = cpu[cpu.size() / 2];
}
BENCHMARK(BM_ColdStartToFirstPage)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

/// The start to a chat of 100,000 messages with its rows painted: the chat list's first rows, a
/// click on the chat, the room's transcript painted; the click's own share beside it.
void BM_ColdStartToChatRoom(benchmark::State& state) {
    const PreparedUser& user = PreparedUser::bigRoom();
    std::vector<double> rooms;
    std::vector<double> clicks;
    std::vector<double> stalls;
    for (auto _ : state) {
        HostRun run;
        double ms = 0;
        if (!startTimed(state, user, run, ms)) return;
        if (qEnvironmentVariableIsSet("OSTREL_BENCH_PHASES")) qInfo("%s", qPrintable(run.phases));
        if (run.roomMs < 0) {
            qWarning("%s", qPrintable(run.outputTail()));
            state.SkipWithError("the chat room did not paint its rows");
            return;
        }
        state.SetIterationTime(run.roomMs / 1000.0);
        rooms.push_back(run.roomMs);
        clicks.push_back(run.clickMs);
        stalls.push_back(run.stallMs);
    }
    state.counters["room_median_ms"] = bench::median(rooms);
    state.counters["click_median_ms"] = bench::median(clicks);
    state.counters["click_max_ms"] = *std::max_element(clicks.begin(), clicks.end());
    state.counters["stall_median_ms"] = bench::median(stalls);
}
BENCHMARK(BM_ColdStartToChatRoom)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_IdleMemoryAfter20s(benchmark::State& state) {
    const PreparedUser& user = PreparedUser::instance();
    for (auto _ : state) {
        HostRun run;
        double ms = 0;
        if (!startTimed(state, user, run, ms)) return;
        bench::spinUntil([&] { return !run.running(); }, kIdleMs);
        if (!run.running()) {
            state.SkipWithError("ostrel ended while idle");
            return;
        }
        state.counters["rss_MiB"] = run.memoryMiB("VmRSS");
        // The process's own heap and stacks, apart from the mapped libraries and fonts.
        state.counters["rss_anon_MiB"] = run.memoryMiB("RssAnon");
        state.counters["rss_file_MiB"] = run.memoryMiB("RssFile");
        state.counters["peak_rss_MiB"] = run.memoryMiB("VmHWM");
    }
}
BENCHMARK(BM_IdleMemoryAfter20s)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel::bench

int main(int argc, char** argv) { return ostrel::bench::runWithEventLoop(argc, argv); }
