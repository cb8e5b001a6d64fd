/*
 * Installs the QR image navigator and the contacts' deep-link targets, and gives both the same way
 * to show a user's profile. That way leads through the profile page builder's provider to a modal,
 * so whichever page is installed there is the one shown.
 */
#include "app/main/qr_navigation_overrides.h"

#include "app/core/router/modal_navigation.h"
#include "app/core/services/shell/shell_services.h"
#include "app/features/chat/logic/conversation_detail_pages.h"
#include "app/features/contacts/logic/qr_navigation.h"
#include "app/features/contacts/presentation/qr_navigation_desktop.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QDebug>
#include <QWidget>

namespace ostrel {

namespace {

// The parameters are taken by value because the coroutine outlives the call that starts it. It
// finishes when the modal's task does.
QCoro::Task<void> showUserProfileModal(ProviderContainer* container, PageContext page, QString userId) {
    const std::shared_ptr<UserProfilePageBuilder> builder = *container->read(userProfilePageBuilderProvider);
    // Checked before the page is built: without a mounted page to open over, the new widget would
    // have nowhere to go.
    if (!builder || !page.mounted()) {
        qInfo().noquote() << "[profile] no profile page to show for" << userId;
        co_return;
    }
    QWidget* profile = builder->buildUserProfilePage(userId);
    auto showing = pushAsModal(*container, page.widget, profile, activeAppLocalizations().profileModalTitle());
    co_await std::move(showing);
}

/// The profile page in a "Details" sheet: the contacts feature may not reach the chat's detail
/// pages itself.
UserProfileOpener userProfileModalOpener(ProviderContainer* container) {
    return [container](PageContext page, QString userId) {
        return showUserProfileModal(container, std::move(page), std::move(userId));
    };
}

}  // namespace

std::vector<Override> qrNavigationOverrides(std::function<PageContext()> rootPage) {
    std::vector<Override> overrides;
    overrides.push_back(qrImageNavigatorProvider.overrideWith([](Ref& ref) {
        return makeDesktopQrImageNavigator(&ref.container(), userProfileModalOpener(&ref.container()));
    }));
    // rootPage is passed on as a function and not called here, so the page can be looked up when a
    // link arrives.
    overrides.push_back(deepLinkTargetsProvider.overrideWith([rootPage](Ref& ref) {
        return makeContactsDeepLinkTargets(&ref.container(), rootPage, userProfileModalOpener(&ref.container()));
    }));
    return overrides;
}

}  // namespace ostrel
