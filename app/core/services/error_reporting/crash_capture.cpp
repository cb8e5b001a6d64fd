#include "app/core/services/error_reporting/crash_capture.h"

#include "app/core/services/shell/shell_services.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace ostrel::crash_capture {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr const char* kSignalNames[] = {"SIGSEGV", "SIGABRT", "SIGBUS", "SIGFPE", "SIGILL"};
constexpr int kSignalCount = int(std::size(kSignals));
constexpr std::size_t kRouteBytes = 480;
constexpr int kMaxFrames = 48;
// Large enough for the writes below and the frame walk when the stack itself overflowed.
constexpr std::size_t kAltStackBytes = 256 * 1024;
constexpr qint64 kMaxReportBytes = 256 * 1024;
const QString kReportPrefix = QStringLiteral("crash-");
const QString kReportSuffix = QStringLiteral(".report");

// Everything the handler reads, prepared while the process was healthy.
char g_reportPath[4096];
char g_release[256];
// The route goes into the slot the handler is not reading, then the slot is switched.
char g_routes[2][kRouteBytes + 1];
std::atomic<int> g_routeSlot{0};
struct sigaction g_previous[kSignalCount];
std::atomic<bool> g_installed{false};
std::atomic<bool> g_handling{false};

/// Copies with a terminating zero, cut to fit.
void copyBounded(char* target, std::size_t size, const QByteArray& text) {
    const std::size_t length = std::min(std::size_t(text.size()), size - 1);
    std::memcpy(target, text.constData(), length);
    target[length] = '\0';
}

// --- what the handler may call: write(2) on a stack buffer, nothing that allocates ---------------

void writeText(int fd, const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = ::write(fd, text, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text += written;
        left -= std::size_t(written);
    }
}

void writeDecimal(int fd, long value) {
    char digits[24];
    char* p = digits + sizeof digits;
    *--p = '\0';
    const bool negative = value < 0;
    unsigned long magnitude = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        *--p = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) *--p = '-';
    writeText(fd, p);
}

void writeHex(int fd, std::uintptr_t value) {
    char digits[2 + 2 * sizeof value + 1];
    char* p = digits + sizeof digits;
    *--p = '\0';
    do {
        *--p = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    } while (value != 0);
    *--p = 'x';
    *--p = '0';
    writeText(fd, p);
}

/// Lets the signal take the course it had before ours: the handler installed before (a
/// sanitizer's), or the default action.
void passOn(int index, int signal, siginfo_t* info, void* context) {
    const struct sigaction& previous = g_previous[index];
    ::sigaction(signal, &previous, nullptr);
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
        previous.sa_sigaction(signal, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
    }
    // Whatever ran before did not end the process: the default action does. The signal stays
    // blocked until this handler returns, and then ends the process (a fault that returned would
    // fault again at once).
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

void onFatalSignal(int signal, siginfo_t* info, void* context) {
    int index = 0;
    while (index < kSignalCount && kSignals[index] != signal) ++index;
    if (index == kSignalCount) return;
    // A second fatal signal (another thread, or the writing below failing) does not write again.
    if (!g_handling.exchange(true)) {
        const int fd = ::open(g_reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            writeText(fd, "signal=");
            writeDecimal(fd, signal);
            writeText(fd, "\nname=");
            writeText(fd, kSignalNames[index]);
            // Only faults the kernel raised carry an address; a sent signal carries its sender.
            if (info && info->si_code > 0) {
                writeText(fd, "\naddress=");
                writeHex(fd, reinterpret_cast<std::uintptr_t>(info->si_addr));
            }
            writeText(fd, "\nrelease=");
            writeText(fd, g_release);
            writeText(fd, "\nroute=");
            writeText(fd, g_routes[g_routeSlot.load(std::memory_order_acquire)]);
            writeText(fd, "\nframes:\n");
            void* frames[kMaxFrames];
            const int count = ::backtrace(frames, kMaxFrames);
            ::backtrace_symbols_fd(frames, count, fd);
            ::close(fd);
        }
    }
    passOn(index, signal, info, context);
}

}  // namespace

void install(const QString& supportDir, const QString& release) {
    QDir().mkpath(supportDir);
    const QString path = QDir(supportDir).filePath(kReportPrefix + QString::number(QCoreApplication::applicationPid()) +
                                                   kReportSuffix);
    copyBounded(g_reportPath, sizeof g_reportPath, QFile::encodeName(path));
    copyBounded(g_release, sizeof g_release, release.toUtf8());
    if (g_installed.exchange(true)) return;

    // The first walk loads what backtrace() needs, which the handler could not do safely.
    void* warmUp[2];
    (void)::backtrace(warmUp, 2);
    // A stack overflow leaves no stack to run the handler on: it gets one of its own.
    stack_t alternate{};
    alternate.ss_sp = std::malloc(kAltStackBytes);
    alternate.ss_size = kAltStackBytes;
    if (alternate.ss_sp) ::sigaltstack(&alternate, nullptr);

    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction action {};
        action.sa_sigaction = onFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    }
}

void noteRoute(const QString& route) {
    const int next = 1 - g_routeSlot.load(std::memory_order_relaxed);
    QByteArray text = route.toUtf8();
    // Cut on a character boundary, and with no line break that would end the field early.
    if (text.size() > qsizetype(kRouteBytes)) {
        qsizetype cut = qsizetype(kRouteBytes);
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.truncate(cut);
    }
    text.replace('\n', ' ').replace('\r', ' ');
    copyBounded(g_routes[next], sizeof g_routes[next], text);
    g_routeSlot.store(next, std::memory_order_release);
}

QStringList pendingReports(const QString& supportDir) {
    const QString own = kReportPrefix + QString::number(QCoreApplication::applicationPid()) + kReportSuffix;
    QStringList paths;
    const QFileInfoList found = QDir(supportDir).entryInfoList({kReportPrefix + QLatin1Char('*') + kReportSuffix},
                                                               QDir::Files, QDir::Time | QDir::Reversed);
    for (const QFileInfo& file : found) {
        if (file.fileName() != own) paths << file.absoluteFilePath();
    }
    return paths;
}

std::optional<FatalSignalReport> readReport(const QByteArray& text) {
    FatalSignalReport report;
    bool hasSignal = false;
    const QList<QByteArray> lines = text.split('\n');
    qsizetype i = 0;
    for (; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (line == "frames:") {
            ++i;
            break;
        }
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0) continue;
        const QByteArray key = line.first(equals);
        const QString value = QString::fromUtf8(line.mid(equals + 1));
        if (key == "signal") report.signal = value.toInt(&hasSignal);
        else if (key == "name") report.signalName = value;
        else if (key == "address") report.address = value;
        else if (key == "release") report.release = value;
        else if (key == "route") report.route = value;
    }
    if (!hasSignal) return std::nullopt;
    for (; i < lines.size(); ++i) {
        if (!lines[i].trimmed().isEmpty()) report.frames << QString::fromUtf8(lines[i]);
    }
    if (report.signalName.isEmpty()) report.signalName = QStringLiteral("signal");
    return report;
}

int ingestPendingReports(const QString& supportDir, ErrorReporting& reporting) {
    int handed = 0;
    for (const QString& path : pendingReports(supportDir)) {
        QFile file(path);
        std::optional<FatalSignalReport> report;
        if (file.open(QIODevice::ReadOnly)) report = readReport(file.read(kMaxReportBytes));
        file.close();
        // Removed whatever it held: a report that cannot be read now never can be.
        QFile::remove(path);
        if (!report) {
            qWarning().noquote() << "[crash] an unreadable crash report was dropped";
            continue;
        }
        qWarning().noquote() << "[crash] an earlier run ended with" << report->summary();
        reporting.captureFatalSignal(*report);
        ++handed;
    }
    return handed;
}

}  // namespace ostrel::crash_capture
