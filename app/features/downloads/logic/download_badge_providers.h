#pragma once

// What the side rail shows of the downloads: how many run, and whether finished ones wait unseen.
// The downloads state feeds both; without it nothing downloads.
#include "app/framework/state/provider.h"

namespace ostrel {

extern const Provider<int> downloadingCountProvider;
/// True after a download landed until the downloads page marks them seen.
extern const Provider<bool> downloadsUnseenProvider;

}  // namespace ostrel
