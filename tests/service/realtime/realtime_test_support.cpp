/*
 * Gives the realtime tests a connected device in one call and a numbered frame to follow through
 * delivery. connectDevice records a failed open or handshake without stopping the test and returns
 * the client either way. numberedSignal puts a number into the payload, and signalNumber reads it
 * back from the JSON that arrives.
 */
#include "tests/service/realtime/realtime_test_support.h"

#include <gtest/gtest.h>

namespace ostrel::test {

std::unique_ptr<RawWsClient> connectDevice(ServiceFixture& fixture, const QString& userId, const QString& deviceId,
                                           bool reliableDeliveryV2, Json* hello) {
    auto client = std::make_unique<RawWsClient>();
    EXPECT_TRUE(client->open(fixture.wsUrl()));
    const Json answer = client->handshake(fixture.accessToken(userId), deviceId, reliableDeliveryV2);
    EXPECT_EQ(jsonString(answer, "event"), "hello-ok") << dumpJson(answer).toStdString();
    if (hello) *hello = answer;
    return client;
}

Envelope numberedSignal(int n) {
    Envelope frame;
    frame.event = QStringLiteral("notify.signal");
    // The time follows the number, so signal 3 is stamped 1003 and later signals are also later in
    // time.
    frame.emittedAt = 1000 + n;
    frame.payload = JsonValue(Json{{"type", "friend.added"}, {"n", n}});
    return frame;
}

qint64 signalNumber(const Json& frame) {
    const Json* payload = jsonObject(frame, "payload");
    return payload ? jsonIntOr(*payload, "n", -1) : -1;
}

}  // namespace ostrel::test
