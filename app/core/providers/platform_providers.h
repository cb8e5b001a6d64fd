#pragma once

// The platform service with what it is built from: the shared audio player, the image picker and
// the signed-in user's file cache.
#include "app/framework/state/provider.h"

#include <QString>
#include <memory>

namespace ostrel {

class AudioPlayer;
class FileCache;
class ImagePicker;
class PlatformService;

/// The one audio player of the process, created on first use; it outlives changes of user.
extern const Provider<std::shared_ptr<AudioPlayer>> audioPlayerProvider;

/// Null until app/main installs the desktop's file dialog (FileDialogImagePicker, a widget).
extern const Provider<std::shared_ptr<ImagePicker>> imagePickerProvider;

/// The signed-in user's HTTP file cache (its own folder under the cache folder), rebuilt when the
/// user changes; null while nobody is signed in. Requests to the service carry the access token.
extern const Provider<std::shared_ptr<FileCache>> fileCacheProvider;

/// The folder of one user's cached files.
QString fileCacheFolderFor(const QString& userId);

/// The clipboard and recorder over the host's channels, the shared audio player (audio URLs are
/// played from fileCacheProvider's copies) and the image picker.
extern const Provider<std::shared_ptr<PlatformService>> platformServiceProvider;

}  // namespace ostrel
