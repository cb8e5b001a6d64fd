// Uploads through FileUploadNotifier against the stand-in service: each call counts as in flight
// until it settles, and a failure stays as the last error.
#include "app/core/network/service_endpoints.h"
#include "app/core/providers/upload_providers.h"
#include "tests/core/network/rest/rest_test_env.h"

#include <QFile>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// The file is closed when the local QFile goes out of scope, so the bytes are written out before
// the caller uses the path. The open check is non-fatal because a fatal one cannot be used in a
// function that returns a value.
QString writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

/// What the stand-in service serves at `url`, which the notifier made absolute on the app's origin.
QByteArray servedAt(RestTestEnv& env, const QString& url) {
    EXPECT_TRUE(url.startsWith(Env::apiOrigin() + QLatin1Char('/'))) << url.toStdString();
    // Cutting off the origin leaves the path with its leading slash, which is what the service is
    // asked for.
    return env.service.get(url.mid(Env::apiOrigin().size())).body;
}

/// Runs one upload, checking it is counted as in flight from the call until it settles.
template <typename T>
T runCounted(RestTestEnv& env, FileUploadNotifier& uploads, QCoro::Task<T> task) {
    // The task was created by the caller and QCoro tasks start at once, so the upload is already
    // counted before it is run here. Expecting exactly 1 requires a notifier with no other upload
    // in flight.
    EXPECT_EQ(uploads.state().inFlight, 1);
    try {
        T result = env.run(std::move(task));
        EXPECT_EQ(uploads.state().inFlight, 0);
        return result;
    } catch (...) {
        // A failure has to lower the count just as a success does. The exception then goes on, so
        // callers can still expect it.
        EXPECT_EQ(uploads.state().inFlight, 0);
        throw;
    }
}

TEST(FileUploads, each_kind_of_upload_answers_its_file_and_leaves_nothing_in_flight) {
    RestTestEnv env;
    env.signIn();
    FileUploadNotifier uploads{Ref(), env.client};

    const MediaFragment fromBytes = runCounted(
        env, uploads, uploads.uploadMedia("voice", QStringLiteral("audio"), QStringLiteral("memo.m4a"), QStringLiteral("audio/mp4")));
    EXPECT_EQ(fromBytes.kind, QStringLiteral("audio"));
    EXPECT_EQ(fromBytes.name, QStringLiteral("memo.m4a"));
    // The size is that of the bytes sent: "voice" has 5, and "some notes" below has 10.
    EXPECT_EQ(fromBytes.size, 5);
    EXPECT_EQ(servedAt(env, fromBytes.url), "voice");

    const QString path = writeFile(env.roots.path() + QStringLiteral("/notes.txt"), "some notes");
    // Collects the progress reports; how many arrive and in what steps is left open, as long as
    // there is at least one.
    QList<qint64> sent;
    const MediaFragment fromFile =
        runCounted(env, uploads,
                   uploads.uploadMediaFile(path, QStringLiteral("file"), QStringLiteral("notes.txt"), QStringLiteral("text/plain"),
                                           [&](qint64 done, qint64) { sent << done; }));
    EXPECT_EQ(fromFile.name, QStringLiteral("notes.txt"));
    EXPECT_EQ(fromFile.size, 10);
    EXPECT_FALSE(sent.isEmpty()) << "progress reaches the caller";
    EXPECT_EQ(servedAt(env, fromFile.url), "some notes");

    // A raw upload answers a bare URL instead of a fragment, so the content behind it is all there
    // is to check.
    const QString raw = runCounted(env, uploads, uploads.uploadRaw("raw bytes", QStringLiteral("blob")));
    EXPECT_EQ(servedAt(env, raw), "raw bytes");

    EXPECT_FALSE(uploads.state().lastError);
}

TEST(FileUploads, a_failed_upload_is_kept_as_the_last_error_until_the_next_failure) {
    RestTestEnv env;
    env.signIn();
    FileUploadNotifier uploads{Ref(), env.client};

    // A file that cannot be opened fails before anything is sent.
    EXPECT_THROW(env.run(uploads.uploadMediaFile(env.roots.path() + QStringLiteral("/missing"), QStringLiteral("file"),
                                                 QStringLiteral("x"), QStringLiteral("text/plain"))),
                 AppException);
    // The failing call above was run directly and not through runCounted, so the count is checked
    // here.
    EXPECT_EQ(uploads.state().inFlight, 0);
    // Exception pointers compare equal when they refer to the same exception object, so the later
    // comparison would notice a replacement with the same text.
    const std::exception_ptr first = uploads.state().lastError;
    ASSERT_TRUE(first);

    runCounted(env, uploads, uploads.uploadRaw("fine", QStringLiteral("blob")));
    EXPECT_EQ(uploads.state().lastError, first) << "a later success does not clear it";

    // This second environment is not signed in, which makes the service refuse the uploads. Its
    // own notifier starts with no error and nothing in flight.
    RestTestEnv signedOut;
    FileUploadNotifier refused{Ref(), signedOut.client};
    EXPECT_THROW(runCounted(signedOut, refused,
                            refused.uploadMedia("x", QStringLiteral("file"), QStringLiteral("x.txt"), QStringLiteral("text/plain"))),
                 AppException);
    EXPECT_TRUE(refused.state().lastError);
    // runCounted expects a count of exactly 1 again, so this also shows that the first refusal
    // left nothing behind.
    EXPECT_THROW(runCounted(signedOut, refused, refused.uploadRaw("x", QStringLiteral("x"))), AppException);
    EXPECT_EQ(refused.state().inFlight, 0);
}

}  // namespace
}  // namespace ostrel::test
