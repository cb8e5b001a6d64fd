#include "app/features/local_agents/logic/channel/local_agent_connection.h"

#include "app/core/network/http_transport.h"
#include "app/core/network/service_endpoints.h"
#include "app/core/providers/session_providers.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/core/services/local_agent/hermes_home.h"
#include "app/features/local_agents/data/agent_token_refresher.h"
#include "app/features/local_agents/logic/channel/inbound_media_store.h"
#include "app/features/local_agents/logic/channel/local_agent_connection_impl.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QLocale>

namespace ostrel {

const Provider<ProfileSkillsHook> localAgentProfileSkillsHookProvider{
    QStringLiteral("localAgentProfileSkillsHookProvider"),
    [](Ref&) { return ProfileSkillsHook([](QString, QString) -> QCoro::Task<void> { co_return; }); }};

const Provider<LocalAgentConnectionFactory> localAgentConnectionFactoryProvider{
    QStringLiteral("localAgentConnectionFactoryProvider"), [](Ref& ref) {
        const std::shared_ptr<Scheduler> scheduler = *ref.read(schedulerProvider);
        const ServiceEndpoints endpoints = *ref.watch(serviceEndpointsProvider);
        LocalAgentConnectionDeps deps{
            .scheduler = scheduler,
            .channelFactory = *ref.watch(wsChannelFactoryProvider),
            .refresher = *ref.watch(agentTokenRefresherProvider),
            .profileHome = [](QString profile) { return HermesHomes::homeFor(std::move(profile)); },
            .profileSkills = *ref.watch(localAgentProfileSkillsHookProvider),
            // The active locale at the moment a text is sent.
            .texts = []() -> const AppLocalizations& { return lookupAppLocalizations(QLocale()); },
            .runTurn = runHost,
            .runCommand = {},
            .landMedia = {},
            .hostName = {},
        };
        const auto policy = std::make_shared<const PublicFetchPolicy>(QStringList{endpoints.mediaOrigin()});
        const auto media = std::make_shared<InboundMediaStore>(
            std::make_shared<HttpTransport>(scheduler), endpoints.apiOrigin(), policy,
            systemHostResolver(scheduler, InboundMediaStore::receiveTimeout));
        deps.landMedia = [media](QList<InboundMedia> items, QString agentUserId) {
            return media->land(std::move(items), std::move(agentUserId));
        };
        return LocalAgentConnectionFactory([deps](LocalAgentConnectionSetup setup) {
            return makeLocalAgentConnection(std::move(setup), deps);
        });
    }};

}  // namespace ostrel
