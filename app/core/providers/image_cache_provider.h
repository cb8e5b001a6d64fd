#pragma once

// The picture cache of the widgets, set over the signed-in user's file cache and the service's
// file addresses: the framework's cache knows neither.
#include "app/framework/state/provider.h"

#include <memory>

namespace ostrel {

class ImageCache;

/// The signed-in user's picture cache; null while nobody is signed in.
extern const Provider<std::shared_ptr<ImageCache>> imageCacheProvider;

}  // namespace ostrel
