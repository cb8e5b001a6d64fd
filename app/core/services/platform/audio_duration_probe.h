#pragma once

// The duration of a local audio file, read by a player of its own on the audio probe thread. The
// media plug-in's load on the first read, the media framework's first start (a plugin scan that
// takes seconds on a fresh, busy machine) and a decoder that hangs hold that thread, never the UI
// thread, and the caller's wait keeps its bound.
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class Scheduler;

/// Called at most once, on the probe thread, with the duration in milliseconds or none.
using AudioDurationReport = std::function<void(std::optional<qint64> durationMs)>;
/// Runs on the probe thread: reads the duration of the file at `path` and reports it, at once or
/// later from that thread's event loop, giving up after `bound`. It may block its thread.
using AudioDurationReader =
    std::function<void(QString path, std::chrono::milliseconds bound, AudioDurationReport report)>;

/// Reads with a muted Qt media player of the media plug-in (opened here when nothing did before),
/// disposed on the probe thread after it reported; none at once without the plug-in.
void readAudioDurationWithQtPlayer(QString path, std::chrono::milliseconds bound, AudioDurationReport report);

/// The duration of the local audio file at `path` in milliseconds, read by `read` on the probe
/// thread; none when the file holds no playable audio, on any error, or when nothing is known
/// within `bound` on `scheduler`.
QCoro::Task<std::optional<qint64>> probeAudioFileDurationMs(QString path, std::shared_ptr<Scheduler> scheduler,
                                                           std::chrono::milliseconds bound,
                                                           AudioDurationReader read = readAudioDurationWithQtPlayer);

}  // namespace ostrel
