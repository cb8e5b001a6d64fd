#pragma once

// The app-wide key-value preferences store, one per container.
#include "app/framework/state/provider.h"

#include <memory>

namespace ostrel {

class Preferences;

/// "preferences.json" in the application support folder, on the container's scheduler. Tests
/// override it with a store in a temporary folder.
extern const Provider<std::shared_ptr<Preferences>> preferencesStoreProvider;

}  // namespace ostrel
