#pragma once

// App's end of the "clipboard" and "recorder" channels, the shared audio player and the image
// picker, behind PlatformService.
#include "app/core/services/platform/clipboard_bridge.h"
#include "app/core/services/platform/platform_services.h"
#include "app/framework/async/alive.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class AudioPlayer;
class ImagePicker;
class MethodChannelBus;
class Scheduler;

/// Turns an audio URL into the path of a local copy; throws when it cannot.
using AudioCacheResolve = std::function<QCoro::Task<QString>(QString url)>;

class ChannelPlatformService final : public QObject, public PlatformService {
    Q_OBJECT
public:
    struct Dependencies {
        /// The host's channels; null without a host (every call then gives its neutral result).
        MethodChannelBus* bus = nullptr;
        /// Time-outs and "now" (the recording's duration).
        std::shared_ptr<Scheduler> scheduler;
        /// The one player shared by every sound.
        std::shared_ptr<AudioPlayer> player;
        AudioCacheResolve audioCacheResolve;
        std::shared_ptr<ImagePicker> imagePicker;
    };

    /// How long probeAudioDurationMs waits for the player to tell a duration.
    static constexpr std::chrono::milliseconds probeBound{3000};

    explicit ChannelPlatformService(Dependencies dependencies, QObject* parent = nullptr);
    ~ChannelPlatformService() override;

    // Clipboard (the ClipboardBridge's operations).
    QCoro::Task<bool> writeClipboardFiles(const QStringList& paths) override;
    QCoro::Task<bool> writeClipboardImage(QByteArray bytes) override;
    QCoro::Task<std::optional<ClipboardImage>> readClipboardImage() override;
    QCoro::Task<QStringList> readClipboardFiles() override;
    QCoro::Task<std::optional<QString>> readClipboardTextNative();
    QCoro::Task<std::optional<QString>> readClipboardText() override;

    // Recorder.
    QCoro::Task<QString> checkMicPermission() override;
    QCoro::Task<bool> requestMicPermission() override;
    QCoro::Task<bool> startRecording() override;
    QCoro::Task<std::optional<AudioRecordingResult>> stopRecording() override;
    void cancelRecording() override;

    // Audio.
    QCoro::Task<bool> playAudio(QString url, std::function<void()> onComplete = {}) override;
    void stopAudio() override;
    QMetaObject::Connection subscribeAudioPosition(QObject* context, std::function<void(qint64)> onPosition) override;
    QCoro::Task<std::optional<qint64>> probeAudioDurationMs(const QString& url) override;

    QCoro::Task<std::optional<PickedImage>> pickImage() override;

    /// Replaces how audio URLs become local files (tests, and a cache that arrives later).
    void setAudioCacheResolve(AudioCacheResolve resolve) { m_audioCacheResolve = std::move(resolve); }
    /// The file of the recording in progress (or of the last one); empty before the first start.
    const QString& recordingPath() const { return m_recordingPath; }

Q_SIGNALS:
    /// The shared player's position, in milliseconds.
    void audioPositionChanged(qint64 ms);

private:
    QCoro::Task<QVariant> callRecorder(QString method, QVariant arguments = {});
    void fireCompletion();

    Dependencies m_deps;
    ClipboardBridge m_clipboard;
    AudioCacheResolve m_audioCacheResolve;

    QString m_recordingPath;
    std::optional<qint64> m_recordingStartMs;

    quint64 m_playGeneration = 0;
    std::function<void()> m_onComplete;
    QMetaObject::Connection m_completionSubscription;
    AliveFlag m_alive;
};

}  // namespace ostrel
