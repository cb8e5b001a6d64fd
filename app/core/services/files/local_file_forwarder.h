#pragma once

// Forwarding a file that is already on disk, for the features that offer "Forward" on a file (the
// Files page, a moment's pictures and files) but cannot include the chat's forwarding flow: the
// application entry installs the chat's flow here, so the features depend one way only.
#include "app/core/services/shell/page_navigator.h"
#include "app/framework/state/provider.h"

#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// Lets the user pick chats and sends them the file at `path`.
using LocalFileForwarder = std::function<QCoro::Task<void>(PageContext page, QString path)>;

/// Empty until the entry installs the chat's forwarding; callers skip an empty one.
extern const Provider<LocalFileForwarder> localFileForwarderProvider;

}  // namespace ostrel
