// The file-open cache: a file sent from this device is there afterwards under the address the
// service gave it, and opening it later needs no download.
#include "app/core/network/service_endpoints.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/services/files/http_file_cache.h"
#include "app/features/chat/logic/send_services.h"
#include "tests/features/chat/send/send_test_support.h"
#include "tests/support/ui_helpers.h"

#include <QFile>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Builds a real cache on the given folder, driven by the test's scheduler and tied to the API
// origin.
std::shared_ptr<HttpFileCache> fileCacheIn(const QString& folder, std::shared_ptr<Scheduler> scheduler) {
    HttpFileCache::Options options;
    options.folder = folder;
    options.scheduler = std::move(scheduler);
    options.serviceOrigin = Env::apiOrigin();
    // Answers that there is no access token, so the cache works here without a signed-in session.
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

// Swaps the base fixture's setup for one with a real file cache and a real open cache, while
// uploads and the uplink stay fakes.
class SentFileCacheTest : public test::SendTest {
protected:
    // Builds the container itself instead of calling start(). The file cache has to exist first,
    // because the override below takes the pointer as it is at that moment.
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
        overrides.push_back(fileOpenCacheProvider.overrideWithValue(openCache));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        setCurrentUserId(*container, test::kMe);
    }

    // Must stay declared before openCache: members are initialized in declaration order, and
    // openCache's initializer asks this folder for a path.
    QTemporaryDir cacheDir;
    std::shared_ptr<HttpFileCache> files;
    std::shared_ptr<FileOpenCache> openCache = std::make_shared<FileOpenCache>(FileOpenCache::Options{
        .root = cacheDir.filePath(QStringLiteral("open_files")),
        .resolveUrl = [](const QString& url) { return Env::resolveFileUrl(url); }});
};

TEST_F(SentFileCacheTest, a_sent_file_is_cached_under_its_service_address_and_opens_without_a_download) {
    MessageNotifier& timeline = open();
    const QByteArray bytes("%PDF-1.4 the report");
    const QString local = writeFile(dir.filePath(QStringLiteral("report.pdf")), bytes);
    // The address the fake uploader gives its first upload. It is written down in advance so the
    // cache can be asked about it before the send.
    const QString url = QStringLiteral("https://files.test/1");
    // Establishes that the slot starts empty; otherwise the later check could pass without the
    // send having stored anything.
    EXPECT_FALSE(*container->read(fileCachedProvider(url)));

    send(timeline.sendFile(QStringLiteral("report.pdf"), local, QStringLiteral("application/pdf"), bytes.size(),
                           CaptionContent{}, QStringLiteral("usr_b"), QStringLiteral("direct")));
    // Polled rather than read once, so the test does not depend on the cache copy being ready the
    // moment the send returns.
    ASSERT_TRUE(test::waitUntil([&] { return *container->read(fileCachedProvider(url)); }))
        << "the cached flag answers for the sent file";
    // There is no fetch here: only a copy already in the slot can answer.
    const QString opened = runTask(openCache->getOrFetch(url, QStringLiteral("report.pdf")));
    EXPECT_EQ(readFile(opened), bytes);
    // Masks out everything but group and other read access, and nothing may remain.
    EXPECT_EQ(QFile::permissions(opened) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions())
        << "the copy is the owner's only, as downloads are";
    // A leftover .part file would mean the copy was never moved to its final name.
    EXPECT_FALSE(QFile::exists(opened + QStringLiteral(".part")));
}

}  // namespace
}  // namespace ostrel
