/*
 * Opens the two creation flows as coroutines that wait for their modal to close and turn its
 * outcome into an optional. The sheet hands its result back through the modal, while the page
 * reports through a callback.
 */
#include "app/features/local_agents/presentation/local_agents_openers.h"

#include "app/core/router/modal_navigation.h"
#include "app/features/local_agents/presentation/add_local_agent_service_sheet.h"
#include "app/features/local_agents/presentation/create_local_agent_page.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>
#include <QWidget>

namespace ostrel {

QCoro::Task<std::optional<QString>> openAddLocalAgentServiceSheet(ProviderContainer& container, QWidget* context) {
    auto showing = pushAsModal(container, context, new AddLocalAgentServiceSheet(container),
                               activeAppLocalizations().localAgentsAddService());
    const QVariant result = co_await std::move(showing);
    // A dismissed sheet, a result of another type and an empty string all count as nothing added.
    if (result.typeId() != QMetaType::QString || result.toString().isEmpty()) co_return std::nullopt;
    co_return result.toString();
}

QCoro::Task<std::optional<LocalAgentBinding>> openCreateLocalAgentPage(ProviderContainer& container, QWidget* context,
                                                                       LocalAgentHostList hosts,
                                                                       std::shared_ptr<LocalAgentHost> host) {
    // A lone `host` becomes the whole list; with neither given, no page is built.
    if (hosts.isEmpty() && host) hosts.append(host);
    if (hosts.isEmpty()) co_return std::nullopt;
    // The callback and this coroutine share the slot, so it stays valid whichever goes first; it
    // remains empty if the page is dismissed.
    auto created = std::make_shared<std::optional<LocalAgentBinding>>();
    auto* page = new CreateLocalAgentPage(container, std::move(hosts), std::move(host));
    page->setOnCreated([created](const LocalAgentBinding& binding) { *created = binding; });
    auto pushing = pushModalSubPage(container, PageContext{context, QPointer<QObject>(context)}, page,
                                    activeAppLocalizations().localAgentsCreateTitle());
    co_await std::move(pushing);
    co_return *created;
}

}  // namespace ostrel
