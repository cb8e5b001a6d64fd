#pragma once

#include <QString>
#include <optional>
#include <variant>

namespace ostrel {

enum class VoiceRecorderPhase { idle, recording };

/// Discard the recording.
struct StopCancel {
    friend bool operator==(const StopCancel&, const StopCancel&) = default;
};
/// Send the recording, `seconds` long (1 to 60).
struct StopSend {
    int seconds = 1;
    friend bool operator==(const StopSend&, const StopSend&) = default;
};
using VoiceRecorderStop = std::variant<StopCancel, StopSend>;

/// The desktop input bar's recorder.
struct VoiceRecorderState {
    static constexpr int maxSeconds = 60;

    VoiceRecorderPhase phase = VoiceRecorderPhase::idle;
    QString filePath;
    std::optional<qint64> startedAtMs;
    /// Set by the input bar when the user cancels by gesture.
    bool cancelRequested = false;

    void start(qint64 nowMs, const QString& path);
    /// Always back to idle. Cancels when asked to, when a cancel was requested, or without a
    /// start time; otherwise the whole seconds recorded, at least 1 and at most 60.
    VoiceRecorderStop stop(qint64 nowMs, bool cancel = false);
};

}  // namespace ostrel
