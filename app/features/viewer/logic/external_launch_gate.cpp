/*
 * Sorts addresses by their scheme alone, for links leaving the application and for requests inside
 * a web view. Both functions keep no state and compare the scheme in lower case.
 */
#include "app/features/viewer/logic/external_launch_gate.h"

namespace ostrel {

ExternalLaunchGate externalLaunchGateFor(const QUrl& uri) {
    const QString scheme = uri.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return ExternalLaunchGate::launch;
    if (scheme == QLatin1String("mailto") || scheme == QLatin1String("tel")) return ExternalLaunchGate::confirm;
    return ExternalLaunchGate::block;
}

ViewerNavDecision decideViewerNavigation(const ViewerNavigationAction& action,
                                         const std::function<bool(const QUrl&)>& isRoutableDeepLink) {
    if (!action.url || action.url->isEmpty()) return ViewerNavDecision::allow;
    const QString scheme = action.url->scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return ViewerNavDecision::allow;
    // An unknown gesture counts as none, so the request still has to pass the link and deep-link
    // tests below before it is dropped.
    if (action.userGesture.value_or(false)) return ViewerNavDecision::launchExternal;
    if (action.linkActivated) return ViewerNavDecision::launchExternal;
    // The function is tested before the call because calling an empty std::function throws.
    if (isRoutableDeepLink && isRoutableDeepLink(*action.url)) return ViewerNavDecision::launchExternal;
    return ViewerNavDecision::swallow;
}

}  // namespace ostrel
