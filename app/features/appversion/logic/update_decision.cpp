/*
 * Compares build numbers only: a remote build equal to or older than the local one yields no
 * offer.
 */
#include "app/features/appversion/logic/update_decision.h"

namespace ostrel {

UpdateAction decideUpdate(qint64 localBuild, const RemoteAppVersion& remote) {
    if (remote.versionCode <= localBuild) return {};
    const bool forced = localBuild > 0 && localBuild < remote.minVersionCode;
    return {true, forced, remote};
}

}  // namespace ostrel
