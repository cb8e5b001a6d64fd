#include "app/features/viewer/logic/external_launch_gate.h"

namespace ostrel {

ExternalLaunchGate externalLaunchGateFor(const QUrl& uri) {
    const QString scheme = uri.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return ExternalLaunchGate::launch;
    if (scheme == QLatin1String("mailto") || scheme == QLatin1String("tel")) return ExternalLaunchGate::confirm;
    return ExternalLaunchGate::block;
}

}  // namespace ostrel
