#include "app/features/local_agents/logic/channel/inbound_media_store.h"

#include "app/core/network/http_transport.h"
#include "app/core/network/service_endpoints.h"
#include "app/framework/async/run_task.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/canned_http_server.h"
#include "tests/support/temp_roots.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::CannedHttpServer;
using test::CannedReply;
using test::CannedRequest;

using InboxHostTable = QHash<QString, QList<QHostAddress>>;

QCoro::Task<QList<QHostAddress>> inboxFakeResolve(InboxHostTable table, QString host) {
    if (!table.contains(host)) throw AppException(QStringLiteral("unknown host ") + host);
    co_return table.value(host);
}

HostResolver inboxResolver(InboxHostTable table) {
    return [table](QString host) { return inboxFakeResolve(table, std::move(host)); };
}

/// Public addresses, plus this test's own loopback server reached under a made-up name.
class InboxLoopbackPolicy : public FetchHostPolicy {
public:
    explicit InboxLoopbackPolicy(int port, QStringList trustedOrigins = {})
        : m_public(std::move(trustedOrigins)), m_port(port) {}
    bool trustsOrigin(const QUrl& url) const override { return m_public.trustsOrigin(url); }
    HostBlock judgeAddress(const QHostAddress& address, int port) const override {
        if (address == QHostAddress(QHostAddress::LocalHost) && port == m_port) return HostBlock::none;
        return m_public.judgeAddress(address, port);
    }

private:
    PublicFetchPolicy m_public;
    int m_port;
};

int inboxMode(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return -1;
    return int(info.st_mode & 0777);
}

QByteArray inboxRead(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList inboxListing(const QString& inbox) {
    return QDir(inbox).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

/// Answers one request with a body of `total` bytes, written as the reader takes it, so the
/// test never holds the whole body and can tell how much was sent before the reader gave up.
class InboxFloodServer {
public:
    explicit InboxFloodServer(qint64 total) : m_total(total) {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (m_server.hasPendingConnections()) serve(m_server.nextPendingConnection());
        });
        if (!m_server.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("cannot listen");
    }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    qint64 sent() const { return m_sent; }

private:
    void serve(QTcpSocket* socket) {
        auto head = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
            if (head->contains("\r\n\r\n")) return;
            *head += socket->readAll();
            if (!head->contains("\r\n\r\n")) return;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                          QByteArray::number(m_total) + "\r\n\r\n");
            pump(socket);
        });
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] { pump(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
    void pump(QTcpSocket* socket) {
        static const QByteArray chunk(256 * 1024, 'x');
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 1024 * 1024 &&
               m_sent < m_total) {
            const qint64 piece = std::min<qint64>(chunk.size(), m_total - m_sent);
            socket->write(chunk.constData(), piece);
            m_sent += piece;
        }
    }

    QTcpServer m_server;
    qint64 m_total;
    qint64 m_sent = 0;
};

InboundMedia inboxMedia(const QString& url, const QString& name = QString()) {
    return InboundMedia{QStringLiteral("file"), url, name, std::nullopt};
}

class InboundMediaStoreTest : public ::testing::Test {
protected:
    InboundMediaStore storeFor(const QString& serviceOrigin, std::shared_ptr<const FetchHostPolicy> policy,
                               InboxHostTable hosts = {}) {
        return InboundMediaStore(http, serviceOrigin, std::move(policy), inboxResolver(std::move(hosts)));
    }
    static std::shared_ptr<const FetchHostPolicy> trusting(const QString& origin) {
        return InboundMediaStore::servicePolicy(ServiceEndpoints(origin));
    }
    QString inbox() const { return InboundMediaStore::inboxPathFor(QStringLiteral("u-agent")); }

    test::TempRoots roots;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<HttpTransport> http = std::make_shared<HttpTransport>(scheduler);
};

CannedReply inboxFile(const QByteArray& body) { return {200, {{"Content-Type", "application/octet-stream"}}, body}; }

TEST(InboundMediaNames, names_stay_single_segments_inside_the_inbox) {
    struct Case {
        const char* url;
        const char* name;
        int position;
        std::optional<QString> landsAs;
    };
    const Case cases[] = {
        {"https://cdn.example/files/r1.pdf", "report:final?.pdf", 0, QStringLiteral("r1-report_final_.pdf")},
        {"https://cdn.example/files/abc.png", "", 0, QStringLiteral("abc-abc.png")},
        {"/files/abc.png?size=large", "  ", 0, QStringLiteral("abc-abc.png")},
        {"https://cdn.example/files/noext", "", 0, QStringLiteral("noext-noext")},
        {"https://cdn.example/files/", "", 3, QStringLiteral("3-attachment")},
        // A "%2F" decodes to "/" inside the last segment: it must not become a folder step.
        {"https://cdn.example/files/..%2F..%2Fetc.png", "", 2, QStringLiteral("2-.._.._etc.png")},
        {"https://cdn.example/files/a%2F..%2Fb.png", "", 0, QStringLiteral("a_-a_.._b.png")},
        {"https://cdn.example/f/x.txt", "line\nbreak.txt", 0, QStringLiteral("x-line_break.txt")},
        {"https://cdn.example/f/x.txt", "n<>|*\"\\e", 0, QStringLiteral("x-n______e")},
        {"https://cdn.example/f/x.txt", "", 0, QStringLiteral("x-x.txt")},
        {"https://cdn.example", "photo.png", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const InboundMedia item{QStringLiteral("file"), QString::fromUtf8(c.url), QString::fromUtf8(c.name), {}};
        EXPECT_EQ(InboundMediaStore::safeName(item, c.position), c.landsAs);
    }
    const QString longName = QString(70, QLatin1Char('a')) + QStringLiteral(".pdf");
    EXPECT_EQ(InboundMediaStore::safeName(inboxMedia(QStringLiteral("/f/x.pdf"), longName), 0),
              QStringLiteral("x-") + QString(56, QLatin1Char('a')) + QStringLiteral(".pdf"));
}

TEST(InboundMediaNames, relative_addresses_get_exactly_one_slash_after_the_origin) {
    struct Case {
        const char* url;
        const char* origin;
        const char* address;
    };
    const Case cases[] = {
        {"/files/a.png", "http://127.0.0.1:8787", "http://127.0.0.1:8787/files/a.png"},
        {"files/a.png", "http://127.0.0.1:8787", "http://127.0.0.1:8787/files/a.png"},
        {"/files/a.png", "https://api.example/", "https://api.example/files/a.png"},
        {"//evil.example/a.png", "https://api.example", "https://api.example/evil.example/a.png"},
        {"https://cdn.example/a.png", "https://api.example", "https://cdn.example/a.png"},
        {"HTTP://cdn.example/a.png", "https://api.example", "HTTP://cdn.example/a.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(InboundMediaStore::absoluteAddress(QString::fromUtf8(c.url), QString::fromUtf8(c.origin)),
                  QString::fromUtf8(c.address));
    }
}

TEST_F(InboundMediaStoreTest, attachments_land_owner_only_without_credentials) {
    CannedHttpServer server([](const CannedRequest& request) -> std::optional<CannedReply> {
        if (request.target == "/files/abc.png") return inboxFile("png-bytes");
        if (request.target == "/files/r1.pdf") return inboxFile("pdf-bytes");
        return CannedReply{404, {}, "{}"};
    });
    InboundMediaStore store = storeFor(server.origin(), trusting(server.origin()));
    const QList<InboundMedia> items = {
        inboxMedia(QStringLiteral("/files/abc.png")),
        inboxMedia(QString()),
        inboxMedia(QStringLiteral("files/r1.pdf"), QStringLiteral("report:final?.pdf")),
        inboxMedia(server.origin() + QStringLiteral("/files/gone.png")),
    };
    const QList<LandedMedia> landed = runTask(store.land(items, QStringLiteral("u-agent")));

    ASSERT_EQ(landed.size(), 2);
    EXPECT_EQ(landed[0], (LandedMedia{items[0], inbox() + QStringLiteral("/abc-abc.png")}));
    EXPECT_EQ(landed[1], (LandedMedia{items[2], inbox() + QStringLiteral("/r1-report_final_.pdf")}));
    EXPECT_EQ(inboxRead(landed[0].localPath), "png-bytes");
    EXPECT_EQ(inboxRead(landed[1].localPath), "pdf-bytes");
    EXPECT_EQ(inboxMode(inbox()), 0700);
    EXPECT_EQ(inboxMode(landed[0].localPath), 0600);
    EXPECT_EQ(inboxListing(inbox()), (QStringList{QStringLiteral("abc-abc.png"), QStringLiteral("r1-report_final_.pdf")}));
    EXPECT_EQ(inbox(), roots.roots().support + QStringLiteral("/local_agents/inbox/u-agent"));
    ASSERT_EQ(server.requests().size(), 3);
    for (const CannedRequest& request : server.requests()) {
        EXPECT_TRUE(request.header("authorization").isEmpty());
        EXPECT_TRUE(request.header("cookie").isEmpty());
    }
}

TEST_F(InboundMediaStoreTest, no_attachments_touch_nothing) {
    InboundMediaStore store = storeFor(QStringLiteral("http://127.0.0.1:9"), trusting(QStringLiteral("http://127.0.0.1:9")));
    EXPECT_TRUE(runTask(store.land({}, QStringLiteral("u-agent"))).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(roots.roots().support + QStringLiteral("/local_agents")));
    EXPECT_THROW(runTask(store.land({inboxMedia(QStringLiteral("/f/a.png"))}, QStringLiteral(".."))), AppException);
}

TEST_F(InboundMediaStoreTest, addresses_that_point_inward_are_never_fetched) {
    CannedHttpServer server([](const CannedRequest&) -> std::optional<CannedReply> { return inboxFile("secret"); });
    const QString port = QString::number(server.port());
    const InboxHostTable hosts = {
        {QStringLiteral("inward.example"), {QHostAddress(QStringLiteral("127.0.0.1"))}},
        {QStringLiteral("mixed.example"),
         {QHostAddress(QStringLiteral("93.184.216.34")), QHostAddress(QStringLiteral("192.168.1.2"))}},
    };
    // The service lives elsewhere: the test server is just another address here.
    InboundMediaStore store = storeFor(QStringLiteral("https://api.ostrel.example"),
                                       trusting(QStringLiteral("https://api.ostrel.example")), hosts);
    const QStringList refused = {
        QStringLiteral("http://localhost:") + port + QStringLiteral("/a.png"),
        QStringLiteral("http://127.0.0.1:") + port + QStringLiteral("/a.png"),
        QStringLiteral("http://[::1]:") + port + QStringLiteral("/a.png"),
        QStringLiteral("http://10.0.0.7/a.png"),
        QStringLiteral("http://169.254.169.254/latest/a.png"),
        QStringLiteral("http://inward.example:") + port + QStringLiteral("/a.png"),
        QStringLiteral("http://mixed.example:") + port + QStringLiteral("/a.png"),
    };
    QList<InboundMedia> items;
    for (const QString& url : refused) items << inboxMedia(url);
    EXPECT_TRUE(runTask(store.land(items, QStringLiteral("u-agent"))).isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(inboxListing(inbox()).isEmpty());
}

TEST_F(InboundMediaStoreTest, a_checked_name_is_fetched_from_the_address_it_was_checked_at) {
    CannedHttpServer server([](const CannedRequest& request) -> std::optional<CannedReply> {
        return request.target == "/files/pic.png" ? std::optional(inboxFile("pic")) : std::nullopt;
    });
    const QString port = QString::number(server.port());
    // "media.example" exists only in this resolver: the connection can only have used its answer.
    InboundMediaStore store = storeFor(QStringLiteral("https://api.ostrel.example"),
                                       std::make_shared<InboxLoopbackPolicy>(server.port()),
                                       {{QStringLiteral("media.example"), {QHostAddress(QStringLiteral("127.0.0.1"))}}});
    const QList<LandedMedia> landed = runTask(store.land(
        {inboxMedia(QStringLiteral("http://someone:secret@media.example:") + port + QStringLiteral("/files/pic.png"))},
        QStringLiteral("u-agent")));
    ASSERT_EQ(landed.size(), 1);
    EXPECT_EQ(inboxRead(landed[0].localPath), "pic");
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].header("host"), "media.example:" + port.toUtf8());
    EXPECT_TRUE(server.requests()[0].header("authorization").isEmpty());
}

TEST_F(InboundMediaStoreTest, a_pinned_tls_fetch_still_checks_the_certificate_against_the_name) {
    const auto [certificate, key] = test::makeLoopbackCertificate();
    CannedHttpServer server([](const CannedRequest&) -> std::optional<CannedReply> { return inboxFile("pic"); },
                            std::pair{certificate, key});
    http->addCaCertificates({certificate});
    const QString port = QString::number(server.port());
    InboundMediaStore store = storeFor(server.origin(),
                                       std::make_shared<InboxLoopbackPolicy>(server.port(), QStringList{server.origin()}),
                                       {{QStringLiteral("media.example"), {QHostAddress(QStringLiteral("127.0.0.1"))}}});
    // The certificate names 127.0.0.1, not media.example: connecting to the pinned address must
    // not let that certificate pass for the name.
    const QList<InboundMedia> items = {
        inboxMedia(QStringLiteral("https://media.example:") + port + QStringLiteral("/files/named.png")),
        inboxMedia(QStringLiteral("/files/direct.png")),
    };
    const QList<LandedMedia> landed = runTask(store.land(items, QStringLiteral("u-agent")));
    ASSERT_EQ(landed.size(), 1);
    EXPECT_EQ(landed[0].media, items[1]);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].target, "/files/direct.png");
}

TEST_F(InboundMediaStoreTest, every_redirect_is_checked_again) {
    CannedHttpServer server([](const CannedRequest& request) -> std::optional<CannedReply> {
        if (request.target == "/files/abc.png") return inboxFile("abc");
        if (request.target == "/to-home") return CannedReply{302, {{"Location", "/files/abc.png"}}, {}};
        if (request.target == "/to-localhost")
            return CannedReply{301, {{"Location", "http://localhost:1/files/abc.png"}}, {}};
        if (request.target == "/to-private") return CannedReply{307, {{"Location", "http://192.168.0.10/x.png"}}, {}};
        if (request.target == "/nowhere") return CannedReply{302, {}, {}};
        return CannedReply{404, {}, {}};
    });
    InboundMediaStore store = storeFor(server.origin(), trusting(server.origin()));
    const QList<InboundMedia> items = {inboxMedia(QStringLiteral("/to-localhost")), inboxMedia(QStringLiteral("/to-private")),
                                       inboxMedia(QStringLiteral("/nowhere")), inboxMedia(QStringLiteral("/to-home"))};
    const QList<LandedMedia> landed = runTask(store.land(items, QStringLiteral("u-agent")));
    ASSERT_EQ(landed.size(), 1);
    EXPECT_EQ(landed[0].media, items[3]);
    EXPECT_EQ(inboxRead(landed[0].localPath), "abc");
    QList<QByteArray> targets;
    for (const CannedRequest& request : server.requests()) targets << request.target;
    EXPECT_EQ(targets, (QList<QByteArray>{"/to-localhost", "/to-private", "/nowhere", "/to-home", "/files/abc.png"}));
}

TEST_F(InboundMediaStoreTest, an_oversized_download_stops_and_leaves_nothing) {
    constexpr qint64 total = 150LL * 1024 * 1024;
    InboxFloodServer server(total);
    InboundMediaStore store = storeFor(server.origin(), trusting(server.origin()));
    const QList<LandedMedia> landed =
        runTask(store.land({inboxMedia(QStringLiteral("/files/huge.bin"))}, QStringLiteral("u-agent")), 120s);
    EXPECT_TRUE(landed.isEmpty());
    EXPECT_TRUE(inboxListing(inbox()).isEmpty());
    EXPECT_GT(server.sent(), InboundMediaStore::maxFileBytes);
    EXPECT_LT(server.sent(), total);
}

TEST_F(InboundMediaStoreTest, the_forty_first_file_prunes_the_oldest) {
    ASSERT_TRUE(QDir().mkpath(inbox()));
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
    for (int i = 0; i < InboundMediaStore::keptFiles; ++i) {
        QFile file(inbox() + QStringLiteral("/old-%1.txt").arg(i, 2, 10, QLatin1Char('0')));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old");
        ASSERT_TRUE(file.flush());  // a later flush would stamp the file with the current time
        ASSERT_TRUE(file.setFileTime(base.addSecs(i), QFileDevice::FileModificationTime));
    }
    CannedHttpServer server([](const CannedRequest&) -> std::optional<CannedReply> { return inboxFile("new"); });
    InboundMediaStore store = storeFor(server.origin(), trusting(server.origin()));
    const QList<LandedMedia> landed = runTask(store.land({inboxMedia(QStringLiteral("/f/new.txt"))}, QStringLiteral("u-agent")));
    ASSERT_EQ(landed.size(), 1);
    const QStringList left = inboxListing(inbox());
    EXPECT_EQ(left.size(), InboundMediaStore::keptFiles);
    EXPECT_FALSE(left.contains(QStringLiteral("old-00.txt")));
    EXPECT_TRUE(left.contains(QStringLiteral("old-01.txt")));
    EXPECT_TRUE(left.contains(QStringLiteral("new-new.txt")));
}

TEST_F(InboundMediaStoreTest, a_silent_server_is_given_up_after_thirty_seconds) {
    CannedHttpServer server([](const CannedRequest& request) -> std::optional<CannedReply> {
        if (request.target == "/f/late.png") return inboxFile("late");
        return std::nullopt;
    });
    InboundMediaStore store = storeFor(server.origin(), trusting(server.origin()));
    auto outcome = std::make_shared<detail::TaskOutcome<QList<LandedMedia>>>();
    detail::capture(store.land({inboxMedia(QStringLiteral("/f/silent.png")), inboxMedia(QStringLiteral("/f/late.png"))},
                               QStringLiteral("u-agent")),
                    outcome);
    QElapsedTimer waited;
    waited.start();
    while (server.requests().isEmpty() && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(server.requests().size(), 1);
    scheduler->advance(29s);
    EXPECT_FALSE(outcome->done);
    scheduler->advance(1s);
    while (!outcome->done && waited.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(outcome->done);
    ASSERT_TRUE(outcome->value);
    ASSERT_EQ(outcome->value->size(), 1);
    EXPECT_EQ(outcome->value->at(0).media.url, QStringLiteral("/f/late.png"));
}

}  // namespace
}  // namespace ostrel
