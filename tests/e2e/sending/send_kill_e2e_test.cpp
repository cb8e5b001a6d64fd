// Sends that survive a kill: the app as its own process sends texts to an offline peer and is
// killed with SIGKILL at set points (mid-burst, right after a burst, during the start-up re-send,
// right after the first new send, after everything settled), then started again each time.
#include "app/framework/json/json.h"
#include "service/realtime/realtime_hub.h"
#include "service/store/service_store.h"
#include "tests/e2e/kill_client/kill_client_process.h"

#include <QHash>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

const QString kKillSender = QStringLiteral("usr_a");
const QString kKillSenderDevice = QStringLiteral("dev-a");
const QString kKillPeer = QStringLiteral("usr_b");
const QString kKillPeerDevice = QStringLiteral("dev-b");

/// message id -> text of every copy the service queued for the peer's device.
QList<QPair<QString, QString>> deliveredToPeer(ServiceFixture& fixture) {
    QList<QPair<QString, QString>> delivered;
    const auto rows = fixture.service().store().query(
        QStringLiteral("SELECT frame FROM ws_queue WHERE user_id = ? AND device_id = ? AND event = 'message.send' ORDER BY seq"),
        {kKillPeer, kKillPeerDevice});
    for (const QVariantMap& row : rows) {
        const std::optional<Json> frame = parseJson(row.value(QStringLiteral("frame")).toString().toUtf8());
        if (!frame) continue;
        const Json& payload = (*frame)["payload"];
        delivered.push_back({jsonString(payload, "message_id"), jsonString(payload["message"]["body"]["fragments"][0], "text")});
    }
    return delivered;
}

TEST(SendKillE2e, every_handed_text_is_delivered_once_and_shown_sent_or_shown_failed_across_five_kills) {
    QtScheduler realTime;
    ServiceFixture fixture(ServiceFixture::Options{.scheduler = &realTime});
    service::RealtimeHub& hub = fixture.service().realtime();
    const QString chat = hub.ensureDirectChat(kKillSender, kKillPeer);
    // The peer has a device that stays offline: the service keeps a copy of each message for it.
    Envelope mark;
    mark.event = QStringLiteral("sync.mark");
    mark.emittedAt = 1;
    mark.payload = JsonValue(Json::object());
    hub.enqueue(kKillPeer, kKillPeerDevice, {mark});

    struct Run {
        int count;
        /// The progress line at which the process is killed.
        QString killAt;
    };
    const QList<Run> runs = {
        {30, QStringLiteral("handed 20")},  // mid-burst: later sends not yet handed, acks in flight
        {30, QStringLiteral("handed 29")},  // right after a burst
        {30, QStringLiteral("ready")},      // connected, while the stored sends go out again
        {30, QStringLiteral("handed 19")},
        {29, QStringLiteral("settled")},    // every acknowledgement in
    };
    QTemporaryDir clientDir;
    QSet<QString> handed;
    KillClientProcess client;
    for (qsizetype r = 0; r < runs.size(); ++r) {
        SCOPED_TRACE(runs[r].killAt.toStdString());
        const QString prefix = QStringLiteral("r%1-t").arg(r);
        client.start(fixture, clientDir.path(), QStringLiteral("send"), kKillSender, kKillSenderDevice,
                     {QStringLiteral("--chat"), chat, QStringLiteral("--peer"), kKillPeer, QStringLiteral("--prefix"), prefix,
                      QStringLiteral("--from"), QStringLiteral("0"), QStringLiteral("--count"),
                      QString::number(runs[r].count)});
        ASSERT_TRUE(client.waitForLine(runs[r].killAt)) << client.lines().join(QLatin1Char('|')).toStdString();
        client.kill();
        for (const QString& line : client.lines()) {
            if (line.startsWith(QLatin1String("handed "))) handed.insert(prefix + line.mid(7));
        }
    }
    // The process may hand a few more before the kill lands.
    EXPECT_GE(handed.size(), 100);

    client.start(fixture, clientDir.path(), QStringLiteral("report"), kKillSender, kKillSenderDevice,
                 {QStringLiteral("--chat"), chat});
    ASSERT_TRUE(client.waitForLine(QStringLiteral("done"))) << client.lines().join(QLatin1Char('|')).toStdString();
    client.kill();

    QHash<QString, QString> history;  // text -> stored id, from the sender's own database
    QHash<QString, QString> failed;   // text -> "resendable" flag of a failed send
    int pendingRows = 0;
    for (const QString& line : client.lines()) {
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.value(0) == QLatin1String("message")) {
            EXPECT_FALSE(history.contains(parts.value(3))) << "stored twice: " << line.toStdString();
            history.insert(parts.value(3), parts.value(1));
        } else if (parts.value(0) == QLatin1String("send")) {
            if (parts.value(2) == QLatin1String("1"))
                failed.insert(parts.value(4), parts.value(3));
            else
                ++pendingRows;
        }
    }
    EXPECT_EQ(pendingRows, 0) << "a send still waits after the final start";

    QHash<QString, int> copies;
    QHash<QString, QString> deliveredId;
    for (const auto& [id, text] : deliveredToPeer(fixture)) {
        ++copies[text];
        deliveredId.insert(text, id);
    }
    for (auto it = copies.cbegin(); it != copies.cend(); ++it)
        EXPECT_EQ(it.value(), 1) << "delivered more than once: " << it.key().toStdString();
    for (const QString& text : handed) {
        SCOPED_TRACE(text.toStdString());
        if (failed.contains(text)) {
            EXPECT_EQ(failed.value(text), QStringLiteral("1")) << "a failed text offers its resend";
            EXPECT_FALSE(history.contains(text));
            continue;
        }
        ASSERT_TRUE(history.contains(text)) << "vanished";
        EXPECT_EQ(copies.value(text), 1);
        EXPECT_EQ(history.value(text), deliveredId.value(text)) << "the sender keeps the id the peer got";
    }
    // A send that was under way at a kill but not yet handed may be anywhere; what it left is
    // consistent too: stored means delivered.
    for (auto it = history.cbegin(); it != history.cend(); ++it)
        EXPECT_EQ(copies.value(it.key()), 1) << "in the sender's history but not delivered: " << it.key().toStdString();
}

}  // namespace
}  // namespace ostrel::test
