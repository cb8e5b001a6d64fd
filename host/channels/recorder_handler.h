#pragma once

#include "app/framework/async/alive.h"
#include "app/framework/async/turn_queue.h"
#include "app/framework/channels/method_channel.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {
class Scheduler;
}

namespace ostrel::host {

/// One voice recording from the audio input into a file.
class VoiceRecorder {
public:
    virtual ~VoiceRecorder() = default;
    /// Starts recording to `path` and returns once the recording runs. Throws PlatformException
    /// START_FAILED when it does not start.
    virtual QCoro::Task<void> start(QString path) = 0;
    /// Stops the recording and returns once the file is complete on disk, or after a bound when
    /// the platform never says so. Does not throw.
    virtual QCoro::Task<void> stop() = 0;
};

/// The recorder on the default audio input (Qt Multimedia, through the media plug-in, opened on the
/// first start): MPEG-4 audio with AAC, 22,050 Hz, one channel, normal quality. Its waits are
/// bounded on `scheduler`, which must outlive it.
std::unique_ptr<VoiceRecorder> createQtVoiceRecorder(Scheduler& scheduler);

/// The host side of the "recorder" channel: microphone access and one voice recording at a time.
/// Linux has no per-application microphone authorisation, so access is always granted.
///
/// Recording starts and stops asynchronously here, so `start` and `stop` calls are served one
/// after the other in arrival order: a `stop` sent while a `start` is still starting stops that
/// recording instead of leaving the microphone running behind App's back.
class RecorderHandler : public QObject {
    Q_OBJECT
public:
    /// Makes the recorder of one recording.
    using CreateRecorder = std::function<std::unique_ptr<VoiceRecorder>()>;

    /// `create` defaults to createQtVoiceRecorder on the process's real-time scheduler.
    explicit RecorderHandler(MethodChannelBus& bus, CreateRecorder create = {}, QObject* parent = nullptr);
    ~RecorderHandler() override;

    QCoro::Task<QVariant> handle(MethodCall call);

    bool isRecording() const { return m_recorder != nullptr; }
    const std::optional<QString>& currentPath() const { return m_currentPath; }

private:
    QCoro::Task<QVariant> start(QString path);
    QCoro::Task<QVariant> stop();

    MethodChannel m_channel;
    CreateRecorder m_create;
    std::unique_ptr<VoiceRecorder> m_recorder;
    std::optional<QString> m_currentPath;
    TurnQueue m_turns;
    AliveFlag m_alive;
};

}  // namespace ostrel::host
