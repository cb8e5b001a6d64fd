// The cache clean-up: which files a choice of age and kind matches, the sizes shown, and above all
// what it must never delete: anything outside the app's own roots, a link's target, the downloads
// folder, this run's temporary folder and files still being written.
#include "app/features/settings/data/cache_cleanup_service.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/features/downloads/logic/downloads_notifier.h"
#include "app/features/settings/logic/cache_cleanup_provider.h"
#include "app/features/settings/presentation/storage_management_desktop.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/ui_helpers.h"
#include "app/framework/async/run_task.h"
#include "app/framework/paths/app_paths.h"
#include "tests/support/temp_roots.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace ostrel::test::cache_cleanup {

// Checks the cache clean-up at three levels: matching and size labels on made-up entries, scanning
// and deleting on real files in temporary folders, and the storage page over the same service. The
// matching tests pass a fixed clock and touch no disk, while CacheFolder stamps its files against
// the machine's clock, which the clears then receive as well. On disk the order is set up, scan,
// clear, then look at what survived and how many bytes were reported as freed. The page test swaps
// in its own roots and downloads folder through provider overrides, so both sizes shown come from
// files the test wrote.
constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kDayMs = 86'400'000;
// A fixed present for the matching tests, so that a case one millisecond short of a limit gives
// the same answer on every run.
constexpr qint64 kNowMs = 1'767'225'600'000;

// Builds an entry without a file behind it: the write time is kNowMs less the age, and the kind is
// worked out from the path below the root /c. The safety tests also use it to forge entries for
// paths a scan would not hand out.
CacheFileEntry entry(const QString& path, qint64 size, qint64 ageMs) {
    return CacheCleanupService::classify(path, size, kNowMs - ageMs, QStringLiteral("/c"));
}

TEST(CacheCleanupMatching, AgeAndKindChoices) {
    struct Case {
        const char* what;
        CacheFileEntry file;
        CacheAge age;
        CacheCategory category;
        bool matches;
    };
    // The limits are inclusive: 30 days to the millisecond counts as a month and 20 MiB to the
    // byte as large, and the neighbouring case one unit below fails. Names are compared without
    // regard to case, and the video kind comes from the file's own name, not from a folder above
    // it.
    const Case cases[] = {
        {"25 MiB at 40 days is large and a month old", entry("/c/a.bin", 25 * kMiB, 40 * kDayMs), CacheAge::month,
         CacheCategory::large, true},
        {"but not half a year old", entry("/c/a.bin", 25 * kMiB, 40 * kDayMs), CacheAge::halfYear, CacheCategory::large,
         false},
        {"exactly 30 days to the millisecond", entry("/c/b", 10, 30 * kDayMs), CacheAge::month, CacheCategory::all, true},
        {"one millisecond short of 30 days", entry("/c/b", 10, 30 * kDayMs - 1), CacheAge::month, CacheCategory::all,
         false},
        {"CLIP.MOV is a video", entry("/c/x/CLIP.MOV", 10, 2 * kDayMs), CacheAge::day, CacheCategory::video, true},
        {"a .mov folder is not", entry("/c/x.mov/notes.txt", 10, 2 * kDayMs), CacheAge::day, CacheCategory::video, false},
        {"OPEN_FILES in any case is an attachment", entry("/c/file_cache/OPEN_FILES/a.pdf", 10, 2 * kDayMs),
         CacheAge::day, CacheCategory::attachments, true},
        {"other files are not attachments", entry("/c/images/a.png", 10, 2 * kDayMs), CacheAge::day,
         CacheCategory::attachments, false},
        {"exactly 20 MiB is large", entry("/c/l", 20 * kMiB, 2 * kDayMs), CacheAge::day, CacheCategory::large, true},
        {"one byte less is not", entry("/c/l", 20 * kMiB - 1, 2 * kDayMs), CacheAge::day, CacheCategory::large, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CacheCleanupService::matches(c.file, c.age, c.category, kNowMs), c.matches) << c.what;

    // Gathers the files of all the cases into one list, repeats included, for the preview sums
    // below.
    QList<CacheFileEntry> all;
    for (const Case& c : cases) all.append(c.file);
    // Only the root's part of the path decides the kind: a root named like a video folder is not.
    EXPECT_FALSE(CacheCleanupService::classify(QStringLiteral("/v.mov/a"), 1, 0, QStringLiteral("/v.mov")).isVideo);
    // The oldest file in the list is 40 days old, so half a year matches nothing and the sum is
    // zero.
    EXPECT_EQ(CacheCleanupService::previewBytes(all, CacheAge::halfYear, CacheCategory::all, kNowMs), 0);
    // The first two cases hold the same 25 MiB file at 40 days, and both entries count, which
    // makes 50 MiB. The 20 MiB file is large too but just 2 days old, and the 30-day files hold 10
    // bytes.
    EXPECT_EQ(CacheCleanupService::previewBytes(all, CacheAge::month, CacheCategory::large, kNowMs), 50 * kMiB);
}

TEST(CacheCleanupMatching, SizeLabels) {
    // Units step by 1024, so 1536 bytes read as 1.5 KB. Below 100 a scaled value keeps one
    // decimal, even a zero as in 3.0 GB, while 120 MB has none, and plain bytes are shown whole.
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 B"}, {512, "512 B"}, {1536, "1.5 KB"}, {120 * kMiB, "120 MB"}, {99 * kMiB + kMiB / 2, "99.5 MB"},
        {3 * 1024 * kMiB, "3.0 GB"}};
    for (const auto& [bytes, label] : cases) EXPECT_EQ(storageSizeLabel(bytes), QString::fromLatin1(label)) << bytes;
}

// ---- on disk ----

class CacheFolder {
public:
    // The cache folder is the root handed to the service. The sibling folder shares its parent but
    // lies outside that root, so whatever is put there has to survive a clear.
    CacheFolder() {
        QDir(m_dir.path()).mkpath(QStringLiteral("cache"));
        QDir(m_dir.path()).mkpath(QStringLiteral("sibling"));
    }
    QString base() const { return m_dir.path(); }
    QString root() const { return m_dir.path() + QStringLiteral("/cache"); }
    QString at(const QString& relative) const { return m_dir.path() + QLatin1Char('/') + relative; }

    /// A file of `size` bytes last written `ageMs` before now.
    QString file(const QString& relative, qint64 size, qint64 ageMs = 40 * kDayMs) const {
        const QString path = at(relative);
        // Creates the missing parents first, because opening a file for writing does not create
        // folders.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(size, 'x'));
        out.flush();  // a later flush would stamp the file with now again
        // Uses the machine's clock rather than kNowMs, since the service reads this stamp from
        // disk and is given now() to compare it with. The default of 40 days is past the day, week
        // and month choices.
        out.setFileTime(QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch() - ageMs),
                        QFileDevice::FileModificationTime);
        return path;
    }
    // QFile::link takes the target first and the link's own name second. Both are made absolute
    // here, so the link does not depend on the working directory.
    void link(const QString& target, const QString& relative) const { QFile::link(at(target), at(relative)); }

private:
    // Deletes the whole tree when the fixture goes, so the paths handed out are of use only while
    // the CacheFolder lives.
    QTemporaryDir m_dir;
};

// The present for clears of real files, on the same clock that CacheFolder::file stamps them with.
qint64 now() { return QDateTime::currentMSecsSinceEpoch(); }

TEST(CacheCleanupSafety, NothingOutsideTheCacheIsDeleted) {
    // Each case prepares one thing that must outlive a clear. Its setUp may write files, change
    // the roots, or add forged entries that imitate a list which no longer fits the disk or was
    // never scanned from it.
    struct Case {
        const char* what;
        std::function<void(const CacheFolder&, CacheRoots&, QList<CacheFileEntry>&)> setUp;
        QString kept;  ///< relative to the fixture's base
    };
    const Case cases[] = {
        {"a link to a file outside",
         [](const CacheFolder& f, CacheRoots&, QList<CacheFileEntry>&) {
             // The target holds 10 bytes. Following the link would either delete it or add its
             // size to the freed total, and both are checked below.
             f.file(QStringLiteral("sibling/keep.bin"), 10);
             f.link(QStringLiteral("sibling/keep.bin"), QStringLiteral("cache/to_file"));
         },
         QStringLiteral("sibling/keep.bin")},
        {"a link to a folder outside",
         [](const CacheFolder& f, CacheRoots&, QList<CacheFileEntry>& forged) {
             f.file(QStringLiteral("sibling/keep.bin"), 10);
             f.link(QStringLiteral("sibling"), QStringLiteral("cache/to_folder"));
             // The forged path begins with the cache root as text, yet through the link it reaches
             // the sibling folder. A check on the path's prefix alone would let it pass.
             forged.append(entry(f.at(QStringLiteral("cache/to_folder/keep.bin")), 10, 40 * kDayMs));
         },
         QStringLiteral("sibling/keep.bin")},
        {"a path climbing out with ..",
         [](const CacheFolder& f, CacheRoots&, QList<CacheFileEntry>& forged) {
             f.file(QStringLiteral("sibling/keep.bin"), 10);
             // This path also begins with the cache root as text, but once the two dots are
             // resolved it names sibling/keep.bin.
             forged.append(entry(f.at(QStringLiteral("cache/../sibling/keep.bin")), 10, 40 * kDayMs));
         },
         QStringLiteral("sibling/keep.bin")},
        {"the downloads folder inside a root",
         [](const CacheFolder& f, CacheRoots& roots, QList<CacheFileEntry>& forged) {
             forged.append(entry(f.file(QStringLiteral("cache/ostrel_downloads/report.pdf"), 10), 10, 40 * kDayMs));
             // The file really lies inside the root, so the exclusion is what keeps it. The forged
             // entry asks for its deletion all the same, which means the clear has to honour the
             // exclusion as well as the scan.
             roots.excluded.append(f.at(QStringLiteral("cache/ostrel_downloads")));
         },
         QStringLiteral("cache/ostrel_downloads/report.pdf")},
        {"a partial download",
         [](const CacheFolder& f, CacheRoots&, QList<CacheFileEntry>& forged) {
             // At 40 days the file is well past the one-day choice used below, so its age is not
             // what spares it.
             forged.append(entry(f.file(QStringLiteral("cache/file_cache/a.bin.x1.part"), 10), 10, 40 * kDayMs));
         },
         QStringLiteral("cache/file_cache/a.bin.x1.part")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Runs the case once through the clear of everything and once through the clear by choice.
        // Each pass builds a new folder, because the pass before it has already emptied its own.
        for (const bool whole : {true, false}) {
            CacheFolder f;
            // An ordinary old cache file of 100 bytes. It must go in every case, so a clear that
            // spares the kept file by doing nothing at all still fails.
            const QString plain = f.file(QStringLiteral("cache/images/old.png"), 100);
            CacheRoots roots{.roots = {f.root()}};
            QList<CacheFileEntry> forged;
            // Has to run before the scan, since it creates the files and may add to the excluded
            // folders.
            c.setUp(f, roots, forged);
            const QList<CacheFileEntry> scanned = CacheCleanupService::scanNow(roots);
            // The scan must not offer the kept file in the first place, whatever the clear would
            // later refuse.
            for (const CacheFileEntry& e : scanned) EXPECT_NE(e.path, f.at(c.kept)) << "listed as cache";
            // Clearing everything takes just the roots and no list, so the forged entries matter
            // in the other branch alone. There they are appended to the honest scan, and the clear
            // has to judge each path again instead of relying on the list.
            const qint64 freed = whole ? CacheCleanupService::clearAllNow(roots)
                                       : CacheCleanupService::clearNow(roots, scanned + forged, CacheAge::day,
                                                                       CacheCategory::all, now());
            EXPECT_TRUE(QFileInfo::exists(f.at(c.kept))) << (whole ? "clear all" : "custom clear");
            EXPECT_FALSE(QFileInfo::exists(plain)) << "the cache itself was not cleared";
            // Exactly the ordinary file's 100 bytes. Counting the kept 10 bytes as well would give
            // 110, even if the file were still there.
            EXPECT_EQ(freed, 100) << (whole ? "clear all" : "custom clear");
        }
    }
}

TEST(CacheCleanupSafety, LinksGoAsLinks) {
    CacheFolder f;
    f.file(QStringLiteral("sibling/keep.bin"), 10);
    f.link(QStringLiteral("sibling"), QStringLiteral("cache/to_folder"));
    CacheCleanupService::clearAllNow(CacheRoots{.roots = {f.root()}});
    // Asks about the link itself. A plain existence check follows a link to its target, so it
    // would say nothing exact about whether the link was removed.
    EXPECT_FALSE(QFileInfo(f.at(QStringLiteral("cache/to_folder"))).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(f.at(QStringLiteral("sibling/keep.bin"))));
}

// Takes the roots from appCacheRoots instead of building them by hand. Five files of four bytes
// each are written, and just two of them may go: the one left by an ended run and the one in the
// cache proper.
TEST(CacheCleanupSafety, AppRootsKeepThisRunsFolderAndEmptyEndedRuns) {
    test::TempRoots temp;
    PathRoots paths = temp.roots();
    // Puts the temporary folder inside the cache folder, so that clearing the cache reaches this
    // run's folder unless it is spared.
    paths.temp = paths.cache + QStringLiteral("/tmp");  // as when there is no runtime folder
    // Must come before the folders below are asked for, so that they lie under the test's own
    // roots.
    AppPaths::overrideRoots(paths);
    const QString cache = AppPaths::cacheDir();
    const QString current = AppPaths::privateTempDir();
    // Sits beside this run's folder under the same temporary root but does not belong to it, so
    // its contents count as cache.
    const QString ended = paths.temp + QStringLiteral("/run-2147483646-old");
    QDir().mkpath(ended);
    // Writes four bytes and closes the file on return, so the sizes measured later are complete.
    const auto write = [](const QString& path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("abcd");
    };
    write(current + QStringLiteral("/outbox/pending.jpg"));
    write(ended + QStringLiteral("/outbox/left.jpg"));
    write(cache + QStringLiteral("/group_avatars/g.png"));
    write(AppPaths::supportDir() + QStringLiteral("/ostrel/keep.db"));
    const QString downloads = cache + QStringLiteral("/ostrel_downloads");
    write(downloads + QStringLiteral("/saved.pdf"));

    const CacheRoots roots = appCacheRoots(downloads);
    // Two files of four bytes: left.jpg and g.png. Counting left.jpg twice, once for the temporary
    // folder and once for the cache around it, would give 12.
    EXPECT_EQ(CacheCleanupService::measureNow(roots), 8);
    // The clear must free just what the measurement promised.
    EXPECT_EQ(CacheCleanupService::clearAllNow(roots), 8);
    EXPECT_TRUE(QFileInfo::exists(current + QStringLiteral("/outbox/pending.jpg")));
    EXPECT_TRUE(QFileInfo::exists(downloads + QStringLiteral("/saved.pdf")));
    EXPECT_TRUE(QFileInfo::exists(AppPaths::supportDir() + QStringLiteral("/ostrel/keep.db")));
    EXPECT_FALSE(QFileInfo::exists(ended + QStringLiteral("/outbox/left.jpg")));
    EXPECT_FALSE(QFileInfo::exists(cache + QStringLiteral("/group_avatars/g.png")));
    EXPECT_TRUE(QFileInfo::exists(cache)) << "a root itself stays";
}

TEST(CacheCleanupSafety, AFileGoneBeforeTheClearIsNotCounted) {
    CacheFolder f;
    const QString kept = f.file(QStringLiteral("cache/a.bin"), 300);
    const QString gone = f.file(QStringLiteral("cache/b.bin"), 700);
    const QString root = f.root();
    // The service gets its roots from a task it is given, so the test can supply its own folder
    // without touching AppPaths.
    CacheCleanupService service([root]() -> QCoro::Task<CacheRoots> { co_return CacheRoots{.roots = {root}}; });
    const QList<CacheFileEntry> scanned = runTask(service.scan());
    ASSERT_EQ(scanned.size(), 2);
    // Removed between scan and clear, which leaves the list with an entry whose file no longer
    // exists.
    QFile::remove(gone);
    // Both files are old enough for the week choice, but the freed size counts what was really
    // deleted: 300 bytes, not the 1000 the list adds up to.
    EXPECT_EQ(runTask(service.clear(scanned, CacheAge::week, CacheCategory::all, now())), 300);
    EXPECT_FALSE(QFileInfo::exists(kept));
}

TEST(StorageManagementPage, ClearingShowsTheFreedSizeAndKeepsTheDownloads) {
    CacheFolder f;
    f.file(QStringLiteral("cache/file_cache/open_files/movie.mp4"), 25 * kMiB);
    const QString saved = f.file(QStringLiteral("downloads/saved.pdf"), 1536);
    const QString root = f.root();
    // Lies beside the cache root, so the page has to measure it apart from the cache and leave it
    // alone when clearing.
    const QString downloadsDir = f.at(QStringLiteral("downloads"));
    auto scheduler = std::make_shared<FakeScheduler>();
    // Preferences takes the scheduler by reference, so the scheduler is declared first and
    // outlives it.
    auto prefs = std::make_shared<Preferences>(f.at(QStringLiteral("preferences.json")), *scheduler);
    auto snacks = std::make_shared<fakes::FakeAppSnackService>();
    ProviderContainer container{std::vector<Override>{
        schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)),
        preferencesStoreProvider.overrideWithValue(prefs),
        appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks)),
        downloadServiceProvider.overrideWithValue(std::make_shared<DownloadService>(DownloadService::Dependencies{
            .prefs = prefs, .defaultDir = [downloadsDir] { return downloadsDir; }, .tempDir = f.base()})),
        cacheCleanupServiceProvider.overrideWithValue(std::make_shared<CacheCleanupService>(
            [root]() -> QCoro::Task<CacheRoots> { co_return CacheRoots{.roots = {root}}; }))}};

    // Declared after the container it reads from, so the page is destroyed first.
    StorageManagementDesktop page(container);
    page.resize(600, 700);
    page.show();
    // Both sizes are empty until they have been measured, so the test waits for the two values
    // before it dereferences them.
    ASSERT_TRUE(waitUntil([&] { return page.cacheBytes() && page.downloadsBytes(); }));
    EXPECT_EQ(*page.cacheBytes(), 25 * kMiB);
    EXPECT_EQ(*page.downloadsBytes(), 1536);
    frames(2);
    saveSnapshot(page, QStringLiteral("settings_storage"));

    // Runs the page's clearing task to its end, so the new sizes can be read right away without
    // another wait.
    runTask(page.clearConfirmed());
    EXPECT_EQ(*page.cacheBytes(), 0);
    EXPECT_EQ(*page.downloadsBytes(), 1536);
    EXPECT_TRUE(QFileInfo::exists(saved));
    ASSERT_EQ(snacks->snacks.size(), 1);
    // The message carries the freed size, 25 MiB, in the label form with one decimal that is used
    // below 100.
    EXPECT_EQ(snacks->snacks[0].message, activeAppLocalizations().storageCleanupCleared(QStringLiteral("25.0 MB")));
}

}  // namespace ostrel::test::cache_cleanup
