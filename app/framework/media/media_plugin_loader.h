#pragma once

#include <QString>

namespace ostrel {

class MediaPlugin;

/// The file the media plug-in is looked for under, next to the module that holds the app's code.
inline constexpr char kMediaPluginFile[] = "libostrel_media.so";

/// The media plug-in, opened on the first call from any thread: null when it cannot be loaded, and
/// then `failure` (when given) says why. One attempt per process; later calls return at once.
MediaPlugin* mediaPlugin(QString* failure = nullptr);

}  // namespace ostrel
