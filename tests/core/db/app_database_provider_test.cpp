/*
 * Drives the database provider through sign-in, a change of user, sign-out and a folder that
 * cannot be opened, and checks that the chat list store follows it. A new user id makes the
 * provider load again, and it settles on a handle or on null. The file is opened by a worker in
 * real time, while the waits between attempts run on a fake scheduler, so the fixture has to move
 * both along. A test sets the user first, then lets the provider settle, then looks at files and
 * stores.
 */
#include "app/core/providers/app_database_provider.h"
#include "app/core/db/chat_list_cache_repository.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/repository_providers.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "tests/core/db/db_test_support.h"
#include "tests/support/message_capture.h"
#include "tests/support/temp_roots.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace test;

class AppDatabaseProviderTest : public ::testing::Test {
protected:
    /// Runs the loop (the worker answers in real time) and moves fake time on only when nothing
    /// else is left to happen, until the provider settles.
    AsyncValue<DatabaseHandle> settled() {
        QElapsedTimer real;
        real.start();
        for (;;) {
            AsyncValue<DatabaseHandle> value = container.read(appDatabaseProvider);
            if (!value.isLoading()) return value;
            // Measured in real time, since fake time may not move at all when the worker hangs.
            if (real.elapsed() > 10000) throw TimeoutException(QStringLiteral("database provider never settled"));
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
            // Read again, because the events just handled may have settled the provider. Fake time
            // must then stay where it is, as one test measures how much of it has passed.
            if (container.read(appDatabaseProvider).isLoading() && scheduler->pendingCount() > 0)
                scheduler->advanceToNext();
        }
    }

    QString userFolder(const char* name) const { return roots.path() + QStringLiteral("/support/ostrel/") + name; }

    // Declared first and so destroyed last: the temporary folders outlive the container and the
    // databases opened in them.
    TempRoots roots;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    ProviderContainer container{{schedulerProvider.overrideWithValue(scheduler)}};
    // Keeps a listener on the provider for the whole test. As the last member it is dropped before
    // the container it came from.
    ProviderSubscription keep = container.listen(appDatabaseProvider, [](const AsyncValue<DatabaseHandle>&) {});
};

TEST_F(AppDatabaseProviderTest, NoUserMeansNoDatabaseAndNoStores) {
    EXPECT_EQ(currentDatabase(settled()), nullptr);
    EXPECT_EQ(*container.read(chatListCacheRepositoryProvider), nullptr);
    // Having no user must not even create the application's folder.
    EXPECT_FALSE(QFile::exists(roots.path() + QStringLiteral("/support/ostrel")));
}

TEST_F(AppDatabaseProviderTest, SignInOpensTheUsersFileAndTheStoresFollow) {
    setCurrentUserId(container, QStringLiteral("usr_a"));
    const DatabaseHandle db = currentDatabase(settled());
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(QFile::exists(userFolder("usr_a") + QStringLiteral("/messages.sqlite")));
    const auto store = *container.read(chatListCacheRepositoryProvider);
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(runTask(store->loadAll()).isEmpty());

    // The same id again changes nothing.
    setCurrentUserId(container, QStringLiteral("usr_a"));
    // Read without waiting: had the same id restarted the provider, it would be loading here.
    EXPECT_EQ(currentDatabase(container.read(appDatabaseProvider)), db);
    EXPECT_EQ(*container.read(chatListCacheRepositoryProvider), store);
}

TEST_F(AppDatabaseProviderTest, ChangingUserClosesTheOldDatabaseFirst) {
    setCurrentUserId(container, QStringLiteral("usr_a"));
    const DatabaseHandle first = currentDatabase(settled());
    ASSERT_NE(first, nullptr);

    setCurrentUserId(container, QStringLiteral("usr_b"));
    // Checked before the loop runs again, so the old database is closed within the change of user
    // itself and not at some later event.
    EXPECT_TRUE(first->isClosed());
    EXPECT_EQ(*container.read(chatListCacheRepositoryProvider), nullptr);  // while the next one opens
    const DatabaseHandle second = currentDatabase(settled());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_TRUE(QFile::exists(userFolder("usr_b") + QStringLiteral("/messages.sqlite")));

    // An empty id means signed out: the database closes and nothing is opened in its place.
    setCurrentUserId(container, QString());
    EXPECT_TRUE(second->isClosed());
    EXPECT_EQ(currentDatabase(settled()), nullptr);
}

TEST_F(AppDatabaseProviderTest, UnopenableFolderDegradesToNetworkOnlyUntilInvalidated) {
    // A file where the user's folder should be: every attempt fails, and not permanently.
    QDir().mkpath(userFolder(""));
    {
        QFile blocker(userFolder("usr_a"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    const qint64 start = scheduler->nowMs();
    MessageCapture capture;
    setCurrentUserId(container, QStringLiteral("usr_a"));
    EXPECT_EQ(currentDatabase(settled()), nullptr);
    // Five attempts with four waits between them, 2400 ms of fake time in all.
    EXPECT_EQ(scheduler->nowMs() - start, 150 + 350 + 700 + 1200);
    EXPECT_EQ(capture.text().count("db open attempt failed user=usr_a: "), 5);
    EXPECT_TRUE(capture.text().contains("db open failed after retries user=usr_a"));
    // That message belongs to the path that sets files aside. An error that may pass must not lead
    // there, so the blocking file also stays in place.
    EXPECT_FALSE(capture.text().contains("db unopenable"));
    EXPECT_TRUE(QFile::exists(userFolder("usr_a")));

    QFile::remove(userFolder("usr_a"));
    // The provider has settled on null, so it takes an invalidation to start a new round of
    // attempts.
    container.invalidate(appDatabaseProvider);
    EXPECT_NE(currentDatabase(settled()), nullptr);
}

}  // namespace
}  // namespace ostrel
