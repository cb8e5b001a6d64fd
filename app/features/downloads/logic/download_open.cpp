/*
 * Provides an empty std::function by default; calling it before an override throws
 * std::bad_function_call.
 */
#include "app/features/downloads/logic/download_open.h"

namespace ostrel {

const Provider<DownloadFileOpener> downloadFileOpenerProvider{QStringLiteral("downloadFileOpenerProvider"),
                                                              [](Ref&) { return DownloadFileOpener(); }};

}  // namespace ostrel
