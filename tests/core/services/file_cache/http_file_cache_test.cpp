// The HTTP file cache against loopback servers: one download per URL, nothing half-written kept,
// and the token only for the service's own origin.
#include "app/core/network/api_exception.h"
#include "app/core/services/files/http_file_cache.h"
#include "app/framework/async/run_task.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/canned_http_server.h"
#include "tests/support/qt_printers.h"
#include "tests/support/service_fixture.h"
#include "tests/support/temp_roots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::CannedReply;
using test::CannedRequest;
using test::CannedHttpServer;

// Letters repeat every 26 bytes, so index 25 gives 'z' and index 26 gives 'a' again. The array
// starts uninitialized, which is fine only because the loop writes every index below size. Bytes
// that differ by position make a shortened or shifted copy show up in a comparison.
QByteArray pattern(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) bytes[i] = char('a' + i % 26);
    return bytes;
}

// A file that cannot be opened reads as empty bytes, so a missing file and an empty one look alike
// here. The callers compare with non-empty content, which makes a missing file fail the check.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// Answers every connection with `body` and no length, ending the body by closing: only the bytes
/// that arrive tell how large the file is.
class UnsizedBodyServer {
public:
    // One newConnection signal may stand for several waiting sockets, so the loop takes them until
    // none is left. The handlers capture this, so the object has to stay where it was built for as
    // long as it serves.
    explicit UnsizedBodyServer(QByteArray body) : m_body(std::move(body)) {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n");
                    socket->write(m_body);
                    // The socket closes only after its pending bytes are written, so the whole
                    // body still goes out. The close is what marks the end of the body for the
                    // client.
                    socket->disconnectFromHost();
                });
                // The socket is a child of the server and would otherwise stay until the server
                // itself is destroyed.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Port 0 lets the system choose a free port, so origin() has a usable address only after
        // this call.
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    // Declared before the server so that it is destroyed after it: the server takes its sockets
    // along, and their handlers read this body.
    QByteArray m_body;
    QTcpServer m_server;
};

// Gives each test its own folder, token, reply table and loopback server. A test fills replies,
// builds a cache with makeCache, runs a fetch to its end with runTask, then looks at the files in
// the folder and at the requests the server saw.
class HttpFileCacheTest : public ::testing::Test {
protected:
    // The default limit is 1 MiB, 1,048,576 bytes, well above the 204,800 of the largest body a
    // fixture test fetches with it. The token callback reads the fixture's field when it is
    // called, so the cache must not outlive the fixture.
    std::unique_ptr<HttpFileCache> makeCache(const QString& serviceOrigin, qint64 maxBytes = 1024 * 1024) {
        HttpFileCache::Options options;
        options.folder = folder;
        options.scheduler = scheduler;
        options.serviceOrigin = serviceOrigin;
        options.accessToken = [this] { return token; };
        options.maxFileBytes = maxBytes;
        return std::make_unique<HttpFileCache>(std::move(options));
    }
    // Hidden files are listed too, so a partial download under a dot name would still be noticed.
    // A folder that does not exist yet gives an empty list.
    QStringList filesInFolder() const { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }

    test::TempRoots roots;
    QString folder = roots.path() + QStringLiteral("/cache/files/u1");
    std::shared_ptr<QtScheduler> scheduler = std::make_shared<QtScheduler>();
    std::optional<QString> token = QStringLiteral("secret-token");
    QHash<QByteArray, CannedReply> replies;
    // The table is consulted anew for each request, so a test can change a reply between two
    // fetches. A target that is not in the table gets 404. The handler reads replies, which is
    // declared first and so outlives the server.
    CannedHttpServer server{[this](const CannedRequest& request) -> std::optional<CannedReply> {
        return replies.value(request.target, CannedReply{404, {}, "{}"});
    }};
};

TEST_F(HttpFileCacheTest, downloads_once_and_serves_the_copy_afterwards) {
    const QByteArray bytes = pattern(200 * 1024);
    replies.insert("/files/voice.m4a", CannedReply{200, {{"Content-Type", "audio/mp4"}}, bytes});
    auto cache = makeCache(server.origin());
    const QString url = server.origin() + QStringLiteral("/files/voice.m4a");

    const QString path = runTask(cache->localFileFor(url));
    EXPECT_EQ(readAll(path), bytes);
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(folder).absoluteFilePath());
    EXPECT_EQ(QFileInfo(path).suffix(), "m4a") << "players may tell the type by the name";
    // In Qt's permission flags the lowest hex digit holds the rights of others and the next one
    // those of the group. The mask 0x0077 covers both, so any right outside the owner makes the
    // result non-zero.
    EXPECT_EQ(QFileInfo(folder).permissions() & 0x0077, 0) << "the folder is the owner's only";
    EXPECT_EQ(filesInFolder(), QStringList{QFileInfo(path).fileName()}) << "no partial file left behind";

    EXPECT_EQ(runTask(cache->localFileFor(url)), path);
    EXPECT_EQ(server.requests().size(), 1) << "the second call is served from disk";

    // A new object has no memory of the first download, so an unchanged request count shows that
    // the copy was found through the folder.
    auto another = makeCache(server.origin());
    EXPECT_EQ(runTask(another->localFileFor(url)), path) << "the copy outlives the cache object";
    EXPECT_EQ(server.requests().size(), 1);
}

// QCoro tasks start running when they are called, not when they are awaited. Both calls are
// therefore made before the first co_await, and the second one meets a download still under way.
// Awaiting the first before calling the second would only test the copy on disk.
QCoro::Task<std::pair<QString, QString>> fetchTwice(HttpFileCache* cache, QString url) {
    auto first = cache->localFileFor(url);
    auto second = cache->localFileFor(url);
    QString a = co_await first;
    QString b = co_await second;
    co_return std::pair{a, b};
}

TEST_F(HttpFileCacheTest, concurrent_requests_for_one_url_share_one_download) {
    replies.insert("/files/a.png", CannedReply{200, {{"Content-Type", "image/png"}}, pattern(5000)});
    auto cache = makeCache(server.origin());
    const auto [a, b] = runTask(fetchTwice(cache.get(), server.origin() + QStringLiteral("/files/a.png")));
    EXPECT_EQ(a, b);
    EXPECT_EQ(server.requests().size(), 1);
}

// With a limit of 1000 bytes the four targets fail in different ways: 4096 bytes are too many, a
// 500, a 404 from the table's default, and a redirect that points to itself. The folder is checked
// after each one, so a leftover is blamed on the right target.
TEST_F(HttpFileCacheTest, a_failed_or_oversized_download_keeps_nothing_and_throws) {
    replies.insert("/files/big.bin", CannedReply{200, {{"Content-Type", "application/octet-stream"}}, pattern(4096)});
    replies.insert("/files/gone.bin", CannedReply{500, {}, "{}"});
    replies.insert("/files/loop.bin", CannedReply{302, {{"Location", "/files/loop.bin"}}, {}});
    auto cache = makeCache(server.origin(), 1000);
    for (const char* target : {"/files/big.bin", "/files/gone.bin", "/files/missing.bin", "/files/loop.bin"}) {
        const QString url = server.origin() + QString::fromLatin1(target);
        EXPECT_THROW(runTask(cache->localFileFor(url)), AppException) << target;
        EXPECT_TRUE(filesInFolder().isEmpty()) << target << ": " << filesInFolder().join(u',').toStdString();
    }
    // 65,536 bytes against a limit of 1000: no header announces the size, so the cache has to
    // count what arrives.
    UnsizedBodyServer unsized(pattern(64 * 1024));
    EXPECT_THROW(runTask(cache->localFileFor(unsized.origin() + QStringLiteral("/stream.bin"))), FileCacheException)
        << "a body without a declared length is cut at the limit";
    EXPECT_TRUE(filesInFolder().isEmpty());
    EXPECT_THROW(runTask(cache->localFileFor(QStringLiteral("file:///etc/passwd"))), FileCacheException);

    // Taken after the failures above, so the difference at the end counts the retry alone. The
    // insert below replaces the 500 stored under the same target.
    const qsizetype before = server.requests().size();
    replies.insert("/files/gone.bin", CannedReply{200, {}, "back"});
    const QString path = runTask(cache->localFileFor(server.origin() + QStringLiteral("/files/gone.bin")));
    EXPECT_EQ(readAll(path), "back") << "a failure is not remembered";
    EXPECT_EQ(server.requests().size(), before + 1);
}

// Three fetches make four requests. The service sees own.png and moved.png; the other server sees
// direct.png and the target of the redirect. A token sent along with the redirect would show up in
// that last one.
TEST_F(HttpFileCacheTest, the_token_goes_only_to_the_service_origin_even_across_a_redirect) {
    CannedHttpServer foreign([](const CannedRequest&) -> std::optional<CannedReply> {
        return CannedReply{200, {{"Content-Type", "image/png"}}, "elsewhere"};
    });
    replies.insert("/files/own.png", CannedReply{200, {{"Content-Type", "image/png"}}, "own"});
    replies.insert("/files/moved.png",
                   CannedReply{302, {{"Location", (foreign.origin() + QStringLiteral("/cdn/moved.png")).toUtf8()}}, {}});
    auto cache = makeCache(server.origin());

    EXPECT_EQ(readAll(runTask(cache->localFileFor(server.origin() + QStringLiteral("/files/own.png")))), "own");
    EXPECT_EQ(readAll(runTask(cache->localFileFor(foreign.origin() + QStringLiteral("/direct.png")))), "elsewhere");
    EXPECT_EQ(readAll(runTask(cache->localFileFor(server.origin() + QStringLiteral("/files/moved.png")))), "elsewhere");

    // The exact count comes first, since a loop over an empty request list would pass without
    // checking anything.
    ASSERT_EQ(server.requests().size(), 2);
    for (const CannedRequest& request : server.requests())
        EXPECT_EQ(request.header("Authorization"), "Bearer secret-token") << request.target.toStdString();
    ASSERT_EQ(foreign.requests().size(), 2);
    for (const CannedRequest& request : foreign.requests())
        EXPECT_TRUE(request.header("Authorization").isEmpty()) << request.target.toStdString();
}

TEST_F(HttpFileCacheTest, extra_headers_reach_the_first_origin_only_and_stay_out_of_the_copy) {
    CannedHttpServer foreign([](const CannedRequest&) -> std::optional<CannedReply> {
        return CannedReply{200, {{"Content-Type", "image/png"}}, "elsewhere"};
    });
    replies.insert("/icon.svg", CannedReply{200, {{"Content-Type", "image/svg+xml"}}, "<svg/>"});
    replies.insert("/moved.svg",
                   CannedReply{302, {{"Location", (foreign.origin() + QStringLiteral("/cdn/moved.svg")).toUtf8()}}, {}});
    // The service origin is neither of the two servers here, so the extra headers are tested apart
    // from the token rule.
    auto cache = makeCache(QStringLiteral("https://service.invalid"));
    const QMap<QString, QString> cookie{{QStringLiteral("Cookie"), QStringLiteral("access_token=tok-123")}};

    const QString path = runTask(cache->localFileFor(server.origin() + QStringLiteral("/icon.svg"), 4096, cookie));
    runTask(cache->localFileFor(server.origin() + QStringLiteral("/moved.svg"), 4096, cookie));

    ASSERT_EQ(server.requests().size(), 2);
    for (const CannedRequest& request : server.requests())
        EXPECT_EQ(request.header("Cookie"), "access_token=tok-123") << request.target.toStdString();
    // Only the redirect's target reaches the other server, so the one request there is the one
    // that must lack the cookie.
    ASSERT_EQ(foreign.requests().size(), 1);
    EXPECT_TRUE(foreign.requests().front().header("Cookie").isEmpty()) << "a redirect elsewhere drops the cookie";
    for (const QString& name : filesInFolder()) {
        EXPECT_FALSE(name.contains(QStringLiteral("tok-123")));
        EXPECT_FALSE(readAll(QDir(folder).filePath(name)).contains("tok-123")) << name.toStdString();
    }
    EXPECT_EQ(readAll(path), "<svg/>");
}

// Runs the cache against the service fixture instead of canned replies: a file is uploaded as a
// multipart form, then fetched back by the URL the service returned. The part's content is only
// the letters a to z, so it can never contain the "--" that begins a boundary line.
TEST(HttpFileCacheAgainstService, serves_an_uploaded_file_of_the_stand_in_service) {
    test::TempRoots roots;
    test::ServiceFixture service;
    const QString accessToken = service.accessToken(QStringLiteral("u_cache"));
    const QByteArray boundary = "ostrelcacheboundary";
    const QByteArray bytes = pattern(70'000);
    const QByteArray body = "--" + boundary +
                            "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"memo.m4a\"\r\n"
                            "Content-Type: audio/mp4\r\n\r\n" +
                            bytes + "\r\n--" + boundary + "--\r\n";
    test::ServiceFixture::Headers headers = test::ServiceFixture::bearer(accessToken);
    headers.append({"Content-Type", "multipart/form-data; boundary=" + boundary});
    const test::HttpResult uploaded = service.request("POST", QStringLiteral("/media/upload"), body, headers);
    ASSERT_EQ(uploaded.status, 200) << uploaded.body.toStdString();
    // The service answers with a path relative to its base, so the base URL is put in front.
    const QString url = service.baseUrl() + uploaded.data()["url"].get<QString>();

    HttpFileCache::Options options;
    options.folder = roots.path() + QStringLiteral("/files");
    options.scheduler = std::make_shared<QtScheduler>();
    options.serviceOrigin = service.baseUrl();
    options.accessToken = [accessToken]() -> std::optional<QString> { return accessToken; };
    HttpFileCache cache(std::move(options));
    EXPECT_EQ(readAll(runTask(cache.localFileFor(url))), bytes);
}

// The order matters. The first call is refused with nothing on disk, the second stores 4096 bytes
// under the cache's own 1 MiB limit, and the third meets that stored copy and must still be
// refused at 1024.
TEST_F(HttpFileCacheTest, a_lower_bound_per_request_refuses_large_files_downloaded_or_kept) {
    replies.insert("/files/big.png", CannedReply{200, {{"Content-Type", "image/png"}}, pattern(4096)});
    auto cache = makeCache(server.origin());
    const QString url = server.origin() + QStringLiteral("/files/big.png");

    EXPECT_THROW(runTask(cache->localFileFor(url, 1024)), FileCacheException);
    EXPECT_TRUE(filesInFolder().isEmpty());
    EXPECT_EQ(readAll(runTask(cache->localFileFor(url))), pattern(4096)) << "the cache's own bound is higher";
    EXPECT_THROW(runTask(cache->localFileFor(url, 1024)), FileCacheException) << "the kept copy is too large too";
}

// Four files of 100 bytes meet a limit of 250 bytes and 24 hours. The stale one, 48 hours old,
// goes by age, which leaves 300 bytes. Fetching used.png has made its copy the youngest, so the
// one from two hours ago goes next and 200 bytes remain. Without that refresh the three-hour-old
// used copy would have gone instead.
TEST_F(HttpFileCacheTest, the_folder_keeps_to_its_age_and_size_bounds_least_recently_used_first) {
    HttpFileCache::Options options;
    options.folder = folder;
    options.scheduler = scheduler;
    options.serviceOrigin = server.origin();
    options.maxTotalBytes = 250;
    options.maxAge = std::chrono::hours(24);
    HttpFileCache cache(std::move(options));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The modification time stands for the last use. The bare file name is returned because
    // filesInFolder() lists names without the folder.
    const auto place = [&](const QString& path, int hoursAgo) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(pattern(100));
        file.setFileTime(now.addSecs(-3600 * hoursAgo), QFileDevice::FileModificationTime);
        return QFileInfo(path).fileName();
    };
    const QString usedUrl = server.origin() + QStringLiteral("/files/used.png");
    place(folder + QStringLiteral("/stale"), 48);
    // Placed under the very path the cache looks up for this URL, so the fetch below finds it as a
    // stored copy.
    const QString used = place(cache.pathFor(usedUrl), 3);
    place(folder + QStringLiteral("/older"), 2);
    const QString newer = place(folder + QStringLiteral("/newer"), 1);

    // Served from the folder (the server knows no such file): a use that makes the copy young.
    EXPECT_EQ(readAll(runTask(cache.localFileFor(usedUrl))), pattern(100));
    runTask(cache.trim());
    QStringList kept = filesInFolder();
    kept.sort();
    QStringList expected{used, newer};
    expected.sort();
    EXPECT_EQ(kept, expected) << "the stale file goes by age, then the least recently used until 250 bytes fit";
}

}  // namespace
}  // namespace ostrel
