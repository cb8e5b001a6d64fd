/*
 * Checks what the splash warms from the cached chat list and how long that may hold back the
 * route. Each test fills a database in a temporary folder, runs the splash with a session that
 * restores locally at once, and then looks at the warmed pictures. Two kinds of time are in play:
 * the database worker answers in real time, while the half-second limit runs on the fake
 * scheduler. The first two tests therefore drain real events until the warm-ups have begun and
 * only then advance fake time. The last one leaves fake time alone, so the splash can finish only
 * through a completed warm-up.
 */
#include "app/core/db/chat_list_cache_repository.h"
#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/image_cache_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/startup_routing.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/session_providers.h"
#include "app/core/widgets/avatar_images.h"
#include "app/core/widgets/avatar_warmer.h"
#include "app/framework/widgets/image_cache.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/run_task.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "tests/core/db/db_test_support.h"
#include "tests/core/services/prefs/test_gate.h"
#include "tests/support/fakes/fake_platform_services.h"
#include "tests/support/fakes/fake_shell_services.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace test;

// Restores locally without waiting, so the splash's minimum display time does not apply and any
// fake time that passes comes from the warm-up.
class LocalSession final : public SplashSession {
public:
    QCoro::Task<bool> restoreAuthLocal() override { co_return true; }
    QCoro::Task<void> restoreAuth() override { co_return; }
    void refreshUserInBackground() override {}
    bool isAuthenticated() const override { return true; }
};

/// Records each avatar and never finishes warming it.
class StuckWarmer final : public AvatarWarmer {
public:
    QCoro::Task<void> warm(const QString& url) override {
        // Recorded before the wait, so the list shows which warm-ups were started even though none
        // has finished.
        warmed.push_back(url);
        co_await never;
    }
    QStringList warmed;
    // Tests release this and drain events before they end, so the suspended warm() calls can
    // finish while the objects they use still exist.
    Gate never;
};

TEST(SplashWarmUpTest, stuck_avatars_hold_the_route_no_longer_than_half_a_second) {
    QTemporaryDir dir;
    DatabaseHandle db = databaseIn(dir.path());
    auto fake = std::make_shared<FakeScheduler>();
    QList<Chat> chats;
    for (int i = 0; i < 30; ++i) {
        Chat chat;
        chat.id = QStringLiteral("c%1").arg(i);
        chat.type = QStringLiteral("group");
        chat.avatarUrl = QStringLiteral("https://a/%1").arg(i % 5);
        // The time falls as i grows, which makes c0 the newest chat.
        chat.lastMessageEmittedAt = 1000 - i;
        chats.push_back(chat);
    }
    // Runs to completion here, because the splash reads its chats from this cache.
    runTask(ChatListCacheRepository(db, std::make_shared<FakeClock>()).replaceAll(chats));

    auto warmer = std::make_shared<StuckWarmer>();
    auto router = std::make_shared<fakes::FakeAppRouter>();
    ProviderContainer container({schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(fake)),
                                 splashSessionProvider.overrideWithValue(std::make_shared<LocalSession>()),
                                 appRouterProvider.overrideWithValue(router),
                                 avatarWarmerProvider.overrideWithValue(warmer),
                                 appDatabaseProvider.overrideWithValue(db)});
    // Has to outlive the splash, which does not route for a page that is gone.
    QObject page;
    const qint64 start = fake->clock().nowMs();
    // A QCoro task starts running when it is called, so the splash is already under way here and
    // moves on as events are drained, before anything awaits it.
    auto splash = runSplashBootstrapAndRoute(container, PageContext{nullptr, &page});
    // The cached list comes from the database worker in real time; let it answer before fake time
    // moves on.
    QElapsedTimer waited;
    // The five-second cap on real time turns a warm-up that never starts into a failed expectation
    // instead of a hang.
    waited.start();
    while (warmer->warmed.size() < 5 && waited.elapsed() < 5000) drainEvents();
    runTaskOnFakeTime(std::move(splash), *fake);

    EXPECT_EQ(router->locations, QStringList{"/chat"});
    // Exactly 500 shows that the limit ended the wait: the warmer is still stuck, and a splash
    // that did not wait at all would give 0.
    EXPECT_EQ(fake->clock().nowMs() - start, 500);
    EXPECT_EQ(warmer->warmed.size(), 5) << "30 chats sharing 5 avatars warm 5 images";
    warmer->never.release();
    drainEvents();
    // Closed before `dir` goes out of scope and removes the folder that holds the database.
    closeNow(*db);
}

TEST(SplashWarmUpTest, avatars_come_from_the_newest_chats_and_from_older_ones_when_those_name_too_few) {
    // chats: how many are cached, newest first; bare: how many of the newest have no avatar.
    struct Case {
        int chats;
        int bare;
        QStringList expectedFirst;
        qsizetype expectedCount;
    };
    // With no bare chats, c0 to c19 fill the twenty places. With 45 bare out of 100, the places go
    // to c45 to c64. With 45 bare out of 50, only c45 to c49 have a picture, so five are warmed.
    const QList<Case> cases{
        {.chats = 100, .bare = 0, .expectedFirst = {"https://a/0", "https://a/1"}, .expectedCount = 20},
        {.chats = 100, .bare = 45, .expectedFirst = {"https://a/45", "https://a/46"}, .expectedCount = 20},
        {.chats = 50, .bare = 45, .expectedFirst = {"https://a/45", "https://a/46"}, .expectedCount = 5},
    };
    // Each case gets its own folder, database, warmer and container, so neither cached chats nor
    // recorded addresses carry over to the next.
    for (const Case& c : cases) {
        QTemporaryDir dir;
        DatabaseHandle db = databaseIn(dir.path());
        QList<Chat> chats;
        for (int i = 0; i < c.chats; ++i) {
            Chat chat;
            chat.id = QStringLiteral("c%1").arg(i);
            chat.type = QStringLiteral("group");
            // The newest `bare` chats keep the default avatarUrl. The address carries the chat's
            // index, so the expected lists show which chats were picked.
            if (i >= c.bare) chat.avatarUrl = QStringLiteral("https://a/%1").arg(i);
            chat.lastMessageEmittedAt = 100000 - i;
            chats.push_back(chat);
        }
        runTask(ChatListCacheRepository(db, std::make_shared<FakeClock>()).replaceAll(chats));
        auto warmer = std::make_shared<StuckWarmer>();
        auto fake = std::make_shared<FakeScheduler>();
        ProviderContainer container({schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(fake)),
                                     splashSessionProvider.overrideWithValue(std::make_shared<LocalSession>()),
                                     appRouterProvider.overrideWithValue(std::make_shared<fakes::FakeAppRouter>()),
                                     avatarWarmerProvider.overrideWithValue(warmer),
                                     appDatabaseProvider.overrideWithValue(db)});
        QObject page;
        auto splash = runSplashBootstrapAndRoute(container, PageContext{nullptr, &page});
        QElapsedTimer waited;
        waited.start();
        while (warmer->warmed.size() < c.expectedCount && waited.elapsed() < 5000) drainEvents();
        runTaskOnFakeTime(std::move(splash), *fake);

        // The loop above stops once enough warm-ups have started. Checking again after the splash
        // has finished also catches any beyond the expected count.
        EXPECT_EQ(warmer->warmed.size(), c.expectedCount) << c.chats << " chats, " << c.bare << " without an avatar";
        // The order matters as well as the count: the newest chats that have an avatar come first.
        EXPECT_EQ(warmer->warmed.mid(0, 2), c.expectedFirst) << c.chats << " chats, " << c.bare << " without an avatar";
        warmer->never.release();
        drainEvents();
        closeNow(*db);
    }
}

TEST(SplashWarmUpTest, the_warm_up_awaits_the_avatars_decoded_into_the_picture_cache) {
    QTemporaryDir dir;
    DatabaseHandle db = databaseIn(dir.path());
    Chat chat;
    chat.id = QStringLiteral("c1");
    chat.type = QStringLiteral("group");
    chat.avatarUrl = QStringLiteral("/files/g.png");
    chat.lastMessageEmittedAt = 1000;
    runTask(ChatListCacheRepository(db, std::make_shared<FakeClock>()).replaceAll({chat}));

    const QString picture = dir.filePath(QStringLiteral("g.png"));
    // A real image file, so there is something to decode. Its 64 by 64 size is checked at the end.
    QImage(64, 64, QImage::Format_RGB32).save(picture);
    auto files = std::make_shared<fakes::FakeFileCache>();
    files->files.insert(QStringLiteral("https://api.test/files/g.png"), picture);
    auto fake = std::make_shared<FakeScheduler>();
    auto router = std::make_shared<fakes::FakeAppRouter>();
    // avatarWarmerOverride() takes the place of the stuck warmer here, so the picture travels
    // through the fake file cache into the image cache.
    ProviderContainer container({schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(fake)),
                                 splashSessionProvider.overrideWithValue(std::make_shared<LocalSession>()),
                                 appRouterProvider.overrideWithValue(router),
                                 serviceEndpointsProvider.overrideWithValue(ServiceEndpoints("https://api.test")),
                                 fileCacheProvider.overrideWithValue(std::shared_ptr<FileCache>(files)),
                                 avatarWarmerOverride(),
                                 appDatabaseProvider.overrideWithValue(db)});
    QObject page;
    const qint64 start = fake->clock().nowMs();
    // Real time only: the half-second bound never fires, so only the finished warm-up lets the
    // splash route.
    runTask(runSplashBootstrapAndRoute(container, PageContext{nullptr, &page}));

    EXPECT_EQ(router->locations, QStringList{"/chat"});
    // No fake time has passed, so the route cannot have come from the half-second limit.
    EXPECT_EQ(fake->clock().nowMs(), start);
    // Looks the picture up with the request built from the chat's own address, so a warm-up stored
    // under a different request would not be found.
    const auto warmed = (*container.read(imageCacheProvider))->cached(avatarWarmRequest(chat.avatarUrl));
    ASSERT_TRUE(warmed.has_value()) << "the splash waited for the picture to be decoded";
    EXPECT_EQ(warmed->size(), QSize(64, 64));
    // A single entry shows that the file was asked for once, by its full address.
    EXPECT_EQ(files->requested, QStringList{"https://api.test/files/g.png"});
    closeNow(*db);
}

}  // namespace
}  // namespace ostrel
