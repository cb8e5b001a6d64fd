#pragma once

// How the Files page opens and forwards a file: the viewer and the chat features (which themselves
// download through this feature) are installed here by the application entry, so the features
// depend one way only.
#include "app/core/models/viewer_content.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/framework/state/provider.h"

#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

namespace ostrel {

using DownloadFileOpener = std::function<void(PageContext page, ViewerContent content)>;

/// Empty until the entry installs the viewer.
extern const Provider<DownloadFileOpener> downloadFileOpenerProvider;

/// Lets the user pick chats and sends them the file at `path`.
using DownloadFileForwarder = std::function<QCoro::Task<void>(PageContext page, QString path)>;

/// Empty until the entry installs the chat's forwarding.
extern const Provider<DownloadFileForwarder> downloadFileForwarderProvider;

}  // namespace ostrel
