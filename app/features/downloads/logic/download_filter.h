#pragma once

// The downloads page's category; it outlives the page, so returning to the tab keeps it.
#include "app/features/downloads/logic/download_kinds.h"
#include "app/framework/state/state_provider.h"

namespace ostrel {

extern const StateProvider<DownloadCategory> downloadFilterProvider;

}  // namespace ostrel
