// What "/ws" refuses without falling over: frames nested beyond the JSON limit before and after
// the handshake, messages over the size cap (closed with 1009 before they are buffered), payloads
// too deep to relay inside an offline batch, and batches that would outgrow the client's cap.
#include "app/core/network/ws/ws_channel_adapter.h"
#include "service/realtime/realtime_hub.h"
#include "tests/service/realtime/realtime_test_support.h"
#include "tests/support/nested_json.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QtEndian>
#include <functional>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

Json connectPayload(const QString& token, const QString& nonce, const QString& deviceId) {
    return Json{{"token", token},
                {"nonce", nonce},
                {"device_id", deviceId},
                {"client_version", "test"},
                {"protocol_version", 2},
                {"capabilities", {{"reliable_delivery_v2", true}}}};
}

struct DepthCase {
    int levels;
    bool accepted;
};
const DepthCase kDepthCases[] = {{63, true}, {64, true}, {65, false}, {30000, false}};

TEST(RealtimeLimits, frames_nested_beyond_the_limit_are_ignored_before_the_handshake) {
    ServiceFixture fixture;
    for (const DepthCase& c : kDepthCases) {
        SCOPED_TRACE(c.levels);
        RawWsClient client;
        ASSERT_TRUE(client.open(fixture.wsUrl()));
        const QString nonce = client.takeNonce();
        const QString token = fixture.accessToken("usr_a");
        client.sendText(nestedFrameText("connect", connectPayload(token, nonce, "dev-1"), c.levels, "deep"));
        if (!c.accepted) client.sendConnect(token, nonce, "dev-1");
        // Frames are read in order: a refused frame left no answer ahead of this one.
        EXPECT_EQ(jsonString(client.take(), "event"), "hello-ok");
        EXPECT_TRUE(fixture.service().realtime().isOnline("usr_a", "dev-1"));
    }
}

TEST(RealtimeLimits, frames_nested_beyond_the_limit_are_ignored_after_the_handshake) {
    ServiceFixture fixture;
    auto client = connectDevice(fixture, "usr_a", "dev-1");
    ASSERT_EQ(jsonString(client->take(), "event"), "replay.done");
    for (const DepthCase& c : kDepthCases) {
        SCOPED_TRACE(c.levels);
        const QString trace = QStringLiteral("deep-%1").arg(c.levels);
        client->sendText(nestedFrameText("ping", Json::object(), c.levels, trace));
        if (c.accepted) {
            EXPECT_EQ(jsonString(client->take(), "trace_id"), trace);
        }
        client->expectNothingBeforePong();
    }
    EXPECT_TRUE(fixture.service().realtime().isOnline("usr_a", "dev-1"));
}

TEST(RealtimeLimits, payloads_too_deep_for_an_offline_batch_are_not_relayed) {
    ServiceFixture fixture({.configure = [](service::ServiceSettings& s) { s.realtimeV1Acks = true; }});
    auto& hub = fixture.service().realtime();
    const QString chatId = hub.ensureDirectChat("usr_a", "usr_b");
    auto sender = connectDevice(fixture, "usr_a", "a1", false);
    connectDevice(fixture, "usr_b", "b1", false).reset();

    const auto send = [&](int levels, const QString& messageId) {
        QString text = nestedFrameText("message.send", Json{{"message_id", messageId}}, levels, messageId);
        text.insert(1, QStringLiteral("\"chat_id\":\"%1\",").arg(chatId));
        sender->sendText(text);
        return sender->take();
    };
    const Json refused = send(kJsonMaxDepth, "msg-deep");
    EXPECT_EQ(jsonString(refused, "event"), "message.error");
    EXPECT_EQ(jsonString(refused["payload"], "code"), "payload_too_deep");
    EXPECT_EQ(hub.queuedCount("usr_b", "b1"), 0);

    // The deepest payload that may be relayed still fits the limit inside a batch.
    EXPECT_EQ(jsonString(send(service::kMaxRelayedPayloadDepth + 1, "msg-fits"), "event"), "message.ack");
    RawWsClient receiver;
    ASSERT_TRUE(receiver.open(fixture.wsUrl()));
    ASSERT_EQ(jsonString(receiver.handshake(fixture.accessToken("usr_b"), "b1", false), "event"), "hello-ok");
    const Json batch = receiver.take();
    ASSERT_EQ(jsonString(batch, "event"), "offline.batch");
    EXPECT_EQ(jsonDepth(batch), kJsonMaxDepth);
}

TEST(RealtimeLimits, offline_batches_stay_under_the_clients_message_cap) {
    ServiceFixture fixture;
    auto& hub = fixture.service().realtime();
    QList<Envelope> frames;
    for (int n = 1; n <= 5; ++n) {
        Envelope frame = numberedSignal(n);
        frame.payload = JsonValue(Json{{"n", n}, {"pad", std::string(1536 * 1024, 'x')}});
        frames.append(frame);
    }
    hub.enqueue("usr_a", "dev-1", frames);
    auto client = connectDevice(fixture, "usr_a", "dev-1", false);

    QList<int> itemCounts;
    for (qint64 batchId = 1;; ++batchId) {
        // Each batch is some 3 MiB of JSON built and parsed in a debug build: on a busy machine
        // that takes more than the usual bound of a frame.
        const Json batch = client->take(std::chrono::seconds(30));
        if (jsonString(batch, "event") != "offline.batch") break;
        EXPECT_LT(dumpJson(batch).size(), kMaxIncomingWsMessageBytes);
        itemCounts.append(int(batch["payload"]["items"].size()));
        client->send(clientFrame("offline.ack", Json{{"batch_id", batchId}}));
    }
    // 1.5 MiB each: two fit the batch budget, a third would pass it.
    EXPECT_EQ(itemCounts, (QList<int>{2, 2, 1}));
}

qint64 residentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

/// The status code of the first close frame among the server frames in `bytes`; -1 when none.
int closeCodeIn(QByteArrayView bytes) {
    qsizetype at = 0;
    while (at + 2 <= bytes.size()) {
        const int opcode = quint8(bytes[at]) & 0x0F;
        qint64 length = quint8(bytes[at + 1]) & 0x7F;
        qsizetype payload = at + 2;
        if (length == 126) {
            if (payload + 2 > bytes.size()) return -1;
            length = qFromBigEndian<quint16>(bytes.data() + payload);
            payload += 2;
        } else if (length == 127) {
            if (payload + 8 > bytes.size()) return -1;
            length = qint64(qFromBigEndian<quint64>(bytes.data() + payload));
            payload += 8;
        }
        if (opcode == 0x8) return payload + 2 <= bytes.size() ? qFromBigEndian<quint16>(bytes.data() + payload) : -1;
        at = payload + length;
    }
    return -1;
}

TEST(RealtimeLimits, an_oversized_message_is_closed_with_1009_before_it_is_buffered) {
    ServiceFixture fixture;
    QTcpSocket socket;
    QByteArray received;
    QElapsedTimer elapsed;
    elapsed.start();
    // Read as it comes: what arrives together with the end of the connection is gone after it.
    QObject::connect(&socket, &QIODevice::readyRead, &socket, [&] { received += socket.readAll(); });
    // The service runs on this thread: wait by turning the event loop, never by blocking it.
    const auto pumpUntil = [&](const std::function<bool()>& done) {
        while (!done() && elapsed.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    };
    socket.connectToHost(QStringLiteral("127.0.0.1"), fixture.service().port());
    pumpUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; });
    socket.write("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    pumpUntil([&] { return received.contains("\r\n\r\n"); });
    ASSERT_TRUE(received.startsWith("HTTP/1.1 101")) << received.toStdString();

    // The header of one text frame of 256 MiB from a client that never authenticated, then its
    // body streamed for as long as the service keeps the connection.
    constexpr qint64 kFrameBytes = qint64(256) << 20;
    QByteArray header("\x81\xFF", 2);
    header += QByteArray(8, '\0');
    qToBigEndian<quint64>(quint64(kFrameBytes), header.data() + 2);
    header += QByteArray(4, '\0');  // mask key
    socket.write(header);
    const QByteArray chunk(1 << 20, 'x');
    const qint64 baseline = residentBytes();
    qint64 peak = baseline;
    qint64 streamed = 0;
    pumpUntil([&] {
        if (socket.state() != QAbstractSocket::ConnectedState || streamed >= kFrameBytes) return true;
        if (socket.bytesToWrite() < chunk.size()) {
            socket.write(chunk);
            streamed += chunk.size();
        }
        peak = std::max(peak, residentBytes());
        return false;
    });
    pumpUntil([&] { return socket.state() != QAbstractSocket::ConnectedState; });

    EXPECT_EQ(closeCodeIn(QByteArrayView(received).sliced(received.indexOf("\r\n\r\n") + 4)), 1009);
    EXPECT_LT(streamed, kFrameBytes) << "the service read the whole frame";
    EXPECT_LT(peak - baseline, qint64(32) << 20);
    EXPECT_EQ(fixture.get(QStringLiteral("/healthz")).status, 200);
}

}  // namespace
}  // namespace ostrel::test
