#include "app/core/services/local_agent/local_agent_process.h"

#include "app/core/services/local_agent/child_process_reaper.h"
#include "app/framework/time/scheduler.h"
#include "app/l10n/app_localizations.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QProcess>
#include <QtDebug>
#include <algorithm>
#include <coroutine>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace ostrel {

struct ChildProcess::Waiter {
    std::coroutine_handle<> handle;
    bool resumed = false;
    TimerHandle timer;

    /// Resumes on a later turn of the event loop, never inside a signal of the process.
    void resumeOnce() {
        if (resumed) return;
        resumed = true;
        timer.cancel();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [h = handle] { h.resume(); }, Qt::QueuedConnection);
    }
};

/// Suspends until the process changes (started, failed, ended) or `bound` passes. The timer holds
/// the waiter, so the coroutine resumes even when the ChildProcess is gone by then.
struct ChildProcess::WakeAwaiter {
    ChildProcess* self;
    std::chrono::milliseconds bound;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        auto waiter = std::make_shared<Waiter>();
        waiter->handle = handle;
        waiter->timer = self->m_scheduler->singleShot(bound, [waiter] { waiter->resumeOnce(); });
        self->m_waiters.push_back(std::move(waiter));
    }
    void await_resume() const noexcept {}
};

namespace {

/// The QProcess property that holds the child's tree mark.
constexpr char kTreeMarkProperty[] = "ostrelTreeMark";

/// A QProcess destroyed while its child runs kills the child: a running one is kept, its output
/// read and dropped so it never blocks on a full pipe, and freed once the child has ended.
void releaseRunningChild(QProcess* process) {
    const auto discard = [process] {
        process->readAllStandardOutput();
        process->readAllStandardError();
    };
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, discard);
    QObject::connect(process, &QProcess::readyReadStandardError, process, discard);
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
}

}  // namespace

ChildProcess::ChildProcess(ProcessLaunch launch, std::shared_ptr<Scheduler> scheduler, ProcessBounds bounds,
                           LineCallback onLine)
    : m_launch(std::move(launch)), m_scheduler(std::move(scheduler)), m_bounds(bounds), m_onLine(std::move(onLine)) {}

ChildProcess::~ChildProcess() {
    m_alive.kill();
    if (!m_process) return;
    QProcess* process = m_process.release();
    QObject::disconnect(process, nullptr, this, nullptr);
    if (process->state() == QProcess::NotRunning) {
        // Later: the owner may be dropping us from inside a signal of the process.
        process->deleteLater();
        return;
    }
    releaseRunningChild(process);
}

bool ChildProcess::isRunning() const {
    return m_process && m_process->state() == QProcess::Running && !m_exitCode;
}

QCoro::Task<std::optional<QString>> ChildProcess::start() {
    if (m_process) co_return QStringLiteral("the process was already started");
    m_process = std::make_unique<QProcess>();
    QProcess* process = m_process.get();
    process->setProgram(m_launch.program);
    process->setArguments(m_launch.arguments);
    if (!m_launch.workingDirectory.isEmpty()) process->setWorkingDirectory(m_launch.workingDirectory);
    // The mark goes down to every process of the child's tree (see child_process_reaper.h): a kill
    // ends the tools and helpers too, wherever they went, and the tree does not outlive the app.
    const QByteArray mark = newTreeMark();
    QProcessEnvironment environment = m_launch.environment.value_or(QProcessEnvironment::systemEnvironment());
    environment.insert(QString::fromLatin1(kTreeMarkName), QString::fromLatin1(mark.mid(mark.indexOf('=') + 1)));
    process->setProcessEnvironment(environment);
    process->setProperty(kTreeMarkProperty, mark);
    process->setChildProcessModifier(childProcessModifier());

    connect(process, &QProcess::readyReadStandardOutput, this, &ChildProcess::readStandardOutput);
    connect(process, &QProcess::readyReadStandardError, this, &ChildProcess::readStandardError);
    connect(process, &QProcess::started, this, [this] {
        m_pid = m_process->processId();
        wake();
    });
    // On the process itself, so a child let go by its runner is still forgotten when it ends; its
    // id is taken at the start, as Qt has dropped it by the time it reports the end.
    connect(process, &QProcess::started, process, [process, mark] {
        const qint64 pid = process->processId();
        ChildProcessReaper::adopt(pid, mark);
        connect(process, &QProcess::finished, process, [pid] { ChildProcessReaper::release(pid); });
    });
    connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || m_startError) return;
        m_startError = m_process->errorString();
        wake();
    });
    connect(process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        // After a crash Qt gives the signal's number in place of the exit code.
        if (status != QProcess::NormalExit && code > 0) m_exitSignal = code;
        finish(status == QProcess::NormalExit ? code : -1);
    });

    const AliveToken alive = m_alive.token();
    const std::shared_ptr<Scheduler> scheduler = m_scheduler;
    const qint64 deadline = scheduler->nowMs() + m_bounds.start.count();
    process->start();
    while (alive && !m_startError && process->state() == QProcess::Starting) {
        const qint64 left = deadline - scheduler->nowMs();
        if (left <= 0) break;
        WakeAwaiter waiting{this, std::chrono::milliseconds(left)};
        co_await waiting;
    }
    if (!alive) co_return QStringLiteral("the process runner went away");
    if (m_startError) co_return std::optional<QString>(m_startError);  // QCoro moves from an lvalue given to co_return: give it a copy
    if (process->state() == QProcess::Starting) {
        process->kill();
        co_return QStringLiteral("the process did not start within %1 ms").arg(m_bounds.start.count());
    }
    if (m_pid == 0) m_pid = process->processId();
    co_return std::nullopt;
}

bool ChildProcess::write(const QByteArray& bytes) {
    if (!isRunning() || m_inputClosed) return false;
    return m_process->write(bytes) == bytes.size();
}

bool ChildProcess::writeLine(const QByteArray& line) {
    return write(line + '\n');
}

void ChildProcess::closeInput() {
    if (m_inputClosed || !m_process) return;
    m_inputClosed = true;
    m_process->closeWriteChannel();
}

QCoro::Task<bool> ChildProcess::waitForExit(std::chrono::milliseconds bound) {
    const AliveToken alive = m_alive.token();
    const std::shared_ptr<Scheduler> scheduler = m_scheduler;
    const qint64 deadline = scheduler->nowMs() + bound.count();
    while (alive && m_process && !m_exitCode && m_process->state() != QProcess::NotRunning) {
        const qint64 left = deadline - scheduler->nowMs();
        if (left <= 0) co_return false;
        WakeAwaiter waiting{this, std::chrono::milliseconds(left)};
        co_await waiting;
    }
    co_return alive && m_exitCode.has_value();
}

QCoro::Task<bool> ChildProcess::kill() {
    if (!m_process || m_pid <= 0) co_return true;
    const QByteArray mark = m_process->property(kTreeMarkProperty).toByteArray();
    const auto pid = pid_t(m_pid);
    const AliveToken alive = m_alive.token();
    const std::shared_ptr<Scheduler> scheduler = m_scheduler;
    const qint64 started = scheduler->nowMs();
    const qint64 deadline = started + m_bounds.killExit.count();
    // The hosts' stop actions end a turn at once: no grace. In rounds: what forked meanwhile, or
    // was re-parented away from the child, is found again by its mark.
    TreeEnding ending({ProcessTree{pid, mark}}, std::chrono::milliseconds(0));
    while (true) {
        // The child's own id counts only while Qt has not reaped it.
        if (!isRunning()) ending.forgetRoots();
        if (ending.round(std::chrono::milliseconds(scheduler->nowMs() - started))) break;
        const qint64 left = deadline - scheduler->nowMs();
        if (left <= 0) co_return false;
        WakeAwaiter pause{this, std::chrono::milliseconds(std::min<qint64>(left, kTreeEndPoll.count()))};
        co_await pause;
        if (!alive) co_return false;
    }
    auto waiting = waitForExit(std::chrono::milliseconds(std::max<qint64>(deadline - scheduler->nowMs(), 1)));
    co_return co_await std::move(waiting);
}

void ChildProcess::readStandardOutput() {
    const QByteArray chunk = m_process->readAllStandardOutput();
    if (chunk.isEmpty()) return;
    if (!m_onLine) {
        m_stdoutBytes += chunk;
        return;
    }
    m_partialLine += chunk;
    deliverLines(false);
}

void ChildProcess::deliverLines(bool atEnd) {
    qsizetype from = 0;
    while (true) {
        const qsizetype end = m_partialLine.indexOf('\n', from);
        if (end < 0) break;
        qsizetype length = end - from;
        if (length > 0 && m_partialLine.at(end - 1) == '\r') --length;
        if (m_droppingLine) {
            m_droppingLine = false;
        } else if (length > kProcessMaxLineBytes) {
            logDroppedLine();
        } else {
            m_onLine(QString::fromUtf8(m_partialLine.constData() + from, length));
        }
        from = end + 1;
    }
    m_partialLine.remove(0, from);
    if (m_partialLine.size() > kProcessMaxLineBytes) {
        if (!m_droppingLine) logDroppedLine();
        m_droppingLine = true;
        m_partialLine.clear();
    }
    if (atEnd) {
        if (!m_droppingLine && !m_partialLine.isEmpty()) m_onLine(QString::fromUtf8(m_partialLine));
        m_partialLine.clear();
        m_droppingLine = false;
    }
}

void ChildProcess::logDroppedLine() const {
    qWarning().noquote() << "[process]" << m_launch.program << "wrote a line over" << kProcessMaxLineBytes
                         << "bytes; it is dropped";
}

void ChildProcess::readStandardError() {
    const QByteArray chunk = m_process->readAllStandardError();
    m_stderrTotal += chunk.size();
    const qsizetype toHead = std::min(kProcessStderrKeepBytes - m_stderrHead.size(), chunk.size());
    m_stderrHead += chunk.left(toHead);
    m_stderrTail += chunk.mid(toHead);
    // Trimmed in batches, so a flood costs a copy per 64 KiB rather than per chunk.
    if (m_stderrTail.size() > 2 * kProcessStderrKeepBytes)
        m_stderrTail.remove(0, m_stderrTail.size() - kProcessStderrKeepBytes);
}

QString ChildProcess::standardError() const {
    const QByteArray tail = m_stderrTail.right(kProcessStderrKeepBytes);
    const qint64 omitted = m_stderrTotal - m_stderrHead.size() - tail.size();
    QString text = QString::fromUtf8(m_stderrHead);
    if (omitted > 0) text += QStringLiteral("\n[... %1 bytes left out ...]\n").arg(omitted);
    return text + QString::fromUtf8(tail);
}

void ChildProcess::finish(int exitCode) {
    if (m_exitCode) return;
    // A program that was killed leaves its commands without anyone to read them: they go too.
    if (m_exitSignal) ChildProcessReaper::signalTree(0, m_process->property(kTreeMarkProperty).toByteArray(), SIGKILL);
    // What the child wrote before it ended is read before its end is announced.
    readStandardOutput();
    readStandardError();
    if (m_onLine) deliverLines(true);
    m_exitCode = exitCode;
    wake();
    Q_EMIT exited(exitCode);
}

void ChildProcess::wake() {
    const std::vector<std::shared_ptr<Waiter>> waiters = std::exchange(m_waiters, {});
    for (const auto& waiter : waiters) waiter->resumeOnce();
}

QCoro::Task<ProcessRunResult> runProcess(ProcessLaunch launch, std::chrono::milliseconds timeout,
                                         std::shared_ptr<Scheduler> scheduler, ProcessRunOptions options) {
    const auto shared =
        std::make_shared<ChildProcess>(std::move(launch), std::move(scheduler), options.bounds, std::move(options.onLine));
    ChildProcess& child = *shared;
    auto starting = child.start();
    const std::optional<QString> error = co_await std::move(starting);
    ProcessRunResult result;
    if (error) {
        result.error = error;
        co_return result;
    }
    if (options.onStarted) options.onStarted(shared);
    if (options.standardInput) child.write(*options.standardInput);
    child.closeInput();
    auto waiting = child.waitForExit(timeout);
    const bool exited = co_await std::move(waiting);
    if (exited) {
        result.exitCode = *child.exitCode();
        result.exitSignal = child.exitSignal();
    } else {
        auto killing = child.kill();
        co_await std::move(killing);
        result.timedOut = true;
    }
    result.standardOutput = child.standardOutput();
    result.standardError = child.standardError();
    co_return result;
}

QCoro::Task<void> stopChild(std::weak_ptr<ChildProcess> child) {
    const std::shared_ptr<ChildProcess> running = child.lock();
    if (!running) co_return;
    auto killing = running->kill();
    co_await std::move(killing);
}

QString describeProcessEnd(const ProcessRunResult& result) {
    if (result.exitSignal) {
        const char* name = ::sigabbrev_np(*result.exitSignal);
        const QString suffix = name ? QStringLiteral(" (SIG%1)").arg(QLatin1String(name)) : QString();
        return activeAppLocalizations().localAgentProcessEndedBySignal(QString::number(*result.exitSignal) + suffix);
    }
    if (result.exitCode == 0) return {};
    return activeAppLocalizations().localAgentProcessExitedWithCode(QString::number(result.exitCode));
}

QString firstMeaningfulLine(const QString& text) {
    for (const QStringView line : QStringView(text).split(u'\n')) {
        const QStringView trimmed = line.trimmed();
        if (!trimmed.isEmpty()) return trimmed.toString();
    }
    return {};
}

}  // namespace ostrel
