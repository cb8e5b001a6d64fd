/*
 * Holds the chosen download category, which starts as all, so nothing is filtered out at first.
 */
#include "app/features/downloads/logic/download_filter.h"

namespace ostrel {

const StateProvider<DownloadCategory> downloadFilterProvider{QStringLiteral("downloadFilterProvider"),
                                                             [](Ref&) { return DownloadCategory::all; }};

}  // namespace ostrel
