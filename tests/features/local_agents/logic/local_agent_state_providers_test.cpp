/*
 * Checks that switching local agents off through the container replaces the state built on that
 * switch: the activity log, its running-command flag and the host probes. The tests read the
 * providers again after the switch, because a reference taken earlier belongs to the replaced
 * object. A turn kept from before must then leave the new state untouched.
 */
#include "app/core/providers/local_agent_prefs_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/features/local_agents/logic/agent_activity_provider.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/framework/async/run_task.h"
#include "tests/features/chat/composer/composer_test_support.h"
#include "tests/support/fakes/stand_in_host.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

class LocalAgentStateProvidersTest : public test::ComposerPrefsTest {
protected:
    void setLocalAgentsEnabled(bool on) { container->read(localAgentsEnabledProvider).setEnabled(on); }
};

TEST_F(LocalAgentStateProvidersTest, the_activity_log_starts_over_when_local_agents_are_switched) {
    AgentActivityLog& log = container->read(agentActivityProvider);
    const AgentActivityTurn turn = log.beginTurn("agent", "codex");
    // One report with a command and a process id is enough for the flag to turn true and the sweep
    // to start.
    turn.report(HostActivity{.id = "a", .command = QStringLiteral("make"), .processId = QStringLiteral("4242")});
    EXPECT_TRUE(*container->read(agentHasRunningCommandProvider));
    EXPECT_TRUE(log.isSweeping());
    // The switch may destroy the log, so a QPointer watches it; the reference above must not be
    // used afterwards.
    const QPointer<AgentActivityLog> old(&log);

    setLocalAgentsEnabled(false);
    EXPECT_TRUE(container->read(agentActivityProvider).state().isEmpty());
    EXPECT_TRUE(old.isNull() || !old->isSweeping()) << "the old log's sweep stops with it";
    EXPECT_FALSE(*container->read(agentHasRunningCommandProvider));
    turn.report(HostActivity{.id = "b", .command = QStringLiteral("make")});
    EXPECT_TRUE(container->read(agentActivityProvider).state().isEmpty()) << "an old turn reports into nothing";
}

TEST_F(LocalAgentStateProvidersTest, probes_follow_the_added_services_and_the_switch) {
    // The stored list names three ids, but the catalog below has hosts for two, so "gone" must
    // drop out of the probes without failing the refresh.
    preferences->setStringList(AddedLocalAgentServicesNotifier::key, {"claudecode", "gone", "codex"});
    auto catalog = std::make_shared<LocalAgentHostCatalog>(
        LocalAgentHostList{fakes::standInHost({.id = "claudecode", .displayName = "Claude"}),
                           fakes::standInHost({.id = "codex", .displayName = "Codex"})});
    restart({localAgentHostCatalogProvider.overrideWithValue(catalog)});

    runTask(container->read(localAgentHostProbeProvider).refresh());
    EXPECT_EQ(container->read(localAgentHostProbeProvider).state().readiness(),
              (QHash<QString, bool>{{"claudecode", true}, {"codex", true}}))
        << "an id without a host is skipped";

    setLocalAgentsEnabled(false);
    LocalAgentHostProbeNotifier& disabled = container->read(localAgentHostProbeProvider);
    EXPECT_EQ(disabled.state(), LocalAgentHostProbes{}) << "a new notifier with empty state";
    // Refreshing while switched off must finish normally and still find nothing to probe.
    runTask(disabled.refresh());
    EXPECT_EQ(disabled.state(), LocalAgentHostProbes{});
}

}  // namespace
}  // namespace ostrel
