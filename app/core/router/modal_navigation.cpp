/*
 * Opens and closes pages by handing them to a navigator and a sheet service read from the provider
 * container. A sub-page first looks for a sheet around its opener: if there is one, it is pushed
 * on the nearest navigator and borrows the sheet's title and header actions until it ends; if not,
 * it takes the plain modal path. The results given on closing travel back through the awaited
 * tasks.
 */
#include "app/core/router/modal_navigation.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"

#include <QPointer>


namespace ostrel {

namespace {

// Returns its own share of the service, which the calling coroutine's frame then holds across its
// wait. An empty provider value becomes an AppException naming the provider, and in the coroutines
// below that reaches whoever awaits the task.
template <typename T>
std::shared_ptr<T> required(ProviderContainer& container, const Provider<std::shared_ptr<T>>& provider) {
    std::shared_ptr<T> service = *container.read(provider);
    if (!service) throw AppException(QStringLiteral("%1 is not installed").arg(provider.name()));
    return service;
}

}  // namespace

QCoro::Task<QVariant> pushFullScreen(ProviderContainer& container, QWidget* context, QWidget* page) {
    const std::shared_ptr<PageNavigator> navigator = required(container, pageNavigatorProvider);
    auto pushing = navigator->pushOnRoot(context, page);
    co_return co_await std::move(pushing);
}

QCoro::Task<QVariant> pushAsModal(ProviderContainer& container, QWidget* context, QWidget* child,
                                  std::optional<QString> title, DesktopModalSize size, bool adaptiveHeight) {
    const std::shared_ptr<DesktopModalSheetService> sheets = required(container, desktopModalSheetServiceProvider);
    auto showing = sheets->show(context, child, std::move(title), size, adaptiveHeight);
    co_return co_await std::move(showing);
}

QCoro::Task<QVariant> pushModalSubPage(ProviderContainer& container, PageContext page, QWidget* child, QString title,
                                       DesktopModalSize size) {
    QWidget* context = page.widget;
    // Unlike the services fetched with required, a null lookup is no error here: it counts as
    // being outside any sheet.
    const std::shared_ptr<DesktopModalScopeLookup> lookup = *container.read(desktopModalScopeLookupProvider);
    DesktopModalScope* scope = lookup ? lookup->of(context) : nullptr;
    if (!scope) {
        auto opening = pushAsModal(container, context, child, title, size, false);
        co_return co_await std::move(opening);
    }
    const std::shared_ptr<PageNavigator> navigator = required(container, pageNavigatorProvider);
    // The opening page may be rebuilt while its sub-page is up (a profile whose cards changed
    // under a do-not-disturb switch), so the sheet itself says whether its chrome is still there;
    // a scope that is no object is taken to go with the page.
    QObject* sheetObject = dynamic_cast<QObject*>(scope);
    // QPointer turns null when the sheet is destroyed. The raw pointer beside it is later only
    // tested for null, to tell a destroyed sheet from a scope that was no QObject to begin with.
    const QPointer<QObject> sheet(sheetObject);
    // Each call keeps the chrome it found in its own frame, so nested sub-pages unwind in order:
    // over "A", opening "B" and then "C" gives back "B" and then "A".
    const QString savedTitle = scope->title();
    const QList<QObject*> savedActions = scope->headerActions();
    scope->setTitle(title);
    scope->setHeaderActions({});
    std::exception_ptr failure;
    QVariant result;
    // The failure is held back until the chrome has been restored, so a push that throws does not
    // leave the sub-page's title on the sheet.
    try {
        auto pushing = navigator->pushOnNearest(context, child);
        result = co_await std::move(pushing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (sheetObject ? !sheet.isNull() : page.mounted()) {
        scope->setTitle(savedTitle);
        scope->setHeaderActions(savedActions);
    }
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

void popModalResult(ProviderContainer& container, QWidget* context, const QVariant& result) {
    const std::shared_ptr<PageNavigator> navigator = required(container, pageNavigatorProvider);
    if (navigator->nearestCanPop(context)) {
        navigator->popNearest(context, result);
    } else {
        navigator->popRoot(context, result);
    }
}

}  // namespace ostrel
