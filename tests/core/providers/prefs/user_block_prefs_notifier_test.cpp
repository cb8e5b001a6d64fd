/*
 * Drives the block list notifier through a provider container, with an in-memory store as the
 * local side and a scripted repository as the service. Setting the current user and reading the
 * notifier starts a fetch, whose answer is merged with the stored list; draining events lets that
 * work settle. Results are then compared in three places that have to agree: the ids the provider
 * shows, the ids stored for the user, and the additions and removals pushed to the service.
 */
#include "app/core/providers/user_block_prefs_notifier.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/services/prefs/chat_local_prefs.h"
#include "app/core/services/prefs/rest_user_block_sync_repository.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/run_task.h"
#include "app/framework/state/providers.h"
#include "tests/core/services/prefs/test_gate.h"
#include "tests/support/fakes/fake_platform_services.h"
#include "tests/support/message_capture.h"
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace test;
using fakes::FakeUserBlockPrefs;

/// The service's block list; fetch can be held open, and every push is recorded.
class ScriptedBlockSync final : public UserBlockSyncRepository {
public:
    /// Answers the list as it was when asked.
    QCoro::Task<QSet<QString>> fetch() override {
        // Copied before the wait, so a push made while the gate is held changes remote but not
        // this answer. The test of an unblock during the fetch depends on getting such an outdated
        // list.
        const QSet<QString> answer = remote;
        if (holdFetch) co_await fetchGate;
        // Read after the gate, so a held fetch fails or succeeds by the flag's value at release.
        if (fetchFailure) throw AppException(QStringLiteral("service unavailable"));
        co_return answer;
    }
    QCoro::Task<QSet<QString>> push(const QSet<QString>& add, const QSet<QString>& remove) override {
        // Recorded before the failure check, so refused pushes are counted too.
        pushes.push_back({add, remove});
        if (pushFailure) throw AppException(QStringLiteral("push refused"));
        // Subtracting last means that an id in both sets ends up removed.
        remote.unite(add).subtract(remove);
        co_return remote;
    }
    QSet<QString> remote;
    bool holdFetch = false;
    bool fetchFailure = false;
    bool pushFailure = false;
    Gate fetchGate;
    QList<std::pair<QSet<QString>, QSet<QString>>> pushes;
};

class UserBlockPrefsTest : public ::testing::Test {
protected:
    // The user has to be set before the read, because the provider answers the notifier of the
    // current user. After a switch to another user it answers a different object, so a reference
    // taken earlier no longer stands for the current list.
    UserBlockPrefsNotifier& notifierFor(const QString& userId) {
        setCurrentUserId(*container, userId);
        return container->read(userBlockPrefsProvider);
    }
    QSet<QString> blockedIds() { return *container->read(blockedUserIdsProvider); }

    std::shared_ptr<FakeUserBlockPrefs> store = std::make_shared<FakeUserBlockPrefs>();
    std::shared_ptr<ScriptedBlockSync> sync = std::make_shared<ScriptedBlockSync>();
    // Declared after store and sync because its initialiser uses both; members are built in
    // declaration order and destroyed in reverse, so the container also goes first.
    std::unique_ptr<ProviderContainer> container = std::make_unique<ProviderContainer>(std::vector<Override>{
        userBlockPrefsStoreProvider.overrideWithValue(store),
        userBlockSyncRepositoryProvider.overrideWithValue(std::shared_ptr<UserBlockSyncRepository>(sync))});
};

TEST_F(UserBlockPrefsTest, start_up_merges_local_and_service_lists_and_pushes_what_the_service_lacks) {
    store->blocked["usr_me"] = {"usr_a", "usr_b"};
    sync->remote = {"usr_b", "usr_c"};
    notifierFor("usr_me");
    drainEvents();

    const QSet<QString> merged{"usr_a", "usr_b", "usr_c"};
    EXPECT_EQ(blockedIds(), merged);
    EXPECT_EQ(store->blocked["usr_me"], merged);
    ASSERT_EQ(sync->pushes.size(), 1);
    // The push carries the stored ids minus the service's: {a, b} without {b, c} leaves a. Sending
    // b again would be needless, and c came from the service.
    EXPECT_EQ(sync->pushes[0].first, QSet<QString>{"usr_a"});
}

TEST_F(UserBlockPrefsTest, an_unblock_during_the_start_up_fetch_stands) {
    store->blocked["usr_me"] = {"usr_a", "usr_b"};
    sync->remote = {"usr_a", "usr_c"};
    sync->holdFetch = true;
    auto& notifier = notifierFor("usr_me");
    // Proves the fetch is suspended, so the unblock below really falls between the question and
    // its answer.
    ASSERT_TRUE(sync->fetchGate.hasWaiters());
    EXPECT_EQ(blockedIds(), (QSet<QString>{"usr_a", "usr_b"})) << "the stored list shows before the service answers";

    runTask(notifier.setBlocked("usr_a", false));
    sync->fetchGate.release();
    drainEvents();

    // The held answer still lists usr_a, because it was copied before the unblock. A plain union
    // of {b} and {a, c} would bring usr_a back; the expected {b, c} shows that the local removal
    // wins.
    EXPECT_EQ(blockedIds(), (QSet<QString>{"usr_b", "usr_c"}));
    EXPECT_EQ(store->blocked["usr_me"], (QSet<QString>{"usr_b", "usr_c"}));
    // The unblock may push as well as the start-up merge, so additions are gathered over all
    // pushes without fixing their number or order.
    QSet<QString> added;
    for (const auto& push : sync->pushes) added.unite(push.first);
    EXPECT_EQ(added, QSet<QString>{"usr_b"}) << "the unblocked id is not pushed back";
}

TEST_F(UserBlockPrefsTest, blocking_changes_nothing_without_a_user_an_id_or_for_oneself) {
    struct Case {
        QString user;
        QString peer;
    };
    const Case cases[] = {{"", "usr_a"}, {"usr_me", ""}, {"usr_me", "usr_me"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(QString(c.user + " blocks " + c.peer).toStdString());
        // The cases share one fixture. That works because none of them may change anything, so the
        // next one starts from empty lists again.
        auto& notifier = notifierFor(c.user);
        drainEvents();
        runTask(notifier.setBlocked(c.peer, true));
        drainEvents();
        EXPECT_TRUE(blockedIds().isEmpty());
        EXPECT_TRUE(store->blocked.value(c.user).isEmpty());
        EXPECT_TRUE(sync->pushes.isEmpty());
    }
}

TEST_F(UserBlockPrefsTest, local_changes_stand_when_the_service_fails) {
    store->blocked["usr_me"] = {"usr_a"};
    sync->fetchFailure = true;
    // Has to exist before the notifier is read, since the failed fetch is logged during start-up.
    MessageCapture log;
    auto& notifier = notifierFor("usr_me");
    drainEvents();
    EXPECT_EQ(blockedIds(), QSet<QString>{"usr_a"});
    EXPECT_TRUE(log.text().contains("[user_block_prefs] sync hydrate failed: service unavailable"))
        << log.text().toStdString();

    // Turned on after start-up, so the two refusals counted below belong to the two calls that
    // follow.
    sync->pushFailure = true;
    runTask(notifier.setBlocked("usr_b", true));
    runTask(notifier.setBlocked("usr_a", false));
    drainEvents();
    EXPECT_EQ(blockedIds(), QSet<QString>{"usr_b"});
    EXPECT_EQ(store->blocked["usr_me"], QSet<QString>{"usr_b"});
    // Exactly two pushes also shows that the failed fetch led to no start-up push. Each call sends
    // its own change alone: first the addition of usr_b, then the removal of usr_a, with nothing
    // carried over from the refused one.
    ASSERT_EQ(sync->pushes.size(), 2);
    EXPECT_EQ(sync->pushes[0], std::make_pair(QSet<QString>{"usr_b"}, QSet<QString>{}));
    EXPECT_EQ(sync->pushes[1], std::make_pair(QSet<QString>{}, QSet<QString>{"usr_a"}));
    EXPECT_EQ(log.text().count("[user_block_prefs] sync push failed: push refused"), 2);
}

TEST_F(UserBlockPrefsTest, each_signed_in_user_gets_their_own_list) {
    store->blocked["usr_1"] = {"usr_x"};
    store->blocked["usr_2"] = {"usr_y"};
    sync->fetchFailure = true;  // only the stored lists count here
    MessageCapture quiet;
    auto& first = notifierFor("usr_1");
    drainEvents();
    EXPECT_EQ(blockedIds(), QSet<QString>{"usr_x"});
    auto& second = notifierFor("usr_2");
    drainEvents();
    EXPECT_NE(&first, &second);
    EXPECT_EQ(blockedIds(), QSet<QString>{"usr_y"});
    // An empty id stands for nobody signed in; the list must be empty even though the store still
    // holds entries for both users.
    notifierFor("");
    EXPECT_TRUE(blockedIds().isEmpty());
}

}  // namespace
}  // namespace ostrel
