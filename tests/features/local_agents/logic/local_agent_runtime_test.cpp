// The runtime on fake time with fake connections: the schedule clock, stopping, and which
// bindings run as the switches, the master switch and the signed-in user change.
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/local_agent_prefs_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/core/services/shell/shell_services.h"
#include "app/features/local_agents/logic/local_agent_runtime.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/logic/ostrel_dir.h"
#include "app/features/local_agents/presentation/local_agents_board_cards.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/run_task.h"
#include "tests/features/chat/composer/composer_test_support.h"
#include "app/features/agent/logic/my_agents_notifier.h"
#include "tests/support/agent_fakes/fake_local_agent_connection.h"
#include "tests/support/fakes/agent_repository_stub.h"
#include "tests/support/fakes/stand_in_host.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// UTC keeps schedule times and the fake clock aligned, so "09:00" in a schedule is 09:00 on the
// clock without an offset.
const QTimeZone kRuntimeZone = QTimeZone::utc();
/// 2026-03-02T09:00:05Z, a Monday.
const qint64 kMondayNineOhFive = QDateTime(QDate(2026, 3, 2), QTime(9, 0, 5), kRuntimeZone).toMSecsSinceEpoch();

// Derives the other ids from the agent id: "a" gets the user id "u_a" and the conversation id
// "c_a". Tests rely on the "u_" form when they ask for user ids. The host is "codex", the one the
// runtime fixture below can resolve, and a test that needs another host overwrites the field.
LocalAgentBinding runtimeBinding(const QString& agentId, const QString& root, const QString& ownerId = "owner") {
    LocalAgentBinding binding;
    binding.agentId = agentId;
    binding.userId = QStringLiteral("u_") + agentId;
    binding.ownerId = ownerId;
    binding.conversationId = QStringLiteral("c_") + agentId;
    binding.hostId = QStringLiteral("codex");
    binding.workdir = root;
    return binding;
}

// Runs the runtime directly, without providers, on a scheduler whose time moves only when a test
// advances it. Schedules are real files in a temporary folder, so a test can also check what the
// runtime writes back to them.
class LocalAgentRuntimeClock : public ::testing::Test {
protected:
    LocalAgentRuntimeClock() {
        // The clock is set before the runtime exists, so the runtime never sees another starting
        // time.
        scheduler->fakeClock().setNowMs(kMondayNineOhFive);
        runtime = std::make_unique<LocalAgentRuntime>(LocalAgentRuntimeServices{
            .scheduler = scheduler,
            .zone = kRuntimeZone,
            .hostById = [](const QString& id) -> std::shared_ptr<LocalAgentHost> {
                // An unknown id gives no host, which the test with the host id "gone" depends on.
                if (id != QLatin1String("codex")) return nullptr;
                return fakes::standInHost({.id = id, .displayName = id});
            },
            .createConnection = bench.factory(),
        });
    }

    // Writes the schedule where the runtime looks for it and returns the workspace root for use in
    // a binding. The folder has to be created first, because opening a file for writing does not
    // create missing folders. The file is closed when the function returns, so its content is on
    // disk before an agent connects.
    QString workspace(const QString& name, const QString& schedule) {
        const QString root = dir.filePath(name);
        QDir().mkpath(OstrelDir::pathFor(root));
        QFile file(OstrelDir::pathFor(root) + QStringLiteral("/schedule.md"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(schedule.toUtf8());
        return root;
    }
    // Reads from disk each time, so the text includes changes the runtime has made since
    // `workspace` wrote it.
    QString scheduleText(const QString& root) {
        QFile file(OstrelDir::pathFor(root) + QStringLiteral("/schedule.md"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QString::fromUtf8(file.readAll());
    }
    /// Connected from the start, so the first tick already sees it.
    std::shared_ptr<test::RecordingConnection> connectLive(const LocalAgentBinding& binding) {
        // Has to come before `ensureConnected`, which creates the connection; set later, the
        // status would miss the first tick.
        bench.initialStatus.insert(binding.agentId, WsConnStatus::connected);
        runTask(runtime->ensureConnected(binding));
        return bench.of(binding.agentId);
    }
    // Moving the time only fires what is due. Draining afterwards lets the coroutines started by
    // it run on, so a test can check the turns right away.
    void advance(std::chrono::seconds by) {
        scheduler->advance(by);
        drainEvents();
    }

    QTemporaryDir dir;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    test::ConnectionBench bench;
    // Declared last and therefore destroyed first, while the bench, the scheduler and the folder
    // it works with still exist.
    std::unique_ptr<LocalAgentRuntime> runtime;
};

// Follows the clock from idle to running and back. It starts at 09:00:05, inside the minute of the
// 09:00 entry, so the first tick fires that entry and the next run moves to 09:00 the following
// day. Fifty seconds later it is 09:00:55, still the same minute, and the entry must not fire
// twice.
TEST_F(LocalAgentRuntimeClock, the_clock_runs_only_while_connections_exist_and_ticks_at_once) {
    EXPECT_FALSE(runtime->clockRunning());
    EXPECT_EQ(scheduler->pendingCount(), 0);
    const auto agent = connectLive(runtimeBinding("a", workspace("a", "# Plan\n\n- 09:00 daily · Morning report\n")));
    drainEvents();
    EXPECT_TRUE(runtime->clockRunning());
    EXPECT_EQ(agent->turns, QStringList{"Morning report"}) << "the first connection ticks without waiting a minute";
    EXPECT_EQ(runtime->nextRunFor("a"), QDateTime(QDate(2026, 3, 3), QTime(9, 0), kRuntimeZone));

    advance(std::chrono::seconds(50));
    EXPECT_EQ(agent->turns.size(), 1) << "09:00:55 is the same minute: the entry fired already";

    runTask(runtime->stopAll());
    EXPECT_FALSE(runtime->clockRunning());
    // No timer may be left in the scheduler, or the runtime would go on ticking without an agent.
    EXPECT_EQ(scheduler->pendingCount(), 0);
    EXPECT_FALSE(runtime->nextRunFor("a").has_value());
}

TEST_F(LocalAgentRuntimeClock, stop_all_completes_only_once_every_agent_being_stopped_has_ended) {
    const auto a = connectLive(runtimeBinding("a", workspace("a", "")));
    const auto b = connectLive(runtimeBinding("b", workspace("b", "")));
    SharedCompletion<void> aEnds;
    SharedCompletion<void> bEnds;
    // The gates hold each agent's ending open, so the test decides when a stop is finished. It
    // keeps its own handles to resolve them one at a time.
    a->disposeGate = aEnds;
    b->disposeGate = bEnds;
    // A stop begun elsewhere (the capability removed), then the switch's own stop of every agent.
    bool retained = false;
    // The runtime and the flag are passed as parameters, not captured. The lambda object is a
    // temporary that dies at the end of this statement while its coroutine is still suspended, so
    // captures would dangle, whereas parameters live in the coroutine's own frame. The flag itself
    // belongs to the test, which resolves both gates before it ends.
    fireAndForget([](LocalAgentRuntime* runtime, bool& done) -> QCoro::Task<void> {
        co_await runtime->retainOnly({"b"});
        done = true;
    }(runtime.get(), retained), QStringLiteral("test.retain"));
    bool stopped = false;
    fireAndForget([](LocalAgentRuntime* runtime, bool& done) -> QCoro::Task<void> {
        co_await runtime->stopAll();
        done = true;
    }(runtime.get(), stopped), QStringLiteral("test.stop_all"));
    drainEvents();
    // `disposed` is already true while the gates are shut, so it marks that the stop has begun,
    // not that it has ended.
    EXPECT_TRUE(a->disposed && b->disposed) << "both are being stopped at once";
    EXPECT_FALSE(stopped);

    // Agent b ends first on purpose. Agent a is being stopped by the earlier `retainOnly`, and
    // `stopAll` has to wait for that stop too, although it did not start it.
    bEnds.resolve();
    drainEvents();
    EXPECT_FALSE(stopped) << "the agent the other call is stopping still runs";
    aEnds.resolve();
    drainEvents();
    EXPECT_TRUE(retained);
    EXPECT_TRUE(stopped);
}

TEST_F(LocalAgentRuntimeClock, agents_not_connected_or_still_waking_are_skipped) {
    // The gate has to be in place before connecting, since the first tick starts the turn at once
    // and it would otherwise finish.
    bench.turnGates.insert("busy", SharedCompletion<void>());
    const auto busy =
        connectLive(runtimeBinding("busy", workspace("busy", "- 09:00 daily · First\n- 09:01 daily · Second\n")));
    bench.initialStatus.insert("off", WsConnStatus::reconnecting);
    runTask(runtime->ensureConnected(runtimeBinding("off", workspace("off", "- 09:01 daily · Never\n"))));
    EXPECT_EQ(busy->turns, QStringList{"First"});

    advance(std::chrono::seconds(60));
    EXPECT_EQ(busy->turns, QStringList{"First"}) << "09:01:05: still in its first turn, so not checked";
    bench.turnGates["busy"]->resolve();
    drainEvents();
    // Now it is 09:02:05. The 09:01 entry came due at 09:01:05 while the agent was busy, and its
    // minute has passed, so it is not caught up.
    advance(std::chrono::seconds(60));
    EXPECT_EQ(busy->turns, QStringList{"First"}) << "an entry fires only within its own minute";

    EXPECT_TRUE(bench.of("off")->turns.isEmpty());
    EXPECT_FALSE(runtime->nextRunFor("off").has_value()) << "its schedule is not even read";
    EXPECT_TRUE(runtime->nextRunFor("busy").has_value());
}

// At 09:00:05 on 2 March the first one-off is three days old, so it is dropped from the file
// without being mentioned in a turn. The 08:00 one is about an hour late: it stays in the file and
// is added to the next turn, "Stand-up". The "Inbox" turn a minute later does not repeat it.
TEST_F(LocalAgentRuntimeClock, stale_one_offs_go_without_a_wake_and_missed_ones_are_told_once) {
    const QString root = workspace("a",
                                   "# Plan\n"
                                   "- 2026-02-27 09:00 once · Long gone\n"
                                   "- 2026-03-02 08:00 once · Send the weekly report\n"
                                   "- 09:00 daily · Stand-up\n"
                                   "- 09:01 daily · Inbox\n");
    const auto agent = connectLive(runtimeBinding("a", root));
    drainEvents();
    advance(std::chrono::seconds(60));
    EXPECT_EQ(agent->turns, (QStringList{"Stand-up | 2026-03-02 08:00 · Send the weekly report", "Inbox"}));
    EXPECT_EQ(scheduleText(root),
              "# Plan\n"
              "- 2026-03-02 08:00 once · Send the weekly report\n"
              "- 09:00 daily · Stand-up\n"
              "- 09:01 daily · Inbox\n")
        << "only the one-off more than 24 hours past leaves the file";
}

TEST_F(LocalAgentRuntimeClock, a_due_one_off_wins_over_the_heartbeat_and_leaves_the_file_even_when_its_turn_fails) {
    const QString root = workspace("a", "- 2026-03-02 09:30 once · Check the build\n- 10:00 daily · Later\n");
    auto binding = runtimeBinding("a", root);
    // The interval counts from the first tick at 09:00:05, so the first heartbeat is due at
    // 09:30:05, in the same minute as the one-off.
    binding.heartbeatMinutes = 30;
    const auto agent = connectLive(binding);
    drainEvents();
    EXPECT_TRUE(agent->turns.isEmpty()) << "09:00:05 only starts the heartbeat interval";

    advance(std::chrono::minutes(30));
    EXPECT_EQ(agent->turns, QStringList{"Check the build"}) << "09:30:05: the entry and the heartbeat are both due";
    // The one-off is removed after it fires, and the next run becomes 10:00 on the same day, from
    // the daily entry that remains.
    EXPECT_EQ(scheduleText(root), "- 10:00 daily · Later\n");
    EXPECT_EQ(runtime->nextRunFor("a"), QDateTime(QDate(2026, 3, 2), QTime(10, 0), kRuntimeZone));

    // One tick starts one turn, so the heartbeat that lost at 09:30:05 is delayed to 09:31:05 and
    // not dropped.
    advance(std::chrono::minutes(1));
    EXPECT_EQ(agent->turns, (QStringList{"Check the build", "<heartbeat>"})) << "the heartbeat comes a tick later";
}

TEST_F(LocalAgentRuntimeClock, stopping_keeps_or_clears_the_agent_user_ids_and_set_model_needs_a_connection) {
    connectLive(runtimeBinding("a", workspace("a", "")));
    connectLive(runtimeBinding("b", workspace("b", "")));
    EXPECT_EQ(runtime->connectedAgentIds(), (QStringList{"a", "b"}));
    // `setModel` reports a problem as a returned string. This one comes from a connected agent,
    // while the call after agent a has been stopped gives "agent-offline".
    EXPECT_EQ(runTask(runtime->setModel("a", QStringLiteral("bad"))), QStringLiteral("model refused"));

    runTask(runtime->retainOnly({"b"}));
    EXPECT_TRUE(bench.of("a")->disposed);
    EXPECT_EQ(runtime->connectedAgentIds(), QStringList{"b"});
    EXPECT_EQ(runTask(runtime->setModel("a", QStringLiteral("m"))), QStringLiteral("agent-offline"));

    // An empty list keeps no agent, so the clock stops as after `stopAll`. The difference is in
    // the user ids, which are still known here and are forgotten only by `stopAll`.
    runTask(runtime->retainOnly({}));
    EXPECT_FALSE(runtime->clockRunning());
    EXPECT_TRUE(runtime->isLocalAgentUserId("u_a") && runtime->isLocalAgentUserId("u_b"))
        << "retainOnly leaves the user ids alone";

    connectLive(runtimeBinding("c", workspace("c", "")));
    runTask(runtime->stopAll());
    // Agent b was stopped earlier by `retainOnly`, yet its user id is cleared here as well:
    // `stopAll` forgets ids of past agents, not just of those still connected.
    EXPECT_FALSE(runtime->isLocalAgentUserId("u_b"));
    EXPECT_FALSE(runtime->isLocalAgentUserId("u_c"));

    runTask(runtime->ensureConnected(runtimeBinding("x", workspace("x", ""))));
    auto other = runtimeBinding("y", workspace("y", ""));
    other.hostId = "gone";
    runTask(runtime->ensureConnected(other));
    EXPECT_EQ(bench.madeIds(), (QStringList{"a", "b", "c", "x"})) << "a host id without a host gets no connection";
    auto knobs = runtimeBinding("x", workspace("x", ""));
    knobs.model = QStringLiteral("m9");
    // Agent x already has a connection, so this call passes the changed binding on to it, as the
    // single entry in `adopted` shows.
    runTask(runtime->ensureConnected(knobs));
    EXPECT_EQ(bench.of("x")->adopted, QList<LocalAgentBinding>{knobs}) << "a second call only hands over the knobs";
}

// Three agents share one runtime, and two of them belong to the saved workspace: a through its
// working folder, b through its workspace root although its working folder lies elsewhere. Just
// those two prepare their workspace again. Reading the persona back gives the text without its
// final line break.
TEST_F(LocalAgentRuntimeClock, a_saved_persona_reaches_only_the_agents_of_that_workspace) {
    const QString shared = workspace("shared", "");
    const auto first = connectLive(runtimeBinding("a", shared));
    auto viaRoot = runtimeBinding("b", dir.filePath("elsewhere"));
    viaRoot.workspaceRoot = shared;
    const auto second = connectLive(viaRoot);
    const auto other = connectLive(runtimeBinding("c", workspace("other", "")));

    runTask(runtime->savePersona(shared, QStringLiteral("# Persona\n\nTerse and exact.\n")));
    EXPECT_EQ(runTask(OstrelDir::readPersona(shared)), QStringLiteral("# Persona\n\nTerse and exact."));
    EXPECT_EQ(first->workspacePreparations, 1);
    EXPECT_EQ(second->workspacePreparations, 1) << "the workspace root wins over the working folder";
    EXPECT_EQ(other->workspacePreparations, 0);
}

// ---- which agents run ----

class LocalAgentAutoConnectTest : public test::ComposerPrefsTest {
protected:
    LocalAgentAutoConnectTest() {
        // Preferences and stored bindings are filled before `restart`, so the container built
        // there finds them from its first read. The four bindings cover two that may run, one of
        // another owner and one whose service has not been added.
        preferences->setStringList(AddedLocalAgentServicesNotifier::key, {"codex"});
        file->stored = {runtimeBinding("a", dir.filePath("a")), runtimeBinding("b", dir.filePath("b")),
                        runtimeBinding("theirs", dir.filePath("t"), "someone-else"), runtimeBinding("c", dir.filePath("c"))};
        file->stored[3].hostId = "claudecode";  // not among the added services
        restart({agentRepositoryProvider.overrideWithValue(std::static_pointer_cast<AgentRepository>(accounts)),
                 localAgentConnectionFactoryProvider.overrideWithValue(bench.factory()),
                 localAgentBindingsFileProvider.overrideWithValue(std::static_pointer_cast<LocalAgentBindingsFile>(file)),
                 localAgentHostCatalogProvider.overrideWithValue(std::make_shared<LocalAgentHostCatalog>(
                     LocalAgentHostList{fakes::standInHost({.id = "codex", .displayName = "Codex"}),
                                        fakes::standInHost({.id = "claudecode", .displayName = "Claude"})}))});
        // Matches the default owner id of `runtimeBinding`, which makes the three bindings other
        // than "theirs" belong to the signed-in user.
        signIn("owner");
    }

    /// Starts the service as the root does and lets its work settle.
    std::shared_ptr<LocalAgentRuntime> startService() {
        (*container->read(localAgentAutoConnectProvider))->start();
        drainEvents();
        return *container->read(localAgentRuntimeProvider);
    }
    // Drains first, so that stops and starts set off by a changed switch have settled before the
    // ids are read.
    QStringList running(const std::shared_ptr<LocalAgentRuntime>& runtime) {
        drainEvents();
        return runtime->connectedAgentIds();
    }

    // Keeps the bindings in memory, and `save` replaces the whole list. Tests edit `stored` before
    // the start and read it afterwards to see what the service wrote.
    class StoredBindings final : public LocalAgentBindingsFile {
    public:
        QCoro::Task<QList<LocalAgentBinding>> load() override {
            // A copy: co_return of a member would move the member out.
            QList<LocalAgentBinding> copy = stored;
            co_return copy;
        }
        QCoro::Task<void> save(QList<LocalAgentBinding> bindings) override {
            stored = bindings;
            co_return;
        }
        QCoro::Task<void> deleteAll() override {
            stored.clear();
            co_return;
        }
        QList<LocalAgentBinding> stored;
    };

    /// The owner's agent accounts as the service lists them.
    class Accounts final : public AgentRepositoryStub {
    public:
        QCoro::Task<QList<AgentInfo>> fetchAgents() override {
            QList<AgentInfo> copy = listed;
            co_return copy;
        }
        // Empty unless a test fills it, so in the other tests no account name competes with the
        // stored nicknames.
        QList<AgentInfo> listed;
    };
    static AgentInfo account(const QString& id, const QString& nickname) {
        AgentInfo agent;
        agent.id = id;
        agent.nickname = nickname;
        return agent;
    }

    test::ConnectionBench bench;
    // Shared with the container through the overrides, so what a test changes here is what the
    // service reads next.
    std::shared_ptr<StoredBindings> file = std::make_shared<StoredBindings>();
    std::shared_ptr<Accounts> accounts = std::make_shared<Accounts>();
};

// Each of the three conditions is turned off by itself and then restored, so every step begins
// with a and b running. The same runtime object is watched throughout: it must lose its agents and
// its clock, then get both agents back without another explicit start.
TEST_F(LocalAgentAutoConnectTest, the_switch_sign_out_and_master_switch_each_stop_all_and_undoing_restarts) {
    const auto runtime = startService();
    EXPECT_EQ(running(runtime), (QStringList{"a", "b"}))
        << "another owner's binding and a service not added never get a connection";

    struct Step {
        const char* name;
        std::function<void(bool off)> flip;
    };
    const QList<Step> steps{
        {"local agents switch", [this](bool off) { container->read(localAgentsEnabledProvider).setEnabled(!off); }},
        {"sign-out", [this](bool off) { setCurrentUserId(*container, off ? QString() : QStringLiteral("owner")); }},
        {"master switch", [this](bool off) { container->set(localAgentsReleasedProvider, !off); }},
    };
    for (const Step& step : steps) {
        step.flip(true);
        EXPECT_TRUE(running(runtime).isEmpty()) << step.name;
        EXPECT_FALSE(runtime->clockRunning()) << step.name;
        step.flip(false);
        EXPECT_EQ(running(runtime), (QStringList{"a", "b"})) << step.name << " undone";
    }
    // Looks through every connection the bench ever made, including those from the restarts, not
    // just the ones running at the end.
    for (const auto& connection : bench.made) {
        EXPECT_NE(connection->binding().agentId, "theirs");
    }
    EXPECT_EQ(file->stored.size(), 4) << "bindings of other owners stay stored";
}

TEST_F(LocalAgentAutoConnectTest, signing_out_while_the_first_of_three_connects_leaves_none_connected) {
    // Gives the fourth binding an added service, so three agents qualify: a, b and c.
    file->stored[3].hostId = "codex";
    bench.connectGates.insert("a", SharedCompletion<void>());
    const auto runtime = startService();
    // The agents connect one after another. With a held at its gate, no connection has been made
    // for b or c yet.
    EXPECT_EQ(bench.madeIds(), QStringList{"a"});

    // The sign-out arrives while a is still connecting. Once the gate opens, the start must notice
    // the change, drop a and not go on to b.
    setCurrentUserId(*container, QString());
    drainEvents();
    bench.connectGates["a"]->resolve();
    drainEvents();

    EXPECT_EQ(bench.madeIds(), QStringList{"a"}) << "the start stops at its next step";
    EXPECT_TRUE(bench.of("a")->disposed);
    EXPECT_TRUE(runtime->connectedAgentIds().isEmpty());
    EXPECT_FALSE(runtime->connectionOf("a"));
    EXPECT_FALSE(runtime->clockRunning());
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// The gate holds the link down while the card is built, so the card has to change by itself when
// the link comes up.
TEST_F(LocalAgentAutoConnectTest, an_agent_card_shows_online_as_soon_as_its_link_is_up) {
    bench.connectGates.insert("a", SharedCompletion<void>());
    const auto runtime = startService();
    LocalAgentFooterRow footer(*container, "a");
    drainEvents();
    // Only the start of the footer text is compared, which leaves room for whatever follows the
    // status.
    const AppLocalizations& texts = activeAppLocalizations();
    EXPECT_TRUE(footer.text().startsWith(texts.machineChannelStateOffline())) << footer.text().toStdString();

    // The hello succeeds; no time passes, so no periodic re-check can be what shows it.
    bench.connectGates["a"]->resolve();
    drainEvents();
    EXPECT_TRUE(footer.text().startsWith(texts.historySyncOnline())) << footer.text().toStdString();

    // Stops a single agent with the switches untouched, to show that the card also follows the way
    // back to offline.
    runTask(runtime->stop("a"));
    drainEvents();
    EXPECT_TRUE(footer.text().startsWith(texts.machineChannelStateOffline())) << "stopped: " << footer.text().toStdString();
}

// Names are taken from the account list on two occasions: at the start and when the list is loaded
// again. On both, a changed name has to reach the stored binding and the running agent, while
// bindings without a usable account name keep theirs.
TEST_F(LocalAgentAutoConnectTest, a_rename_on_the_account_reaches_the_stored_binding_and_the_running_agent) {
    for (LocalAgentBinding& binding : file->stored) binding.nickname = "demo";
    // Known at start (a rename made before a restart), and made while running.
    accounts->listed = {account("a", "Helper"), account("b", "demo"), account("c", "")};
    const auto runtime = startService();
    ASSERT_EQ(running(runtime), (QStringList{"a", "b"}));
    // Lists the names in stored order: a, b, theirs, c. In the first check only a changes, because
    // b has the same name, "theirs" has no account in the list and the name of c is empty.
    auto nicknames = [this] {
        QStringList names;
        for (const LocalAgentBinding& binding : file->stored) names.append(binding.nickname);
        return names;
    };
    EXPECT_EQ(nicknames(), (QStringList{"Helper", "demo", "demo", "demo"})) << "an empty account name keeps the stored one";
    // Stops the test if nothing was handed over, since `last()` on an empty list is not allowed.
    ASSERT_FALSE(bench.of("a")->adopted.isEmpty());
    EXPECT_EQ(bench.of("a")->adopted.last().nickname, "Helper");

    // Agent c is now absent from the list instead of having an empty name, and its stored nickname
    // still stays.
    accounts->listed = {account("a", "Helper"), account("b", "Scout")};
    // Changing the fake list has no effect by itself; the new names arrive through this load.
    runTask(container->read(myAgentsProvider).load());
    drainEvents();
    EXPECT_EQ(nicknames(), (QStringList{"Helper", "Scout", "demo", "demo"}));
    ASSERT_FALSE(bench.of("b")->adopted.isEmpty());
    EXPECT_EQ(bench.of("b")->adopted.last().nickname, "Scout");
}

}  // namespace
}  // namespace ostrel
