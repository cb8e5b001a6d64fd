/*
 * Checks the local agents feature in three layers: plain functions on sample values, coroutine
 * deletion against a scripted repository, and real widgets. The widget tests get their state from
 * a provider container whose bindings live in memory, and the fixtures finish loading them before
 * a test body runs. Activity flows from a turn of the log, through the container, into the
 * timeline and the status line. Time passes when a test advances the fake scheduler, so durations
 * are exact; a few frames must then run before widget state is read.
 */
#include "app/core/network/api_exception.h"
#include "app/core/providers/local_agent_prefs_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/features/local_agents/logic/agent_activity_provider.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/features/local_agents/logic/local_agents_board.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/presentation/local_agent_activity_timeline.h"
#include "app/features/local_agents/presentation/local_agent_service_settings_pane.h"
#include "app/features/local_agents/presentation/local_agents_desktop_page.h"
#include "app/features/local_agents/presentation/local_agents_board_cards.h"
#include "app/features/local_agents/presentation/local_agents_rail_item.h"
#include "app/features/local_agents/logic/local_agent_runtime.h"
#include "app/core/network/secure_store/secure_store.h"
#include "app/core/providers/session_providers.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/core/widgets/reorderable_card_grid.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "tests/support/fakes/stand_in_host.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/run_task.h"
#include "app/framework/widgets/virtual_list.h"
#include "app/l10n/app_localizations.h"
#include "app/features/chat/presentation/room/chat_room_parts.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/features/chat/composer/composer_test_support.h"
#include "tests/support/fakes/agent_repository_stub.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/ui_helpers.h"

#include <QAbstractButton>
#include <QLabel>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// ---- board keys and order -----------------------------------------------------------------------

TEST(LocalAgentsBoardKeys, saved_order_drops_stale_keys_and_appends_new_ones_by_kind) {
    // The prefix tells the kinds apart: m:, a: and p: stand for the first, second and third list.
    // The live order is the argument order, and it is also the order in which unsaved keys are
    // appended below.
    const QStringList live = localAgentsBoardLiveKeys({"claude@app", "codex@web"}, {"a1", "a2"}, {"p1"});
    EXPECT_EQ(live, (QStringList{"m:claude@app", "m:codex@web", "a:a1", "a:a2", "p:p1"}));
    // Saved: one key of each kind that is gone, a duplicate, and a reordering of what lives.
    const QStringList saved{"p:gone", "a:a2", "m:old", "p:p1", "a:a2", "a:deleted"};
    // Walking the saved list, p:gone, m:old and a:deleted are dropped because they are not live,
    // and the second a:a2 because it was already placed. That leaves a:a2, p:p1. The live keys not
    // yet placed follow in live order: m:claude@app, m:codex@web, a:a1.
    EXPECT_EQ(orderedBoardKeys(saved, live), (QStringList{"a:a2", "p:p1", "m:claude@app", "m:codex@web", "a:a1"}));
}

TEST(LocalAgentsBoardKeys, columns_fit_tiles_with_gaps_and_never_fall_below_one) {
    // The pairs around the boundary pin a gap of 12 between tiles: two tiles of 216 need 216 + 12
    // + 216 = 444, so 443 still gives one column. Likewise 300 + 12 + 300 = 612 gives two. Widths
    // of 100 and 0, too small for even one tile, still give one column, so a layout can divide by
    // the result.
    const struct {
        double width, tile;
        int columns;
    } cases[] = {{216, 216, 1}, {443, 216, 1}, {444, 216, 2}, {612, 300, 2}, {100, 300, 1}, {0, 216, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(localAgentsBoardColumns(c.width, c.tile), c.columns) << c.width << " / " << c.tile;
}

// ---- deletion ----------------------------------------------------------------------------------

TEST(LocalAgentsBoardDeletion, only_the_services_own_answer_says_the_account_is_gone) {
    // An answer counts as "gone" through its envelope code 404 or through an envelope message
    // saying agent not found, whatever its letter case. A bare HTTP 404 is not enough, since a
    // proxy can produce one; its body must be a JSON envelope. The last case carries fitting words
    // but is neither kind of answer from the service, so it must not lead to a teardown.
    const struct {
        const char* what;
        // An exception_ptr lets one table hold exceptions of different types without slicing them
        // to a common base.
        std::exception_ptr failure;
        bool gone;
    } cases[] = {
        {"envelope code 404", std::make_exception_ptr(ApiException(404, QStringLiteral("no such agent"))), true},
        {"envelope message", std::make_exception_ptr(ApiException(10004, QStringLiteral("Agent Not Found"))), true},
        {"other envelope", std::make_exception_ptr(ApiException(500, QStringLiteral("database down"))), false},
        {"proxy 404 page",
         std::make_exception_ptr(TransportException(TransportFailureKind::badResponse,
                                                    QStringLiteral("Error transferring - server replied: Not Found"), 404,
                                                    "<html><h1>404 Not Found</h1></html>")),
         false},
        {"404 with the envelope in its body",
         std::make_exception_ptr(TransportException(TransportFailureKind::badResponse, QStringLiteral("Not Found"), 404,
                                                    R"({"code":404,"msg":"agent not found","data":null})")),
         true},
        {"JSON body that is no envelope",
         std::make_exception_ptr(TransportException(TransportFailureKind::badResponse, QStringLiteral("Not Found"), 404,
                                                    R"({"error":"not found"})")),
         false},
        {"connection error", std::make_exception_ptr(AppException(QStringLiteral("agent not found locally"))), false},
    };
    for (const auto& c : cases) EXPECT_EQ(accountAlreadyGone(c.failure), c.gone) << c.what;
}

/// Deletion answers from a script; each call pops the next failure (none: success).
class ScriptedDeletion final : public AgentRepositoryStub {
public:
    // The call is recorded before the failure is raised, so refused attempts show up in calls too.
    // An exception thrown here is kept by the task and surfaces where the task is awaited.
    QCoro::Task<void> deleteAgent(const QString& agentId) override {
        calls.append(agentId);
        if (!failures.isEmpty()) {
            std::exception_ptr next = failures.takeFirst();
            if (next) std::rethrow_exception(next);
        }
        co_return;
    }
    // Consumed from the front, one entry per call. A null entry is an explicit success and an
    // empty list means success as well; rethrowing a null pointer would be undefined, hence the
    // check in deleteAgent.
    QList<std::exception_ptr> failures;
    QStringList calls;
};

// Three deletions of the same account run in turn against one repository: refused, accepted with a
// failing stop, then retried. The order of entries in steps shows which part of the teardown ran
// and when.
TEST(LocalAgentsBoardDeletion, once_the_account_is_gone_stop_and_removal_both_run_and_a_retry_finishes) {
    auto agents = std::make_shared<ScriptedDeletion>();
    QStringList steps;
    bool stopFails = true;
    // Captures by reference, so flipping stopFails later changes the next run without building a
    // new callback. The step is noted before the throw, which lets the test tell a stop that
    // failed from one that was not attempted.
    auto stop = [&]() -> QCoro::Task<void> {
        steps.append(QStringLiteral("stop"));
        if (stopFails) throw AppException(QStringLiteral("the connection would not close"));
        co_return;
    };
    auto remove = [&]() -> QCoro::Task<void> {
        steps.append(QStringLiteral("remove"));
        co_return;
    };

    // The service refuses: nothing here changes.
    agents->failures = {std::make_exception_ptr(ApiException(500, QStringLiteral("busy")))};
    // A code of 500 does not say that the account is gone, so the failure must reach the caller
    // before either callback runs. Otherwise a live account would lose its local binding.
    EXPECT_THROW(runTask(deleteAccountAndTeardown(agents, "a1", stop, remove)), ApiException);
    EXPECT_TRUE(steps.isEmpty());

    // Deleted, but stopping fails: the binding is removed all the same and the failure surfaces.
    agents->failures = {nullptr};
    // The failure from stop has to be held until remove has run and be raised afterwards. Raising
    // it at once would leave a binding to an account that no longer exists.
    EXPECT_THROW(runTask(deleteAccountAndTeardown(agents, "a1", stop, remove)), AppException);
    EXPECT_EQ(steps, (QStringList{"stop", "remove"}));

    // A second Delete: the service no longer knows the account, which counts as deleted.
    steps.clear();
    // Only the steps are reset; the repository's call list keeps growing, which is why three
    // entries of a1 are expected at the end.
    stopFails = false;
    agents->failures = {std::make_exception_ptr(ApiException(404, QStringLiteral("agent not found")))};
    // The 404 is swallowed, and both callbacks run again although the binding was already removed
    // on the previous attempt. Both therefore have to cope with being repeated.
    EXPECT_NO_THROW(runTask(deleteAccountAndTeardown(agents, "a1", stop, remove)));
    EXPECT_EQ(steps, (QStringList{"stop", "remove"}));
    EXPECT_EQ(agents->calls, (QStringList{"a1", "a1", "a1"}));
}

// ---- capability pane ---------------------------------------------------------------------------

TEST(LocalAgentServicePane, a_daily_cap_saves_only_a_new_positive_integer) {
    // The second argument of dailyCapToSave is the cap now in force. Typing 500000 again yields
    // nothing to save, as do text, zero, negative and empty input, while " 120000 " is trimmed and
    // saved as 120000.
    const struct {
        const char* typed;
        std::optional<qint64> saved;
    } cases[] = {{"abc", std::nullopt}, {"0", std::nullopt},     {"-5", std::nullopt},
                 {"", std::nullopt},    {"500000", std::nullopt}, {" 120000 ", 120000}};
    for (const auto& c : cases) EXPECT_EQ(dailyCapToSave(QString::fromUtf8(c.typed), 500000), c.saved) << c.typed;
}

// The arguments are the typed text, the current name and the default name. The result separates
// what the field shows from what is to be stored, so a field can be refilled without causing a
// write.
TEST(LocalAgentServicePane, an_emptied_name_restores_the_default_and_saves_only_if_it_differs) {
    const ServiceNameEdit renamed = serviceNameEdit("  Work model ", "DeepSeek", "DeepSeek");
    EXPECT_EQ(renamed.shown, QStringLiteral("Work model"));
    EXPECT_EQ(renamed.save, QStringLiteral("Work model"));
    const ServiceNameEdit clearedDefault = serviceNameEdit("   ", "DeepSeek", "DeepSeek");
    EXPECT_EQ(clearedDefault.shown, QStringLiteral("DeepSeek"));
    EXPECT_FALSE(clearedDefault.save) << "the default is already the name";
    // Clearing a custom name does need a write: the default DeepSeek differs from the current Work
    // model, so it is returned in save.
    const ServiceNameEdit clearedCustom = serviceNameEdit("", "Work model", "DeepSeek");
    EXPECT_EQ(clearedCustom.save, QStringLiteral("DeepSeek"));
}

// ---- rail --------------------------------------------------------------------------------------

TEST(LocalAgentsRail, the_tooltip_holds_label_running_and_hint_in_that_order) {
    // The running mark is joined by a middle dot and the shortcut by two spaces. An empty shortcut
    // must leave no trailing spaces behind, as the last case checks.
    EXPECT_EQ(localAgentsRailTooltip("Local Agents", "Ctrl+5", true), QStringLiteral("Local Agents · Running  Ctrl+5"));
    EXPECT_EQ(localAgentsRailTooltip("Local Agents", "Ctrl+5", false), QStringLiteral("Local Agents  Ctrl+5"));
    EXPECT_EQ(localAgentsRailTooltip("Local Agents", "", true), QStringLiteral("Local Agents · Running"));
}

// ---- activity log and status line, on fake time -------------------------------------------------

/// The bindings as a list in memory.
class MemoryBindings final : public LocalAgentBindingsFile {
public:
    explicit MemoryBindings(QList<LocalAgentBinding> list) : m_list(std::move(list)) {}
    QCoro::Task<QList<LocalAgentBinding>> load() override {
        // A copy: co_return of a member would move the list away.
        QList<LocalAgentBinding> copy = m_list;
        co_return copy;
    }
    QCoro::Task<void> save(QList<LocalAgentBinding> bindings) override {
        m_list = std::move(bindings);
        co_return;
    }
    QCoro::Task<void> deleteAll() override {
        m_list.clear();
        co_return;
    }

private:
    QList<LocalAgentBinding> m_list;
};

LocalAgentBinding binding(const QString& agentId, const QString& userId, const QString& nickname) {
    LocalAgentBinding b;
    b.agentId = agentId;
    b.userId = userId;
    b.nickname = nickname;
    b.hostId = QStringLiteral("claudecode");
    return b;
}

/// Local agents over bindings in memory, read once the list is first used.
class LocalAgentsFixture : public test::ComposerPrefsTest {
protected:
    // The file object is created outside the factory and captured, so a notifier built again from
    // this override works on the same stored list instead of starting from the initial one.
    static Override bindingsOverride(QList<LocalAgentBinding> list) {
        auto file = std::make_shared<MemoryBindings>(std::move(list));
        return localAgentsProvider.overrideWith([file](Ref&) {
            auto notifier = std::make_unique<LocalAgentsNotifier>(file, true);
            // The factory cannot wait, so the load is started and left to finish by itself. Moving
            // the unique_ptr out afterwards does not move the notifier, so the pending load keeps
            // a valid object.
            fireAndForget(notifier->load(), QStringLiteral("test.bindings"));
            return notifier;
        });
    }
    // Reading the provider creates the notifier if need be; running load() to its end then
    // guarantees that the bindings are there before widgets look up agents by user id. Call it
    // after restart(), which puts the overrides in place.
    void loadBindings() {
        runTask(container->read(localAgentsProvider).load());
    }
};

class LocalAgentActivityTest : public LocalAgentsFixture {
protected:
    // The snacks member is declared further down but has a default initializer, and those run
    // before the constructor body, so the fake is ready to be handed to the override.
    LocalAgentActivityTest() {
        restart({bindingsOverride({binding("a1", "u1", "Ada"), binding("a2", "u2", "Bo")}),
                 appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks))});
        loadBindings();
    }
    AgentActivityLog& log() { return container->read(agentActivityProvider); }
    // Advancing the clock fires what is due on it; the frames that follow let the widgets take up
    // the change. Checking right after advance() alone could still see the old text.
    void lapse(std::chrono::milliseconds ms) {
        fakeScheduler->advance(ms);
        test::frames(2);
    }
    // Leaving pid empty describes a command whose process is unknown.
    static HostActivity started(const QString& id, std::optional<QString> pid, const QString& command) {
        return HostActivity{.id = id, .phase = HostActivityPhase::started, .command = command, .processId = pid};
    }
    // Carries no command text, so the log has to find the run by its id and keep the text reported
    // at the start.
    static HostActivity completed(const QString& id, bool failed = false) {
        return HostActivity{.id = id, .phase = HostActivityPhase::completed, .isError = failed};
    }

    // Shared with the container, so a test can read the messages that a widget sent through the
    // service.
    std::shared_ptr<fakes::FakeAppSnackService> snacks = std::make_shared<fakes::FakeAppSnackService>();
};

TEST_F(LocalAgentActivityTest, the_log_lists_one_agents_runs_newest_first_and_ticks_only_while_one_runs) {
    LocalAgentActivityTimeline empty(*container, std::nullopt);
    test::frames(1);
    // A child widget does not count as visible until its window is shown, and this timeline has
    // not been, so the label's visibility cannot be required by itself.
    EXPECT_TRUE(empty.emptyLabel()->isVisible() || !empty.isVisible());
    EXPECT_EQ(empty.emptyLabel()->text(), QStringLiteral("Commands agents run on this computer show up here."));
    EXPECT_FALSE(empty.ticking());

    // Two turns of different agents write into the same log. The timeline built later for a1 has
    // to filter out Bo's run and also pick up runs reported before it existed.
    const AgentActivityTurn ada = log().beginTurn("a1", "claudecode");
    const AgentActivityTurn bo = log().beginTurn("a2", "codex");
    ada.report(started("first", std::nullopt, "ls"));
    // Puts two seconds between the starts of "first" and "second", which makes newest first a
    // definite order.
    lapse(2s);
    bo.report(started("other", std::nullopt, "make"));
    ada.report(started("second", QStringLiteral("4242"), "npm test"));
    // Ends the older run while the newer one goes on: the list must keep the ended run, and
    // ticking must depend on the one still running.
    ada.report(completed("first"));

    LocalAgentActivityTimeline timeline(*container, QStringLiteral("a1"));
    timeline.resize(440, 400);
    timeline.show();
    test::frames(2);
    QStringList shown;
    for (const AgentCommandRun& run : timeline.runs()) shown.append(run.command);
    EXPECT_EQ(shown, (QStringList{"npm test", "ls"})) << "newest first, and none of Bo's";
    EXPECT_TRUE(timeline.ticking());

    // With its last running command ended the timeline should stop its tick, although Bo's command
    // is still running in the same log.
    ada.report(completed("second"));
    test::frames(2);
    EXPECT_FALSE(timeline.ticking()) << "nothing runs any more";
}

TEST_F(LocalAgentActivityTest, stop_pressed_twice_signals_once_and_a_failed_stop_says_so) {
    int signals = 0;
    // A local copy of the shared pointer lets the lambda capture the clock by value instead of
    // capturing the fixture.
    std::shared_ptr<Scheduler> clock = scheduler;
    // Stands in for ending a process: it counts the request at once, stays pending for 500 ms of
    // fake time and then reports failure. The pending stretch is what makes a second press during
    // a stop testable.
    ProcessTerminator slow = [&signals, clock](QString) -> QCoro::Task<bool> {
        ++signals;
        co_await clock->sleep(500ms);
        co_return false;
    };
    const AgentActivityTurn ada = log().beginTurn("a1", "claudecode");
    ada.report(started("long", QStringLiteral("4242"), "sleep 60"));
    ada.report(started("nopid", std::nullopt, "cat"));
    LocalAgentActivityTimeline timeline(*container, std::nullopt, slow);
    timeline.resize(440, 400);
    timeline.show();
    test::frames(2);

    // Starts from the last run merely to have a value to copy; the loop then replaces it with the
    // run that has a process id, so the test does not rely on the order of two runs started at the
    // same instant.
    AgentCommandRun withPid = timeline.runs().constLast();
    for (const AgentCommandRun& run : timeline.runs())
        if (run.processId) withPid = run;
    timeline.stop(withPid);
    timeline.stop(withPid);
    EXPECT_TRUE(timeline.isStopping(withPid.id));
    // The same run with its process id cleared. Asking to stop it must not add a signal, so the
    // count stays at one after three requests.
    AgentCommandRun noPid = withPid;
    noPid.processId.reset();
    timeline.stop(noPid);
    EXPECT_EQ(signals, 1);

    // 600 ms goes past the terminator's 500 ms sleep, so its false result has arrived: the
    // stopping state is cleared and exactly one message is sent, not one per press.
    lapse(600ms);
    EXPECT_FALSE(timeline.isStopping(withPid.id)) << "the button comes back";
    ASSERT_EQ(snacks->snacks.size(), 1);
    EXPECT_EQ(snacks->snacks[0].message, QStringLiteral("Could not stop it — it may have already ended"));
}

TEST_F(LocalAgentActivityTest, the_status_line_skips_short_commands_holds_ended_ones_and_counts_the_rest) {
    // Declared before the line because the callback refers to it; locals are destroyed in reverse
    // order, so the flag outlives the widget that may write to it.
    bool headerShowing = false;
    // The line is given a user id while turns are opened by agent id. The loaded binding of u1 to
    // a1 connects the two.
    AgentActivityStatusLine line(*container, QStringLiteral("u1"), [&headerShowing](bool on) { headerShowing = on; });
    line.resize(400, 24);
    const AgentActivityTurn ada = log().beginTurn("a1", "claudecode");

    // Under a second: never shown.
    ada.report(started("quick", std::nullopt, "ls"));
    // The command ends at 500 ms, below the one second threshold. The further 3 s show that it
    // does not turn up late, once a second since its start has passed.
    lapse(500ms);
    ada.report(completed("quick"));
    lapse(3s);
    EXPECT_FALSE(headerShowing);

    // A longer one shows once a second has passed, with its elapsed time.
    ada.report(started("build", QStringLiteral("1"), "make"));
    // Call the start of "make" 0 s. The threshold is inclusive: at exactly 1 s the line appears
    // and reads "for 1s".
    lapse(1s);
    EXPECT_TRUE(headerShowing);
    EXPECT_EQ(line.text(), QStringLiteral("Running · make · for 1s"));
    EXPECT_TRUE(line.pulsing());
    // Starts at 1 s. It is too young to take over the text but already counts as another live run,
    // hence "+1".
    ada.report(started("test", QStringLiteral("2"), "npm test"));
    test::frames(2);
    EXPECT_EQ(line.text(), QStringLiteral("Running · make · for 1s")) << "the newer run is not a second old yet";
    EXPECT_EQ(line.countText(), QStringLiteral("+1"));
    // At 2 s "npm test" is one second old. Both runs now qualify, and the newer one wins the line
    // with its own elapsed time.
    lapse(1s);
    EXPECT_EQ(line.text(), QStringLiteral("Running · npm test · for 1s"));

    // Ended: held with its final label until 2 seconds after it first showed, then gone.
    ada.report(completed("test", true));
    ada.report(completed("build"));
    test::frames(2);
    EXPECT_EQ(line.text(), QStringLiteral("Ended with an error · npm test · for 1s"));
    EXPECT_FALSE(line.pulsing());
    EXPECT_EQ(line.countText(), QString()) << "nothing else is live";
    // At 3 s the line has been up for one of its two seconds; at 4 s the hold is over and the
    // header is told to hide it. The last step checks that no timer is left running.
    lapse(1s);
    EXPECT_TRUE(headerShowing) << "held for 2 s after it first showed";
    lapse(1s);
    EXPECT_FALSE(headerShowing);
    lapse(1s);
    EXPECT_FALSE(line.ticking());

    // No binding has this user id, so there is no agent to follow. The empty callback must be
    // accepted too.
    AgentActivityStatusLine stranger(*container, QStringLiteral("u-not-local"), {});
    EXPECT_FALSE(stranger.showing());
}

TEST_F(LocalAgentActivityTest, the_status_line_says_a_command_waits_for_the_owner_and_counts_from_the_approval) {
    bool headerShowing = false;
    AgentActivityStatusLine line(*container, QStringLiteral("u1"), [&headerShowing](bool on) { headerShowing = on; });
    line.resize(400, 24);
    const AgentActivityTurn ada = log().beginTurn("a1", "claudecode");

    ada.report(started("rm", std::nullopt, "rm -r build"));
    ada.approvalAsked("rm");
    // Six seconds of waiting are far beyond the display threshold, yet no duration appears, since
    // the command itself has not begun.
    lapse(6s);
    EXPECT_EQ(line.text(), QStringLiteral("Waiting for your OK · rm -r build"));
    ada.approvalAnswered("rm", true);
    // One second after approval the line says 1 s, not 7 s: the count restarts at the approval.
    lapse(1s);
    EXPECT_EQ(line.text(), QStringLiteral("Running · rm -r build · for 1s"));
    ada.report(completed("rm"));
    // Outlasts the two second hold of the finished command, so its label cannot mix with the next
    // one.
    lapse(3s);

    ada.report(started("push", std::nullopt, "git push"));
    ada.approvalAsked("push");
    lapse(1s);
    ada.approvalAnswered("push", false);
    // The refused command is also reported as failed. The refusal must win over "Ended with an
    // error", and no duration is given because nothing ran.
    ada.report(completed("push", true));
    test::frames(2);
    EXPECT_EQ(line.text(), QStringLiteral("Denied · git push"));
}

// ---- the board ---------------------------------------------------------------------------------

class LocalAgentsBoardPageTest : public LocalAgentsFixture {
protected:
    // The order matters: the store is opened before the container receives it, the bindings are
    // loaded once the overrides are in place, and the service is added last, in the container the
    // tests will use. The runtime is a null pointer, so these pages must work without one.
    LocalAgentsBoardPageTest() {
        SecureStore::Options options;
        options.backend = SecretBackendKind::file;
        options.filePath = dir.filePath(QStringLiteral("secrets.json"));
        secrets = std::make_shared<SecureStore>(preferences, scheduler, options);
        runTask(secrets->open());
        auto catalog = std::make_shared<LocalAgentHostCatalog>(LocalAgentHostList{claude});
        restart({secureStoreProvider.overrideWithValue(secrets),
                 localAgentHostCatalogProvider.overrideWithValue(catalog),
                 localAgentRuntimeProvider.overrideWithValue(std::shared_ptr<LocalAgentRuntime>()),
                 bindingsOverride({binding("a1", "u1", "Ada"), binding("a2", "u2", "Bo"), binding("a3", "u3", "Cy")})});
        loadBindings();
        container->read(addedLocalAgentServicesProvider).add(QStringLiteral("claudecode"));
    }
    // Initialized before the constructor body, which puts it in the catalog. Tests keep this
    // handle to change what the host's probe answers.
    std::shared_ptr<fakes::StandInHost> claude =
        std::make_shared<fakes::StandInHost>(fakes::StandInIdentity{.id = "claudecode", .displayName = "Claude Code"});
    std::shared_ptr<SecureStore> secrets;
};

TEST_F(LocalAgentsBoardPageTest, the_first_card_dropped_on_the_third_swaps_only_those_two_and_the_order_is_saved) {
    LocalAgentsDesktopPage page(*container);
    page.resize(1000, 800);
    page.show();
    test::frames(3);
    // The starting order is that of the bindings, which the expectations after the swap build on.
    ASSERT_EQ(page.shownKeys(), (QStringList{"a:a1", "a:a2", "a:a3"}));
    auto* create = page.findChild<QWidget*>(QStringLiteral("localAgentsCreateAgent"));
    ASSERT_TRUE(create);
    EXPECT_TRUE(create->isEnabled()) << "the bindings' capability was added and probes ready";
    // The indexes are card positions. A swap gives a3, a2, a1, whereas moving the first card to
    // the third place would give a2, a3, a1; the middle card staying put is what tells them apart.
    page.swapCards(0, 2);
    test::frames(3);
    // Checks the order held by the provider separately from the one on the page, as either could
    // change without the other.
    EXPECT_EQ(container->read(localAgentsBoardOrderProvider).state(), (QStringList{"a:a3", "a:a2", "a:a1"}));
    EXPECT_EQ(page.shownKeys(), (QStringList{"a:a3", "a:a2", "a:a1"}));
    ASSERT_TRUE(page.grid());
    EXPECT_EQ(page.grid()->cardCount(), 3);
}

TEST_F(LocalAgentsBoardPageTest, a_failing_checkup_shows_one_line_and_leaves_both_tiles_on_screen_at_every_width) {
    // What the program printed when its model service was down: its whole result record, then more.
    const QString record =
        R"({"duration_api_ms":0,"type":"result","subtype":"success","is_error":true,"cwd":"/home/me/projects/demo",)"
        R"("session_id":"5b1e0c7a-9d1f-4a35-8b0e-2f6f1c8d9e10","result":"API Error: Connection error.","tools":[)" +
        QStringLiteral("\"Task\",").repeated(80) + QStringLiteral("\"Bash\"]}");
    // The repeated tool name alone adds 80 × 7 = 560 characters, far more than a tile can show on
    // one line. The status must take just the record's "result" text. Note that "subtype" says
    // success while "is_error" is true.
    claude->setProbe(HostProbe{.state = HostProbeState::failed, .version = QStringLiteral("2.1.3"), .detail = record});

    // The page is a window of its own here, so the narrowest is narrower than the app's window
    // ever lets the board be.
    for (const int width : {520, 760, 1200}) {
        SCOPED_TRACE(width);
        LocalAgentsDesktopPage page(*container);
        page.resize(width, 720);
        page.show();
        // Runs the probe to its end, so the failed state is in the container before the frames
        // that lay out the card.
        runTask(container->read(localAgentHostProbeProvider).refresh());
        test::frames(4);
        auto* card = page.findChild<LocalAgentServiceCard*>();
        ASSERT_TRUE(card);
        EXPECT_EQ(card->statusText(), QStringLiteral("Check failed API Error: Connection error."));
        for (const char* tile : {"localAgentServiceCard", "localAgentsAddService", "localAgentsCreateAgent"}) {
            auto* widget = page.findChild<QWidget*>(QLatin1String(tile));
            ASSERT_TRUE(widget) << tile;
            // Translates the tile's corner into page coordinates and keeps its full size, so a
            // tile that is partly cut off at an edge fails as well as one pushed out entirely.
            const QRect box(widget->mapTo(&page, QPoint(0, 0)), widget->size());
            EXPECT_TRUE(page.rect().contains(box)) << tile << " at " << box.x() << "," << box.y() << " " << box.width()
                                                   << "x" << box.height();
        }
    }
    for (const test::KitLook& look : test::kKitLooks) {
        // Created before the page and so destroyed after it; the look stays in force for the
        // page's whole life. No new refresh is needed, as the container still holds the failed
        // probe.
        test::ScopedKitLook scoped(look);
        LocalAgentsDesktopPage page(*container);
        page.resize(520, 720);
        page.show();
        test::frames(4);
        test::saveSnapshot(page, QStringLiteral("local_agents_board_failed_check_narrow_") + QLatin1String(look.suffix));
    }
}

TEST_F(LocalAgentsBoardPageTest, switched_off_shows_only_the_education_and_the_footer_and_asks_nothing_without_agents) {
    // Agents and service are removed before the page exists, so it starts empty. With an agent
    // left, switching off could not be expected to go through without a question.
    runTask(container->read(localAgentsProvider).remove("a1"));
    runTask(container->read(localAgentsProvider).remove("a2"));
    runTask(container->read(localAgentsProvider).remove("a3"));
    container->read(addedLocalAgentServicesProvider).remove(QStringLiteral("claudecode"));
    LocalAgentsDesktopPage page(*container);
    page.resize(1000, 800);
    page.show();
    test::frames(3);
    ASSERT_TRUE(page.grid());
    auto* create = page.findChild<QWidget*>(QStringLiteral("localAgentsCreateAgent"));
    ASSERT_TRUE(create);
    EXPECT_FALSE(create->isEnabled()) << "no capability is ready";
    EXPECT_TRUE(page.findChild<QWidget*>(QStringLiteral("localAgentsNoServiceHint")));
    // The checks after this read the result straight away, with no dialog answered in between,
    // which is how the test shows that nothing was asked.
    page.setMasterSwitch(false);
    test::frames(3);
    EXPECT_FALSE(container->read(localAgentsEnabledProvider).state()) << "no agent: no question";
    EXPECT_FALSE(*container->read(localAgentsReleasedProvider));
    // The grid existed a moment ago and is now gone, replaced by the education. The master switch
    // has to remain, or the feature could not be switched on again.
    EXPECT_FALSE(page.grid());
    EXPECT_TRUE(page.findChild<LocalAgentsEducation*>());
    ASSERT_TRUE(page.masterSwitch());
    EXPECT_FALSE(page.masterSwitch()->value());
}

TEST_F(LocalAgentsBoardPageTest, screenshots_of_the_board_pane_log_and_status_line) {
    AgentActivityLog& log = container->read(agentActivityProvider);
    const AgentActivityTurn turn = log.beginTurn("a1", "claudecode");
    // Started and ended at the same instant, this gives the log picture a finished entry next to
    // the running one.
    turn.report(HostActivity{.id = "done", .phase = HostActivityPhase::started, .command = QStringLiteral("git status")});
    turn.report(HostActivity{.id = "done", .phase = HostActivityPhase::completed, .isError = false});
    fakeScheduler->advance(2s);
    // A process that lives, so the record's liveness sweep keeps the command running.
    turn.report(HostActivity{.id = "tests", .phase = HostActivityPhase::started, .command = QStringLiteral("npm test -- --watch=false"),
                             .processId = QString::number(QCoreApplication::applicationPid())});
    // Lets the running command pass the one second threshold by far, so the status line appears
    // and the pictures show an elapsed time above a minute.
    fakeScheduler->advance(75s);
    for (const test::KitLook& look : test::kKitLooks) {
        test::ScopedKitLook scoped(look);
        const QString suffix = QLatin1String(look.suffix);
        {
            // Each widget has its own block, so it is destroyed before the next one is built and
            // while the look is still in force.
            LocalAgentsDesktopPage page(*container);
            page.resize(1100, 760);
            page.show();
            test::frames(4);
            test::saveSnapshot(page, QStringLiteral("local_agents_board_") + suffix);
        }
        {
            LocalAgentServiceSettingsPane pane(*container, QStringLiteral("claudecode"), {});
            pane.resize(560, 600);
            pane.show();
            test::frames(3);
            test::saveSnapshot(pane, QStringLiteral("local_agents_pane_") + suffix);
        }
        {
            LocalAgentActivityTimeline timeline(*container, std::nullopt);
            timeline.resize(440, 300);
            timeline.show();
            test::frames(3);
            test::saveSnapshot(timeline, QStringLiteral("local_agents_activity_log_") + suffix);
        }
        {
            auto canvas = test::makeKitCanvas();
            auto* column = new QVBoxLayout(canvas.get());
            // The canvas owns the header and the header owns the activity line, so the raw
            // pointers need no delete. The callback may hold the header because the line that
            // calls it is the header's own child.
            auto* header = new ChatRoomHeader(true, {}, {}, canvas.get());
            header->setTitle(QStringLiteral("Ada"), std::nullopt);
            header->setStatus(ChatRoomHeader::StatusKind::online, QStringLiteral("Online"));
            header->setActivityLine(new AgentActivityStatusLine(*container, QStringLiteral("u1"), [header](bool on) {
                header->setActivityLineShowing(on);
            }, header));
            column->addWidget(header);
            canvas->resize(520, 64);
            canvas->show();
            test::frames(3);
            // The line reports itself through the callback, and the header reacts by hiding the
            // "Online" label set above. Both sides are checked because they share the same place.
            EXPECT_TRUE(header->activityLine()->isVisible());
            EXPECT_FALSE(header->statusLabel()->isVisible()) << "the presence gives way to the running command";
            test::saveSnapshot(*canvas, QStringLiteral("local_agents_status_line_") + suffix);
        }
    }
}

}  // namespace
}  // namespace ostrel
