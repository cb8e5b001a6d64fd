#pragma once

// Publishes this device's keys to the service when the user turns encryption on: the identity
// (with the Ed25519 key that vouches for the signed prekey), the signed prekey and a first batch
// of one-time prekeys.
#include "app/core/crypto/identity_key.h"
#include "app/core/crypto/one_time_prekey.h"
#include "app/core/crypto/signed_prekey.h"
#include "app/core/models/json_value.h"

#include <QList>
#include <chrono>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class DeviceRegistrationCoordinator;
class KeyServiceClient;

/// The wire entry of one one-time prekey: {"key_id", "algorithm": "x25519", "public_key"}.
Json onetimePrekeyWire(const OneTimePrekeyRecord& record);
Json onetimePrekeysWire(const QList<OneTimePrekeyRecord>& records);

class PrekeyPublisher {
public:
    static constexpr int batchSize = 25;
    /// How long the switch that starts a publication lets it run.
    static constexpr std::chrono::milliseconds publishTimeout{15000};

    PrekeyPublisher(std::shared_ptr<KeyServiceClient> client, IdentityKey identityKey, SignedPrekey signedPrekey,
                    OneTimePrekey onetimePrekeys, std::shared_ptr<DeviceRegistrationCoordinator> registration);

    /// Waits for the device registration, makes whatever keys are missing, PUTs
    /// "/devices/me/keys" and answers the reply's "data". Throws KeyServiceException for a
    /// non-zero code; network and key-store failures propagate. The caller bounds it in time.
    QCoro::Task<JsonValue> publish();

private:
    struct Parts {
        std::shared_ptr<KeyServiceClient> client;
        IdentityKey identityKey;
        SignedPrekey signedPrekey;
        OneTimePrekey onetimePrekeys;
        std::shared_ptr<DeviceRegistrationCoordinator> registration;
    };
    static QCoro::Task<JsonValue> publishWith(Parts parts);

    Parts m_parts;
};

}  // namespace ostrel
