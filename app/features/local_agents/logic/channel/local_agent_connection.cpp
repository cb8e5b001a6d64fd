/*
 * Wires the real network, tool, page and media parts into the factory that makes local agent
 * connections. The factory provider builds one LocalAgentConnectionDeps, fills in its page reader
 * and media hook once their parts exist, and captures the result in the returned function. Calling
 * that function with a setup copies the dependencies into a new connection, so the media store is
 * shared between connections while the tool server is made anew. Profile skills come through a
 * provider of their own.
 */
#include "app/features/local_agents/logic/channel/local_agent_connection.h"

#include "app/core/network/http_transport.h"
#include "app/core/network/service_endpoints.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/session_providers.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/core/services/local_agent/hermes_home.h"
#include "app/core/services/local_agent/hermes_profile_skills.h"
#include "app/core/services/mini_browser/mini_browser_service.h"
#include "app/framework/logging/logger.h"
#include "app/features/local_agents/data/agent_token_refresher.h"
#include "app/features/local_agents/logic/channel/agent_command_runner.h"
#include "app/features/local_agents/logic/channel/inbound_media_store.h"
#include "app/features/local_agents/logic/channel/local_agent_connection_impl.h"
#include "app/features/local_agents/logic/eyes/eyes_memories.h"
#include "app/features/local_agents/logic/eyes/http_page_fetcher.h"
#include "app/features/local_agents/logic/eyes/turn_page_readers.h"
#include "app/features/local_agents/logic/mcp/glimlet_cli.h"
#include "app/features/local_agents/logic/mcp/local_mcp_server.h"
#include "app/features/local_agents/logic/mcp/ost_tools.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/clock.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QLocale>

namespace ostrel {

namespace {

const Logger profileSkillsLog(QStringLiteral("local_agent.profile_skills"));

// Both paths are taken by value, since the coroutine can still be suspended when the caller's
// strings are gone. A std::exception ends in the log, so prepareWorkspace() goes on to read the
// persona.
QCoro::Task<void> placeHermesProfileSkills(QString profileHome, QString skillsDir) {
    try {
        auto placing = HermesProfileSkills::ensure(std::move(profileHome), std::move(skillsDir));
        co_await std::move(placing);
    } catch (const std::exception&) {
        // The program still runs without the app's skills; a profile folder it cannot write must
        // not keep the agent offline.
        profileSkillsLog.w(QStringLiteral("the app's skills were not placed in the profile"), std::current_exception());
    }
}

}  // namespace

const Provider<ProfileSkillsHook> localAgentProfileSkillsHookProvider{
    QStringLiteral("localAgentProfileSkillsHookProvider"), [](Ref&) { return ProfileSkillsHook(placeHermesProfileSkills); }};

const Provider<LocalAgentConnectionFactory> localAgentConnectionFactoryProvider{
    QStringLiteral("localAgentConnectionFactoryProvider"), [](Ref& ref) {
        const std::shared_ptr<Scheduler> scheduler = *ref.read(schedulerProvider);
        const ServiceEndpoints endpoints = *ref.watch(serviceEndpointsProvider);
        // The slots left as {} for pageReader and landMedia are assigned further down. hostName
        // stays empty and is handed on like that when the device id is derived.
        LocalAgentConnectionDeps deps{
            .scheduler = scheduler,
            .channelFactory = *ref.watch(wsChannelFactoryProvider),
            .refresher = *ref.watch(agentTokenRefresherProvider),
            .profileHome = [](QString profile) { return HermesHomes::homeFor(std::move(profile)); },
            .profileSkills = *ref.watch(localAgentProfileSkillsHookProvider),
            // The active locale at the moment a text is sent.
            .texts = []() -> const AppLocalizations& { return lookupAppLocalizations(QLocale()); },
            .runTurn = runHost,
            .toolServer = [scheduler]() -> std::unique_ptr<TurnToolServer> {
                // A connection calls this once, in its constructor, so no two connections share a
                // tool server.
                return std::make_unique<LocalMcpServer>(scheduler);
            },
            .runTool = runOstrelTool,
            .pageReader = {},
            .runCommand = runAgentCommand,
            .landMedia = {},
            .glimletLogin = makeGlimletLogin(scheduler, endpoints.mediaOrigin()),
            .hostName = {},
        };
        // Pages are read from public addresses only.
        const std::shared_ptr<Preferences> preferences = *ref.watch(preferencesStoreProvider);
        // The fetcher's policy is built without extra origins, unlike the one for attachments
        // below. The door memory gets a clock pointer that shares ownership of the scheduler, so
        // the clock cannot go away before it.
        deps.pageReader = makeTurnPageReaders(TurnPageReaderParts{
            .fetcher = std::make_shared<const HttpPageFetcher>(
                scheduler, std::make_shared<const PublicFetchPolicy>(),
                systemHostResolver(scheduler, HttpPageFetcher::headersTimeout)),
            .browser = *ref.watch(miniBrowserServiceProvider),
            .renderMemory = std::make_shared<SharedPreferencesRenderMemory>(preferences),
            .doorMemory = std::make_shared<SharedPreferencesDoorMemory>(
                preferences, std::shared_ptr<const Clock>(scheduler, &scheduler->clock())),
        });
        // Attachments may also come from the service's media origin, which therefore has to be
        // named to the policy.
        const auto policy = std::make_shared<const PublicFetchPolicy>(QStringList{endpoints.mediaOrigin()});
        // Relative attachment addresses are completed with the API origin: "files/a.png" becomes
        // that origin, "/", "files/a.png". Absolute http(s) addresses stay as given.
        const auto media = std::make_shared<InboundMediaStore>(
            std::make_shared<HttpTransport>(scheduler), endpoints.apiOrigin(), policy,
            systemHostResolver(scheduler, InboundMediaStore::receiveTimeout));
        // The captured pointer keeps the store alive for as long as a copy of this hook exists.
        deps.landMedia = [media](QList<InboundMedia> items, QString agentUserId) {
            return media->land(std::move(items), std::move(agentUserId));
        };
        // The dependencies are passed by copy because a connection's constructor fills empty hooks
        // with calls to its own API object, which must not show up in another agent's connection.
        return LocalAgentConnectionFactory([deps](LocalAgentConnectionSetup setup) {
            return makeLocalAgentConnection(std::move(setup), deps);
        });
    }};

}  // namespace ostrel
