// Uploads with progress against the stand-in service, ranged downloads of what it serves, and
// cancellation of requests in flight.
#include "app/core/network/api_exception.h"
#include "app/core/network/ranged_download.h"
#include "service/store/service_store.h"
#include "tests/support/canned_http_server.h"
#include "tests/core/network/rest/rest_test_env.h"

#include <QFile>
#include <QTimer>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

QByteArray pngBytes() {
    // A 1×1 PNG: enough for content sniffing.
    return QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
}

// Repeats the alphabet so that content can be rebuilt anywhere and compared. Bytes landing at a
// wrong offset usually show: byte 123456 is 'i', because 123456 % 26 is 8. The buffer may start
// uninitialized since the loop writes each byte.
QByteArray pattern(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) bytes[i] = char('a' + i % 26);
    return bytes;
}

TEST(Uploads, media_upload_reports_progress_and_the_file_is_served_back) {
    RestTestEnv env;
    // The upload route needs a session; without one the service answers 401, as a later test
    // shows.
    env.signIn();
    const QByteArray bytes = pattern(300 * 1024);
    QList<std::pair<qint64, qint64>> progress;

    // The callback writes to a local list by reference, which is fine because run() returns only
    // after the upload has finished. The quotes in the name would end the quoted file name early
    // if the form header did not escape them.
    const JsonValue answer = env.run(env.client->uploadMedia(
        bytes, QStringLiteral("voice \"memo\".m4a"), QStringLiteral("audio/mp4"),
        [&](qint64 sent, qint64 total) { progress.append({sent, total}); }));
    const Json& data = (*answer)["data"];
    EXPECT_EQ(data["kind"], "audio");
    EXPECT_EQ(data["mime"], "audio/mp4");
    EXPECT_EQ(data["name"], "voice \"memo\".m4a") << "the quoted name survives the form header";
    EXPECT_EQ(data["size"], bytes.size());
    // Guards the calls to last() below, which must not be made on an empty list.
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last().first, progress.last().second);
    // The total counts the form's boundaries and part headers too, so it exceeds the 307200 bytes
    // of the file. Code that shows progress should divide by the reported total, not by the file
    // size.
    EXPECT_GT(progress.last().second, bytes.size());  // the whole multipart body

    const HttpResult served = env.service.get(data["url"].get<QString>());
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, bytes);
}

TEST(Uploads, streamed_file_upload_and_file_upload_label_what_they_send) {
    RestTestEnv env;
    env.signIn();
    const QString path = env.roots.path() + QStringLiteral("/clip.bin");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pattern(70'000));
    // Closing writes out what QFile still buffers; the client opens the file by its path and must
    // find all 70000 bytes.
    file.close();

    // A type that is not well formed does not fail the upload. It is sent as
    // application/octet-stream, and the service then files it under the kind "file".
    const JsonValue media = env.run(env.client->uploadMediaFile(path, "clip.bin", "not a type", {}));
    EXPECT_EQ((*media)["data"]["mime"], "application/octet-stream");
    EXPECT_EQ((*media)["data"]["kind"], "file");
    EXPECT_EQ(env.service.get((*media)["data"]["url"].get<QString>()).body, pattern(70'000));

    // No media type is passed here, so the label has to come from the bytes themselves, which is
    // why this upload needs a real PNG.
    const JsonValue raw = env.run(env.client->uploadFile(pngBytes(), "avatar"));
    const QString url = (*raw)["data"]["url"].get<QString>();
    // The last segment of the returned address is the row's id, which lets the test read the
    // recorded type straight from the service's store.
    const auto rows = env.service.service().store().query("SELECT mime FROM uploaded_files WHERE id = ?",
                                                          {url.section('/', -1)});
    EXPECT_EQ(rows.first().value("mime").toString(), "image/png") << "labelled by content, not as JPEG";

    EXPECT_THROW(env.run(env.client->uploadMediaFile(env.roots.path() + "/missing", "x", "text/plain", {})),
                 AppException);
}

// The environment starts signed out and signIn is not called, so the 401 must reach the caller as
// a TransportException.
TEST(Uploads, media_upload_without_a_session_fails_without_a_refresh) {
    RestTestEnv env;
    const auto attempt = [&] { env.run(env.client->uploadMedia("x", "x.txt", "text/plain", {})); };
    try {
        attempt();
        FAIL() << "no session, no upload";
    } catch (const TransportException& failure) {
        EXPECT_EQ(failure.httpStatus(), 401);
    }
}

TEST(RangedDownload, resumes_a_partial_file_and_stops_at_its_limit) {
    RestTestEnv env;
    env.signIn();
    const QByteArray bytes = pattern(200'000);
    const JsonValue uploaded = env.run(env.client->uploadMedia(bytes, "big.txt", "text/plain", {}));
    // The service returns a path without an origin, while downloadToFile is given a complete URL.
    const QUrl url(env.service.baseUrl() + (*uploaded)["data"]["url"].get<QString>());
    const QString target = env.roots.path() + QStringLiteral("/big.part");

    QFile partial(target);
    ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
    // Leaves the first 123456 of 200000 bytes on disk, so the resumed download has to add exactly
    // the remaining 76544.
    partial.write(bytes.left(123'456));
    partial.close();
    const DownloadResult resumed = env.run(downloadToFile(env.client->transport(), url, target));
    // 206 means the server honoured the range. Only then may the new bytes be appended to those
    // already there.
    EXPECT_EQ(resumed.status, 206);
    EXPECT_TRUE(resumed.resumed);
    ASSERT_TRUE(partial.open(QIODevice::ReadOnly));
    EXPECT_EQ(partial.readAll(), bytes);
    partial.close();

    // A server that ignores the range sends everything: the file is replaced, not appended to.
    CannedHttpServer whole([&](const CannedRequest&) { return CannedReply{200, {}, "fresh"}; });
    // The target now holds all 200000 bytes, so the request asks for what follows them. The reply
    // is a 200 with five bytes, and the file must end up with just those five.
    const DownloadResult replaced = env.run(downloadToFile(env.client->transport(), QUrl(whole.origin() + "/f"), target));
    EXPECT_FALSE(replaced.resumed);
    ASSERT_TRUE(partial.open(QIODevice::ReadOnly));
    EXPECT_EQ(partial.readAll(), "fresh");
    partial.close();
    EXPECT_EQ(whole.requests().first().header("Range"), "bytes=" + QByteArray::number(bytes.size()) + "-");

    // Without this the leftover five bytes would count as a partial file and the limited download
    // would start as a resume.
    QFile::remove(target);
    DownloadOptions limited;
    limited.maxBytes = 100'000;
    EXPECT_THROW(env.run(downloadToFile(env.client->transport(), url, target, limited)), DownloadTooLargeException);
    // The limit holds for what reaches the disk as well, not only for the reported result. A
    // missing file has size 0 and passes too.
    EXPECT_LE(QFile(target).size(), 100'000);
}

TEST(Cancellation, a_cancelled_request_ends_as_cancelled) {
    RestTestEnv env;
    CannedHttpServer silent([](const CannedRequest&) { return std::nullopt; });
    CancelToken token;
    HttpRequest request;
    request.url = QUrl(silent.origin() + "/slow");
    // Copies of a token share one state: the request holds one, the timer's lambda another, and
    // cancelling the latter ends the request.
    request.cancel = token;
    auto sending = env.client->transport().send(request);
    // This timer runs on real time, served by the event slices inside run(), not by the fake
    // scheduler. The request is already under way when it fires.
    QTimer::singleShot(20, [token]() mutable { token.cancel(); });
    try {
        env.run(std::move(sending));
        FAIL() << "the request should not finish";
    } catch (const TransportException& failure) {
        EXPECT_EQ(failure.kind(), TransportFailureKind::cancelled);
    }
    // A token cancelled before the request starts stops it at once.
    request.url = QUrl(silent.origin() + "/never");
    // The request still carries the token cancelled above, so the silent server is never waited
    // for.
    EXPECT_THROW(env.run(env.client->transport().send(request)), TransportException);
}

// What the application's end does to a transport still alive: a request that would never end
// (one kept a transport past its owner) ends as cancelled, and the transport still works after.
TEST(Cancellation, releasing_the_networks_ends_a_hung_request_and_the_next_one_gets_a_new_manager) {
    RestTestEnv env;
    CannedHttpServer silent([](const CannedRequest&) { return std::nullopt; });
    HttpTransport& transport = env.client->transport();
    HttpRequest hung;
    // No cancel token is set on this request, so releasing the networks is what has to end it.
    hung.url = QUrl(silent.origin() + "/slow");
    auto sending = transport.send(hung);
    QTimer::singleShot(20, [&transport] { transport.releaseNetworks(); });
    try {
        env.run(std::move(sending));
        FAIL() << "the request should not finish";
    } catch (const TransportException& failure) {
        EXPECT_EQ(failure.kind(), TransportFailureKind::cancelled);
    }

    CannedHttpServer answering([](const CannedRequest&) { return CannedReply{200, {}, "again"}; });
    HttpRequest next;
    next.url = QUrl(answering.origin() + "/f");
    // Uses the same transport object as before: releasing the networks drops its connections but
    // does not close it for good.
    EXPECT_EQ(env.run(transport.send(next)).body, "again");
}

}  // namespace
}  // namespace ostrel::test
