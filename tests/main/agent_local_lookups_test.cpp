// What an agent id is on this computer, as the agent pages read it: a binding, a pipe (with its
// main agent's name and local agent id), or a machine-channel main agent (by the binding's chat),
// and the name of a host this application knows.
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_runtime.h"
#include "app/features/local_agents/logic/machine_channel/machine_pipe.h"
#include "app/main/agent_pages_install.h"
#include "tests/support/fakes/stand_in_host.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// The user id and nickname are derived from agentId: "agt_local" becomes "usr_agt_local" and
// "Local agt_local". Without a hostId the binding names no host, which is enough for a case that
// passes no catalogue.
LocalAgentBinding bindingOf(const QString& agentId, const QString& conversationId, const QString& hostId = {}) {
    LocalAgentBinding binding;
    binding.agentId = agentId;
    binding.userId = QStringLiteral("usr_") + agentId;
    binding.conversationId = conversationId;
    binding.hostId = hostId;
    binding.nickname = QStringLiteral("Local ") + agentId;
    return binding;
}

// The agent id is made from the label, so "main" gets "agt_m_main". That id differs on purpose
// from the bindings' ids: the link to a binding is the conversation id, not the agent id.
MachineAgentView machineAgent(const QString& label, const QString& conversationId, const QString& nickname) {
    MachineAgentView view;
    view.label = label;
    view.creds.agentId = QStringLiteral("agt_m_") + label;
    view.creds.conversationId = conversationId;
    view.creds.nickname = nickname;
    return view;
}

// ownerScope must equal the label of a machine agent for the pipe to find its main agent. The
// pipe's own label is fixed at "A" and appears in no expected value.
MachinePipeView pipeOf(const QString& agentId, const QString& ownerScope) {
    MachinePipeView view;
    view.pipe.ownerScope = ownerScope;
    view.pipe.creds.agentId = agentId;
    view.pipe.label = QStringLiteral("A");
    return view;
}

TEST(AgentLocalLookups, each_kind_of_agent_reads_as_itself) {
    // "agt_main" shares "cnv_main" with the machine agent labelled "main", while "cnv_other" and
    // "cnv_gone" match no binding.
    const QList<LocalAgentBinding> bindings{bindingOf("agt_local", "cnv_local"), bindingOf("agt_main", "cnv_main")};
    const QList<MachineAgentView> machine{machineAgent("", "cnv_other", "Default"), machineAgent("main", "cnv_main", "Atlas"),
                                          machineAgent("orphan", "cnv_gone", "")};
    const QList<MachinePipeView> pipes{pipeOf("agt_pipe", "main"), pipeOf("agt_pipe_orphan", "orphan")};
    struct Case {
        const char* agentId;
        bool local;
        std::optional<AgentPipeLookup> pipe;
        std::optional<QString> machineScope;
    };
    // Trace for "agt_pipe": its scope "main" finds the machine agent "main", whose nickname gives
    // "Atlas" and whose "cnv_main" leads to the binding "agt_main". "agt_main" itself is both
    // local and a machine-channel main agent, so the two answers do not exclude each other.
    const Case cases[] = {
        {"agt_service", false, std::nullopt, std::nullopt},
        {"agt_local", true, std::nullopt, std::nullopt},
        {"agt_main", true, std::nullopt, QStringLiteral("main")},
        {"agt_pipe", false, AgentPipeLookup{"main", "Atlas", "agt_main"}, std::nullopt},
        // A main agent without a binding here: its label stands for its name, nothing to open.
        {"agt_pipe_orphan", false, AgentPipeLookup{"orphan", "orphan", ""}, std::nullopt},
    };
    for (const Case& c : cases) {
        const AgentLocalLookups lookups = agentLocalLookupsOf(c.agentId, bindings, pipes, machine, nullptr);
        EXPECT_EQ(lookups.isLocal(), c.local) << c.agentId;
        EXPECT_EQ(lookups.pipe, c.pipe) << c.agentId;
        EXPECT_EQ(lookups.machineScope, c.machineScope) << c.agentId;
        EXPECT_EQ(lookups.hostName, std::nullopt) << c.agentId << ": no host catalogue";
    }
    // A list that is not there yet differs from an empty one, and the whole result is compared, so
    // the pipe and machine lists passed along must add nothing either.
    EXPECT_EQ(agentLocalLookupsOf("agt_local", std::nullopt, pipes, machine, nullptr), AgentLocalLookups())
        << "bindings still loading: nothing local";
}

TEST(AgentLocalLookups, a_model_service_agent_names_its_service_as_the_owner_named_it) {
    // Only the second host allows instances, so an id such as "compatible#2" belongs to the
    // template "compatible".
    const LocalAgentHostCatalog hosts(LocalAgentHostList{
        fakes::standInHost({.id = "claudecode", .displayName = "Claude Code"}),
        fakes::standInHost({.id = "compatible", .displayName = "OpenAI-compatible", .allowsInstances = true})});
    const QList<LocalAgentBinding> bindings{bindingOf("agt_cc", "cnv_cc", "claudecode"),
                                            bindingOf("agt_llama", "cnv_llama", "compatible#2"),
                                            bindingOf("agt_unnamed", "cnv_unnamed", "compatible#3")};
    // Names are keyed by the full host id with its instance suffix. "compatible#3" has no entry
    // here and falls back to the template's display name.
    const QHash<QString, QString> names{{"compatible#2", "Loopback Llama"}};
    const auto hostName = [&](const char* agentId) {
        return agentLocalLookupsOf(agentId, bindings, {}, {}, &hosts, names).hostName;
    };
    EXPECT_EQ(hostName("agt_cc"), "Claude Code");
    EXPECT_EQ(hostName("agt_llama"), "Loopback Llama") << "the service's own name, not its template's";
    EXPECT_EQ(hostName("agt_unnamed"), "OpenAI-compatible") << "a service without a name of its own";
}

TEST(AgentLocalLookups, a_binding_whose_program_was_not_found_says_so) {
    const QList<LocalAgentBinding> bindings{bindingOf("agt_cc", "cnv_cc", "claudecode"), bindingOf("agt_codex", "cnv_codex", "codex")};
    // The set holds host ids, not agent ids: "agt_cc" is reported through its binding's
    // "claudecode", "codex" is not in the set, and "agt_other" has no binding to lead to a host.
    const QSet<QString> missing{"claudecode"};
    EXPECT_TRUE(agentLocalLookupsOf("agt_cc", bindings, {}, {}, nullptr, {}, missing).programMissing);
    EXPECT_FALSE(agentLocalLookupsOf("agt_codex", bindings, {}, {}, nullptr, {}, missing).programMissing);
    EXPECT_FALSE(agentLocalLookupsOf("agt_other", bindings, {}, {}, nullptr, {}, missing).programMissing);
}

}  // namespace
}  // namespace ostrel
