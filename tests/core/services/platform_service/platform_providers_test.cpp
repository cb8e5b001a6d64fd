// The platform service as the container builds it: audio URLs go through the signed-in user's
// own file cache.
#include "app/core/network/service_endpoints.h"
#include "app/core/network/session_tokens.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/session_providers.h"
#include "app/core/services/files/file_cache.h"
#include "app/core/services/platform/platform_services.h"
#include "app/framework/async/run_task.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "tests/support/canned_http_server.h"
#include "tests/core/services/platform_service/wav_file.h"
#include "tests/support/qt_printers.h"
#include "tests/support/temp_roots.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

TEST(PlatformProviders, audio_is_probed_from_the_signed_in_users_own_cached_copy) {
    test::warmUpAudioProbe();
    test::TempRoots roots;
    // One second at the default 8000 Hz is 8000 samples of two bytes, so the body is 16000 bytes
    // after a 44-byte header.
    const QByteArray tone = test::wavFile(1.0);
    // Every path gets the same reply, so the tests tell downloads apart by counting requests.
    test::CannedHttpServer server([&tone](const test::CannedRequest&) -> std::optional<test::CannedReply> {
        return test::CannedReply{200, {{"Content-Type", "audio/wav"}}, tone};
    });
    // The scheduler is a real one because the download and the probe take real time. The endpoints
    // point at the local server, which is how the relative "/files/1.wav" finds its host.
    ProviderContainer container{{
        schedulerProvider.overrideWithValue(std::make_shared<QtScheduler>()),
        serviceEndpointsProvider.overrideWithValue(ServiceEndpoints(server.origin())),
        sessionTokensProvider.overrideWithValue(std::shared_ptr<SessionTokens>()),
    }};

    // The provider's value is itself a shared pointer, and it is null while no user is set. The
    // probe then gives no duration and sends no request.
    EXPECT_FALSE(*container.read(fileCacheProvider)) << "no cache while signed out";
    EXPECT_FALSE(runTask(container.read(platformServiceProvider)->get()->probeAudioDurationMs(QStringLiteral("/files/1.wav"))));
    EXPECT_TRUE(server.requests().isEmpty());

    setCurrentUserId(container, QStringLiteral("u1"));
    // Read again after the user is set, because the service read while signed out had no cache to
    // work with.
    const std::shared_ptr<PlatformService> platform = *container.read(platformServiceProvider);
    const std::optional<qint64> duration = runTask(platform->probeAudioDurationMs(QStringLiteral("/files/1.wav")), 10s);
    ASSERT_TRUE(duration);
    EXPECT_NEAR(double(*duration), 1000.0, 50.0);
    // One file and one request together show that the probe read the stored copy and did not fetch
    // the audio a second time.
    EXPECT_EQ(QDir(fileCacheFolderFor(QStringLiteral("u1"))).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(server.requests().size(), 1);

    // Holding the first cache keeps its address occupied, so the later pointer comparison cannot
    // be misled by a new object placed at the same address.
    const std::shared_ptr<FileCache> first = *container.read(fileCacheProvider);
    setCurrentUserId(container, QStringLiteral("u2"));
    const std::shared_ptr<FileCache> second = *container.read(fileCacheProvider);
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    const QString path = runTask(second->localFileFor(server.origin() + QStringLiteral("/files/1.wav")));
    EXPECT_TRUE(path.startsWith(fileCacheFolderFor(QStringLiteral("u2")) + QLatin1Char('/')))
        << "one user's copies never serve another";
    // The URL is the one u1 already fetched, yet the count rises from 1 to 2, so u2 had to
    // download a separate copy.
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_NE(fileCacheFolderFor(QStringLiteral("u1")), fileCacheFolderFor(QStringLiteral("u2")));
    EXPECT_TRUE(fileCacheFolderFor(QStringLiteral("../../evil")).startsWith(AppPaths::cacheDir() + "/file_cache/"));
}

}  // namespace
}  // namespace ostrel
