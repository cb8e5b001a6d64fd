#pragma once

// The texts the pipe operator writes into a pipe's chat. Each entry is looked up when it is
// called, so a change of language applies to the next text.
#include <QString>
#include <functional>

namespace ostrel {

struct PipeOperatorCopy {
    using Text = std::function<QString()>;
    /// The argument is a session label, a main agent's name or a project label.
    using TextOf = std::function<QString(const QString&)>;

    // Always given.
    Text connectAsk;
    Text connectSkip;
    // Defaulted by withDefaults() when empty.
    TextOf bannerConnected;
    // Always given.
    Text bannerReleased;
    // Defaulted when empty.
    TextOf idleGuide;
    TextOf sessionGone;
    Text deliveryStalled;
    Text replyHint;
    // Always given.
    Text spawnOption;
    Text projectAsk;
    // Defaulted when empty.
    TextOf projectPicked;
    TextOf spawnStarted;
    TextOf spawnFailed;

    /// This copy with the built-in Simplified Chinese texts in the eight entries that have them
    /// and were left empty.
    PipeOperatorCopy withDefaults() const;
};

}  // namespace ostrel
