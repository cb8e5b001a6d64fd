#pragma once

// The player behind voice messages and tones: one sound at a time.
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QMediaPlayer;
class QAudioOutput;

namespace ostrel {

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

/// The player over Qt Multimedia: one media player with its audio output, created on first play.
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
    void ensurePlayer();
    void finishPlaying();

    std::shared_ptr<Scheduler> m_scheduler;
    std::chrono::milliseconds m_startBound;
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_output = nullptr;
    /// Raised by every play and stop, so a start that waits can tell it was overtaken.
    quint64 m_request = 0;
    /// The request whose sound plays now, once its start completed.
    std::optional<quint64> m_playingRequest;
    /// Ends the wait of a start in progress.
    std::function<void()> m_pendingStart;
};

}  // namespace ostrel
