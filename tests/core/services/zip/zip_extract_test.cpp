// Extracting on the worker and reading single entries: selection, hostile entry names and links,
// the bound on written bytes, cancellation.
#include "app/core/services/files/file_services.h"
#include "app/framework/async/run_task.h"
#include "tests/core/services/zip/zip_test_support.h"

#include <QTemporaryDir>
#include <QTimer>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Each test crafts in.zip in its own temporary directory and extracts it to dest next to it. The
// fixture does not create dest, so apart from the test that plants links there, the extraction has
// to.
class ZipExtractTest : public ::testing::Test {
protected:
    QString path(const QString& relative) const { return dir.filePath(relative); }

    // Uses a token of its own that nobody cancels. Tests about cancellation call extractZip
    // directly.
    UnzipResult extract(const QStringList& wanted, qint64 maxBytes = kDefaultUnzipByteBound) {
        return runTask(extractZip(ZipCancelToken(), wanted, path("dest"), archive, maxBytes), 60s);
    }

    QTemporaryDir dir;
    QString archive = dir.filePath("in.zip");
};

TEST_F(ZipExtractTest, extracts_only_entries_named_or_prefixed_by_a_wanted_name) {
    craftArchive(archive, {{"manifest.json", "{}"},
                           {"messages.jsonl", "{\"a\":1}\n"},
                           {"media/c1/", ""},
                           {"media/c1/a.jpg", "A"},
                           {"media/c1/sub/b.jpg", "BB"},
                           {"media/c10/d.jpg", "D"},
                           {"media/c2/c.jpg", "C"}});

    // The closing slash matters: media/c1/ takes a.jpg and sub/b.jpg but not media/c10/d.jpg,
    // which the bare prefix media/c1 would match too.
    const UnzipResult result = extract({"messages.jsonl", "media/c1/"});

    // Three files with 8 + 1 + 2 bytes. The folder entry media/c1/ is not counted, and entries
    // that were not asked for do not count as skipped.
    EXPECT_EQ(result.extracted, 3);
    EXPECT_EQ(result.skipped, 0);
    EXPECT_EQ(result.bytesWritten, 8 + 1 + 2);
    EXPECT_EQ(treeOf(path("dest")), (QStringList{"media/", "media/c1/", "media/c1/a.jpg", "media/c1/sub/",
                                                 "media/c1/sub/b.jpg", "messages.jsonl"}));
}

TEST_F(ZipExtractTest, hostile_names_and_links_never_write_outside_the_destination) {
    const QString outside = path("outside");
    writeFile(outside + "/target.txt", "keep");
    QDir().mkpath(path("dest"));
    // Links already in the destination must not be followed either.
    ASSERT_TRUE(QFile::link(outside, path("dest/out")));
    ASSERT_TRUE(QFile::link(outside + "/target.txt", path("dest/file.txt")));
    // Several ways out of dest are tried. Seen from there, a/../../outside/up.txt goes into a,
    // back out, up once more and ends in the outside folder, just like ../outside/escape.txt.
    craftArchive(archive, {{"../outside/escape.txt", "x"},
                           {QFile::encodeName(outside) + "/absolute.txt", "x"},
                           {"a/../../outside/up.txt", "x"},
                           {"C:drive.txt", "x"},
                           {"link", QFile::encodeName(outside), true},
                           {"link/through.txt", "inside"},
                           {"out/planted.txt", "x"},
                           {"file.txt", "replaced"},
                           {"ok.txt", "fine"}});

    const UnzipResult result = extract({""});

    EXPECT_EQ(treeOf(outside), QStringList{"target.txt"});
    EXPECT_EQ(readFile(outside + "/target.txt"), QByteArray("keep"));
    // Skipped are the two climbing names, the absolute one, the drive name, the link entry and
    // out/planted.txt, whose parent is a link. Written are link/through.txt, file.txt and ok.txt.
    EXPECT_EQ(result.skipped, 6);
    EXPECT_EQ(result.extracted, 3);
    EXPECT_EQ(readFile(path("dest/ok.txt")), QByteArray("fine"));
    // The link entry was not created, so link became an ordinary folder inside dest and this file
    // stays there.
    EXPECT_EQ(readFile(path("dest/link/through.txt")), QByteArray("inside"));
    // The planted link itself is replaced by a regular file. Writing through it would have changed
    // target.txt, which must still read keep.
    EXPECT_FALSE(QFileInfo(path("dest/file.txt")).isSymLink());
    EXPECT_EQ(readFile(path("dest/file.txt")), QByteArray("replaced"));
}

TEST_F(ZipExtractTest, stops_at_the_byte_bound_counting_what_is_written) {
    // The zeros compress to very little, so a bound on the archive's size would not trip. The
    // bound of 65536 is met in bytes written: 100 for a.txt, then the remaining 65436 inside
    // bomb.bin.
    craftArchive(archive, {{"a.txt", QByteArray(100, 'a')}, {"bomb.bin", QByteArray(1 << 20, '\0')}, {"z.txt", "z"}});

    try {
        extract({""}, 64 * 1024);
        FAIL() << "the bound did not stop the extraction";
    } catch (const ZipCancelledException&) {
        // Handled apart from the general error, so that running into the bound cannot pass for a
        // cancellation by the caller.
        FAIL() << "reported as cancelled";
    } catch (const AppException& error) {
        EXPECT_TRUE(QString(error.message()).contains("65536")) << error.what();
    }
    // What was complete stays; the entry that crossed the bound is removed; nothing after it.
    EXPECT_EQ(treeOf(path("dest")), QStringList{"a.txt"});
}

TEST_F(ZipExtractTest, unreadable_archives_fail_with_an_error) {
    writeFile(archive, "not a zip at all");
    EXPECT_THROW(extract({""}), AppException);
    // A path with no file behind it fails with the same exception type as a file that is no
    // archive.
    EXPECT_THROW(runTask(extractZip(ZipCancelToken(), {""}, path("dest"), path("missing.zip")), 30s), AppException);
}

TEST_F(ZipExtractTest, a_cancelled_token_stops_before_anything_starts) {
    craftArchive(archive, {{"a.txt", "a"}});
    ZipCancelToken token;
    token.cancel();
    EXPECT_THROW(runTask(extractZip(token, {""}, path("dest"), archive), 30s), ZipCancelledException);
    EXPECT_FALSE(QFile::exists(path("dest/a.txt")));
}

TEST_F(ZipExtractTest, cancelling_during_a_large_entry_removes_that_entry_and_keeps_finished_ones) {
    writeSparseFile(path("huge.img"), qint64(256) * 1024 * 1024);
    {
        int error = 0;
        zip_t* crafting = zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(crafting, nullptr);
        // zip_source_buffer does not copy the bytes, and libzip reads them only in zip_close, so
        // this array has to live until then.
        const QByteArray small("done");
        // Added ahead of huge.img, so this entry is complete by the time the large one begins to
        // grow.
        zip_file_add(crafting, "first.txt", zip_source_buffer(crafting, small.constData(), small.size(), 0), 0);
        zip_file_add(crafting, "huge.img",
                     zip_source_file(crafting, QFile::encodeName(path("huge.img")).constData(), 0, -1), 0);
        ASSERT_EQ(zip_close(crafting), 0);
    }
    ZipCancelToken token;
    bool sawPartial = false;
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Waits for the first bytes of the large entry, so the cancel arrives while that file is
        // half written and there is something to clean up.
        if (QFileInfo(path("dest/huge.img")).size() > 0) {
            sawPartial = true;
            token.cancel();
        }
    });
    poll.start();

    EXPECT_THROW(runTask(extractZip(token, {""}, path("dest"), archive), 60s), ZipCancelledException);
    EXPECT_TRUE(sawPartial);
    EXPECT_EQ(treeOf(path("dest")), QStringList{"first.txt"});
}

TEST_F(ZipExtractTest, reads_single_entries_as_text) {
    // The title goes beyond ASCII, so reading it back also checks that the entry is decoded as
    // UTF-8.
    const QByteArray manifest = QStringLiteral("{\"title\":\"家族の写真 — été\"}").toUtf8();
    craftArchive(archive, {{"docs/", ""}, {"manifest.json", manifest}, {"empty.json", ""}});

    EXPECT_EQ(readZipEntryAsString(archive, "manifest.json"), QString::fromUtf8(manifest));
    // A name that is not in the archive gives nullopt instead of an error, and so does the name of
    // a folder entry.
    EXPECT_EQ(readZipEntryAsString(archive, "conversations.json"), std::nullopt);
    EXPECT_EQ(readZipEntryAsString(archive, "docs/"), std::nullopt);
    EXPECT_EQ(readZipEntryAsString(archive, "empty.json"), std::nullopt);
    // The manifest is longer than 8 bytes. Going over the limit throws, so a caller never gets
    // text that was cut off.
    EXPECT_THROW(readZipEntryAsString(archive, "manifest.json", 8), AppException);
}

TEST_F(ZipExtractTest, reading_an_entry_of_a_broken_archive_fails_instead_of_finding_nothing) {
    // A caller must tell "no such entry" from "this is no archive".
    craftArchive(archive, {{"manifest.json", QByteArray(4000, 'm')}, {"conversations.json", "[]"}});
    QByteArray truncated = readFile(archive);
    truncated.chop(40);  // the end of the central directory is gone
    writeFile(path("truncated.zip"), truncated);
    writeFile(path("plain.txt"), "not a zip");
    for (const char* broken : {"truncated.zip", "plain.txt", "missing.zip"}) {
        SCOPED_TRACE(broken);
        try {
            readZipEntryAsString(path(broken), "manifest.json");
            // Records the failure without leaving the test, so the remaining broken archives are
            // still tried.
            ADD_FAILURE() << "no error";
        } catch (const AppException& e) {
            // The message has to name the file, so that the error tells which archive could not be
            // read.
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(path(broken))) << e.what();
        }
    }
}

}  // namespace
}  // namespace ostrel::test
