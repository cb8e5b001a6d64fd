#include "app/core/services/local_agent/local_agent_hosts.h"
#include "tests/support/fakes/stand_in_host.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using fakes::standInHost;
using Kind = LocalAgentServiceKind;
using Credit = LocalAgentServiceCredit;

/// The registry's eight identities, in registry order.
LocalAgentHostCatalog standInRegistry() {
    return LocalAgentHostCatalog({
        standInHost({"claudecode", "Claude Code", Kind::proprietaryCli, Credit::subscription}),
        standInHost({"codex", "ChatGPT", Kind::openSourceCli, Credit::subscription}),
        standInHost({"hermes", "Hermes", Kind::openSourceCli, Credit::ownIdentity}),
        standInHost({"deepseek_harness", "DeepSeek Harness", Kind::openSourceCli, Credit::ownApiKey}),
        standInHost({"machine-channel", "Device Channel", Kind::channelAgent, Credit::ownIdentity, true}),
        standInHost({"deepseek", "DeepSeek", Kind::modelApi, Credit::ownApiKey, true}),
        standInHost({"openai_compatible", "OpenAI compatible", Kind::modelApi, Credit::anyEndpoint, true}),
        standInHost({"ollama", "Ollama", Kind::localModel, Credit::offlineFree, true}),
    });
}

QStringList idsOf(const LocalAgentHostList& hosts) {
    QStringList ids;
    for (const auto& host : hosts) ids.push_back(host->id());
    return ids;
}

TEST(LocalAgentHosts, lookups_by_id) {
    const LocalAgentHostCatalog registry = standInRegistry();
    struct Case {
        QString id;
        std::optional<QString> found;
        bool registryInstance;
    };
    const QList<Case> cases = {
        {"codex", "codex", true},
        {"codex#2", std::nullopt, false},
        {"deepseek#2", "deepseek#2", false},
        {"machine-channel", "machine-channel", true},
        {"machine-channel#3", "machine-channel#3", false},
        {"nobody", std::nullopt, false},
        {"nobody#2", std::nullopt, false},
        {"#2", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const Case& c : cases) {
        const auto host = registry.localAgentHostById(c.id);
        ASSERT_EQ(host != nullptr, c.found.has_value()) << c.id.toStdString();
        if (!host) continue;
        EXPECT_EQ(host->id(), *c.found);
        EXPECT_EQ(registry.hosts().contains(host), c.registryInstance) << c.id.toStdString();
    }
    EXPECT_NE(registry.localAgentHostById("machine-channel#2"), registry.localAgentHostById("machine-channel#2"))
        << "an instance is made anew on every lookup";
    EXPECT_EQ(registry.localAgentHostById("deepseek#2")->displayName(), "DeepSeek");
}

TEST(LocalAgentHosts, adapter_ids_and_minted_instance_ids) {
    EXPECT_EQ(adapterIdOf("codex#2"), "codex");
    EXPECT_EQ(adapterIdOf("codex"), "codex");
    EXPECT_EQ(adapterIdOf("#2"), "#2");
    EXPECT_EQ(adapterIdOf("a#b#c"), "a");

    struct Case {
        QStringList existing;
        QString minted;
    };
    const QList<Case> cases = {
        {{}, "ollama"},
        {{"ollama", "ollama#2"}, "ollama#3"},
        {{"ollama", "ollama#3"}, "ollama#2"},
        {{"ollama#2"}, "ollama"},
    };
    for (const Case& c : cases) EXPECT_EQ(mintServiceInstanceId("ollama", c.existing), c.minted);
}

TEST(LocalAgentHosts, offerable_hosts_and_declared_names) {
    const LocalAgentHostCatalog registry = standInRegistry();
    EXPECT_EQ(idsOf(registry.offerableLocalAgentHosts()),
              (QStringList{"claudecode", "codex", "deepseek_harness", "deepseek", "openai_compatible", "ollama"}));

    struct Case {
        QString name;
        std::optional<QString> host;
    };
    const QList<Case> cases = {
        {"Claude Code", "claudecode"},
        {"claude-code", "claudecode"},
        {"claudecode", "claudecode"},
        {"  CLAUDE_code ", "claudecode"},
        {"chatgpt", "codex"},
        {"deepseek-harness", "deepseek_harness"},
        {"Hermes", std::nullopt},
        {"DeepSeek", std::nullopt},
        {"ollama", std::nullopt},
        {"", std::nullopt},
        {" -_ ", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto host = registry.resolveNativeHost(c.name);
        EXPECT_EQ(host ? std::optional<QString>(host->id()) : std::nullopt, c.host) << c.name.toStdString();
    }
}

TEST(LocalAgentHosts, services_of_added_ids) {
    const LocalAgentHostCatalog registry = standInRegistry();
    const QHash<QString, QString> names = {{"deepseek#2", "Work key"}, {"deepseek", "Home key"}};

    const auto base = registry.localAgentServiceById("deepseek", names);
    ASSERT_TRUE(base);
    EXPECT_EQ(base->displayName(), "Home key") << "an instance base takes its stored name too";
    EXPECT_EQ(registry.localAgentServiceById("deepseek#2", names)->displayName(), "Work key");
    EXPECT_EQ(registry.localAgentServiceById("ollama#2", names)->displayName(), "Ollama") << "no stored name";
    EXPECT_EQ(registry.localAgentServiceById("codex", names), registry.localAgentHostById("codex"));

    const QStringList added = {"codex", "gone", "deepseek#2", "codex#2", "machine-channel#2"};
    EXPECT_EQ(idsOf(registry.localAgentServices(added, names)),
              (QStringList{"codex", "deepseek#2", "machine-channel#2"}));
    EXPECT_EQ(idsOf(registry.readyServices(added, names, {{"deepseek#2", true}, {"codex", false}, {"gone", true}})),
              QStringList{"deepseek#2"});
}

}  // namespace
}  // namespace ostrel
