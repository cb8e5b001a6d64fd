/*
 * Gathers this device's public keys, creating those that are missing, and uploads them in a single
 * request. publish hands a copy of the parts to publishWith, which registers the device first,
 * then loads or generates the keys, and sends the body only when all of them are at hand. A
 * failure at any step leaves as an exception. The wire helpers above the class code build the
 * one-time prekey entries.
 */
#include "app/core/crypto/prekey_publisher.h"

#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/key_service_client.h"
#include "app/core/crypto/prekey_bundle.h"
#include "app/core/services/device/device_services.h"
#include "app/framework/json/json.h"

namespace ostrel {

Json onetimePrekeyWire(const OneTimePrekeyRecord& record) {
    return Json{{"key_id", record.id}, {"algorithm", "x25519"}, {"public_key", toBase64(record.publicKey)}};
}

Json onetimePrekeysWire(const QList<OneTimePrekeyRecord>& records) {
    // Starts as an explicit array, so an empty list is sent as [] and not as null.
    Json list = Json::array();
    for (const OneTimePrekeyRecord& record : records) list.push_back(onetimePrekeyWire(record));
    return list;
}

PrekeyPublisher::PrekeyPublisher(std::shared_ptr<KeyServiceClient> client, IdentityKey identityKey,
                                 SignedPrekey signedPrekey, OneTimePrekey onetimePrekeys,
                                 std::shared_ptr<DeviceRegistrationCoordinator> registration)
    : m_parts{std::move(client), std::move(identityKey), std::move(signedPrekey), std::move(onetimePrekeys),
              std::move(registration)} {}

QCoro::Task<JsonValue> PrekeyPublisher::publish() { return publishWith(m_parts); }

// Static and taking its parts by value: the coroutine frame owns them, so the publisher may be
// destroyed while the upload is still running.
QCoro::Task<JsonValue> PrekeyPublisher::publishWith(Parts parts) {
    // The service attaches keys to a device it knows.
    co_await parts.registration->ensureRegistered();
    const X25519KeyPair identity = co_await parts.identityKey.getOrGenerate();
    std::optional<SignedPrekeyRecord> signedPrekey = co_await parts.signedPrekey.load();
    // Only a missing signed prekey is generated; a stored one is sent again with its id and
    // signature.
    if (!signedPrekey) signedPrekey = co_await parts.signedPrekey.generate();
    const Ed25519KeyPair signer = co_await parts.identityKey.getOrGenerateSigner();
    // Unlike the keys above, a batch is generated on every publish, 25 at a time, even if an
    // earlier upload failed.
    const QList<OneTimePrekeyRecord> onetime = co_await parts.onetimePrekeys.generateBatch(batchSize);

    Json body{
        {"identity_key",
         {{"algorithm", "ed25519+x25519"},
          {"public_key", toBase64(identity.publicKey)},
          {PrekeyBundle::signingKeyField, toBase64(signer.publicKey)}}},
        {"signed_prekey",
         {{"key_id", signedPrekey->id},
          {"algorithm", "x25519"},
          {"public_key", toBase64(signedPrekey->publicKey)},
          {"signature", toBase64(signedPrekey->signature)}}},
        {"onetime_prekeys", onetimePrekeysWire(onetime)},
    };
    const JsonValue reply = co_await parts.client->put(QStringLiteral("/devices/me/keys"), std::move(body));
    co_return JsonValue(keyServiceData(reply, QStringLiteral("prekey publish")));
}

}  // namespace ostrel
