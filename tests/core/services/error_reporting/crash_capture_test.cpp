// A child process crashes on purpose; the report its signal handler left is read back the way the
// next start reads it and lands in the error reports through their filter.
#include "app/core/services/error_reporting/crash_capture.h"
#include "app/core/services/error_reporting/local_error_reporting.h"

#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "tests/support/message_capture.h"
#include "tests/core/services/error_reporting/sink_lines.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/resource.h>

namespace ostrel {
namespace {

// The death test's child runs this test again from its start in a new process: it finds the
// parent's folder here instead of making one of its own.
constexpr char kFolderVariable[] = "OSTREL_CRASH_TEST_FOLDER";

enum class Crash { badWrite, abort };

struct CrashCase {
    const char* name;
    Crash crash;
    int signal;
    const char* signalName;
    /// The faulting address the report names; empty for a signal without one.
    QString address;
};

void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.name; }

void crashNow(Crash crash) {
    // The crash is the test; a core file of it would be litter.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (crash == Crash::abort) std::abort();
    *reinterpret_cast<volatile int*>(std::uintptr_t(16)) = 1;
    std::abort();
}

class CrashCaptureTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashCaptureTest, a_crashed_child_leaves_a_report_that_the_next_start_moves_into_the_error_reports) {
    const CrashCase& c = GetParam();
    struct FolderForChild {
        std::optional<QTemporaryDir> owned;
        ~FolderForChild() {
            if (owned) qunsetenv(kFolderVariable);
        }
    } shared;
    QString folder = qEnvironmentVariable(kFolderVariable);
    if (folder.isEmpty()) {
        shared.owned.emplace();
        folder = shared.owned->path();
        qputenv(kFolderVariable, folder.toUtf8());
    }
    const QString support = QDir(folder).filePath(QStringLiteral("support"));

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            crash_capture::install(support, QStringLiteral("ostrel@9.8.7+6"));
            crash_capture::noteRoute(QStringLiteral("/splash"));
            crash_capture::noteRoute(QStringLiteral("/chat/cnv_1?name=Kim"));
            crashNow(c.crash);
        },
        ::testing::KilledBySignal(c.signal), "");

    const QStringList pending = crash_capture::pendingReports(support);
    ASSERT_EQ(pending.size(), 1);
    // This process's own report name is never taken for an earlier run's.
    const QString own = QDir(support).filePath(QStringLiteral("crash-%1.report").arg(QCoreApplication::applicationPid()));
    QFile ownFile(own);
    ASSERT_TRUE(ownFile.open(QIODevice::WriteOnly));
    ownFile.write("signal=11\n");
    ownFile.close();
    EXPECT_EQ(crash_capture::pendingReports(support), pending);

    const QString sink = QDir(support).filePath(QStringLiteral("error_reports.jsonl"));
    LocalErrorReporting reporting(sink, QString());
    test::MessageCapture capture;
    runTask(reporting.start(QStringLiteral("ostrel@9.8.8+1")));
    EXPECT_EQ(crash_capture::ingestPendingReports(support, reporting), 1);
    EXPECT_TRUE(crash_capture::pendingReports(support).isEmpty()) << "a report is moved once";
    EXPECT_TRUE(QFile::exists(own));

    const QList<Json> lines = test::sinkLines(sink);
    ASSERT_EQ(lines.size(), 1);
    const Json& event = lines[0];
    EXPECT_EQ(event["level"], "fatal");
    const Json& exception = event["exceptions"][0];
    EXPECT_EQ(exception["type"], c.signalName);
    QString value = QStringLiteral("%1 (%2)").arg(QString::fromLatin1(c.signalName)).arg(c.signal);
    if (!c.address.isEmpty()) value += QStringLiteral(" at ") + c.address;
    EXPECT_EQ(exception["value"].get<QString>(), value + QStringLiteral(" on /chat/cnv_1?name=Kim"));
    EXPECT_EQ(event["tags"]["fatal_signal"], c.signalName);
    EXPECT_EQ(event["tags"]["crashed_release"], "ostrel@9.8.7+6");
    EXPECT_EQ(event["tags"]["route"], "/chat/cnv_1?name=Kim");
    // The frames name the test program, where the crash happened.
    ASSERT_TRUE(exception.contains("frames"));
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    bool framesNameProgram = false;
    for (const Json& frame : exception["frames"])
        framesNameProgram = framesNameProgram || (frame.contains("filename") && frame["filename"].get<QString>() == program);
    EXPECT_TRUE(framesNameProgram) << exception["frames"].dump();
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashCaptureTest,
                         ::testing::Values(CrashCase{"bad_write", Crash::badWrite, SIGSEGV, "SIGSEGV", "0x10"},
                                           CrashCase{"abort", Crash::abort, SIGABRT, "SIGABRT", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CrashReport, reports_read_back_and_ones_that_are_not_reports_are_dropped) {
    const std::optional<FatalSignalReport> read = crash_capture::readReport(
        "signal=7\nname=SIGBUS\naddress=0x7f00\nrelease=ostrel@1.0.0+2\nroute=/a=b\nframes:\n/usr/lib/libApp.so(f+0x1) [0x1]\n\n"
        "[0x2]\n");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (FatalSignalReport{7, QStringLiteral("SIGBUS"), QStringLiteral("0x7f00"), QStringLiteral("ostrel@1.0.0+2"),
                                        QStringLiteral("/a=b"),
                                        {QStringLiteral("/usr/lib/libApp.so(f+0x1) [0x1]"), QStringLiteral("[0x2]")}}));
    // A report cut off by the crash keeps what it had.
    EXPECT_EQ(crash_capture::readReport("signal=11\nname=SIGSEGV\nrelea")->signalName, QStringLiteral("SIGSEGV"));
    for (const QByteArray& text : {QByteArray(), QByteArray("signal=\n"), QByteArray("name=SIGSEGV\n"), QByteArray("\x01\x02")})
        EXPECT_FALSE(crash_capture::readReport(text)) << text.toHex().constData();

    QTemporaryDir dir;
    QFile junk(dir.filePath(QStringLiteral("crash-1.report")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a report");
    junk.close();
    LocalErrorReporting reporting(dir.filePath(QStringLiteral("error_reports.jsonl")), QString());
    test::MessageCapture capture;
    runTask(reporting.start(QStringLiteral("r")));
    EXPECT_EQ(crash_capture::ingestPendingReports(dir.path(), reporting), 0);
    EXPECT_FALSE(junk.exists());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("error_reports.jsonl"))));
}

}  // namespace
}  // namespace ostrel
