/*
 * Carries out what a QR code or deep link resolved to: it opens a page, shows a notice or offers
 * the link to the browser. Scanned images and shared-agent links both end in
 * navigateQrResultDesktop(), which picks the action from the result's type; add-contact links go
 * straight to the profile. The page context is checked again after waits for the network or the
 * user, since the page may have closed by then. The container is held as a raw pointer throughout,
 * so it has to outlive the navigator, the link targets and their running tasks.
 */
#include "app/features/contacts/presentation/qr_navigation_desktop.h"

#include "app/core/shell/deep_links.h"
#include "app/core/providers/agent_page_openers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/services/shell/shell_services.h"
#include "app/core/widgets/app_dialog.h"
#include "app/core/widgets/markdown/link_opening.h"
#include "app/features/contacts/logic/qr_image_scan.h"
#include "app/features/viewer/logic/external_launch_gate.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/logging/logger.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QUrl>
#include <QWidget>

namespace ostrel {

namespace {

const Logger qrDesktopLog(QStringLiteral("qr"));

void showQrNotice(ProviderContainer* container, const PageContext& page, const QString& text, AppSnackType type) {
    showPageSnack(*container, page, text, type);
}

// With an empty opener the task logs a warning and completes normally, so callers see no error and
// the user sees nothing.
QCoro::Task<void> openQrUserProfile(PageContext page, UserProfileOpener openProfile, QString userId) {
    if (!openProfile) {
        qrDesktopLog.w(QStringLiteral("no profile page is installed; the QR code's user is not shown"));
        co_return;
    }
    auto showing = openProfile(std::move(page), std::move(userId));
    co_await std::move(showing);
}

/// A web link asks first: a QR code on a poster can name any site.
QCoro::Task<void> offerQrLink(PageContext page, ProviderContainer* container, QString raw) {
    const AppLocalizations& texts = activeAppLocalizations();
    const QString trimmed = raw.trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Only absolute http and https links go on to the question. Plain text such as "hello" has an
    // empty scheme, and "mailto:" has another one, so both end in the notice. Trimming comes
    // before parsing because strict mode does not repair stray characters.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        showQrNotice(container, page, texts.qrUnrecognizedCode(), AppSnackType::info);
        co_return;
    }
    auto asking = showAppConfirmDialog(
        page.widget, {.title = texts.qrOpenLinkTitle(), .message = trimmed, .confirmLabel = texts.contactsOpenInBrowser()});
    const bool confirmed = co_await std::move(asking);
    // The dialog may stay open for long; if the page went away meanwhile, the link is dropped even
    // when the user agreed.
    if (!confirmed || !page.mounted()) co_return;
    const std::shared_ptr<SystemUrlOpener> opener = *container->read(systemUrlOpenerProvider);
    // The conditions are tried from left to right: a link the launch gate does not let through
    // never reaches the opener. A missing opener or a failed open ends in the same error notice.
    const bool opened = externalLaunchGateFor(url) == ExternalLaunchGate::launch && opener && opener->openUrl(url);
    if (!opened) showQrNotice(container, page, texts.contactsCannotOpenLink(), AppSnackType::error);
}

// The fields are filled by position, so this list has to keep the order in which AgentImageShare
// declares its members.
AgentImageShare agentImageShareOf(const OpenAgentImageCreate& create) {
    return {create.code,    create.avatar,  create.imageName, create.description,
            create.summary, create.imageId, create.imageType};
}

class DesktopQrImageNavigator final : public QrImageNavigator {
public:
    DesktopQrImageNavigator(ProviderContainer* container, UserProfileOpener openProfile)
        : m_container(container), m_openProfile(std::move(openProfile)) {}

    QCoro::Task<void> scanImageAndNavigateDesktop(PageContext page, QString localPath, QString remoteUrl) override {
        ProviderContainer* container = m_container;
        // The handler captures the container and a copy of the opener instead of `this`, so a scan
        // that is still running does not depend on the navigator object.
        QrResultHandler navigate = [container, openProfile = m_openProfile](PageContext target, QrResolveResult result) {
            return navigateQrResultDesktop(std::move(target), container, openProfile, std::move(result));
        };
        return scanImageAndDispatch(std::move(page), container, std::move(localPath), std::move(remoteUrl),
                                    std::move(navigate));
    }

private:
    ProviderContainer* m_container;
    UserProfileOpener m_openProfile;
};

// Resolves a bare agent code and acts on it as on a scanned one. Without a repository it throws,
// and a failure of the resolve call also reaches whoever awaits the task.
QCoro::Task<void> resolveSharedAgentCode(ProviderContainer* container, UserProfileOpener openProfile, PageContext page,
                                         QString code) {
    const std::shared_ptr<QrResolveRepository> repository = *container->read(qrResolveRepositoryProvider);
    if (!repository) throw AppException(QStringLiteral("no signed-in client to resolve the shared agent"));
    // The resolver takes a whole code's text, so the share link is built again around the bare
    // code.
    auto resolving = repository->resolve(DeepLink::buildAgentImageShareUrl(code));
    QrResolveResult result = co_await std::move(resolving);
    // A result that arrives after the page has closed is dropped without a notice.
    if (!page.mounted()) co_return;
    auto navigating = navigateQrResultDesktop(page, container, std::move(openProfile), std::move(result));
    co_await std::move(navigating);
}

class ContactsDeepLinkTargets final : public DeepLinkTargets {
public:
    ContactsDeepLinkTargets(ProviderContainer* container, std::function<PageContext()> rootPage,
                            UserProfileOpener openProfile)
        : m_container(container), m_rootPage(std::move(rootPage)), m_openProfile(std::move(openProfile)) {}

    void openAddContact(const QString& userId) override {
        // The root page is asked for at each link, not kept from construction, so the link opens
        // over the page that is current then.
        const PageContext page = m_rootPage();
        if (!page.mounted()) return;
        fireAndForget(openQrUserProfile(page, m_openProfile, userId), QStringLiteral("deep_link.add_contact"));
    }

    QCoro::Task<void> openSharedAgent(QString code) override {
        // The page is taken when the call is made, but whether it is still there is checked only
        // after the code is resolved.
        return resolveSharedAgentCode(m_container, m_openProfile, m_rootPage(), std::move(code));
    }

private:
    ProviderContainer* m_container;
    std::function<PageContext()> m_rootPage;
    UserProfileOpener m_openProfile;
};

}  // namespace

QCoro::Task<void> navigateQrResultDesktop(PageContext page, ProviderContainer* container, UserProfileOpener openProfile,
                                          QrResolveResult result) {
    const AppLocalizations& texts = activeAppLocalizations();
    // The get_if pointers point into `result`, which is a by-value parameter and so lives in the
    // coroutine's frame across each co_await below.
    if (const auto* profile = std::get_if<OpenUserProfile>(&result)) {
        auto opening = openQrUserProfile(page, std::move(openProfile), profile->userId);
        co_await std::move(opening);
    } else if (const auto* add = std::get_if<OpenAddContact>(&result)) {
        // The friend request is offered on the profile page itself.
        auto opening = openQrUserProfile(page, std::move(openProfile), add->userId);
        co_await std::move(opening);
    } else if (const auto* create = std::get_if<OpenAgentImageCreate>(&result)) {
        const std::shared_ptr<AgentImagePageOpener> opener = *container->read(agentImagePageBuilderProvider);
        // Without an installed preview page the code is reported as unrecognized instead of
        // failing silently.
        if (!opener) {
            showQrNotice(container, page, texts.qrUnrecognizedCode(), AppSnackType::info);
            co_return;
        }
        opener->openAgentImagePreview(page, agentImageShareOf(*create));
    } else if (std::holds_alternative<ConfirmDesktopLogin>(result)) {
        // A login code is not acted on here; the user is told to scan it with the phone.
        showQrNotice(container, page, texts.qrLoginScanOnPhone(), AppSnackType::info);
    } else {
        // This branch takes whatever is left, and std::get throws if that is not an
        // UnknownPayload. A new alternative of the result needs its own branch above.
        auto offering = offerQrLink(page, container, std::get<UnknownPayload>(result).raw);
        co_await std::move(offering);
    }
}

std::shared_ptr<QrImageNavigator> makeDesktopQrImageNavigator(ProviderContainer* container,
                                                              UserProfileOpener openProfile) {
    return std::make_shared<DesktopQrImageNavigator>(container, std::move(openProfile));
}

std::shared_ptr<DeepLinkTargets> makeContactsDeepLinkTargets(ProviderContainer* container,
                                                            std::function<PageContext()> rootPage,
                                                            UserProfileOpener openProfile) {
    return std::make_shared<ContactsDeepLinkTargets>(container, std::move(rootPage), std::move(openProfile));
}

}  // namespace ostrel
