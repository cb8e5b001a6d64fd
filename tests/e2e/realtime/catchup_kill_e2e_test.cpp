// A catch-up that survives kills: the app as its own process receives a backlog from the stand-in
// service and is killed with SIGKILL four times while it stores and acknowledges, in both
// acknowledgement modes; after each start it must acknowledge on until the service holds nothing
// for it.
#include "service/realtime/realtime_hub.h"
#include "tests/e2e/kill_client/kill_client_process.h"
#include "tests/e2e/realtime/realtime_device.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

/// The highest "stored <n>" the process has printed so far; -1 before the first.
qint64 lastStored(const QStringList& lines) {
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (lines[i].startsWith(QLatin1String("stored "))) return lines[i].mid(7).toLongLong();
    }
    return -1;
}

TEST(CatchUpKillE2e, a_receiver_killed_four_times_during_a_catch_up_acknowledges_to_the_end_in_both_modes) {
    constexpr int kMessages = 600;
    const QList<qint64> killPoints = {60, 180, 300, 420};
    const QString receiver = QStringLiteral("usr_b");
    const QString device = QStringLiteral("dev-b");
    for (const bool v1 : {false, true}) {
        SCOPED_TRACE(v1 ? "v1" : "dseq");
        QtScheduler realTime;
        ServiceFixture fixture(ServiceFixture::Options{
            .configure =
                [v1](service::ServiceSettings& settings) {
                    settings.realtimeV1Acks = v1;
                    settings.realtimeOfflineBatchSize = 25;
                },
            .scheduler = &realTime});
        service::RealtimeHub& hub = fixture.service().realtime();
        const QString chat = hub.ensureDirectChat(QStringLiteral("usr_a"), receiver);
        QStringList ids;
        QList<Envelope> frames;
        for (int i = 0; i < kMessages; ++i) {
            ids.push_back(QStringLiteral("msg-%1").arg(i, 4, 10, QLatin1Char('0')));
            frames.push_back(chatMessage(chat, QStringLiteral("usr_a"), ids.back()));
        }
        hub.enqueue(receiver, device, frames);

        QTemporaryDir clientDir;
        KillClientProcess client;
        for (const qint64 point : killPoints) {
            client.start(fixture, clientDir.path(), QStringLiteral("receive"), receiver, device);
            ASSERT_TRUE(client.waitFor([point](const QStringList& lines) { return lastStored(lines) >= point; }))
                << "stalled at " << lastStored(client.lines()) << " before the kill at " << point;
            client.kill();
        }
        client.start(fixture, clientDir.path(), QStringLiteral("receive"), receiver, device);
        ASSERT_TRUE(client.waitFor([&](const QStringList&) { return hub.queuedCount(receiver, device) == 0; }))
            << hub.queuedCount(receiver, device) << " frames still queued; stored " << lastStored(client.lines());
        client.kill();

        client.start(fixture, clientDir.path(), QStringLiteral("report"), receiver, device, {QStringLiteral("--chat"), chat});
        ASSERT_TRUE(client.waitForLine(QStringLiteral("done")));
        client.kill();
        QStringList stored;
        for (const QString& line : client.lines()) {
            if (line.startsWith(QLatin1String("message "))) stored.push_back(line.section(QLatin1Char(' '), 1, 1));
        }
        stored.sort();
        EXPECT_EQ(stored, ids) << "every message stored exactly once";
    }
}

}  // namespace
}  // namespace ostrel::test
