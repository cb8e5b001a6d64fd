#pragma once

// Drives the kill tests' app process (ostrel_kill_client) from a test that hosts the stand-in
// service in-process on real time: starts it on a data folder that outlives it, waits for one of
// its progress lines while the service keeps serving, and kills it with SIGKILL.
#include "app/framework/async/event_loop.h"
#include "tests/support/service_fixture.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStringList>
#include <functional>

namespace ostrel::test {

class KillClientProcess {
public:
    ~KillClientProcess() { kill(); }

    /// Starts the client in `mode` as `userId` on `deviceId`; `extra` adds options ("--chat", ...).
    void start(ServiceFixture& fixture, const QString& dataDir, const QString& mode, const QString& userId,
               const QString& deviceId, const QStringList& extra = {}) {
        m_lines.clear();
        m_partial.clear();
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, [this] { readLines(); });
        QStringList arguments{QStringLiteral("--mode"),   mode,
                              QStringLiteral("--ws"),     fixture.wsUrl(),
                              QStringLiteral("--token"),  fixture.accessToken(userId, deviceId),
                              QStringLiteral("--user"),   userId,
                              QStringLiteral("--device"), deviceId,
                              QStringLiteral("--dir"),    dataDir};
        m_process->start(QStringLiteral(OSTREL_KILL_CLIENT), arguments + extra);
        m_process->waitForStarted(10'000);
    }

    /// Serves the event loop (the in-process service included) until `done` holds over the lines
    /// printed so far, or `boundMs` passed, or the process ended.
    bool waitFor(const std::function<bool(const QStringList&)>& done, qint64 boundMs = 60'000) {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done(m_lines)) {
            if (elapsed.elapsed() > boundMs || !m_process || m_process->state() == QProcess::NotRunning) {
                readLines();
                return done(m_lines);
            }
            waitForEvents(std::chrono::milliseconds(5));
        }
        return true;
    }
    /// Serves the event loop until the process has ended by itself; false after `boundMs`.
    bool waitForEnd(qint64 boundMs = 60'000) {
        QElapsedTimer elapsed;
        elapsed.start();
        while (m_process && m_process->state() != QProcess::NotRunning) {
            if (elapsed.elapsed() > boundMs) return false;
            waitForEvents(std::chrono::milliseconds(5));
        }
        readLines();
        return true;
    }
    bool waitForLine(const QString& line, qint64 boundMs = 60'000) {
        return waitFor([&](const QStringList& lines) { return lines.contains(line); }, boundMs);
    }

    /// SIGKILL, as a crash or the system would end it.
    void kill() {
        if (!m_process) return;
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(10'000);
        }
        m_process.reset();
    }

    const QStringList& lines() const { return m_lines; }

private:
    void readLines() {
        if (!m_process) return;
        m_partial += QString::fromUtf8(m_process->readAllStandardOutput());
        qsizetype end;
        while ((end = m_partial.indexOf(QLatin1Char('\n'))) >= 0) {
            m_lines.push_back(m_partial.left(end));
            m_partial.remove(0, end + 1);
        }
    }

    std::unique_ptr<QProcess> m_process;
    QStringList m_lines;
    QString m_partial;
};

}  // namespace ostrel::test
