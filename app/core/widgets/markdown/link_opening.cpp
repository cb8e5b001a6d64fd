/*
 * Decides where a tapped link goes. openMarkdownLink handles Glimlet addresses itself, first
 * recording the opening and then asking the window service for a window, and passes other links to
 * openLinkExternally. That one looks for the application's own scheme, then applies the launch
 * gate, and only then calls the system opener. Both are coroutines, so the context widget travels
 * as a QPointer and is tested before use, as it may be destroyed during a wait.
 */
#include "app/core/widgets/markdown/link_opening.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/glimlet/glimlet_entries_controller.h"
#include "app/core/services/glimlet/glimlet_links.h"
#include "app/core/services/glimlet/glimlet_window_service.h"
#include "app/core/theme/theme_context.h"
#include "app/core/shell/deep_links.h"
#include "app/core/widgets/app_dialog.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/features/viewer/logic/external_launch_gate.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/provider_container.h"
#include "app/l10n/app_localizations.h"

#include <QDesktopServices>
#include <QWidget>

namespace ostrel {
namespace {

class DesktopUrlOpener final : public SystemUrlOpener {
public:
    bool openUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

void showCannotOpenLink(ProviderContainer& container, const QPointer<QWidget>& context) {
    // The warning needs a living widget and a snack service; without either the failed link ends
    // silently.
    if (!context) return;
    if (const std::shared_ptr<AppSnackService> snacks = *container.read(appSnackServiceProvider)) {
        snacks->showAppSnack(context, activeAppLocalizations().contactsCannotOpenLink(), AppSnackType::warning);
    }
}

std::optional<QUrl> parsedLink(const QString& href) {
    // Strict mode refuses malformed text where the tolerant mode would repair it: "a%zz", whose
    // percent sign starts no valid escape, gives nothing.
    const QUrl url(href, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

}  // namespace

const Provider<std::shared_ptr<SystemUrlOpener>> systemUrlOpenerProvider(
    QStringLiteral("systemUrlOpenerProvider"),
    [](Ref&) -> std::shared_ptr<SystemUrlOpener> { return std::make_shared<DesktopUrlOpener>(); });

QCoro::Task<void> openMarkdownLink(ProviderContainer& container, QPointer<QWidget> context,
                                   std::optional<QString> href, GlimletLinkOrigin origin) {
    if (!href || href->isEmpty()) co_return;
    // Only a test here; openLinkExternally parses the text again for itself.
    if (!parsedLink(*href)) {
        showCannotOpenLink(container, context);
        co_return;
    }
    if (!isGlimletUrl(*href)) {
        auto opening = openLinkExternally(container, context, std::move(href));
        co_await std::move(opening);
        co_return;
    }
    // Read before the first wait, so the window gets the brightness at the time of the tap even if
    // the theme changes while the opening is recorded.
    const bool dark = ThemeContext::instance().brightness() == Brightness::dark;
    // The owner decides whether the window can lead to a discussion with the agent: the caller's,
    // else the one an earlier opening recorded.
    QString owner = origin.ownerAgentId;
    try {
        GlimletEntriesController& entries = container.read(glimletEntriesControllerProvider);
        if (owner.isEmpty()) {
            if (const std::optional<GlimletEntry> known = entries.entryForUrl(*href)) owner = known->ownerAgentId;
        }
        // Passes on the caller's own owner, even an empty one. An owner found by the lookup above
        // counts only for canDiscuss.
        auto recording = entries.recordOpened(*href, origin.title, origin.iconUrl, origin.ownerAgentId);
        co_await std::move(recording);
    } catch (const std::exception& error) {
        // Bookkeeping never keeps the page from opening.
        owner = origin.ownerAgentId;
        // The exception ends here and the opening goes on. With owner set back, canDiscuss depends
        // on the caller alone, even if the lookup had succeeded before the failure.
        qWarning().noquote() << "[glimlet] recording the opening failed:" << error.what();
    }
    const std::shared_ptr<GlimletWindowService> windows = *container.read(glimletWindowServiceProvider);
    if (!windows) co_return;
    GlimletOpenRequest request{.url = glimletUrlWithLang(*href),
                               .title = origin.title.isEmpty() ? std::nullopt : std::optional<QString>(origin.title),
                               .dark = dark,
                               .canDiscuss = !owner.isEmpty()};
    auto opening = windows->openOrFocus(std::move(request));
    co_await std::move(opening);
}

QCoro::Task<void> openLinkExternally(ProviderContainer& container, QPointer<QWidget> context,
                                     std::optional<QString> url) {
    if (!url || url->isEmpty()) co_return;
    const std::optional<QUrl> uri = parsedLink(*url);
    if (!uri) {
        showCannotOpenLink(container, context);
        co_return;
    }
    // Own links end inside this branch whether or not they can be routed, so they never reach the
    // gate or the system opener. The scheme matches in either case of letters.
    if (uri->scheme().compare(QLatin1String("ostrel"), Qt::CaseInsensitive) == 0) {
        // No other program is ever asked to open the application's own links.
        if (isRoutableDeepLink(*uri)) {
            InAppDeepLinks::emitLink(*uri);
        } else {
            showCannotOpenLink(container, context);
        }
        co_return;
    }
    switch (externalLaunchGateFor(*uri)) {
    case ExternalLaunchGate::block: showCannotOpenLink(container, context); co_return;
    case ExternalLaunchGate::confirm: {
        // The question needs a widget to belong to. Without one the launch is dropped, not taken
        // as agreed.
        if (!context) co_return;
        const AppLocalizations& texts = activeAppLocalizations();
        auto asking = showAppConfirmDialog(context, {.title = texts.chatOpenExternalAppTitle(),
                                                     .message = texts.chatOpenExternalAppBody(uri->scheme()),
                                                     .confirmLabel = texts.chatOpenExternalAppConfirm()});
        const bool confirmed = co_await std::move(asking);
        // Declining is the user's choice and no failure, so no warning follows.
        if (!confirmed) co_return;
        break;
    }
    case ExternalLaunchGate::launch: break;
    }
    // Tested again because the widget may have gone while the dialog was open; for the launch case
    // this is the first test.
    if (!context) co_return;
    const std::shared_ptr<SystemUrlOpener> opener = *container.read(systemUrlOpenerProvider);
    // A missing opener and an address that no handler took end in the same warning.
    if (!opener || !opener->openUrl(*uri)) showCannotOpenLink(container, context);
}

}  // namespace ostrel
