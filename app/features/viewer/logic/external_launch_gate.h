#pragma once

// Whether a link that leaves the application may be handed to the operating system. A link in
// anybody's message can name any scheme, and the system hands each scheme to whatever program
// registered it (file managers, remote shares, installers, desktop launchers), so only the web
// opens at once, mail and telephone links open after the user agrees, and every other scheme
// is refused.
#include <QUrl>

namespace ostrel {

enum class ExternalLaunchGate { launch, confirm, block };

/// "http" and "https" (in any case): launch; "mailto" and "tel": confirm; anything else, an
/// empty scheme included: block.
ExternalLaunchGate externalLaunchGateFor(const QUrl& uri);

}  // namespace ostrel
