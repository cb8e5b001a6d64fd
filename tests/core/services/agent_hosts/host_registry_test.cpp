// The app's registry with its real hosts: their order, what the add-service sheet offers, extra
// model-service and channel instances, and the declared-name lookup.
#include "app/core/services/local_agent/api_model_host.h"
#include "app/core/services/local_agent/dsh_instances.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/core/services/local_agent/login_shell_proxy_env.h"
#include "app/framework/http/loopback_http_server.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/time/scheduler.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Flattens the hosts to their ids in list order, so one comparison covers both membership and
// order.
QStringList registryIdsOf(const LocalAgentHostList& hosts) {
    QStringList ids;
    for (const auto& host : hosts) ids.append(host->id());
    return ids;
}

TEST(HostRegistryTest, real_hosts_in_order_with_instances_and_declared_names) {
    QTemporaryDir dir;
    auto scheduler = std::make_shared<QtScheduler>();
    // Declared before the catalog because DshInstances is given its raw address: locals are
    // destroyed in reverse order, so the server outlives the hosts.
    LoopbackHttpServer server({}, *scheduler);
    const LocalAgentHostCatalog catalog(localAgentHosts({.scheduler = scheduler,
                                                         .preferences = std::make_shared<Preferences>(dir.path() + "/p.json", *scheduler),
                                                         .proxyEnv = std::make_shared<LoginShellProxyEnv>(scheduler),
                                                         .harness = std::make_shared<DshInstances>(DshInstance::Deps{&server, scheduler})}));
    EXPECT_EQ(registryIdsOf(catalog.hosts()),
              (QStringList{"claudecode", "codex", "hermes", "deepseek_harness", "machine-channel", "deepseek",
                           "openai_compatible", "ollama"}));
    // Being registered does not mean being offered: this is the list above without hermes and
    // machine-channel, in the same order.
    EXPECT_EQ(registryIdsOf(catalog.offerableLocalAgentHosts()),
              (QStringList{"claudecode", "codex", "deepseek_harness", "deepseek", "openai_compatible", "ollama"}));

    // The part before the # picks the host and the suffix marks an extra instance. The second
    // argument maps instance ids to names, so deepseek#2 keeps its full id but displays Work key.
    const auto second = catalog.localAgentServiceById("deepseek#2", {{"deepseek#2", "Work key"}});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id(), "deepseek#2");
    EXPECT_EQ(second->displayName(), "Work key");
    EXPECT_TRUE(second->isApiModelHost());
    EXPECT_EQ(catalog.localAgentHostById("hermes#2"), nullptr) << "Hermes has no extra instances";
    EXPECT_EQ(catalog.localAgentHostById("deepseek_harness#2"), nullptr) << "one harness attachment per app";
    const auto channel = catalog.localAgentServiceById("machine-channel#2", {{"machine-channel#2", "Build box"}});
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->id(), "machine-channel#2");
    EXPECT_EQ(channel->displayName(), "Build box");
    // The base channel, looked up without a name map, shows its built-in name.
    EXPECT_EQ(catalog.localAgentHostById("machine-channel")->displayName(), "Device Channel");

    struct Case {
        QString name;
        std::optional<QString> host;
    };
    // Being in the catalog is not enough to resolve here: Hermes, machine-channel and ollama are
    // all registered, yet their names must yield no host.
    for (const Case& c : std::vector<Case>{{"Claude Code", "claudecode"},
                                           {"codex", "codex"},
                                           {"Hermes", {}},
                                           {"DeepSeek", {}},
                                           {"deepseek harness", "deepseek_harness"},
                                           {"machine-channel", {}},
                                           {"ollama", {}}}) {
        const auto host = catalog.resolveNativeHost(c.name);
        // Both sides are optionals, so a null host compares equal to an expected miss and is not
        // dereferenced.
        EXPECT_EQ(host ? std::optional<QString>(host->id()) : std::nullopt, c.host) << c.name.toStdString();
    }
}

}  // namespace
}  // namespace ostrel::test
