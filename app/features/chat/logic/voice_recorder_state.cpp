/*
 * Moves the recorder between idle and recording, and turns the elapsed time into either a discard
 * or a send with a length.
 */
#include "app/features/chat/logic/voice_recorder_state.h"

#include <algorithm>

namespace ostrel {

void VoiceRecorderState::start(qint64 nowMs, const QString& path) {
    phase = VoiceRecorderPhase::recording;
    filePath = path;
    startedAtMs = nowMs;
    cancelRequested = false;
}

VoiceRecorderStop VoiceRecorderState::stop(qint64 nowMs, bool cancel) {
    // Copied out because the reset below clears the member before the length is worked out.
    const std::optional<qint64> started = startedAtMs;
    const bool cancelled = cancel || cancelRequested || !started;
    phase = VoiceRecorderPhase::idle;
    startedAtMs.reset();
    cancelRequested = false;
    if (cancelled) return StopCancel{};
    // Whole seconds only: 2900 ms gives 2, 400 ms gives 0 and is raised to 1, 75000 ms gives 75
    // and is cut to 60.
    const qint64 seconds = (nowMs - *started) / 1000;
    return StopSend{int(std::clamp<qint64>(seconds, 1, maxSeconds))};
}

}  // namespace ostrel
