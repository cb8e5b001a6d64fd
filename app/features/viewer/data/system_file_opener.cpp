/*
 * Opens a local file by running an external program and turning its outcome into an OpenResult.
 * open() starts the process, waits a limited time for it to end, then reads the exit code and the
 * first line of its error output.
 */
#include "app/features/viewer/data/system_file_opener.h"

#include <QCoreApplication>
#include <QProcess>
#include <chrono>
#include <qcoro/qcoroprocess.h>

namespace ostrel {

QCoro::Task<OpenResult> XdgFileOpener::open(QString path) {
    using namespace std::chrono_literals;
    // Owned by the application, not this frame: an opener still running when we stop waiting must
    // not be killed by the destructor.
    auto* process = new QProcess(QCoreApplication::instance());
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    // A program that cannot be started does not emit finished(), so the process object has to be
    // released here instead.
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) process->deleteLater();
    });
    auto starting = qCoro(process).start(m_program, QStringList{path});
    const bool started = co_await std::move(starting);
    if (!started) co_return OpenResult{OpenResult::Type::noAppToOpen, QStringLiteral("%1 is not available").arg(m_program)};
    auto finishing = qCoro(process).waitForFinished(10s);
    const bool finished = co_await std::move(finishing);
    // An opener still running after ten seconds is reported like exit code 0, since some stay
    // alive as long as the application they launched.
    if (!finished) co_return OpenResult{};
    // A crashed process has no meaningful exit code; -1 sends it to the default branch, giving
    // "the opener failed (-1)" if it printed nothing.
    const int code = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    const QString firstLine = QString::fromLocal8Bit(process->readAllStandardError()).section(QLatin1Char('\n'), 0, 0).trimmed();
    switch (code) {
    case 0: co_return OpenResult{};
    case 2: co_return OpenResult{OpenResult::Type::fileNotFound, firstLine.isEmpty() ? QStringLiteral("file not found") : firstLine};
    case 3:
        co_return OpenResult{OpenResult::Type::noAppToOpen,
                             firstLine.isEmpty() ? QStringLiteral("no application can open it") : firstLine};
    default:
        co_return OpenResult{OpenResult::Type::error,
                             firstLine.isEmpty() ? QStringLiteral("the opener failed (%1)").arg(code) : firstLine};
    }
}

const Provider<std::shared_ptr<SystemFileOpener>> systemFileOpenerProvider{
    QStringLiteral("systemFileOpenerProvider"), [](Ref&) -> std::shared_ptr<SystemFileOpener> {
        return std::make_shared<XdgFileOpener>();
    }};

}  // namespace ostrel
