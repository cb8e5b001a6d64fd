// The picture cache: one fetch and one decode per address and decode size, bounds on untrusted
// pictures, and failures that the next build retries.
#include "app/core/widgets/avatar_images.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/run_task.h"
#include "app/framework/widgets/image_cache.h"
#include "tests/support/fakes/fake_platform_services.h"
#include "tests/support/png_kinds.h"
#include "tests/support/temp_roots.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

const QString kOrigin = QStringLiteral("https://files.test");

class ImageCacheTest : public ::testing::Test {
protected:
    /// Serves `bytes` for the service path `path`.
    void serve(const QString& path, const QByteArray& bytes) {
        // Numbered by how many files are served already, so each new path gets a file of its own:
        // f0, f1 and so on.
        const QString file = roots.path() + QStringLiteral("/f%1").arg(files->files.size());
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
        // The key carries the origin because the resolver given to the cache puts the same origin
        // in front of a path before asking for the file.
        files->files.insert(kOrigin + path, file);
    }
    static QByteArray png(QSize size) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor(40, 120, 200));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }
    // The cache shares the fixture's fake file service, so a test can count the fetches in
    // files->requested and make the next ones fail through files->failures. An empty address
    // resolves to an empty one instead of to the bare origin.
    std::unique_ptr<ImageCache> makeCache(ImageCache::Limits limits = {}) {
        return std::make_unique<ImageCache>(
            files, [](const QString& url) { return url.isEmpty() ? QString() : kOrigin + url; }, limits);
    }
    /// Two loads started in the same turn, both awaited.
    static QCoro::Task<std::pair<QPixmap, QPixmap>> loadTogether(ImageCache& cache, ImageRequest a, ImageRequest b) {
        // A QCoro task runs up to its first suspension as soon as it is called, so both loads are
        // under way before either is awaited. Awaiting the first before starting the second would
        // test a later hit in memory instead.
        auto first = cache.load(std::move(a));
        auto second = cache.load(std::move(b));
        QPixmap one = co_await std::move(first);
        QPixmap two = co_await std::move(second);
        co_return std::pair{one, two};
    }

    test::TempRoots roots;
    std::shared_ptr<fakes::FakeFileCache> files = std::make_shared<fakes::FakeFileCache>();
};

TEST(AvatarImages, sizes_share_decode_buckets) {
    struct Case {
        double size;
        int at1;
        int at2;
    };
    // Here sizes up to 56 share the 56 bucket, 57 and 96 share the 96 bucket, and 120 keeps its
    // own size. The bucket is picked from the logical size and then multiplied by the pixel ratio:
    // 57 at 2.0 gives 96 x 2 = 192.
    const Case cases[] = {{40, 56, 112}, {56, 56, 112}, {57, 96, 192}, {96, 96, 192}, {120, 120, 240}};
    for (const Case& c : cases) {
        EXPECT_EQ(avatarDecodeTargetPx(c.size, 1.0), c.at1) << c.size;
        EXPECT_EQ(avatarDecodeTargetPx(c.size, 2.0), c.at2) << c.size;
    }
}

TEST_F(ImageCacheTest, two_avatars_of_one_address_and_size_bucket_decode_once) {
    serve("/a.png", png({200, 200}));
    auto cache = makeCache();
    const auto [small, larger] =
        runTask(loadTogether(*cache, avatarImageRequest("/a.png", 40, 1.0), avatarImageRequest("/a.png", 56, 1.0)));
    ASSERT_FALSE(small.isNull());
    EXPECT_EQ(small.size(), QSize(56, 56));
    // Copies of a QPixmap keep its cache key, while a second decode would get a new key even for
    // equal pixels. Comparing keys therefore proves sharing, which comparing sizes or colours
    // could not.
    EXPECT_EQ(small.cacheKey(), larger.cacheKey()) << "one decoded picture for both";
    EXPECT_EQ(files->requested.size(), 1);

    // Size 48 also falls into the 56 bucket, so the lookup answers at once, without a task to run.
    EXPECT_EQ(cache->cached(avatarImageRequest("/a.png", 48, 1.0))->cacheKey(), small.cacheKey());
    EXPECT_EQ(runTask(cache->load(avatarImageRequest("/a.png", 50, 1.0))).cacheKey(), small.cacheKey());
    EXPECT_EQ(files->requested.size(), 1) << "later builds are served from memory";

    // Size 80 falls into the 96 bucket, a separate entry, and its decode asks the file service
    // again.
    const QPixmap bigger = runTask(cache->load(avatarImageRequest("/a.png", 80, 1.0)));
    EXPECT_EQ(bigger.size(), QSize(96, 96));
    EXPECT_EQ(files->requested.size(), 2) << "another bucket decodes again";
    EXPECT_EQ(runTask(cache->load(avatarWarmRequest("/a.png"))).size(), QSize(200, 200)) << "never scaled up";
}

TEST_F(ImageCacheTest, every_png_kind_keeps_its_colours_when_a_bubble_or_a_cover_decodes_it_smaller) {
    // 512 x 128 shown 64 wide in a bubble and as a 32-high cover: both far below half size, where
    // scaling a picture with a colour table went back through its table.
    auto cache = makeCache();
    // Gives each kind its own path; with a shared one the cache would answer with the picture of
    // an earlier kind.
    int n = 0;
    for (const test::PngKind& kind : test::allPngKinds()) {
        SCOPED_TRACE(QStringLiteral("%1, %2 bit").arg(QString::fromLatin1(kind.name)).arg(kind.bitDepth).toStdString());
        const test::PngPicture picture = test::twoTonePng(kind, 512, 128);
        const QString path = QStringLiteral("/kind%1.png").arg(n++);
        serve(path, picture.bytes);
        // 512 x 128 at width 64 is an eighth of the size; the cover below, at height 32, is a
        // quarter.
        const QPixmap bubble = runTask(cache->load(ImageRequest{path, 64, ImageRequest::Fit::width}));
        EXPECT_EQ(bubble.width(), 64);
        EXPECT_TRUE(test::showsTwoTones(bubble.toImage(), picture)) << "bubble";
        const QPixmap cover = runTask(cache->load(ImageRequest::cover(path, 1.0, 32)));
        EXPECT_EQ(cover.height(), 32);
        EXPECT_TRUE(test::showsTwoTones(cover.toImage(), picture)) << "cover";
    }
}

TEST_F(ImageCacheTest, untrusted_pictures_over_their_bounds_show_the_fallback) {
    ImageCache::Limits limits;
    limits.maxFileBytes = 64 * 1024;
    // Exactly 100 x 100, so the bound itself is still accepted, while 101 x 100 = 10100 is
    // refused. The size in the file counts, not the requested one: the refused picture asks for
    // just 48.
    limits.maxPixels = 10'000;
    limits.maxSvgBytes = 2048;
    auto cache = makeCache(limits);
    const QByteArray drawing = R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
        <circle cx="12" cy="12" r="10" fill="#FF812A"/></svg>)";
    QByteArray paddedDrawing = drawing;
    // The same drawing with a comment of 3000 spaces: over the 2048 bytes allowed for a drawing,
    // yet far below the 64 KiB allowed for a file, so the drawing bound alone can refuse it.
    paddedDrawing.insert(paddedDrawing.indexOf("<circle"), "<!--" + QByteArray(3000, ' ') + "-->");
    // Short in bytes but 10^10 pixels when drawn. It is requested with a decode size of 0, which
    // keeps the picture's own size, so nothing scales it down to fit.
    const QByteArray hugeDrawing = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100000" height="100000">
        <rect width="100000" height="100000" fill="red"/></svg>)";
    QByteArray noise(100 * 1024, 'n');

    struct Case {
        const char* name;
        QByteArray bytes;
        int decodePx;
        QSize shown;  // empty: the fallback
    };
    const Case cases[] = {
        {"a picture within the pixel bound", png({100, 100}), 0, {100, 100}},
        {"a picture over the pixel bound", png({101, 100}), 48, {}},
        {"a drawing at the requested size", drawing, 48, {48, 48}},
        {"a drawing over its byte bound", paddedDrawing, 48, {}},
        {"a drawing of too many pixels", hugeDrawing, 0, {}},
        {"a file over the byte bound", noise, 0, {}},
        {"no picture at all", "hello", 0, {}},
    };
    int index = 0;
    for (const Case& c : cases) {
        const QString path = QStringLiteral("/p%1").arg(index++);
        serve(path, c.bytes);
        const QPixmap shown = runTask(cache->load(ImageRequest{path, c.decodePx, ImageRequest::Fit::cover}));
        // A default QSize counts as empty, so the {} rows expect a null pixmap, which is how the
        // cache reports a picture it will not show.
        if (c.shown.isEmpty())
            EXPECT_TRUE(shown.isNull()) << c.name;
        else
            EXPECT_EQ(shown.size(), c.shown) << c.name;
    }
}

TEST_F(ImageCacheTest, a_failed_cover_is_retried_by_the_next_build) {
    serve("/cover.png", png({300, 150}));
    auto cache = makeCache();
    const ImageRequest tile = ImageRequest::cover("/cover.png", 2.0, 40);
    // One failure for two requests: had each fetched for itself, the second would have succeeded.
    files->failures = 1;

    const auto [first, sameTurn] = runTask(loadTogether(*cache, tile, tile));
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(sameTurn.isNull());
    EXPECT_EQ(files->requested.size(), 1) << "the requests of one turn share the failure";
    // Ends the turn in which the failure is shared; the load after it starts a fresh fetch.
    drainEvents();

    const QPixmap retried = runTask(cache->load(tile));
    // 40 logical pixels at ratio 2.0 make 80 for the shorter side, so 300 x 150 becomes 160 x 80.
    EXPECT_EQ(retried.size(), QSize(160, 80)) << "decoded with its shorter side at 80 device pixels";
    EXPECT_EQ(files->requested.size(), 2);
}

}  // namespace
}  // namespace ostrel
