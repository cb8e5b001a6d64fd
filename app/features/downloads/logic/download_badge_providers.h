#pragma once

// What the side rail shows of the downloads: how many run, and whether finished ones wait unseen
// (downloadsUnseenProvider, in downloads_unseen_notifier.h).
#include "app/features/downloads/logic/downloads_unseen_notifier.h"
#include "app/framework/state/provider.h"

namespace ostrel {

extern const Provider<int> downloadingCountProvider;

}  // namespace ostrel
