#pragma once

// The one runner of child processes for every host: short look-ups run to completion, agent
// programs stream their output line by line, and protocol children stay open for a turn.
//
// Every child leads a session of its own and carries a mark down its whole tree
// (child_process_reaper.h), so a kill also ends the tools it started, wherever they went, and
// nothing of it outlives the app. Kills happen only when asked
// for ("/stop", time-outs, a host's own kill step, quitting): a ChildProcess destroyed while its
// child runs lets the child go on.
#include "app/framework/async/alive.h"

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

class QProcess;

namespace ostrel {

class Scheduler;

/// How long the runner waits for a child's start and for its end after a kill. (Its output needs
/// no wait of its own: what the child wrote is read when its end is noticed, and a grandchild that
/// still holds the pipes does not hold the answer.) Tests with real children shorten them.
struct ProcessBounds {
    static constexpr std::chrono::milliseconds kDefaultStart{10'000};
    static constexpr std::chrono::milliseconds kDefaultKillExit{2'000};

    std::chrono::milliseconds start = kDefaultStart;
    std::chrono::milliseconds killExit = kDefaultKillExit;
};

/// A line of standard output longer than this is dropped (with a log line), not buffered on.
inline constexpr qsizetype kProcessMaxLineBytes = 16 * 1024 * 1024;
/// Of standard error, the first and the last this many bytes are kept.
inline constexpr qsizetype kProcessStderrKeepBytes = 64 * 1024;

struct ProcessLaunch {
    QString program;
    QStringList arguments;
    /// Empty: the app's working folder.
    QString workingDirectory;
    /// Exactly the child's environment; none inherits the app's.
    std::optional<QProcessEnvironment> environment;
};

struct ProcessRunResult {
    /// The start error's text when the child could not be started.
    std::optional<QString> error;
    /// The child ran past its time limit and was killed.
    bool timedOut = false;
    /// -1 when it timed out, failed to start or was ended by a signal.
    int exitCode = -1;
    /// The signal that ended it, when one did (and not the runner's own kill at the time limit).
    std::optional<int> exitSignal;
    /// Empty when the output went to a line callback.
    QString standardOutput;
    /// The first and last kProcessStderrKeepBytes, with a marker for what was left out between.
    QString standardError;

    QString combined() const { return standardOutput + u'\n' + standardError; }
};

/// One child process: started once, fed through standard input, read line by line, waited for
/// and killed with its whole process group. Keep the object alive while awaiting its operations.
class ChildProcess final : public QObject {
    Q_OBJECT
public:
    /// One line of standard output, decoded as UTF-8 (malformed bytes replaced), without its end.
    /// It runs inside the process's read signal, so it must not destroy the ChildProcess.
    using LineCallback = std::function<void(const QString& line)>;

    /// Without `onLine`, standard output is collected as text (standardOutput()).
    ChildProcess(ProcessLaunch launch, std::shared_ptr<Scheduler> scheduler, ProcessBounds bounds = {},
                 LineCallback onLine = {});
    /// A child that still runs is let go, not killed: it keeps running and is reaped when it ends.
    ~ChildProcess() override;

    /// Starts the child; none once it runs, else the start error: Qt's text.
    QCoro::Task<std::optional<QString>> start();

    /// The child's process id (also its process group's and session's), 0 before it started.
    qint64 pid() const { return m_pid; }
    bool isRunning() const;
    /// The exit code once the child ended (-1 when a signal ended it); none before.
    std::optional<int> exitCode() const { return m_exitCode; }
    /// The signal that ended the child, when one did.
    std::optional<int> exitSignal() const { return m_exitSignal; }

    /// Writes to standard input; false when it is closed or the child does not run.
    bool write(const QByteArray& bytes);
    /// Writes `line` and a line end.
    bool writeLine(const QByteArray& line);
    void closeInput();

    /// Waits for the child's end at most `bound`; true once it ended.
    QCoro::Task<bool> waitForExit(std::chrono::milliseconds bound);
    /// Ends the child's whole tree with SIGKILL and waits at most the kill bound for it to be gone;
    /// true once it is (also when the child had ended before).
    QCoro::Task<bool> kill();

    /// Standard output so far, decoded as UTF-8; empty when it goes to the line callback.
    QString standardOutput() const { return QString::fromUtf8(m_stdoutBytes); }
    QString standardError() const;

Q_SIGNALS:
    /// The child ended; its output up to the end has been delivered.
    void exited(int exitCode);

private:
    struct Waiter;
    struct WakeAwaiter;

    void readStandardOutput();
    void readStandardError();
    void deliverLines(bool atEnd);
    void logDroppedLine() const;
    void finish(int exitCode);
    void wake();

    ProcessLaunch m_launch;
    std::shared_ptr<Scheduler> m_scheduler;
    ProcessBounds m_bounds;
    LineCallback m_onLine;
    std::unique_ptr<QProcess> m_process;
    qint64 m_pid = 0;
    std::optional<QString> m_startError;
    std::optional<int> m_exitCode;
    std::optional<int> m_exitSignal;
    bool m_inputClosed = false;

    QByteArray m_stdoutBytes;
    QByteArray m_partialLine;
    bool m_droppingLine = false;

    QByteArray m_stderrHead;
    QByteArray m_stderrTail;
    qint64 m_stderrTotal = 0;

    std::vector<std::shared_ptr<Waiter>> m_waiters;
    AliveFlag m_alive;
};

/// Runs a short command to completion: standard input written when given and always closed,
/// the exit waited for at most `timeout`, and past it the group killed. Never throws.
struct ProcessRunOptions {
    std::optional<QByteArray> standardInput;
    /// Standard output line by line instead of into the result.
    ChildProcess::LineCallback onLine;
    ProcessBounds bounds;
    /// Called once the child runs, before its input is written: a stop action takes it from here.
    std::function<void(std::weak_ptr<ChildProcess>)> onStarted;
};
QCoro::Task<ProcessRunResult> runProcess(ProcessLaunch launch, std::chrono::milliseconds timeout,
                                         std::shared_ptr<Scheduler> scheduler, ProcessRunOptions options = {});

/// Ends the child's whole tree when it still runs; the stop action of the hosts that run a program
/// per turn.
QCoro::Task<void> stopChild(std::weak_ptr<ChildProcess> child);

/// How a child that failed ended, in a few words for its owner: "ended by signal 9 (SIGKILL)",
/// "exited with code 3"; empty for a clean exit.
QString describeProcessEnd(const ProcessRunResult& result);

/// The first line of `text` that is not blank, trimmed; empty when there is none.
QString firstMeaningfulLine(const QString& text);

}  // namespace ostrel
