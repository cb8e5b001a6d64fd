// The update download against the stand-in's "/updates" files and its switches: segments, the
// protocol checks that stop a transfer at once, retries of dropped connections, cancellation, the
// single-stream fallback and the order of probed sources.
#include "app/features/appversion/data/update_download.h"
#include "app/framework/async/run_task.h"
#include "app/framework/time/scheduler.h"
#include "service/http/router.h"
#include "tests/support/service_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
constexpr qint64 MiB = 1024 * 1024;

// Within a block of 4096 bytes the value steps by 31, and each further block is shifted by one:
// byte 0 is 0, byte 1 is 31 and byte 4096 is 1. A range written one block off therefore no longer
// matches.
QByteArray patterned(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) bytes[i] = char((i * 31 + i / 4096) & 0xff);
    return bytes;
}

/// The stand-in serving one file as "/updates/update.zip", on real time (the transfers run over
/// real sockets; only the retry pauses take time, 1.5 s at most).
struct UpdateServer {
    // Declared first so that it outlives the fixture, which holds only a raw pointer to it.
    std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>();
    QTemporaryDir files;
    QTemporaryDir downloads;
    // The expected bytes. They are generated even when the file is not served, so the length is
    // known either way.
    QByteArray content;
    std::unique_ptr<test::ServiceFixture> fixture;
    /// Ranged GETs by the start they asked for.
    QHash<qint64, int> rangedGets;
    // HEAD requests received, which shows whether a source was probed.
    int heads = 0;

    // `configure` sets the server's failure switches. With `withFile` false the served folder
    // stays empty and the address answers 404.
    explicit UpdateServer(qint64 size, std::function<void(service::ServiceSettings&)> configure = {},
                          bool withFile = true)
        : content(patterned(size)) {
        if (withFile) {
            QFile file(files.filePath(QStringLiteral("update.zip")));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        const QString folder = files.path();
        fixture = std::make_unique<test::ServiceFixture>(test::ServiceFixture::Options{
            .configure =
                [folder, configure](service::ServiceSettings& settings) {
                    // Set before the case's own changes, so a case could still replace the folder.
                    settings.updatesDir = folder;
                    if (configure) configure(settings);
                },
            .scheduler = scheduler.get()});
        // Watches the requests as they arrive. From "bytes=4718592-9437183" it takes the text
        // between "=" and "-", so the count is kept under 4718592. The callback captures this
        // object, which must therefore stay where it was built.
        fixture->service().router().setObserver([this](const service::ServiceRequest& request) {
            if (request.method == QHttpServerRequest::Method::Head) ++heads;
            const QByteArray range = request.header("Range");
            if (request.method == QHttpServerRequest::Method::Get && range.startsWith("bytes="))
                ++rangedGets[range.mid(6, range.indexOf('-') - 6).toLongLong()];
        });
    }
    QString url() const { return fixture->baseUrl() + QStringLiteral("/updates/update.zip"); }
    QString target() const { return downloads.filePath(QStringLiteral("update.zip")); }
    QByteArray downloaded() const {
        QFile file(target());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Counts requests, retries included, while rangedGets.size() counts distinct starts. Three
    // requests at 0 and one at the middle give 4 here and 2 there.
    int rangedGetCount() const {
        int count = 0;
        for (int n : rangedGets) count += n;
        return count;
    }
};

TEST(SegmentedDownloadTest, fills_one_file_in_parallel_ranges_and_reports_progress_up_to_the_total) {
    // The 5 extra bytes keep the size from dividing evenly by three, so the planned ranges can't
    // all have the same length.
    UpdateServer server(12 * MiB + 5);
    QList<QPair<qint64, qint64>> reports;
    const bool segmented = runTask(downloadSegmented(server.scheduler, server.url(), server.target(), std::nullopt,
                                                     [&](qint64 received, qint64 total) { reports.append({received, total}); }),
                                   30s);
    EXPECT_TRUE(segmented);
    EXPECT_EQ(server.downloaded(), server.content);
    EXPECT_EQ(server.rangedGets.size(), 3) << "one request per planned range";
    ASSERT_FALSE(reports.isEmpty());
    // The last report must reach the total exactly, which also shows that no bytes were counted
    // twice.
    EXPECT_EQ(reports.last(), qMakePair(server.content.size(), server.content.size()));
}

TEST(SegmentedDownloadTest, a_protocol_error_stops_every_segment_at_once_and_removes_the_file) {
    struct Case {
        const char* name;
        std::function<void(service::ServiceSettings&)> configure;
        QString message;
    };
    const Case cases[] = {
        {"whole file instead of a range", [](service::ServiceSettings& s) { s.updatesIgnoreRanges = true; },
         QStringLiteral("segment answered 200, not 206")},
        {"another tag than the HEAD gave", [](service::ServiceSettings& s) { s.updatesChangeEtag = true; },
         QStringLiteral("etag changed mid-download (alias repointed)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 9 MiB is enough for two segments, so an error in one has another to stop.
        UpdateServer server(9 * MiB, c.configure);
        try {
            runTask(downloadSegmented(server.scheduler, server.url(), server.target(), std::nullopt, {}), 30s);
            // Reached only when nothing was thrown. Without it a transfer that wrongly succeeded
            // would go unnoticed here.
            ADD_FAILURE() << "the transfer succeeded";
        } catch (const SegmentFailure& failure) {
            EXPECT_EQ(failure.kind, SegmentFailure::Kind::protocol);
            EXPECT_EQ(failure.message(), c.message);
        }
        EXPECT_FALSE(QFile::exists(server.target()));
        // One request for each of the two segments at most. It can be fewer, as the first error
        // may stop the other segment before it asks. Checked before the second download below adds
        // requests of its own.
        EXPECT_LE(server.rangedGetCount(), 2) << "no retry after a protocol error";

        // The same error through the outer call is returned instead of thrown. The outcome is
        // `network`, and the records list the sources tried and then the message of source 0.
        const UpdateDownloadResult result = runTask(
            downloadUpdateFile(server.scheduler, CancelToken(), server.url(), QString(), {}, server.target()), 30s);
        EXPECT_EQ(result.outcome, UpdateDownloadResult::Outcome::network);
        ASSERT_EQ(result.records.size(), 2);
        EXPECT_EQ(result.records[0], qMakePair(QStringLiteral("sources"), server.url()));
        EXPECT_EQ(result.records[1], qMakePair(QStringLiteral("source_0"), c.message));
    }
}

TEST(SegmentedDownloadTest, a_segment_whose_connection_drops_twice_completes_on_its_third_attempt) {
    UpdateServer server(9 * MiB, [](service::ServiceSettings& s) {
        // Two drops, both for the segment that starts at byte 0. The request counts below confirm
        // it: three at 0 and one at the middle.
        s.updatesDropConnections = 2;
        s.updatesDropAt = 0;
    });
    // Stays -1 unless some report falls below an earlier one, so the final check fails when the
    // progress never dips.
    qint64 lowestAfterPeak = -1;
    qint64 peak = 0;
    const UpdateDownloadResult result = runTask(
        downloadUpdateFile(server.scheduler, CancelToken(), server.url(), QString(),
                           [&](qint64 received, qint64) {
                               // After reports of 5 and then 3 the peak stays 5 and the lower
                               // value is noted. The dip comes from a restarted segment giving up
                               // the bytes it had counted.
                               peak = std::max(peak, received);
                               if (received < peak) lowestAfterPeak = received;
                           },
                           server.target()),
        30s);
    EXPECT_EQ(result.outcome, UpdateDownloadResult::Outcome::complete);
    EXPECT_EQ(server.downloaded(), server.content);
    EXPECT_EQ(server.rangedGets.value(0), 3);
    // The second segment starts at half the size and is asked for once: a retry repeats only the
    // segment that dropped.
    EXPECT_EQ(server.rangedGets.value(server.content.size() / 2), 1);
    EXPECT_GE(lowestAfterPeak, 0) << "the progress dips when the segment starts over";
}

TEST(SegmentedDownloadTest, a_segment_that_keeps_dropping_fails_the_source_after_three_attempts) {
    // One drop more than in the test before, which uses up all three attempts of the first
    // segment.
    UpdateServer server(9 * MiB, [](service::ServiceSettings& s) { s.updatesDropConnections = 3; });
    const UpdateDownloadResult result = runTask(
        downloadUpdateFile(server.scheduler, CancelToken(), server.url(), QString(), {}, server.target()), 30s);
    EXPECT_EQ(result.outcome, UpdateDownloadResult::Outcome::network);
    ASSERT_EQ(result.records.size(), 2);
    // Only the prefix is compared, because the rest of the text is the HTTP client's own.
    EXPECT_TRUE(result.records[1].second.startsWith(QStringLiteral("http client: "))) << result.records[1].second.toStdString();
    EXPECT_EQ(server.rangedGets.value(0), 3);
    EXPECT_FALSE(QFile::exists(server.target()));
}

TEST(SegmentedDownloadTest, cancelling_while_segments_run_ends_cancelled_and_removes_the_partial_file) {
    UpdateServer server(16 * MiB);
    CancelToken cancel;
    bool sawFile = false;
    const UpdateDownloadResult result = runTask(downloadUpdateFile(server.scheduler, cancel, server.url(), QString(),
                                                                   [&](qint64 received, qint64) {
                                                                       // Shows that a partial file did exist during the
                                                                       // transfer. Otherwise its absence at the end could
                                                                       // simply mean that nothing had been written.
                                                                       sawFile = sawFile || QFile::exists(server.target());
                                                                       // Cancels from inside the progress callback once
                                                                       // bytes have arrived, so segments are under way.
                                                                       // Later reports find the token cancelled and leave
                                                                       // it alone.
                                                                       if (received > 0 && !cancel.isCancelled())
                                                                           cancel.cancel();
                                                                   },
                                                                   server.target()),
                                                30s);
    EXPECT_EQ(result.outcome, UpdateDownloadResult::Outcome::cancelled);
    EXPECT_TRUE(result.records.isEmpty()) << "a cancellation is not a failure";
    EXPECT_TRUE(sawFile);
    EXPECT_FALSE(QFile::exists(server.target()));
}

TEST(SegmentedDownloadTest, a_file_under_eight_mebibytes_goes_through_one_stream) {
    UpdateServer server(MiB + 3);
    // False means that ranges were not used. It is not an error, and the caller is left to fetch
    // the file another way, as the next call does.
    EXPECT_FALSE(runTask(downloadSegmented(server.scheduler, server.url(), server.target(), std::nullopt, {}), 30s));
    EXPECT_FALSE(QFile::exists(server.target())) << "nothing written when ranges are not used";
    const UpdateDownloadResult result = runTask(
        downloadUpdateFile(server.scheduler, CancelToken(), server.url(), QString(), {}, server.target()), 30s);
    EXPECT_EQ(result.outcome, UpdateDownloadResult::Outcome::complete);
    EXPECT_EQ(server.downloaded(), server.content);
    // Covers both calls above: neither sent a GET with a Range header.
    EXPECT_EQ(server.rangedGetCount(), 0);
}

TEST(DownloadSourcesTest, probes_both_sources_and_takes_the_answering_mirror_first) {
    // The address's own server lacks the file (its probe answers 404); the mirror has it.
    UpdateServer primary(MiB, {}, false);
    UpdateServer mirror(MiB);
    const QString url = primary.url();
    // The mirror is given as a base address and the file's path is carried over to it. That is why
    // the first probe's address equals mirror.url().
    const QList<DownloadSourceProbe> probes =
        runTask(selectDownloadSources(primary.scheduler, url, CancelToken(), mirror.fixture->baseUrl()), 30s);
    ASSERT_EQ(probes.size(), 2);
    EXPECT_EQ(probes[0].url, mirror.url());
    EXPECT_TRUE(probes[0].ok);
    EXPECT_EQ(probes[0].contentLength, MiB);
    // The address that was asked for comes second because its probe failed. It stays in the list
    // instead of being dropped.
    EXPECT_FALSE(probes[1].ok);
    EXPECT_EQ(primary.heads, 1);

    const UpdateDownloadResult result = runTask(
        downloadUpdateFile(primary.scheduler, CancelToken(), url, mirror.fixture->baseUrl(), {}, primary.target()), 30s);
    EXPECT_EQ(result.outcome, UpdateDownloadResult::Outcome::complete);
    EXPECT_EQ(primary.downloaded(), mirror.content);

    // An empty mirror leaves one source. It counts as ok although its server would answer 404,
    // since there is nothing to choose between.
    const QList<DownloadSourceProbe> single =
        runTask(selectDownloadSources(primary.scheduler, url, CancelToken(), QString()), 30s);
    ASSERT_EQ(single.size(), 1);
    EXPECT_TRUE(single[0].ok) << "one source counts as reachable without a probe";
    // The first selection and the download each probed this server once. The count staying at 2
    // shows that the last call sent no HEAD.
    EXPECT_EQ(primary.heads, 2) << "a single source is not probed";
}

}  // namespace
}  // namespace ostrel
