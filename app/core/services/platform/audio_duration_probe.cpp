#include "app/core/services/platform/audio_duration_probe.h"

#include "app/framework/async/shared_completion.h"
#include "app/framework/media/media_plugin.h"
#include "app/framework/media/media_plugin_loader.h"
#include "app/framework/time/scheduler.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>

namespace ostrel {

namespace {

/// One thread for every probe, from the first one to the end of the application. It runs an
/// event loop for as long as the process does, so what the media framework attaches to it on
/// its first start (its bus and device watches) keeps being served.
struct AudioProbeThread {
    QMutex mutex;
    QThread* thread = nullptr;
    /// Lives on the thread; work is posted to it.
    QObject* context = nullptr;
};

AudioProbeThread& audioProbeThread() {
    static AudioProbeThread probe;
    return probe;
}

void stopAudioProbeThread() {
    AudioProbeThread& probe = audioProbeThread();
    QMutexLocker lock(&probe.mutex);
    if (!probe.thread) return;
    QThread* thread = std::exchange(probe.thread, nullptr);
    std::exchange(probe.context, nullptr)->deleteLater();
    thread->quit();
    // A probe stuck in the media framework keeps the thread: it is left to the ending process.
    if (thread->wait(1000)) delete thread;
}

QObject* audioProbeContext() {
    AudioProbeThread& probe = audioProbeThread();
    QMutexLocker lock(&probe.mutex);
    if (!probe.thread) {
        probe.thread = new QThread;
        probe.thread->setObjectName(QStringLiteral("audio-probe"));
        probe.context = new QObject;
        probe.context->moveToThread(probe.thread);
        probe.thread->start();
        qAddPostRoutine(stopAudioProbeThread);
    }
    return probe.context;
}

}  // namespace

void readAudioDurationWithQtPlayer(QString path, std::chrono::milliseconds bound, AudioDurationReport report) {
    MediaPlugin* plugin = mediaPlugin();
    if (!plugin) {
        report(std::nullopt);
        return;
    }
    plugin->readDuration(path, bound, std::move(report));
}

QCoro::Task<std::optional<qint64>> probeAudioFileDurationMs(QString path, std::shared_ptr<Scheduler> scheduler,
                                                           std::chrono::milliseconds bound, AudioDurationReader read) {
    SharedCompletion<std::optional<qint64>> outcome;
    // The report comes from the probe thread; the completion is resolved on this one.
    AudioDurationReport report = [outcome](std::optional<qint64> durationMs) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [outcome, durationMs]() mutable { outcome.resolve(durationMs); },
            Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(
        audioProbeContext(),
        [read = std::move(read), path, bound, report]() {
            try {
                read(path, bound, report);
            } catch (...) {
                report(std::nullopt);
            }
        },
        Qt::QueuedConnection);

    std::optional<qint64> duration;
    try {
        auto waiting = outcome.waitFor(*scheduler, bound);
        duration = co_await waiting;
    } catch (const std::exception&) {
        duration.reset();
    }
    if (duration && *duration > 0) co_return duration;
    co_return std::nullopt;
}

}  // namespace ostrel
