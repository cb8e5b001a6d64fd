#pragma once

#include "app/core/network/ws/envelope.h"
#include "tests/service/realtime/raw_ws_client.h"
#include "tests/support/service_fixture.h"

#include <memory>

namespace ostrel::test {

/// A raw client of `userId` on `deviceId`, past "hello-ok" (checked); `hello` receives that frame.
std::unique_ptr<RawWsClient> connectDevice(ServiceFixture& fixture, const QString& userId, const QString& deviceId,
                                           bool reliableDeliveryV2 = true, Json* hello = nullptr);

/// A durable frame the client records: "notify.signal" with payload {"n": n}.
Envelope numberedSignal(int n);

/// Payload "n" of `frame`; -1 when absent.
qint64 signalNumber(const Json& frame);

}  // namespace ostrel::test
