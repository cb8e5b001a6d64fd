#pragma once

// Counts the side rail's badges show that a feature below the shell owns. The rail watches them;
// the owning feature installs its value with an override, so neither includes the other.
#include "app/framework/state/provider.h"

namespace ostrel {

/// The incoming friend requests the contacts tab's dot counts: the loaded list's length, 0 while
/// it loads or failed. The friends state installs its count here.
extern const Provider<int> railFriendRequestCountProvider;

}  // namespace ostrel
