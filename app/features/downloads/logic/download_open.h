#pragma once

// How the Files page opens a file: the viewer (which itself downloads through this feature) is
// installed here by the application entry, so the features depend one way only. Forwarding goes
// through localFileForwarderProvider.
#include "app/core/models/viewer_content.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/framework/state/provider.h"

#include <QString>
#include <functional>

namespace ostrel {

using DownloadFileOpener = std::function<void(PageContext page, ViewerContent content)>;

/// Empty until the entry installs the viewer.
extern const Provider<DownloadFileOpener> downloadFileOpenerProvider;

}  // namespace ostrel
