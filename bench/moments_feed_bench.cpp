// The moments tab over a feed of 5,000 moments (texts of varied length, 0 to 9 pictures of 1 to 4
// megapixels each, comments on one moment in five), in a 1000 × 800 window at pixel ratio 1,
// offscreen. The feed's pages come from an in-process repository (30 a page, as the service
// sends them); the pictures come from the stand-in service over loopback (its own process), a
// set of 16 uploads that the moments share. Measured:
// - scrolling from the top to the end at a steady 240 px a frame, loading every page on the way:
//   the UI thread's work per frame, from the scroll call until the list has laid out and the
//   window has painted (median, 99th percentile, frames over 16 ms); pictures arrive in the 16 ms
//   left to each frame, which is not counted; and the resident memory, sampled at each frame;
// - appending a page of 30 to a list of 300: from loadMore until the list has laid out the new
//   rows and painted;
// - the first paint from the cache: a new page over a feed whose first page is cached, from its
//   creation until it shows the cards, the service's answer held back.
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/session_providers.h"
#include "app/core/providers/user_block_prefs_notifier.h"
#include "app/core/providers/user_cache.h"
#include "app/core/services/prefs/shared_preferences_id_set_prefs.h"
#include "app/core/services/files/http_file_cache.h"
#include "app/features/moments/data/moment_feed_cache.h"
#include "app/features/moments/data/moment_repository.h"
#include "app/features/moments/logic/moment_author_prefs.h"
#include "app/features/moments/logic/moment_feed.h"
#include "app/features/moments/presentation/moments_page.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/virtual_list.h"
#include "bench/bench_main.h"
#include "bench/bench_pictures.h"
#include "bench/bench_stats.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <qcoro/qcorotimer.h>

namespace {

using namespace ostrel;

constexpr int kMoments = 5000;
constexpr int kPictures = 16;
constexpr int kWindowWidth = 1000;
constexpr int kWindowHeight = 800;
constexpr int kScrollPerFrame = 240;
constexpr int kAppPixmapCacheKb = 80 * 1024;
const QString kMe = QStringLiteral("usr_a");

/// The feed in memory, served a page at a time as the service does.
class MemoryMomentRepository final : public MomentRepository {
public:
    explicit MemoryMomentRepository(QList<MomentItem> all) : MomentRepository(nullptr), m_all(std::move(all)) {}
    QCoro::Task<QList<MomentItem>> fetchFeed(std::optional<qint64> before) override {
        // The service's answer held back, so the page shows what the cache holds.
        if (holdFirstPage && !before) co_await QCoro::sleepFor(std::chrono::hours(1));
        QList<MomentItem> page;
        for (const MomentItem& m : m_all) {
            if (before && m.id.toLongLong() >= *before) continue;
            page.append(m);
            if (page.size() == kPageSize) break;
        }
        co_return page;
    }
    bool holdFirstPage = false;

private:
    QList<MomentItem> m_all;
};

struct Harness {
    bench::PictureService service;
    QTemporaryDir files;
    std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>();
    std::shared_ptr<HttpFileCache> fileCache;
    std::shared_ptr<Preferences> preferences;
    QStringList pictureUrls;
    QList<MomentItem> feed;
    QString error;

    bool setUp() {
        if (!service.start(error, kMe)) return false;
        QPixmapCache::setCacheLimit(kAppPixmapCacheKb);
        const QSize sizes[] = {{1152, 864}, {1600, 1200}, {2000, 1500}, {2304, 1728}, {1200, 1600}, {1728, 2304}};
        for (int i = 0; i < kPictures; ++i) {
            const QString url = service.upload(bench::jpegOf(sizes[i % 6], i), QStringLiteral("m%1.jpg").arg(i));
            if (url.isEmpty()) {
                error = QStringLiteral("upload %1 failed").arg(i);
                return false;
            }
            pictureUrls << (url.startsWith(QStringLiteral("http")) ? url : service.origin + url);
        }
        const QString words = QStringLiteral("river light morning walk coffee friends bridge rain city music ");
        for (int i = kMoments; i >= 1; --i) {
            MomentItem m;
            m.id = QString::number(i);
            m.authorId = i % 3 ? QStringLiteral("usr_b") : kMe;
            m.text = words.repeated(1 + (i * 7) % 12).left(20 + (i * 131) % 600);
            for (int p = 0; p < (i * 5) % 10; ++p) m.images << pictureUrls[(i + p) % kPictures];
            if (i % 5 == 0) {
                for (int c = 0; c < 3; ++c)
                    m.comments << CommentItem{QString::number(i * 10 + c), QStringLiteral("usr_b"), std::nullopt, std::nullopt,
                                              QStringLiteral("Nice one %1").arg(c), 1767225600000};
                m.commentCount = 3;
            }
            m.reactionCount = i % 4;
            m.createdAt = 1767225600000 - qint64(i) * 60'000;
            feed << m;
        }
        HttpFileCache::Options options;
        options.folder = files.filePath(QStringLiteral("files"));
        options.scheduler = scheduler;
        options.serviceOrigin = service.origin;
        const QString bearer = service.token;
        options.accessToken = [bearer] { return std::optional<QString>(bearer); };
        fileCache = std::make_shared<HttpFileCache>(options);
        preferences = std::make_shared<Preferences>(files.filePath(QStringLiteral("preferences.json")), *scheduler);
        return true;
    }

    std::unique_ptr<ProviderContainer> container(std::shared_ptr<MomentRepository> repository) {
        auto made = std::make_unique<ProviderContainer>(std::vector<Override>{
            schedulerProvider.overrideWithValue(scheduler),
            serviceEndpointsProvider.overrideWithValue(ServiceEndpoints(service.origin)),
            fileCacheProvider.overrideWithValue(std::shared_ptr<FileCache>(fileCache)),
            momentRepositoryProvider.overrideWithValue(std::move(repository)),
            momentFeedCacheProvider.overrideWithValue(std::make_shared<MomentFeedCache>(preferences)),
            momentIgnoreSyncRepositoryProvider.overrideWithValue(std::shared_ptr<MomentIgnoreSyncRepository>()),
            momentAuthorPrefsStoreProvider.overrideWithValue(
                std::shared_ptr<MomentAuthorPrefs>(std::make_shared<SharedPreferencesMomentAuthorPrefs>(preferences))),
            blockedUserIdsProvider.overrideWithValue(QSet<QString>()),
            userCacheProvider.overrideWithValue(UserCache::create(nullptr, nullptr, std::make_shared<SystemClock>())),
        });
        setCurrentUserId(*made, kMe);
        return made;
    }
};

Harness& harness() {
    Harness& shared = ostrel::bench::keptForRun<Harness>();
    static const bool ready = shared.setUp();
    Q_UNUSED(ready);
    return shared;
}

void BM_ScrollMomentFeed(benchmark::State& state) {
    Harness& h = harness();
    if (!h.error.isEmpty()) {
        state.SkipWithError(h.error.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        auto container = h.container(std::make_shared<MemoryMomentRepository>(h.feed));
        MomentsPageDesktop page(*container);
        page.resize(kWindowWidth, kWindowHeight);
        page.show();
        bench::spinUntil([&page] { return page.body() == MomentsPageDesktop::Body::list; }, 30'000);
        VirtualList* list = page.list();
        bench::settleList(list, page);
        std::vector<double> frames;
        double peakResident = bench::residentMiB();
        // Memory with a quarter of the feed listed against the end: what is held should follow
        // what is on screen, not how many moments the list has passed.
        double quarterResident = 0;
        double total = 0;
        while (page.footer() != MomentsPageDesktop::Footer::noMore || list->offset() < list->maxExtent()) {
            QElapsedTimer timer;
            timer.start();
            list->jumpTo(std::min(list->maxExtent(), list->offset() + kScrollPerFrame));
            bench::settleList(list, page);
            const double seconds = double(timer.nsecsElapsed()) / 1e9;
            frames.push_back(seconds * 1e3);
            total += seconds;
            QElapsedTimer rest;
            rest.start();
            while (rest.elapsed() < 16) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            peakResident = std::max(peakResident, bench::residentMiB());
            if (quarterResident == 0 && page.listedIds().size() >= kMoments / 4) quarterResident = bench::residentMiB();
            if (frames.size() > 200'000) break;
        }
        state.SetIterationTime(total);
        state.counters["moments"] = double(page.listedIds().size());
        state.counters["frames"] = double(frames.size());
        state.counters["frame_median_ms"] = bench::percentile(frames, 0.5);
        state.counters["frame_p99_ms"] = bench::percentile(frames, 0.99);
        state.counters["frames_over_16ms"] = double(std::count_if(frames.begin(), frames.end(), [](double ms) { return ms > 16; }));
        state.counters["rss_peak_MiB"] = peakResident;
        state.counters["rss_quarter_listed_MiB"] = quarterResident;
        state.counters["rss_end_MiB"] = bench::residentMiB();
    }
}
BENCHMARK(BM_ScrollMomentFeed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AppendPageOfThirty(benchmark::State& state) {
    Harness& h = harness();
    if (!h.error.isEmpty()) {
        state.SkipWithError(h.error.toStdString().c_str());
        return;
    }
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        auto container = h.container(std::make_shared<MemoryMomentRepository>(h.feed));
        MomentsPageDesktop page(*container);
        page.resize(kWindowWidth, kWindowHeight);
        page.show();
        bench::spinUntil([&page] { return page.body() == MomentsPageDesktop::Body::list; }, 30'000);
        MomentFeedNotifier& feed = container->read(momentFeedProvider);
        while (page.listedIds().size() < 300) {
            bench::runOnEventLoop([](MomentFeedNotifier* f) -> QCoro::Task<bool> {
                co_await f->loadMore();
                co_return true;
            }(&feed));
            QCoreApplication::processEvents();
        }
        bench::settleList(page.list(), page);
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        bench::runOnEventLoop([](MomentFeedNotifier* f) -> QCoro::Task<bool> {
            co_await f->loadMore();
            co_return true;
        }(&feed));
        bench::settleList(page.list(), page);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        times.push_back(seconds * 1e3);
        state.SetIterationTime(seconds);
    }
    state.counters["median_ms"] = bench::percentile(times, 0.5);
    state.counters["p99_ms"] = bench::percentile(times, 0.99);
}
BENCHMARK(BM_AppendPageOfThirty)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_FirstPaintFromCache(benchmark::State& state) {
    Harness& h = harness();
    if (!h.error.isEmpty()) {
        state.SkipWithError(h.error.toStdString().c_str());
        return;
    }
    bench::runOnEventLoop([](Harness* h) -> QCoro::Task<bool> {
        MomentFeedCache cache(h->preferences);
        co_await cache.save(kMe, h->feed.mid(0, MomentRepository::kPageSize));
        co_return true;
    }(&h));
    std::vector<double> times;
    for (auto _ : state) {
        auto repository = std::make_shared<MemoryMomentRepository>(h.feed);
        repository->holdFirstPage = true;
        auto container = h.container(repository);
        QElapsedTimer timer;
        timer.start();
        MomentsPageDesktop page(*container);
        page.resize(kWindowWidth, kWindowHeight);
        page.show();
        bench::spinUntil([&page] { return page.body() == MomentsPageDesktop::Body::list; }, 30'000);
        bench::settleList(page.list(), page);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (page.listedIds().size() != MomentRepository::kPageSize) {
            state.SkipWithError("the cached page did not show");
            break;
        }
        times.push_back(seconds * 1e3);
        state.SetIterationTime(seconds);
    }
    state.counters["median_ms"] = bench::percentile(times, 0.5);
    state.counters["p99_ms"] = bench::percentile(times, 0.99);
}
BENCHMARK(BM_FirstPaintFromCache)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::runWithWidgets(argc, argv); }
