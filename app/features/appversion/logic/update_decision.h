#pragma once

#include "app/features/appversion/data/remote_app_version.h"

#include <QtGlobal>

namespace ostrel {

/// Whether to offer the remote build: `available` only when it is newer than the running one,
/// then `forced` when the running build is under the service's minimum.
struct UpdateAction {
    bool available = false;
    bool forced = false;
    RemoteAppVersion remote;
};

/// `localBuild` 0 means the running build number is unknown: a newer remote build is offered,
/// but never forced, since nothing says the running build is under the minimum.
UpdateAction decideUpdate(qint64 localBuild, const RemoteAppVersion& remote);

}  // namespace ostrel
