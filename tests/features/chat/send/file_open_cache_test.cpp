// The file-open cache in the user's file cache: a file sent from this device is there afterwards
// under the address the service gave it, and opening it later needs no download.
#include "app/core/network/service_endpoints.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/services/files/http_file_cache.h"
#include "app/features/chat/logic/send_services.h"
#include "app/features/viewer/data/file_open_cache.h"
#include "app/features/viewer/data/http_file_open_cache.h"
#include "tests/features/chat/send/send_test_support.h"
#include "tests/support/ui_helpers.h"

#include <QFile>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

std::shared_ptr<HttpFileCache> fileCacheIn(const QString& folder, std::shared_ptr<Scheduler> scheduler) {
    HttpFileCache::Options options;
    options.folder = folder;
    options.scheduler = std::move(scheduler);
    options.serviceOrigin = Env::apiOrigin();
    options.accessToken = [] { return std::optional<QString>(); };
    return std::make_shared<HttpFileCache>(std::move(options));
}

QString writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

class SentFileCacheTest : public test::SendTest {
protected:
    void SetUp() override {
        files = fileCacheIn(cacheDir.path(), scheduler);
        std::vector<Override> overrides;
        overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)));
        overrides.push_back(appDatabaseProvider.overrideWithValue(db));
        overrides.push_back(timelineUplinkProvider.overrideWithValue(uplink));
        overrides.push_back(apiClientProvider.overrideWithValue(nullptr));
        overrides.push_back(mediaUploaderProvider.overrideWithValue(uploader));
        overrides.push_back(e2eePolicyProvider.overrideWithValue(policy));
        overrides.push_back(encryptedEnvelopeBuilderAsyncProvider.overrideWithValue(nullptr));
        overrides.push_back(fileCacheProvider.overrideWithValue(std::shared_ptr<FileCache>(files)));
        overrides.push_back(fileOpenCacheOverride());
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        setCurrentUserId(*container, test::kMe);
    }

    QTemporaryDir cacheDir;
    std::shared_ptr<HttpFileCache> files;
};

TEST_F(SentFileCacheTest, a_sent_file_is_cached_under_its_service_address_and_opens_without_a_download) {
    MessageNotifier& timeline = open();
    const QByteArray bytes("%PDF-1.4 the report");
    const QString local = writeFile(dir.filePath(QStringLiteral("report.pdf")), bytes);
    const QString url = QStringLiteral("https://files.test/1");
    EXPECT_FALSE(*container->read(fileCachedProvider(url)));

    send(timeline.sendFile(QStringLiteral("report.pdf"), local, QStringLiteral("application/pdf"), bytes.size(),
                           CaptionContent{}, QStringLiteral("usr_b"), QStringLiteral("direct")));
    ASSERT_TRUE(test::waitUntil([&] { return *container->read(fileCachedProvider(url)); }))
        << "the cached flag answers for the sent file";
    // The address is unreachable here: only a copy already in the slot can answer.
    const QString opened = runTask(files->localFileFor(url));
    EXPECT_EQ(readFile(opened), bytes);
    EXPECT_EQ(QFile::permissions(opened) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions())
        << "the copy is the owner's only, as downloads are";
    EXPECT_FALSE(QFile::exists(opened + QStringLiteral(".part")));
}

TEST(HttpFileOpenCacheTest, seeding_keeps_an_existing_copy_and_skips_a_missing_file) {
    QTemporaryDir dir;
    auto scheduler = std::make_shared<FakeScheduler>();
    const auto files = fileCacheIn(dir.filePath(QStringLiteral("cache")), scheduler);
    HttpFileOpenCache cache(files, [](const QString& url) { return Env::resolveFileUrl(url); });
    const QString first = writeFile(dir.filePath(QStringLiteral("first")), "first");
    const QString second = writeFile(dir.filePath(QStringLiteral("second")), "second");

    runTask(cache.seedFromLocalFile(QStringLiteral("https://files.test/a"), dir.filePath(QStringLiteral("missing"))));
    EXPECT_FALSE(cache.isCached(QStringLiteral("https://files.test/a")));

    runTask(cache.seedFromLocalFile(QStringLiteral("https://files.test/a"), first));
    runTask(cache.seedFromLocalFile(QStringLiteral("https://files.test/a"), second));
    EXPECT_TRUE(cache.isCached(QStringLiteral("https://files.test/a")));
    EXPECT_EQ(readFile(files->pathFor(QStringLiteral("https://files.test/a"))), QByteArray("first"));

    // A service path and its absolute address name one slot.
    runTask(cache.seedFromLocalFile(QStringLiteral("/media/b.pdf"), first));
    EXPECT_TRUE(cache.isCached(Env::resolveFileUrl(QStringLiteral("/media/b.pdf"))));
}

}  // namespace
}  // namespace ostrel
