/*
 * Finds out whether a group page sits in a desktop modal sheet and places its title accordingly:
 * in a bar at the top of the page's own column, or on the sheet. Both ways ask groupPageScope(),
 * so they follow the same answer. It also turns a caught exception into a sentence for the user.
 */
#include "app/features/chat/presentation/groups/group_page_chrome.h"

#include "app/core/network/api_exception.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/network/human_error.h"
#include "app/core/widgets/app_bar_actions.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/desktop_headers.h"
#include "app/core/widgets/desktop_modal_sheet.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QVBoxLayout>

namespace ostrel {

DesktopModalScope* groupPageScope(ProviderContainer& container, QWidget* page) {
    // Checked before the read, so a page that outlives its container counts as outside a sheet.
    if (container.isDisposed()) return nullptr;
    const std::shared_ptr<DesktopModalScopeLookup> lookup = *container.read(desktopModalScopeLookupProvider);
    return lookup ? lookup->of(page) : nullptr;
}

FrostedAppBar* placeGroupPageChrome(ProviderContainer& container, QWidget* page, QVBoxLayout* column,
                                    const QString& title) {
    if (groupPageScope(container, page)) return nullptr;
    auto* back = new AppBackButton(icons::kArrowBackIosNew, nullptr, activeAppLocalizations().commonBack(), &container);
    auto* bar = new FrostedAppBar(title, {.leading = back, .centerTitle = true}, page);
    column->insertWidget(0, bar);
    return bar;
}

void setGroupSheetTitle(ProviderContainer& container, QWidget* page, const QString& title) {
    // An equal title is not set again, so callers may repeat this freely.
    if (DesktopModalScope* scope = groupPageScope(container, page); scope && scope->title() != title)
        scope->setTitle(title);
}

QString groupFailureText(std::exception_ptr failure) {
    return groupFailureText(std::move(failure), activeAppLocalizations().errorGeneric());
}

QString groupFailureText(std::exception_ptr failure, const QString& otherwise) {
    try {
        // An exception_ptr shows its type only when rethrown. It must not be null.
        std::rethrow_exception(failure);
    } catch (const ApiException&) {
        return humanError(failure);
    } catch (...) {
        return otherwise;
    }
}

}  // namespace ostrel
