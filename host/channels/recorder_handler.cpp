#include "host/channels/recorder_handler.h"

#include "host/channels/channel_binding.h"

#include "app/framework/async/fire_and_forget.h"
#include "app/framework/media/media_plugin.h"
#include "app/framework/media/media_plugin_loader.h"
#include "app/framework/time/scheduler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <climits>
#include <unistd.h>

namespace ostrel::host {
namespace {

using namespace std::chrono_literals;

const QString kStartFailed = QStringLiteral("START_FAILED");
// The channel's fixed answer for a recording that does not start.
const QString kRecordFailed = QStringLiteral("AVAudioRecorder.record() returned false");

constexpr auto kPoll = 20ms;
// How long the recorder may take to report that it records.
constexpr auto kStartBound = 3s;
// Qt reports "recording" before the capture pipeline has run; a device that cannot be opened
// reports its error a moment later, so a start counts only once it has recorded this long.
constexpr auto kStartSettle = 300ms;
// How long the muxer may take to write the end of the file after a stop.
constexpr auto kStopBound = 3s;

/// True when this process still has `file` open, deleted or not. The recorder's file sink keeps
/// the output open until the container is complete, and Qt may report "stopped" before that.
bool fileHeldOpen(const QByteArray& file) {
    const QByteArray deleted = file + " (deleted)";
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[PATH_MAX];
        const QByteArray link = QFile::encodeName(fds.filePath(fd));
        const ssize_t length = ::readlink(link.constData(), target, sizeof target);
        if (length <= 0) continue;
        const QByteArray name(target, length);
        if (name == file || name == deleted) return true;
    }
    return false;
}

class QtVoiceRecorder final : public VoiceRecorder {
public:
    explicit QtVoiceRecorder(Scheduler& scheduler) : m_scheduler(scheduler) {}

    QCoro::Task<void> start(QString path) override;
    QCoro::Task<void> stop() override;

private:
    Scheduler& m_scheduler;
    std::unique_ptr<MediaRecording> m_recording;
    QByteArray m_file;  // the output's real path, while recording
};

QCoro::Task<void> QtVoiceRecorder::start(QString path) {
    // The first recording opens the media plug-in; without it there is no input to record.
    QString failure;
    MediaPlugin* plugin = mediaPlugin(&failure);
    if (!plugin) throw PlatformException(kStartFailed, QStringLiteral("no audio input: ") + failure);
    std::unique_ptr<MediaRecording> recording = plugin->createInputRecording();
    if (!recording) throw PlatformException(kStartFailed, QStringLiteral("no audio input device"));
    const QString target = QFileInfo(path).absoluteFilePath();
    // Given no file (or a folder), Qt would choose a file of its own somewhere else.
    if (path.isEmpty() || QFileInfo(target).isDir()) throw PlatformException(kStartFailed, kRecordFailed);

    m_recording = std::move(recording);
    m_recording->record(target);

    const qint64 deadline = m_scheduler.nowMs() + std::chrono::milliseconds(kStartBound).count();
    std::optional<qint64> recordingSince;
    for (;;) {
        if (m_recording->failed()) break;
        const qint64 now = m_scheduler.nowMs();
        if (m_recording->recording()) {
            if (!recordingSince) recordingSince = now;
            if (now - *recordingSince >= std::chrono::milliseconds(kStartSettle).count()) {
                const QString real = QFileInfo(target).canonicalFilePath();
                m_file = QFile::encodeName(real.isEmpty() ? target : real);
                co_return;
            }
        } else if (recordingSince || now >= deadline) {
            break;
        }
        auto pause = m_scheduler.sleepFor(kPoll);
        co_await pause;
    }
    m_recording.reset();
    throw PlatformException(kStartFailed, kRecordFailed);
}

QCoro::Task<void> QtVoiceRecorder::stop() {
    if (!m_recording) co_return;
    m_recording->stop();
    const qint64 deadline = m_scheduler.nowMs() + std::chrono::milliseconds(kStopBound).count();
    while (m_scheduler.nowMs() < deadline && (!m_recording->stopped() || fileHeldOpen(m_file))) {
        auto pause = m_scheduler.sleepFor(kPoll);
        co_await pause;
    }
    m_recording.reset();
    m_file.clear();
}

std::unique_ptr<VoiceRecorder> createDefaultRecorder() {
    static QtScheduler scheduler;
    return createQtVoiceRecorder(scheduler);
}

/// Stops a recording nobody waits for any more, so its file is completed and the input released.
QCoro::Task<void> finishInBackground(std::unique_ptr<VoiceRecorder> recorder) {
    auto stopping = recorder->stop();
    co_await stopping;
}

}  // namespace

std::unique_ptr<VoiceRecorder> createQtVoiceRecorder(Scheduler& scheduler) {
    return std::make_unique<QtVoiceRecorder>(scheduler);
}

// ---- the channel ----------------------------------------------------------------------------

RecorderHandler::RecorderHandler(MethodChannelBus& bus, CreateRecorder create, QObject* parent)
    : QObject(parent),
      m_channel(bus, QStringLiteral("recorder"), ChannelSide::Host),
      m_create(create ? std::move(create) : CreateRecorder(&createDefaultRecorder)),
      m_turns(this) {
    bindChannel(m_channel, this);
}

RecorderHandler::~RecorderHandler() { m_channel.setMethodCallHandler({}); }

QCoro::Task<QVariant> RecorderHandler::handle(MethodCall call) {
    if (call.method == QLatin1String("checkPermission")) co_return QStringLiteral("granted");
    if (call.method == QLatin1String("requestPermission")) co_return true;
    if (call.method == QLatin1String("start")) {
        const auto path = call.stringArgument(QStringLiteral("path"));
        if (!path) throw PlatformException(QStringLiteral("BAD_ARGS"), QStringLiteral("missing path"));
        auto starting = start(*path);
        QVariant answer = co_await starting;
        co_return answer;
    }
    if (call.method == QLatin1String("stop")) {
        auto stopping = stop();
        QVariant answer = co_await stopping;
        co_return answer;
    }
    throw NotImplementedException(m_channel.name(), call.method);
}

QCoro::Task<QVariant> RecorderHandler::start(QString path) {
    const AliveToken alive = m_alive.token();
    auto waiting = m_turns.wait();
    co_await waiting;
    const TurnQueue::Turn turn(m_turns);

    std::unique_ptr<VoiceRecorder> recorder = m_create();
    auto starting = recorder->start(path);
    co_await starting;  // a failed start leaves the current recording as it was
    if (!alive) {
        fireAndForget(finishInBackground(std::move(recorder)), QStringLiteral("recorder"));
        co_return true;
    }
    std::unique_ptr<VoiceRecorder> previous = std::exchange(m_recorder, std::move(recorder));
    m_currentPath = path;
    if (previous) fireAndForget(finishInBackground(std::move(previous)), QStringLiteral("recorder"));
    co_return true;
}

QCoro::Task<QVariant> RecorderHandler::stop() {
    const AliveToken alive = m_alive.token();
    auto waiting = m_turns.wait();
    co_await waiting;
    const TurnQueue::Turn turn(m_turns);

    std::unique_ptr<VoiceRecorder> recorder = std::move(m_recorder);
    m_currentPath.reset();
    if (recorder) {
        auto stopping = recorder->stop();
        co_await stopping;  // App reads the file as soon as this call answers
    }
    co_return QVariant();
}

}  // namespace ostrel::host
