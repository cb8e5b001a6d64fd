// The signed-in user's agent list: no request while signed out, a reload that keeps the list
// until the answer, and overlapping loads where the one started last decides.
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/features/agent/logic/my_agents_notifier.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/shared_completion.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"
#include "tests/support/fakes/agent_repository_stub.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using AgentList = QList<AgentInfo>;

/// Each fetch waits until the test answers it, so answers can come in any order.
class GatedAgents final : public AgentRepositoryStub {
public:
    // Stores its gate before waiting, so `gates` grows as soon as a load asks for the list. Index
    // n belongs to the load started as number n, whatever order the answers come in.
    QCoro::Task<AgentList> fetchAgents() override {
        auto gate = std::make_shared<SharedCompletion<AgentList>>();
        gates.append(gate);
        auto waiting = gate->wait();
        co_return co_await waiting;
    }
    QList<std::shared_ptr<SharedCompletion<AgentList>>> gates;
};

// Only the ID is filled in, since these tests compare lists by ID alone. The order of the
// arguments is kept.
AgentList agentsNamed(std::initializer_list<const char*> ids) {
    AgentList agents;
    for (const char* id : ids) {
        AgentInfo agent;
        agent.id = QString::fromLatin1(id);
        agents.append(agent);
    }
    return agents;
}

// Gives an empty list both for a state without a value and for a value without agents. Tests that
// care about the difference also check `hasValue()`.
QStringList idsOf(const MyAgentsState& state) {
    QStringList ids;
    if (const auto list = state.valueOrNull())
        for (const AgentInfo& agent : *list) ids.append(agent.id);
    return ids;
}

// Lets the resumed loads run to their end. Several passes are made because one continuation may
// post the next.
void settleMyAgents() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

class MyAgentsTest : public ::testing::Test {
protected:
    // The override must be there before `myAgentsProvider` is first read, since that read can
    // already start a load.
    MyAgentsTest() : container({agentRepositoryProvider.overrideWithValue(std::static_pointer_cast<AgentRepository>(agents))}) {}

    // Declared ahead of `container`, whose initialiser uses it. In the other order the container
    // would be given an uninitialised pointer.
    std::shared_ptr<GatedAgents> agents = std::make_shared<GatedAgents>();
    ProviderContainer container;
};

// No user is set here. The empty `gates` is the actual proof, because a request waiting for its
// answer would look like loading too.
TEST_F(MyAgentsTest, signed_out_stays_loading_without_a_request) {
    MyAgentsNotifier& notifier = container.read(myAgentsProvider);
    settleMyAgents();
    EXPECT_TRUE(notifier.state().isLoading());
    EXPECT_FALSE(notifier.state().hasValue());
    EXPECT_TRUE(agents->gates.isEmpty());
}

TEST_F(MyAgentsTest, a_reload_keeps_the_list_until_its_answer_and_a_failure_replaces_it) {
    // The user has to be known before the read. Signed out, the provider makes no request and
    // there would be no gate to answer.
    setCurrentUserId(container, QStringLiteral("usr_me"));
    MyAgentsNotifier& notifier = container.read(myAgentsProvider);
    ASSERT_EQ(agents->gates.size(), 1) << "the first load starts with the provider";
    agents->gates[0]->resolve(agentsNamed({"agt_1"}));
    settleMyAgents();
    EXPECT_EQ(idsOf(notifier.state()), QStringList({"agt_1"}));

    // The call runs as far as its request and returns, so the next line sees the state while gate
    // 1 is still unanswered.
    fireAndForget(notifier.load(), QStringLiteral("test reload"));
    EXPECT_EQ(idsOf(notifier.state()), QStringList({"agt_1"})) << "shown while the reload runs";
    agents->gates[1]->reject(std::make_exception_ptr(AppException(QStringLiteral("offline"))));
    settleMyAgents();
    EXPECT_TRUE(notifier.state().hasError());
    EXPECT_FALSE(notifier.state().hasValue()) << "the error replaces the list";
}

TEST_F(MyAgentsTest, a_late_answer_to_an_older_load_is_dropped) {
    setCurrentUserId(container, QStringLiteral("usr_me"));
    MyAgentsNotifier& notifier = container.read(myAgentsProvider);
    agents->gates[0]->resolve(agentsNamed({"agt_1", "agt_2"}));
    settleMyAgents();

    // A load before a deletion, then one after it; the older one is answered last.
    fireAndForget(notifier.load(), QStringLiteral("before deletion"));
    fireAndForget(notifier.load(), QStringLiteral("after deletion"));
    // Gate 0 was the first load, 1 the one before the deletion and 2 the one after it. The steps
    // below depend on this numbering.
    ASSERT_EQ(agents->gates.size(), 3);
    agents->gates[2]->resolve(agentsNamed({"agt_2"}));
    settleMyAgents();
    // The older answer still contains `agt_1` and arrives last. Were arrival order to decide, the
    // list would go back to two agents.
    agents->gates[1]->resolve(agentsNamed({"agt_1", "agt_2"}));
    settleMyAgents();
    EXPECT_EQ(idsOf(notifier.state()), QStringList({"agt_2"})) << "the deleted agent does not come back";

    // The same overlap with a failure: gate 3 is the older load and gate 4 the newer. Gate 4
    // answers first with `agt_3`, then gate 3 fails and must change nothing.
    fireAndForget(notifier.load(), QStringLiteral("older fails"));
    fireAndForget(notifier.load(), QStringLiteral("newer answers"));
    agents->gates[4]->resolve(agentsNamed({"agt_3"}));
    settleMyAgents();
    agents->gates[3]->reject(std::make_exception_ptr(AppException(QStringLiteral("late failure"))));
    settleMyAgents();
    EXPECT_FALSE(notifier.state().hasError()) << "nor does an older load's failure replace the newer list";
    EXPECT_EQ(idsOf(notifier.state()), QStringList({"agt_3"}));
}

}  // namespace
}  // namespace ostrel
