#pragma once

// What the desktop opens for a resolved QR code: a user's profile, the preview of a shared agent
// image, a notice, or (for a web link, after the user agrees) the browser.
#include "app/core/services/shell/page_navigator.h"
#include "app/features/contacts/data/qr_resolve_repository.h"
#include "app/features/contacts/logic/qr_navigation.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class DeepLinkTargets;
class ProviderContainer;

/// Acts on one result over `page`; shows every outcome itself. Opening a link goes through
/// `openUrl` (QDesktopServices by default), which answers whether the system could open it.
QCoro::Task<void> navigateQrResultDesktop(PageContext page, ProviderContainer* container, QrResolveResult result);

/// How a web link leaves the application; tests replace it.
using ExternalUrlOpener = std::function<bool(const QUrl&)>;
void setQrExternalUrlOpenerForTesting(ExternalUrlOpener opener);

/// The scan flow for qrImageNavigatorProvider: decode, resolve, navigateQrResultDesktop.
std::shared_ptr<QrImageNavigator> makeDesktopQrImageNavigator(ProviderContainer* container);

/// Opens the profile page of `userId` in a "Details" modal over `page`; false when no profile
/// page is installed.
bool openUserProfileModal(PageContext page, ProviderContainer* container, const QString& userId);

/// deepLinkTargetsProvider's contacts side: an add-contact link opens that user's profile, a shared
/// agent's code is resolved as a scan would be. `rootPage` gives the page they open over.
std::shared_ptr<DeepLinkTargets> makeContactsDeepLinkTargets(ProviderContainer* container,
                                                            std::function<PageContext()> rootPage);

}  // namespace ostrel
