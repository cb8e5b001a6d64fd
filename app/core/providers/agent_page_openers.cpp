/*
 * Gives both opener providers a null default and routes the opening of an agent's management page
 * through whichever opener the container holds.
 */
#include "app/core/providers/agent_page_openers.h"

#include "app/framework/logging/logger.h"
#include "app/framework/state/provider_container.h"

namespace ostrel {

namespace {
const Logger agentManageOpenerLog(QStringLiteral("agent_manage"));
}

const Provider<std::shared_ptr<AgentManageOpener>> agentManageOpenerProvider{
    QStringLiteral("agentManageOpenerProvider"), [](Ref&) { return std::shared_ptr<AgentManageOpener>(); }};

const Provider<std::shared_ptr<AgentImagePageOpener>> agentImagePageBuilderProvider{
    QStringLiteral("agentImagePageBuilderProvider"), [](Ref&) { return std::shared_ptr<AgentImagePageOpener>(); }};

QCoro::Task<bool> openAgentManageForProfile(ProviderContainer& container, PageContext page, UserProfile profile) {
    // The copied pointer stays in the coroutine's frame, so the opener lives until its task
    // completes even if the provider gets another one meanwhile. The container is not used after
    // the first suspension.
    const std::shared_ptr<AgentManageOpener> opener = *container.read(agentManageOpenerProvider);
    if (!opener) {
        agentManageOpenerLog.w(QStringLiteral("no agent management page is installed; agent %1 not opened").arg(profile.id));
        co_return false;
    }
    auto opening = opener->openForProfile(std::move(page), std::move(profile));
    co_return co_await std::move(opening);
}

}  // namespace ostrel
