#pragma once

// Whether a link that leaves the application may be handed to the operating system. A link in
// anybody's message can name any scheme, and the system hands each scheme to whatever program
// registered it (file managers, remote shares, installers, desktop launchers), so only the web
// opens at once, mail and telephone links open after the user agrees, and every other scheme
// is refused.
#include <QUrl>
#include <functional>
#include <optional>

namespace ostrel {

enum class ExternalLaunchGate { launch, confirm, block };

/// "http" and "https" (in any case): launch; "mailto" and "tel": confirm; anything else, an
/// empty scheme included: block.
ExternalLaunchGate externalLaunchGateFor(const QUrl& uri);

/// What an embedded web view does with a navigation request: load it, hand its address to the
/// external-link opener (and stay on the page), or drop it without a word.
enum class ViewerNavDecision { allow, launchExternal, swallow };

/// A web view's navigation request as the decision needs it.
struct ViewerNavigationAction {
    /// Absent when the request carries no address.
    std::optional<QUrl> url;
    /// Absent when the engine cannot tell (Qt's requests never can); counts as no gesture.
    std::optional<bool> userGesture;
    bool mainFrame = true;
    bool linkActivated = false;
};

/// The web may be browsed freely; another scheme leaves the page only when the user asked for it (a
/// gesture or a followed link) or when it is one of the application's own routable links; a
/// script's redirect to another program is dropped. `isRoutableDeepLink` recognises those links
/// (the shell's rule); without one, none is.
ViewerNavDecision decideViewerNavigation(const ViewerNavigationAction& action,
                                         const std::function<bool(const QUrl&)>& isRoutableDeepLink = {});

}  // namespace ostrel
