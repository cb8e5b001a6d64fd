// Putting an attachment's file on the clipboard under its own name.
#include "app/core/services/files/download_names.h"
#include "app/features/chat/logic/attachment_clipboard.h"
#include "app/framework/async/run_task.h"
#include "app/framework/paths/app_paths.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/fakes/fake_platform_services.h"
#include "tests/support/qt_printers.h"
#include "tests/support/temp_roots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

/// Serves one cached file per absolute URL after `latency` of fake time.
class FakeAttachmentFileCache final : public AttachmentFileCache {
public:
    explicit FakeAttachmentFileCache(std::shared_ptr<FakeScheduler> scheduler) : m_scheduler(std::move(scheduler)) {}
    // The request is logged before the wait, so a URL whose download later fails still appears in
    // `requested`. The wait runs on the fake scheduler even when `latency` is 0ms, which is why
    // callers that reach this cache are driven with `runTaskOnFakeTime`.
    QCoro::Task<QString> localFileFor(QString url) override {
        requested << url;
        auto waiting = m_scheduler->sleep(latency);
        co_await std::move(waiting);
        // The lookup comes after the sleep, so an unknown URL fails only once the latency has
        // passed, as a slow failing download would.
        if (!files.contains(url)) throw AppException(QStringLiteral("download failed"));
        co_return files.value(url);
    }
    QHash<QString, QString> files;
    QStringList requested;
    std::chrono::milliseconds latency = 0ms;

private:
    std::shared_ptr<FakeScheduler> m_scheduler;
};

class AttachmentClipboard : public ::testing::Test {
protected:
    // Creates or overwrites a source file in a folder of its own, apart from the staging area. The
    // QFile is flushed and closed when it leaves scope, so the returned path can be read at once.
    // A failed open marks the test as failed but still returns the path.
    QString writeFile(const QString& name, const QByteArray& bytes = "content") {
        QDir().mkpath(roots.path() + "/files");
        const QString path = roots.path() + "/files/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Counts only the direct subfolders. Without `NoDotAndDotDot` the entries "." and ".." would
    // be listed too, and a single staging folder would count as three.
    QStringList stagingFolders() const {
        return QDir(AppPaths::privateTempSubdir("clipboard_files")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }
    // Not a coroutine itself: it hands on the task of the function under test, adding the
    // fixture's cache. `second` is another local path, tried when `local` cannot be used, and
    // `url` is the last resort.
    QCoro::Task<std::optional<QString>> resolve(std::optional<QString> local, std::optional<QString> display,
                                                std::optional<QString> second = std::nullopt,
                                                std::optional<QString> url = std::nullopt) {
        return resolveClipboardFilePath(local, display, second, url, cache);
    }

    // The order of these members matters. Each is built from the ones above it: the cache needs
    // the scheduler, and the services need the platform, the cache and the scheduler. Destruction
    // runs in reverse, so the temporary roots go last.
    test::TempRoots roots;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<FakeAttachmentFileCache> cache = std::make_shared<FakeAttachmentFileCache>(scheduler);
    std::shared_ptr<fakes::FakePlatformService> platform = std::make_shared<fakes::FakePlatformService>();
    QList<std::pair<QString, AppSnackType>> snacks;
    // The snack callback captures the fixture and records instead of showing, so tests can compare
    // text and type in the order they were reported.
    ClipboardCopyServices services{platform, cache, scheduler,
                                   [this](const QString& text, AppSnackType type) { snacks.append({text, type}); }};
};

TEST_F(AttachmentClipboard, keeps_a_file_that_has_its_name_and_stages_a_copy_under_another) {
    const QString stored = writeFile("report.pdf", "pdf bytes");
    // The stored name already equals the display name, so the original path comes back and no copy
    // is staged.
    EXPECT_EQ(runTask(resolve(stored, QStringLiteral("report.pdf"))), stored);

    const auto first = runTask(resolve(stored, QStringLiteral("Q3 report.pdf")));
    ASSERT_TRUE(first);
    EXPECT_EQ(QFileInfo(*first).fileName(), "Q3 report.pdf");
    QFile copy(*first);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "pdf bytes");

    // The first local path does not exist, so the second one supplies the bytes. The display name
    // is cut down to "passwd", which differs from "report.pdf" and therefore forces a new staged
    // copy.
    const auto second = runTask(resolve(QStringLiteral("/nowhere/x.pdf"), QStringLiteral("../../etc/passwd"), stored));
    ASSERT_TRUE(second);
    EXPECT_EQ(QFileInfo(*second).fileName(), "passwd") << "only the last part of a display name is used";
    EXPECT_TRUE(QFileInfo(*second).absolutePath().startsWith(AppPaths::privateTempSubdir("clipboard_files")));
    // Staging a new copy removes the earlier one, so a resolved path holds only until the next
    // staging.
    EXPECT_FALSE(QFileInfo::exists(*first)) << "older staging folders disappear";
    EXPECT_EQ(stagingFolders().size(), 1);
}

TEST_F(AttachmentClipboard, names_peers_chose_land_inside_the_staging_folder_under_a_safe_name) {
    const QString stored = writeFile("stored.bin", "bytes");
    // `canonicalPath` resolves symbolic links. The same form is used on both sides of the
    // comparison below, so a linked temp directory does not cause a false mismatch.
    const QString root = QDir(AppPaths::privateTempSubdir("clipboard_files")).canonicalPath();
    // Folder parts are dropped, and so is an embedded NUL, which would otherwise end the name
    // early in C file calls. The last name has 196 + 4 = 200 characters and is cut to 76 + 4 = 80,
    // with the characters taken from the stem so that ".pdf" survives.
    const QList<std::pair<QString, QString>> cases{
        {QStringLiteral("../x"), QStringLiteral("x")},
        {QStringLiteral("a/b"), QStringLiteral("b")},
        {QStringLiteral("ev") + QChar(0) + QStringLiteral("il.txt"), QStringLiteral("evil.txt")},
        {QString(196, 'n') + QStringLiteral(".pdf"), QString(76, 'n') + QStringLiteral(".pdf")},
    };
    for (const auto& [display, expected] : cases) {
        const auto staged = runTask(resolve(stored, display));
        ASSERT_TRUE(staged) << display.toStdString();
        const QFileInfo info(*staged);
        EXPECT_EQ(info.fileName(), expected);
        // `absolutePath()` is the staging folder and `dir()` on it gives the parent, so the layout
        // must be root, one folder, then the file. A name that climbed out or added a level would
        // change that parent.
        EXPECT_EQ(QFileInfo(info.absolutePath()).dir().canonicalPath(), root) << "one staging folder deep";
        QFile copy(*staged);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), "bytes");
    }
}

TEST_F(AttachmentClipboard, falls_back_to_the_cached_download_of_the_url) {
    const QString cached = writeFile("abc123");
    // The cache is keyed by absolute URL while the call passes "/media/abc123". The entry is found
    // only if the resolver puts the server origin in front first.
    cache->files.insert("http://127.0.0.1:8787/media/abc123", cached);
    const auto path = runTaskOnFakeTime(resolve(std::nullopt, QStringLiteral("photo.jpg"), std::nullopt,
                                                QStringLiteral("/media/abc123")), *scheduler);
    ASSERT_TRUE(path);
    EXPECT_EQ(QFileInfo(*path).fileName(), "photo.jpg");

    // The fake throws for this URL; the resolver must turn that exception into an empty result
    // instead of letting it escape.
    EXPECT_EQ(runTaskOnFakeTime(resolve(std::nullopt, std::nullopt, std::nullopt, QStringLiteral("/media/missing")),
                                *scheduler),
              std::nullopt);
    // With no source at all nothing reaches the cache, so no fake time has to pass.
    EXPECT_EQ(runTask(resolve(std::nullopt, std::nullopt)), std::nullopt);
}

TEST_F(AttachmentClipboard, copying_reports_slow_preparation_success_and_failure) {
    QObject page;
    const QString cached = writeFile("blob");
    cache->files.insert("http://127.0.0.1:8787/media/blob", cached);
    // Two seconds of fake time is long enough for the "preparing" snack to appear before the file
    // is ready.
    cache->latency = 2s;
    int copied = 0;
    runTaskOnFakeTime(copyAttachmentFileToClipboard(&page, services, std::nullopt, QStringLiteral("notes.txt"),
                                                    std::nullopt, [&copied] { ++copied; }, QStringLiteral("/media/blob")),
                      *scheduler);
    // Success is told through the callback alone: the only snack recorded below is the one about
    // preparing.
    EXPECT_EQ(copied, 1);
    ASSERT_EQ(platform->clipboardFiles.size(), 1);
    EXPECT_TRUE(platform->clipboardFiles[0].endsWith("/notes.txt"));
    ASSERT_EQ(snacks.size(), 1);
    EXPECT_EQ(snacks[0], std::make_pair(QStringLiteral("Preparing the file..."), AppSnackType::info));

    // Quick and refused by the clipboard: one error snack, no "preparing".
    snacks.clear();
    platform->clipboardAccepts = false;
    // This file is local, so the cache's two-second latency, still set, plays no part and no
    // "preparing" snack is due.
    const QString local = writeFile("a.txt");
    runTaskOnFakeTime(copyAttachmentFileToClipboard(&page, services, local, std::nullopt, std::nullopt,
                                                    [&copied] { ++copied; }, std::nullopt),
                      *scheduler);
    // The counter is not reset between the runs, so 1 here means that the refused copy did not
    // call the callback.
    EXPECT_EQ(copied, 1);
    ASSERT_EQ(snacks.size(), 1);
    EXPECT_EQ(snacks[0], std::make_pair(QStringLiteral("Couldn't copy the file"), AppSnackType::error));

    // No source at all fails the same way; a page that is gone hears nothing.
    snacks.clear();
    runTaskOnFakeTime(copyAttachmentFileToClipboard(&page, services, std::nullopt, std::nullopt, std::nullopt, {},
                                                    std::nullopt),
                      *scheduler);
    EXPECT_EQ(snacks.size(), 1);
    snacks.clear();
    // Same inputs as the failing call above, except for the null page. That alone must silence the
    // error snack.
    runTaskOnFakeTime(copyAttachmentFileToClipboard(nullptr, services, std::nullopt, std::nullopt, std::nullopt, {},
                                                    std::nullopt),
                      *scheduler);
    EXPECT_TRUE(snacks.isEmpty());
}

TEST(SafeOriginalFilename, keeps_a_safe_last_path_part) {
    // Backslashes separate path parts just as slashes do. Forbidden characters, control characters
    // and invisible text-direction marks are removed, not replaced, and a name with nothing left
    // gives no value. The limit is 80 characters: 100 + 9 becomes 71 + 9, keeping ".markdown". The
    // 17-character ending is too long to be kept, so 80 plain characters remain. A leading dot
    // does not start an extension, so that name is simply cut to 1 + 79.
    const QList<std::pair<std::optional<QString>, std::optional<QString>>> cases{
        {QStringLiteral("C:\\Users\\me\\plan.docx"), QStringLiteral("plan.docx")},
        {QStringLiteral(" a<b>c:d|e?f*g\"h\x01.txt "), QStringLiteral("abcdefgh.txt")},
        {QStringLiteral("dir/.."), std::nullopt},
        {QString::fromUtf16(u"invoice\u202Efdp.sh"), QStringLiteral("invoicefdp.sh")},
        {QString::fromUtf16(u"\u2068\u202D\u200E"), std::nullopt},
        {QStringLiteral("   "), std::nullopt},
        {std::nullopt, std::nullopt},
        {QString(100, 'n') + ".markdown", QString(71, 'n') + ".markdown"},
        {QString(90, 'n') + ".averyverylongext", QString(80, 'n')},
        {"." + QString(90, 'n'), "." + QString(79, 'n')},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(safeOriginalFilename(input), expected);
}

}  // namespace
}  // namespace ostrel
