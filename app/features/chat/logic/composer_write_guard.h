#pragma once

// Program writes into the composer (a mention, a quick command, a restored draft) wait until the
// input method has finished composing, so they never tear a half-composed word apart.
#include <chrono>
#include <functional>

namespace ostrel {

class MentionTextEditingController;
class Scheduler;

/// How long a write waits for the input method at most; after that it runs anyway, so a
/// composition that never reports its end cannot swallow the write.
inline constexpr std::chrono::milliseconds composingWaitLimit{2000};

/// Runs `write` now when nothing is being composed, else once the composing range is gone or the
/// wait limit has passed, whichever comes first. Nothing runs when the controller goes away first.
void writeAfterComposing(MentionTextEditingController& controller, Scheduler& scheduler, std::function<void()> write);

}  // namespace ostrel
