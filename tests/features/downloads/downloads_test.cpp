// The downloads folder and its transfers: names from outside stay inside the folder, a file is
// never overwritten, a half-written transfer never lists as a download, and a stopped transfer
// continues where it stopped (or starts over when the server's copy changed).
#include "app/features/downloads/data/download_service.h"
#include "app/features/downloads/data/download_transfer.h"
#include "app/features/downloads/logic/download_badge_providers.h"
#include "app/features/downloads/logic/downloads_notifier.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/run_task.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/time/time_providers.h"
#include "tests/support/canned_http_server.h"
#include "tests/support/ui_helpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// The step of 7 walks all 26 letters before repeating, and i / 1000 shifts the pattern by one
// letter every thousand bytes: byte 1000 is 'h' (7001 % 26 = 7), where the plain cycle would give
// 'g'. A body joined at the wrong offset therefore differs from the original when the two are
// compared whole.
QByteArray bytesOf(qint64 size) {
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) data[i] = char('a' + (i * 7 + i / 1000) % 26);
    return data;
}

// ASSERT_TRUE needs a function returning void and leaves only this helper, so a failed open is
// recorded but the calling test runs on. The QFile destructor flushes and closes, so the bytes are
// on disk when the call returns.
void writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// The marker text keeps a file that cannot be opened apart from one that is empty, so a comparison
// with real content fails readably.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Hidden files are included because partials have names that start with a dot. Subfolders are left
// out, and the name order lets tests compare the whole list.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

/// Serves one body with an ETag; `cutAt` bytes and then the connection drops; `honourRanges`
/// false answers every request whole; `hold` leaves the answer open after `cutAt` bytes.
struct FileServer {
    // The handler reads these fields on every request, so a test can change them between two
    // requests and the next answer follows.
    QByteArray body;
    QByteArray etag = "\"v1\"";
    bool honourRanges = true;
    std::optional<qint64> cutAt;
    bool hold = false;
    int failStatus = 0;
    // The handler captures this, so the struct has to stay where it was built. It is declared last
    // so that the fields it reads are initialised before the server exists.
    CannedHttpServer server{[this](const CannedRequest& request) -> std::optional<CannedReply> {
        if (failStatus) return CannedReply{.status = failStatus, .body = "no"};
        CannedReply reply;
        reply.headers = {{"ETag", etag}};
        if (honourRanges) reply.headers.append(qMakePair(QByteArray("Accept-Ranges"), QByteArray("bytes")));
        qint64 from = 0;
        const QByteArray range = request.header("Range");
        const QByteArray ifRange = request.header("If-Range");
        // A range counts only when If-Range is absent or names the current ETag. Otherwise from
        // stays 0 and the whole body goes out, which tells the client that its partial belongs to
        // other content.
        if (honourRanges && range.startsWith("bytes=") && (ifRange.isEmpty() || ifRange == etag)) {
            // For "bytes=250000-" the dash is at index 12, so mid(6, 6) yields 250000. An end
            // after the dash is ignored: the answer runs to the end of the body, as in "bytes
            // 250000-599999/600000".
            from = range.mid(6, range.indexOf('-') - 6).toLongLong();
            reply.status = 206;
            reply.headers.append(qMakePair(QByteArray("Content-Range"),
                                           "bytes " + QByteArray::number(from) + '-' + QByteArray::number(body.size() - 1) +
                                               '/' + QByteArray::number(body.size())));
        }
        reply.body = body.mid(from);
        if (cutAt && *cutAt < reply.body.size()) {
            // The full length is announced before the body is truncated, so the client can tell
            // that bytes are missing.
            reply.declaredLength = reply.body.size();
            reply.body.truncate(*cutAt);
            // With hold set nothing closes the socket, and the client keeps waiting for the rest
            // as on a stalled connection.
            if (!hold) reply.afterWrite = [](QTcpSocket& socket) { socket.flush(); socket.disconnectFromHost(); };
            // A cut is used up by one answer, so the resume or retry that follows gets everything
            // it asks for.
            cutAt.reset();
        }
        return reply;
    }};
    QString url(const QString& path = QStringLiteral("/files/f1")) const { return server.origin() + path; }
};

// Both paths lie under a temporary root that is deleted with the struct. Neither is created here,
// so the service has to make the folder itself unless a test does so first.
struct Folder {
    QTemporaryDir root;
    QString dir() const { return root.filePath(QStringLiteral("Downloads/Ostrel")); }
    QString cache() const { return root.filePath(QStringLiteral("cache")); }
    DownloadService::Dependencies deps() const {
        return {.defaultDir = [d = dir()] { return d; }, .tempDir = cache()};
    }
};

/// Fakes a move across file systems for every rename.
class CrossDeviceService final : public DownloadService {
public:
    using DownloadService::DownloadService;

protected:
    // The error code is the return value and nothing is renamed, so the base class has to move the
    // file another way.
    int renameNoReplace(const QString&, const QString&) override { return EXDEV; }
};

// The real notifier and service run over a temporary folder. Each change of the list is kept as a
// copy in published, and each finished path goes to landed. Unlike published, landed is not
// cleared by start(), so it counts over restarts.
struct NotifierFixture {
    Folder folder;
    std::shared_ptr<DownloadService> service;
    std::shared_ptr<QtScheduler> scheduler = std::make_shared<QtScheduler>();
    QStringList landed;
    std::unique_ptr<ProviderContainer> container;
    QList<QList<DownloadItem>> published;

    NotifierFixture() { start(); }
    /// A fresh process over the same folder.
    void start() {
        published.clear();
        // The old container goes first, and the notifier it holds with it, before a new service
        // takes over the same folder.
        container.reset();
        service = std::make_shared<DownloadService>(folder.deps());
        container = std::make_unique<ProviderContainer>(std::vector<Override>{
            schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)),
            downloadServiceProvider.overrideWithValue(service),
            downloadsProvider.overrideWith([this](Ref& ref) {
                return std::make_unique<DownloadsNotifier>(ref, service, scheduler,
                                                           [this](const QString& path) { landed.append(path); });
            })});
        // Connecting comes before the first refresh so that the changes it makes are recorded too.
        QObject::connect(&notifier(), &NotifierBase::changed, [this] { published.append(notifier().state()); });
        runTask(notifier().refresh());
    }
    // The reference belongs to the current container and dangles after start(), so tests ask for
    // it anew.
    DownloadsNotifier& notifier() { return container->read(downloadsProvider); }
    const QList<DownloadItem>& items() { return notifier().state(); }
    std::optional<DownloadItem> item(const QString& id) {
        for (const DownloadItem& entry : items())
            if (entry.id == id) return entry;
        return std::nullopt;
    }
    /// Runs the loop until `done` holds (bounded).
    template <typename F>
    bool waitFor(F done) {
        return test::waitUntil(done);
    }
};

TEST(DownloadNames, names_from_outside_stay_one_file_of_the_folder) {
    const QString longBase(300, QLatin1Char('a'));
    // 200 such characters make 600 bytes, so a limit counted in characters would let through a
    // name that is far too long in bytes.
    const QString longWide = QString(200, QChar(0x4e2d));  // 3 UTF-8 bytes each
    struct Case {
        QString given;
        QString expected;
    };
    // Both slashes separate, and only the last part counts, so "dir/" leaves nothing and becomes
    // "download". In the row with U+202E before ".bashrc" the invisible character has to go before
    // leading dots are stripped, or the dot would survive. The long names keep their extension:
    // its 4 bytes come off the limit, and the rounded-down division by 3 means no character is
    // split.
    const Case cases[] = {
        {"../../.config/autostart/x.desktop", "x.desktop"},
        {"..\\..\\Windows\\evil.exe", "evil.exe"},
        {"a/b\\c.txt", "c.txt"},
        {"", "download"},
        {".", "download"},
        {"..", "download"},
        {"dir/", "download"},
        {"re\npo\x01rt\x7f.pdf", "report.pdf"},
        {".bashrc", "bashrc"},
        {"..hidden.part", "hidden.part"},
        {QString::fromUtf16(u"invoice\u202Efdp.sh"), "invoicefdp.sh"},
        {QString::fromUtf16(u"\u202Bx\u202C\u200B\u2066y\u2069\u061C\uFEFF\u0085.txt"), "xy.txt"},
        {QString::fromUtf16(u"\u202E.bashrc"), "bashrc"},
        {"  spaced name.txt  ", "spaced name.txt"},
        {longBase + ".pdf", QString(DownloadService::kMaxNameBytes - 4, QLatin1Char('a')) + ".pdf"},
        {longWide + ".txt", QString((DownloadService::kMaxNameBytes - 4) / 3, QChar(0x4e2d)) + ".txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        const QString safe = DownloadService::safeDownloadName(c.given);
        EXPECT_EQ(safe, c.expected);
        EXPECT_LE(safe.toUtf8().size(), DownloadService::kMaxNameBytes);
    }

    // Whatever the name, the file lands directly in the folder.
    Folder folder;
    DownloadService service(folder.deps());
    QTemporaryDir sources;
    const QString source = sources.filePath("payload");
    writeFile(source, "x");
    // Several names reduce to the same one, "download" alone four times, so these imports also
    // collide with each other. Only the parent folder is checked, not the number added.
    for (const Case& c : cases) {
        const QString path = runTask(service.importLocalFile(source, c.given));
        EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(folder.dir()).absolutePath()) << c.given.toStdString();
    }
    // From Downloads/Ostrel, two steps up lead to the root, which is where the first name would
    // land if it were used as given.
    EXPECT_FALSE(QFileInfo::exists(folder.root.filePath(".config/autostart/x.desktop")));
}

TEST(DownloadNames, dedup_counts_before_the_last_dot) {
    const QSet<QString> taken{"report.pdf", "report (1).pdf", "notes", ".env", "archive.tar.gz", "a.b.c"};
    // "report (1).pdf" is taken as well, so counting goes on to 2. The leading dot of ".env" does
    // not start an extension, so the number goes at the end. "Report.pdf" is free because the
    // comparison is case-sensitive.
    const std::pair<QString, QString> cases[] = {
        {"free.pdf", "free.pdf"},       {"report.pdf", "report (2).pdf"}, {"notes", "notes (1)"},
        {".env", ".env (1)"},           {"archive.tar.gz", "archive.tar (1).gz"}, {"a.b.c", "a.b (1).c"},
        {"Report.pdf", "Report.pdf"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(DownloadService::dedupFilename(name, taken), expected) << name.toStdString();
}

TEST(DownloadService, imports_never_overwrite_and_land_readable_not_executable) {
    Folder folder;
    DownloadService service(folder.deps());
    QTemporaryDir sources;
    const QString source = sources.filePath("photo.png");
    writeFile(source, "new");
    ASSERT_TRUE(QDir().mkpath(folder.dir()));
    writeFile(QDir(folder.dir()).filePath("photo.png"), "old");
    // A partial of another transfer holds its final name too.
    writeFile(QDir(folder.dir()).filePath(".photo (1).png.part"), "half");

    const QString path = runTask(service.importLocalFile(source, "photo.png"));
    EXPECT_EQ(QFileInfo(path).fileName(), "photo (2).png");
    EXPECT_EQ(readFile(QDir(folder.dir()).filePath("photo.png")), "old");
    EXPECT_EQ(readFile(path), "new");
    // The mask takes the read, write and execute bits of owner, group and others, and leaves out
    // Qt's separate bits for the current user. 0x6044 is read and write for the owner and read for
    // the other two.
    EXPECT_EQ(QFileInfo(path).permissions() & QFileDevice::Permissions(0x7077), QFileDevice::Permissions(0x6044)) << "0644";
    EXPECT_TRUE(QFileInfo::exists(source));

    const QList<DownloadItem> listed = runTask(service.listDownloadItems());
    QStringList names;
    for (const DownloadItem& item : listed) names.append(item.fileName);
    // Sorting makes the check independent of the listing order. "photo (2).png" comes first
    // because a space sorts before a dot.
    names.sort();
    EXPECT_EQ(names, (QStringList{"photo (2).png", "photo.png"})) << "hidden partials never list";
}

TEST(DownloadService, a_failing_custom_folder_falls_back_and_moves_go_around_taken_names) {
    Folder folder;
    FakeScheduler scheduler;
    DownloadService::Dependencies deps = folder.deps();
    deps.prefs = std::make_shared<Preferences>(folder.root.filePath("prefs.json"), scheduler);
    DownloadService service(deps);
    const QString picked = folder.root.filePath("picked");
    service.setCustomDir(picked, {});
    EXPECT_EQ(runTask(service.currentDirPath()), picked) << "a picked folder is used, and made when missing";
    // The picked folder went away (an unplugged disk): a file now stands where it was.
    QDir(picked).removeRecursively();
    // A merely missing folder would be created again, as the check above shows. A plain file at
    // that path makes creation fail too, which forces the step back to the default folder.
    writeFile(picked, "x");
    EXPECT_EQ(runTask(service.currentDirPath()), QDir(folder.dir()).absolutePath());

    Folder broken;
    // The default folder cannot be made below a plain file, and no custom one is set, so the last
    // resort under tempDir is used.
    writeFile(broken.root.filePath("Downloads"), "a file where the folder should be");
    DownloadService fallback(broken.deps());
    EXPECT_EQ(runTask(fallback.currentDirPath()), QDir(broken.cache()).filePath("ostrel_downloads"));

    // Moving into a folder that already holds a.pdf; across file systems by copy and delete.
    for (const bool crossDevice : {false, true}) {
        SCOPED_TRACE(crossDevice ? "EXDEV" : "rename");
        QTemporaryDir from, to;
        writeFile(from.filePath("a.pdf"), "moved");
        writeFile(from.filePath(".hidden"), "stays");
        writeFile(to.filePath("a.pdf"), "there");
        std::unique_ptr<DownloadService> mover;
        if (crossDevice)
            mover = std::make_unique<CrossDeviceService>(folder.deps());
        else
            mover = std::make_unique<DownloadService>(folder.deps());
        runTask(mover->migrateFiles(from.path(), to.path()));
        // The visible file has left the source in both modes, so the copying route deletes its
        // original as well. Names with a leading dot are not moved.
        EXPECT_EQ(entries(from.path()), QStringList{".hidden"});
        EXPECT_EQ(readFile(to.filePath("a.pdf")), "there");
        EXPECT_EQ(readFile(to.filePath("a (1).pdf")), "moved");
    }
}

TEST(Downloads, transfers_publish_in_steps_and_two_of_one_name_land_apart) {
    NotifierFixture f;
    FileServer server;
    server.body = bytesOf(1024 * 1024);
    // QCoro tasks start running when called, so both transfers are under way before the first
    // co_await and compete for one name. The lambda captures by reference, which holds because its
    // temporary lives until runTask returns.
    const QString first = runTask([&]() -> QCoro::Task<QString> {
        auto a = f.notifier().download(server.url(), "../x/report.bin");
        auto b = f.notifier().download(server.url(), "report.bin");
        const QString pathA = co_await std::move(a);
        const QString pathB = co_await std::move(b);
        EXPECT_NE(pathA, pathB);
        co_return pathA;
    }());
    EXPECT_EQ(QFileInfo(first).absolutePath(), QDir(f.folder.dir()).absolutePath());
    EXPECT_EQ(entries(f.folder.dir()), (QStringList{"report (1).bin", "report.bin"}));
    EXPECT_EQ(readFile(QDir(f.folder.dir()).filePath("report.bin")), server.body);
    EXPECT_EQ(f.landed.size(), 2);

    // Progress reaches the list at most once per 102,400 bytes of a transfer (plus its start, its
    // end and the rescans), not once per network read.
    const int steps = int(server.body.size() / 102400) + 1;
    EXPECT_LE(f.published.size(), 2 * steps + 10) << "published " << f.published.size() << " times";
    EXPECT_EQ(f.items().size(), 2);
    for (const DownloadItem& item : f.items()) EXPECT_EQ(item.status, DownloadStatus::completed);
}

TEST(Downloads, a_cut_transfer_pauses_and_resumes_with_a_range_or_starts_over) {
    struct Case {
        const char* name;
        bool changedOnServer;
    };
    for (const Case c : {Case{"206 continues", false}, Case{"200 starts over", true}}) {
        SCOPED_TRACE(c.name);
        NotifierFixture f;
        FileServer server;
        server.body = bytesOf(600 * 1000);
        // The first answer announces 600,000 bytes, sends 250,000 and drops the connection. The
        // caller gets TransferFailed, yet the entry is paused and not failed, because the bytes
        // that arrived can be continued.
        server.cutAt = 250 * 1000;
        EXPECT_THROW(runTask(f.notifier().download(server.url(), "big.bin")), TransferFailed);
        ASSERT_EQ(f.items().size(), 1);
        // This is a copy, since start() destroys the notifier that owns the list.
        const DownloadItem paused = f.items().first();
        EXPECT_EQ(paused.status, DownloadStatus::paused);
        EXPECT_EQ(paused.receivedBytes, 250 * 1000);
        EXPECT_EQ(entries(f.folder.dir()), (QStringList{".big.bin.part", ".big.bin.part.json"}))
            << "nothing lists as a download before it is whole";

        // The process ends; the next one finds the partial as a paused entry.
        f.start();
        ASSERT_EQ(f.items().size(), 1);
        const DownloadItem found = f.items().first();
        EXPECT_EQ(found.status, DownloadStatus::paused);
        EXPECT_EQ(found.receivedBytes, 250 * 1000);
        // Service and notifier are new, so the total and the address have to come from what was
        // left on disk.
        EXPECT_EQ(found.totalBytes, 600 * 1000);
        EXPECT_EQ(found.url, server.url());

        if (c.changedOnServer) {
            server.etag = "\"v2\"";
            // The new body is 699,900 bytes long and differs from the old one at every position,
            // as the shift by 100 moves each letter by 24 or 25 places. Any old bytes left in the
            // result would show.
            server.body = bytesOf(700 * 1000).mid(100);
        }
        f.notifier().resume(found.id);
        ASSERT_TRUE(f.waitFor([&] { return f.landed.size() == 1; }));
        const CannedRequest& resumed = server.server.requests().last();
        EXPECT_EQ(resumed.header("Range"), "bytes=250000-");
        // The tag is the one stored with the partial, also when the server has moved on to "v2".
        // That mismatch is what makes the server send the whole body.
        EXPECT_EQ(resumed.header("If-Range"), "\"v1\"");
        EXPECT_EQ(readFile(f.landed.first()), server.body);
        EXPECT_EQ(entries(f.folder.dir()), QStringList{"big.bin"});
    }
}

TEST(Downloads, pause_keeps_the_partial_cancel_and_dismiss_delete_it_retry_goes_on_top) {
    NotifierFixture f;
    FileServer server;
    server.body = bytesOf(400 * 1000);
    server.cutAt = 150 * 1000;
    server.hold = true;
    // Empty while the transfer runs, false if it finished, true if it ended with TransferStopped.
    std::optional<bool> stopped;
    // The coroutine outlives the lambda object, so everything it needs is passed as a parameter,
    // which is kept in the coroutine frame, and not captured. The notifier and the result are
    // references and have to outlive the transfer.
    fireAndForget(
        [](DownloadsNotifier& n, QString url, std::optional<bool>& out) -> QCoro::Task<void> {
            try {
                auto downloading = n.download(url, "held.bin");
                co_await std::move(downloading);
                out = false;
            } catch (const TransferStopped&) {
                out = true;
            }
        }(f.notifier(), server.url(), stopped),
        "test");
    // 150,000 bytes arrive and then the server goes quiet. Progress is published in steps of
    // 102,400 bytes, so this is the amount that can be relied on to appear.
    ASSERT_TRUE(f.waitFor([&] { return !f.items().isEmpty() && f.items().first().receivedBytes >= 102400; }));
    EXPECT_EQ(*f.container->read(downloadingCountProvider), 1);
    f.notifier().pause("dl-0");
    ASSERT_TRUE(f.waitFor([&] { return stopped.has_value(); }));
    EXPECT_TRUE(*stopped) << "the caller learns the transfer stopped";
    EXPECT_EQ(f.item("dl-0")->status, DownloadStatus::paused);
    EXPECT_EQ(entries(f.folder.dir()), (QStringList{".held.bin.part", ".held.bin.part.json"}));

    // Cancelling works on a paused entry too, and both the entry and its two files are gone when
    // the call returns.
    f.notifier().cancel("dl-0");
    EXPECT_TRUE(f.items().isEmpty());
    EXPECT_TRUE(entries(f.folder.dir()).isEmpty());

    server.failStatus = 500;
    EXPECT_THROW(runTask(f.notifier().download(server.url(), "broken.bin")), TransferFailed);
    EXPECT_EQ(f.item("dl-1")->status, DownloadStatus::failed);
    EXPECT_TRUE(entries(f.folder.dir()).isEmpty()) << "a refused transfer leaves nothing";
    server.failStatus = 0;
    // A retry starts a new transfer under a new id, which is why "dl-1" is no longer found below.
    // The server's cut was used up by the first request, so this answer arrives whole although
    // hold is still set.
    f.notifier().retry("dl-1");
    ASSERT_TRUE(f.waitFor([&] { return f.landed.size() == 1; }));
    EXPECT_FALSE(f.item("dl-1"));
    EXPECT_EQ(QFileInfo(f.landed.first()).fileName(), "broken.bin");
    // The held transfer, the refused one and the retry make three requests; pausing and cancelling
    // send none.
    EXPECT_EQ(server.server.requests().size(), 3);
}

}  // namespace
}  // namespace ostrel::test
