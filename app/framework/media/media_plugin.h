#pragma once

// What the media plug-in (libostrel_media.so, on Qt Multimedia) offers: tones, playback, duration
// reads and voice recordings. The app opens it on the first of them (mediaPlugin()), so a start
// that plays and records nothing maps none of Qt Multimedia and the audio libraries behind it.
//
// Everything here is header-only, with inline destructors: the plug-in links Qt alone, never the
// app, and the app gets no Qt Multimedia type through these interfaces.
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

/// One short sound at a time, from a URL Qt can read (a file or a "qrc:" resource).
class MediaTone {
public:
    virtual ~MediaTone() = default;
    /// Plays `source` from its start, in place of what plays.
    virtual void play(const QUrl& source) = 0;
    virtual void stop() = 0;
};

/// Where a playback stands with its source.
enum class MediaStatus { NoMedia, Loading, Loaded, Stalled, Buffering, Buffered, Ended, Invalid };

/// One media player with its audio output, on the thread that made it.
class MediaPlayback {
public:
    /// Called on the playback's thread, never after the playback is gone.
    struct Events {
        std::function<void(MediaStatus status)> statusChanged;
        /// The player gave up on the source, with the reason.
        std::function<void(const QString& message)> failed;
        /// The playback position, in milliseconds.
        std::function<void(qint64 ms)> positionChanged;
    };

    virtual ~MediaPlayback() = default;
    virtual void setSource(const QUrl& source) = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
    virtual MediaStatus status() const = 0;
};

/// One voice recording from the default audio input: MPEG-4 audio with AAC, 22,050 Hz, one
/// channel, normal quality.
class MediaRecording {
public:
    virtual ~MediaRecording() = default;
    /// Starts recording into the local file `path`; the states below tell how it goes.
    virtual void record(const QString& path) = 0;
    virtual void stop() = 0;
    /// The recorder reported an error.
    virtual bool failed() const = 0;
    virtual bool recording() const = 0;
    virtual bool stopped() const = 0;
};

/// Called at most once, on the reading thread, with the duration in milliseconds or none.
using MediaDurationReport = std::function<void(std::optional<qint64> durationMs)>;

/// The plug-in's entry.
class MediaPlugin {
public:
    virtual ~MediaPlugin() = default;

    virtual std::unique_ptr<MediaTone> createTone() = 0;
    virtual std::unique_ptr<MediaPlayback> createPlayback(MediaPlayback::Events events) = 0;
    /// Reads the duration of the local audio file at `path` with a muted player of its own on the
    /// calling thread, whose event loop must run; gives up after `bound`.
    virtual void readDuration(const QString& path, std::chrono::milliseconds bound, MediaDurationReport report) = 0;
    /// A recording of the default audio input as it is now; null when there is no input device.
    virtual std::unique_ptr<MediaRecording> createInputRecording() = 0;
};

}  // namespace ostrel

#define OSTREL_MEDIA_PLUGIN_IID "com.quarrow.ostrel.MediaPlugin/1"
Q_DECLARE_INTERFACE(ostrel::MediaPlugin, OSTREL_MEDIA_PLUGIN_IID)
