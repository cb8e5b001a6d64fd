#include "app/core/services/platform/audio_duration_probe.h"

#include "app/framework/async/shared_completion.h"
#include "app/framework/time/scheduler.h"

#include <QAudioOutput>
#include <QCoreApplication>
#include <QMediaPlayer>
#include <QMutex>
#include <QThread>
#include <QTimer>
#include <QUrl>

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

/// One read by a Qt player, living on the probe thread from its start to its report.
class QtPlayerDurationRead final : public QObject {
public:
    QtPlayerDurationRead(const QString& path, std::chrono::milliseconds bound, AudioDurationReport report)
        : m_report(std::move(report)), m_player(new QMediaPlayer(this)) {
        // Without an output the player leaves the audio stream unlinked and never learns its length.
        auto* output = new QAudioOutput(m_player);
        output->setMuted(true);
        m_player->setAudioOutput(output);
        connect(m_player, &QMediaPlayer::durationChanged, this, [this](qint64 ms) {
            if (ms > 0) finish(ms);
        });
        connect(m_player, &QMediaPlayer::errorOccurred, this, [this] { finish(std::nullopt); });
        connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::InvalidMedia) finish(std::nullopt);
        });
        QTimer::singleShot(bound, this, [this] { finish(std::nullopt); });
        m_player->setSource(QUrl::fromLocalFile(path));
        if (m_player->duration() > 0) finish(m_player->duration());
    }

private:
    void finish(std::optional<qint64> durationMs) {
        if (!m_report) return;
        std::exchange(m_report, nullptr)(durationMs);
        // The player may be inside the signal that led here: it goes on a later turn.
        deleteLater();
    }

    AudioDurationReport m_report;
    QMediaPlayer* m_player;
};

}  // namespace

void readAudioDurationWithQtPlayer(QString path, std::chrono::milliseconds bound, AudioDurationReport report) {
    // Deletes itself once it reported.
    new QtPlayerDurationRead(path, bound, std::move(report));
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
