// Packing on the worker: what goes into the archive, progress, caps, cancellation; reading an
// entry back.
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/files/zip_archiver.h"
#include "app/core/services/files/zip_worker.h"
#include "app/framework/async/run_task.h"
#include "app/framework/state/provider_container.h"
#include "tests/core/services/zip/zip_test_support.h"

#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Gives each test its own temporary directory, with sources under src and the archive at
// out/archive.zip. zip and rejection run a whole packing job and wait for its end, so most tests
// only lay out files and look at the outcome.
class ZipArchiverTest : public ::testing::Test {
protected:
    QString path(const QString& relative) const { return dir.filePath(relative); }

    // The default cap of 104857600 bytes is 100 MiB, far above what the small tests pack. runTask
    // turns the event loop for up to 60 seconds and passes on the exception a job ends with.
    ZipResult zip(const QStringList& sources, ZipOptions options = {}, qint64 maxArchiveBytes = 104857600) {
        return runTask(archiver.createZip(maxArchiveBytes, output, sources, std::move(options)), 60s);
    }

    /// The rejection a packing job ends with; fails the test when it ends otherwise.
    std::optional<ZipRejectedException> rejection(const QStringList& sources, ZipOptions options = {},
                                                  qint64 maxArchiveBytes = 104857600) {
        // Only ZipRejectedException is caught, so a cancellation or an I/O error still leaves the
        // helper and fails the test under its own name.
        try {
            zip(sources, std::move(options), maxArchiveBytes);
        } catch (const ZipRejectedException& rejected) {
            return rejected;
        }
        // FAIL cannot be used in a function that returns a value. ADD_FAILURE records the failure
        // and lets the helper return nullopt, so callers assert on the result before they read it.
        ADD_FAILURE() << "packing was not rejected";
        return std::nullopt;
    }

    // Declared before output, whose initialiser calls dir.filePath; members are initialised in
    // declaration order.
    QTemporaryDir dir;
    QString output = dir.filePath("out/archive.zip");
    ZipArchiver archiver;

    // Creates the parent folder of the archive up front, so no test depends on the archiver making
    // it.
    void SetUp() override { QDir().mkpath(dir.filePath("out")); }
};

TEST_F(ZipArchiverTest, packs_folders_and_files_with_their_names_and_leaves_out_links_and_system_files) {
    const QString top = path("src/Reise 旅行");
    writeFile(top + "/notes.txt", "hello");
    writeFile(top + "/fotos/été.jpg", noise(3000));
    writeFile(top + "/.DS_Store", "x");
    writeFile(top + "/__MACOSX/._été.jpg", "fork");
    QDir().mkpath(top + "/empty/deeper");
    ASSERT_TRUE(QFile::link(top + "/notes.txt", top + "/link.txt"));
    writeFile(path("src/single.bin"), QByteArray(10000, 'z'));
    writeFile(path("src/Thumbs.db"), "thumbs");

    // A folder source is stored under its own name and a file source under its base name, so the
    // src part of the paths does not appear in the archive.
    const ZipResult result = zip({top, path("src/single.bin"), path("src/Thumbs.db"), path("src/missing")});

    // The map sorts its keys, so the comparison does not depend on the order in which the folders
    // were walked.
    const QMap<QString, QByteArray> entries = archiveEntries(output);
    // Folders get entries of their own only where no file lies in them.
    EXPECT_EQ(entries.keys(), (QStringList{"Reise 旅行/empty/", "Reise 旅行/empty/deeper/", "Reise 旅行/fotos/été.jpg",
                                           "Reise 旅行/notes.txt", "single.bin"}));
    EXPECT_EQ(entries.value("Reise 旅行/fotos/été.jpg"), noise(3000));
    EXPECT_EQ(entries.value("single.bin"), QByteArray(10000, 'z'));
    EXPECT_EQ(result.archivePath, output);
    EXPECT_EQ(result.sizeBytes, QFileInfo(output).size());
    // Counts files only: notes.txt, été.jpg and single.bin. The two folder entries are not
    // included.
    EXPECT_EQ(result.filesAdded, 3);
    // .DS_Store, the __MACOSX folder and its file, the link, Thumbs.db, the missing source.
    EXPECT_EQ(result.skippedEntries, 6);
}

TEST_F(ZipArchiverTest, folder_entries_are_stamped_by_the_archivers_clock_or_the_time_given) {
    writeFile(path("src/box/a.txt"), "a");
    // hollow has no file in it and so gets an entry with a time to read, while box has a.txt and
    // gets none.
    QDir().mkpath(path("src/box/hollow"));
    // Returns -1 when the archive does not open or the entry is missing, which can never equal an
    // expected time.
    const auto folderTime = [&](const QString& archive) -> qint64 {
        int error = 0;
        zip_t* opened = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &error);
        if (!opened) return -1;
        zip_stat_t stat;
        zip_stat_init(&stat);
        const qint64 seconds = zip_stat(opened, "box/hollow/", 0, &stat) == 0 ? qint64(stat.mtime) : -1;
        zip_close(opened);
        return seconds;
    };
    // Times a whole number of even seconds: the archive's DOS time keeps two-second steps in local time.
    const qint64 clockMs = 1767225600000;
    ZipArchiver clocked(std::make_shared<FakeClock>(clockMs));
    runTask(clocked.createZip(104857600, output, {path("src/box")}), 60s);
    EXPECT_EQ(folderTime(output), clockMs / 1000);

    // Removes the first archive so that the second check cannot read the old stamp.
    QFile::remove(output);
    ZipOptions options;
    // One day later than the clock, in milliseconds. The result must be 86400 seconds more, which
    // shows that a given time wins over the clock.
    options.folderTimeMs = clockMs + 86400000;
    runTask(clocked.createZip(104857600, output, {path("src/box")}, options), 60s);
    EXPECT_EQ(folderTime(output), clockMs / 1000 + 86400);
}

TEST_F(ZipArchiverTest, packed_archive_extracts_to_the_same_tree) {
    const QString top = path("src/Проект");
    writeFile(top + "/a.txt", "alpha");
    writeFile(top + "/sub/ü 1.md", "# ü");
    writeFile(top + "/sub/big.bin", noise(200000));
    QDir().mkpath(top + "/hollow");
    zip({top});

    const UnzipResult unzipped =
        runTask(extractZip(ZipCancelToken(), {"Проект/"}, path("dest"), output), 30s);

    EXPECT_EQ(unzipped.extracted, 3);
    EXPECT_EQ(unzipped.skipped, 0);
    // Counted in UTF-8 bytes: alpha has 5, and the text of ü 1.md has 4 because ü takes two.
    EXPECT_EQ(unzipped.bytesWritten, 5 + 4 + 200000);
    // hollow is absent although the archive has an entry for it: extraction creates the folders
    // its files need, and a folder entry counts neither as extracted nor as skipped.
    EXPECT_EQ(treeOf(path("dest")), (QStringList{"Проект/", "Проект/a.txt", "Проект/sub/", "Проект/sub/big.bin",
                                                 "Проект/sub/ü 1.md"}));
    EXPECT_EQ(readFile(path("dest/Проект/sub/big.bin")), noise(200000));
    EXPECT_EQ(readFile(path("dest/Проект/sub/ü 1.md")), QByteArray("# ü"));
}

TEST_F(ZipArchiverTest, progress_starts_with_scanning_and_reaches_the_total_on_the_callers_thread) {
    // The sizes run from 1000 to 5000 bytes and add up to 15000, the total expected in the last
    // report.
    for (int i = 0; i < 5; ++i) writeFile(path("src/p/f%1").arg(i), QByteArray(1000 * (i + 1), 'a'));
    QList<std::pair<qint64, qint64>> reports;
    bool offThread = false;
    ZipOptions options;
    options.onProgress = [&](qint64 done, qint64 total) {
        // The flag is only ever raised, so a single report on another thread is enough to fail the
        // test.
        offThread |= QThread::currentThread() != qApp->thread();
        reports.push_back({done, total});
    };

    zip({path("src/p")}, std::move(options));

    EXPECT_FALSE(offThread);
    ASSERT_GE(reports.size(), 2);
    // A total of -1 means that scanning has not yet found out how much there is to pack.
    EXPECT_EQ(reports.front(), std::make_pair(qint64(0), qint64(-1)));
    EXPECT_EQ(reports.back(), std::make_pair(qint64(15000), qint64(15000)));
    // Starts at index 2 because the report after the scanning one may still stand at 0 bytes. From
    // there on each report must be higher than the one before.
    for (qsizetype i = 2; i < reports.size(); ++i) EXPECT_GT(reports[i].first, reports[i - 1].first);
}

TEST_F(ZipArchiverTest, caps_and_empty_selections_are_rejected_without_leaving_a_file) {
    // 6000 + 4000 bytes make 10000, so a cap of 10000 is just met and 9999 is exceeded by one
    // byte. The source cap is inclusive.
    writeFile(path("src/ten/a"), noise(6000));
    writeFile(path("src/ten/b"), noise(4000, 9));
    QDir().mkpath(path("src/hollow"));
    writeFile(path("src/only_system/.DS_Store"), "x");
    struct Case {
        const char* what;
        QStringList sources;
        qint64 maxSourceBytes;
        qint64 maxArchiveBytes;
        // Holds the expected reason and byte count; nullopt means that packing must succeed.
        std::optional<std::pair<ZipRejection, qint64>> expected;
    } cases[] = {
        {"source total at the cap", {path("src/ten")}, 10000, 104857600, std::nullopt},
        {"one byte over the source cap", {path("src/ten")}, 9999, 104857600, {{ZipRejection::sourceTooLarge, 10000}}},
        {"nothing selected", {}, 10000, 104857600, {{ZipRejection::empty, 0}}},
        {"an empty folder", {path("src/box")}, 10000, 104857600, {{ZipRejection::empty, 0}}},
        {"only left-out files", {path("src/only_system")}, 10000, 104857600, {{ZipRejection::empty, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, as the options are moved into the job.
        ZipOptions options;
        options.maxSourceBytes = c.maxSourceBytes;
        if (!c.expected) {
            EXPECT_EQ(zip(c.sources, std::move(options), c.maxArchiveBytes).filesAdded, 2);
            QFile::remove(output);
            continue;
        }
        // An older file already lies at the output path, so the last check also shows that a
        // rejected job leaves no earlier archive behind to be mistaken for its result.
        writeFile(output, "stale");
        const auto rejected = rejection(c.sources, std::move(options), c.maxArchiveBytes);
        ASSERT_TRUE(rejected);
        EXPECT_EQ(rejected->reason(), c.expected->first);
        // For sourceTooLarge this is the size of the sources, 10000 and not the cap of 9999; for
        // empty it is 0.
        EXPECT_EQ(rejected->bytes(), c.expected->second);
        EXPECT_FALSE(QFile::exists(output));
    }
    EXPECT_EQ(QString::fromUtf8(ZipRejectedException(ZipRejection::sourceTooLarge, 12).what()),
              "ZipRejectedException(sourceTooLarge, bytes=12)");
}

TEST_F(ZipArchiverTest, an_archive_past_the_result_cap_is_rejected_with_the_size_it_has) {
    // Incompressible content: the archive needs about 3 MB, the cap allows 1 MB.
    for (int i = 0; i < 3; ++i) writeFile(path("src/big/f%1").arg(i), noise(1000000, i + 1));
    // Packs once under the roomy default cap to learn the real size, then deletes that archive so
    // the final existence check speaks only for the rejected job.
    const qint64 fullSize = zip({path("src/big")}).sizeBytes;
    QFile::remove(output);

    const auto rejected = rejection({path("src/big")}, {}, 1000000);
    ASSERT_TRUE(rejected);
    EXPECT_EQ(rejected->reason(), ZipRejection::resultTooLarge);
    EXPECT_EQ(rejected->bytes(), fullSize) << "the whole archive's size, not where the cap was met";
    EXPECT_FALSE(QFile::exists(output));
}

TEST_F(ZipArchiverTest, a_file_that_cannot_be_read_while_packing_is_left_out_and_the_rest_is_packed) {
    // The worker reports each packed file on its own thread; run directly, that is this thread,
    // so the test can break the next file after the first one is in.
    struct Case {
        const char* what;
        std::function<void(const QString&)> breakFile;
    } cases[] = {
        {"removed", [](const QString& file) { QFile::remove(file); }},
        {"shortened", [](const QString& file) { QFile(file).resize(10); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written again for each case, because the previous one removed or shortened b.bin.
        writeFile(path("src/set/a.bin"), noise(5000, 1));
        writeFile(path("src/set/b.bin"), noise(5000, 2));
        writeFile(path("src/set/c.bin"), noise(5000, 3));
        bool broken = false;
        const ZipJobOutcome outcome = runZipJob(
            ZipJobRequest{{path("src/set")}, output, 1000000, 1000000}, std::make_shared<std::atomic<bool>>(false),
            [&](qint64 done, qint64) {
                // The scan has already listed b.bin with 5000 bytes when a.bin is done. Breaking
                // it at this moment hits the gap between scanning and reading; a shortened file
                // still opens but no longer has the size that was counted.
                if (done == 5000 && !broken) {
                    broken = true;
                    c.breakFile(path("src/set/b.bin"));
                }
            });
        // Without this a callback that never saw exactly 5000 would leave b.bin intact, and the
        // case would test nothing.
        ASSERT_TRUE(broken);
        ASSERT_EQ(outcome.status, ZipJobStatus::ok) << outcome.error.toStdString();
        EXPECT_EQ(outcome.filesAdded, 2);
        EXPECT_EQ(outcome.skipped, 1);
        // The reported size must be that of the finished file, without a trace of the dropped
        // entry.
        EXPECT_EQ(outcome.bytes, QFileInfo(output).size());
        const QMap<QString, QByteArray> entries = archiveEntries(output);
        EXPECT_EQ(entries.keys(), (QStringList{"set/a.bin", "set/c.bin"}));
        EXPECT_EQ(entries.value("set/c.bin"), noise(5000, 3));
        QFile::remove(output);
    }
}

TEST_F(ZipArchiverTest, a_cancelled_token_stops_before_anything_starts) {
    writeFile(path("src/a"), "a");
    ZipCancelToken token;
    token.cancel();
    ZipOptions options;
    options.cancel = token;
    bool progressed = false;
    options.onProgress = [&](qint64, qint64) { progressed = true; };
    EXPECT_THROW(zip({path("src/a")}, std::move(options)), ZipCancelledException);
    // Not even the scanning report with total -1 arrives, so the token is checked before the job
    // does any work.
    EXPECT_FALSE(progressed);
    EXPECT_FALSE(QFile::exists(output));
}

TEST_F(ZipArchiverTest, cancelling_during_a_large_copy_removes_the_partial_archive) {
    // One sparse file: cancellation has to stop the copy of this very file.
    writeSparseFile(path("src/huge.img"), qint64(2) * 1024 * 1024 * 1024);
    ZipCancelToken token;
    ZipOptions options;
    // The options get a copy of the token. Copies share their state, so cancelling the local one
    // later reaches the job.
    options.cancel = token;
    // Both caps are 4 GiB, above the 2 GiB source, so cancellation is what ends the job and not a
    // rejection.
    options.maxSourceBytes = qint64(4) * 1024 * 1024 * 1024;
    bool sawArchive = false;
    QTimer poll;
    poll.setInterval(2);
    // The timer fires on this thread while runTask turns the event loop. It waits until the output
    // has bytes, so the cancel falls into the copy.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QFileInfo(output).size() > 0) {
            sawArchive = true;
            token.cancel();
        }
    });
    poll.start();

    EXPECT_THROW(runTask(archiver.createZip(qint64(4) * 1024 * 1024 * 1024, output, {path("src/huge.img")}, options), 60s),
                 ZipCancelledException);
    // Shows that there was a partial archive to remove; otherwise the next check would pass for a
    // job that wrote nothing.
    EXPECT_TRUE(sawArchive);
    EXPECT_FALSE(QFile::exists(output));
}

TEST_F(ZipArchiverTest, cancelling_after_the_archive_is_done_changes_nothing) {
    writeFile(path("src/a"), "a");
    ZipCancelToken token;
    ZipOptions options;
    options.cancel = token;
    // The coroutine starts at this call and hands the work to the thread pool; the task is awaited
    // only further down.
    QCoro::Task<ZipResult> packing = archiver.createZip(104857600, output, {path("src/a")}, std::move(options));
    // The worker finishes while this thread turns no events, so its result is not delivered yet.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(60000));
    ASSERT_TRUE(QFile::exists(output));
    token.cancel();

    // Events turn again here and deliver the result. The token is cancelled by now, but a finished
    // archive is neither deleted nor reported as cancelled.
    const ZipResult result = runTask(std::move(packing), 60s);
    EXPECT_EQ(result.archivePath, output);
    EXPECT_EQ(result.filesAdded, 1);
    EXPECT_TRUE(QFile::exists(output));
    EXPECT_EQ(archiveEntries(output).value("a"), QByteArray("a"));
}

TEST(ZipCancelTokenTest, listeners_run_once_in_order_and_late_ones_at_once) {
    ZipCancelToken token;
    const ZipCancelToken copy = token;
    QStringList ran;
    token.addListener([&] { ran << "first"; });
    token.addListener([&] { ran << "second"; });
    EXPECT_FALSE(copy.isCancelled());
    // Cancels through a temporary copy, and the listeners added through token run all the same.
    // The second cancel on the next line must not run them again.
    ZipCancelToken(copy).cancel();
    token.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(ran, (QStringList{"first", "second"}));
    // The token is already cancelled, so the listener runs inside addListener itself, with no
    // event loop involved.
    token.addListener([&] { ran << "late"; });
    EXPECT_EQ(ran, (QStringList{"first", "second", "late"}));
}

TEST(ZipArchiverProvider, yields_the_libzip_archiver) {
    ProviderContainer container;
    const auto archiver = *container.read(fileArchiverProvider);
    // The provider hands out a shared pointer, and the cast checks the type of the object behind
    // it.
    EXPECT_NE(std::dynamic_pointer_cast<ZipArchiver>(archiver), nullptr);
}

}  // namespace
}  // namespace ostrel::test
