#pragma once

// What the desktop opens for a resolved QR code: a user's profile, the preview of a shared agent
// image, a notice, or (for a web link, after the user agrees) the browser.
#include "app/core/services/shell/page_navigator.h"
#include "app/features/contacts/data/qr_resolve_repository.h"
#include "app/features/contacts/logic/qr_navigation.h"

#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class DeepLinkTargets;
class ProviderContainer;

/// Shows a user's profile page over `page` (a "Details" sheet on the desktop); completes when it
/// is closed. The profile page lives with the chat's detail pages, which this feature may not
/// include, so the application entry supplies it.
using UserProfileOpener = std::function<QCoro::Task<void>(PageContext page, QString userId)>;

/// Acts on one result over `page`; shows every outcome itself. A web link opens, once the user
/// agreed, through systemUrlOpenerProvider (the desktop's handler).
QCoro::Task<void> navigateQrResultDesktop(PageContext page, ProviderContainer* container, UserProfileOpener openProfile,
                                          QrResolveResult result);

/// The scan flow for qrImageNavigatorProvider: decode, resolve, navigateQrResultDesktop.
std::shared_ptr<QrImageNavigator> makeDesktopQrImageNavigator(ProviderContainer* container,
                                                              UserProfileOpener openProfile);

/// deepLinkTargetsProvider's contacts side: an add-contact link opens that user's profile, a shared
/// agent's code is resolved as a scan would be. `rootPage` gives the page they open over.
std::shared_ptr<DeepLinkTargets> makeContactsDeepLinkTargets(ProviderContainer* container,
                                                            std::function<PageContext()> rootPage,
                                                            UserProfileOpener openProfile);

}  // namespace ostrel
