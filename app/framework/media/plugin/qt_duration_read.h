#pragma once

#include "app/framework/media/media_plugin.h"

namespace ostrel {

/// Reads the duration of the local audio file at `path` with a muted Qt media player of its own,
/// living on the calling thread from its start to its report and disposed on that thread after.
void readDurationWithQtPlayer(const QString& path, std::chrono::milliseconds bound, MediaDurationReport report);

}  // namespace ostrel
