#pragma once

// The player behind voice messages and tones: one sound at a time.
#include "app/framework/async/shared_completion.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class MediaPlayback;
class Scheduler;

/// What to play: a local file, or an address played as a network source.
struct AudioSource {
    QString location;
    bool isLocalFile = true;
};

class AudioPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AudioPlayer() override = default;

    /// Replaces what plays with `source` and completes once playback has begun. Throws when the
    /// source cannot be played, or when stop() or another play() came first.
    virtual QCoro::Task<void> play(AudioSource source) = 0;
    /// Stops at once, without waiting.
    virtual void stop() = 0;

Q_SIGNALS:
    /// The sound played to its end.
    void completed();
    /// The playback position, in milliseconds.
    void positionChanged(qint64 ms);
};

/// The player over Qt Multimedia: one playback of the media plug-in, created on first play, which
/// opens the plug-in when nothing did before. Without the plug-in every play throws.
class QtAudioPlayer final : public AudioPlayer {
    Q_OBJECT
public:
    /// Waits for playback to begin for at most `startBound` on `scheduler`.
    explicit QtAudioPlayer(std::shared_ptr<Scheduler> scheduler,
                           std::chrono::milliseconds startBound = std::chrono::seconds(15), QObject* parent = nullptr);
    ~QtAudioPlayer() override;

    QCoro::Task<void> play(AudioSource source) override;
    void stop() override;

private:
    void ensurePlayback();
    void finishPlaying();
    /// Ends the wait of a start in progress, as overtaken.
    void overtakeStart();

    std::shared_ptr<Scheduler> m_scheduler;
    std::chrono::milliseconds m_startBound;
    std::unique_ptr<MediaPlayback> m_playback;
    /// Raised by every play and stop, so a start that waits can tell it was overtaken.
    quint64 m_request = 0;
    /// The request whose sound plays now, once its start completed.
    std::optional<quint64> m_playingRequest;
    /// The start in progress: it completes once playback has begun.
    std::optional<SharedCompletion<void>> m_start;
};

}  // namespace ostrel
