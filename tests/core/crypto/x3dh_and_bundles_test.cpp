/*
 * Tests the path of prekeys from one device to another: publishing and refilling them, fetching
 * and parsing a peer's bundle, and agreeing on a secret from it. PeerDevice plays the remote side
 * with real key pairs, so that signatures and shared secrets are computed rather than canned. The
 * fixtures put a fake key service behind the real fetcher, publisher and refiller; replies are
 * queued per path before the call that uses them, and the recorded requests are checked
 * afterwards. Two kinds of bad bundle are kept apart throughout: a malformed one makes parsing
 * throw, while one whose signature does not verify is parsed but refused when a session is
 * started.
 */
#include "app/core/crypto/bundle_fetcher.h"
#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/identity_key.h"
#include "app/core/crypto/one_time_prekey.h"
#include "app/core/crypto/opk_refiller.h"
#include "app/core/crypto/prekey_bundle.h"
#include "app/core/crypto/prekey_publisher.h"
#include "app/core/crypto/signed_prekey.h"
#include "app/core/crypto/x3dh.h"
#include "app/core/services/device/device_registration_coordinator.h"
#include "tests/core/crypto/crypto_test_support.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

/// One device's published keys, with the private halves a test needs to answer as that device.
struct PeerDevice {
    // Every instance generates its own keys, so a second PeerDevice can serve as an unrelated
    // signer although both have the same device id.
    QString id = QStringLiteral("dev-b");
    X25519KeyPair identity = X25519::generateKeyPair();
    Ed25519KeyPair signer = Ed25519::generateKeyPair();
    X25519KeyPair signedPrekey = X25519::generateKeyPair();
    X25519KeyPair onetime = X25519::generateKeyPair();

    // The signature covers only the raw bytes of the signed prekey's public key. Changing that key
    // afterwards breaks the signature, while changing the device id does not.
    Json bundleJson(bool withOnetime = true) const {
        Json json{{"device_id", id},
                  {"identity_key", {{"public_key", toBase64(identity.publicKey)}, {"ed25519_public_key", toBase64(signer.publicKey)}}},
                  {"signed_prekey",
                   {{"key_id", 1},
                    {"public_key", toBase64(signedPrekey.publicKey)},
                    {"signature", toBase64(Ed25519::sign(signedPrekey.publicKey, signer.privateKey))}}}};
        // Without a one-time prekey the field is left out altogether, not set to null.
        if (withOnetime) json["onetime_prekey"] = Json{{"key_id", 5}, {"public_key", toBase64(onetime.publicKey)}};
        return json;
    }
};

TEST(PrekeyBundleParse, reads_a_complete_bundle_and_verifies_its_signature) {
    const PeerDevice peer;
    const PrekeyBundle bundle = PrekeyBundle::parse(peer.bundleJson());
    EXPECT_EQ(bundle.deviceId, peer.id);
    EXPECT_EQ(bundle.identityKey, peer.identity.publicKey);
    EXPECT_EQ(bundle.signedPrekeyId, 1);
    EXPECT_EQ(bundle.signedPrekey, peer.signedPrekey.publicKey);
    ASSERT_TRUE(bundle.onetimePrekey.has_value());
    EXPECT_EQ(bundle.onetimePrekey->id, 5);
    EXPECT_TRUE(bundle.isTrusted());
    // Writing the bundle out and parsing it again must lose nothing.
    EXPECT_EQ(PrekeyBundle::parse(bundle.toJson()), bundle);

    // A one-time prekey that is not an object counts as absent, since it is optional. An object
    // that lacks its key is an error instead, as the malformed cases below show.
    Json notAnObject = peer.bundleJson();
    notAnObject["onetime_prekey"] = "none";
    EXPECT_FALSE(PrekeyBundle::parse(notAnObject).onetimePrekey.has_value());
}

TEST(PrekeyBundleParse, malformed_bundles_fail_with_the_first_broken_rule) {
    const PeerDevice peer;
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        const char* message;
    };
    // Each case breaks one thing in an otherwise complete bundle, so the message can come from
    // that change only. Text that is not Base64 and valid Base64 of 31 bytes end in the same kind
    // of message, because both fail to give 32 bytes.
    const std::vector<Case> cases{
        {"device id not a string", [](Json& j) { j["device_id"] = 7; }, "missing required field"},
        {"identity not an object", [](Json& j) { j["identity_key"] = "k"; }, "missing required field"},
        {"signed prekey missing", [](Json& j) { j.erase("signed_prekey"); }, "missing required field"},
        {"identity key missing", [](Json& j) { j["identity_key"].erase("public_key"); }, "identity_key.public_key missing"},
        {"signed prekey id not an integer", [](Json& j) { j["signed_prekey"]["key_id"] = "1"; },
         "signed_prekey: missing required field"},
        {"signed prekey key missing", [](Json& j) { j["signed_prekey"].erase("public_key"); },
         "signed_prekey: missing required field"},
        {"one-time prekey without its key", [](Json& j) { j["onetime_prekey"] = Json{{"key_id", 5}}; },
         "onetime_prekey: missing required field"},
        {"identity key not Base64", [](Json& j) { j["identity_key"]["public_key"] = "%%%"; },
         "identity_key.public_key is not a 32-byte key"},
        {"signed prekey too short", [](Json& j) { j["signed_prekey"]["public_key"] = toBase64(QByteArray(31, 'a')); },
         "signed_prekey.public_key is not a 32-byte key"},
    };
    for (const Case& c : cases) {
        Json json = peer.bundleJson();
        c.change(json);
        try {
            PrekeyBundle::parse(json);
            // Reached only if parse() did not throw. It records the failure without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const BundleSchemaInvalid& error) {
            EXPECT_EQ(error.reason(), QString::fromLatin1(c.message)) << c.name;
            EXPECT_EQ(error.message(), QStringLiteral("BundleSchemaInvalid: ") + QString::fromLatin1(c.message)) << c.name;
        }
    }
}

// A missing or unreadable signature or signing key is not a schema error: parse() must return
// here, and the refusal shows in isTrusted() and again in initiate().
TEST(PrekeyBundleParse, unverifiable_signed_prekeys_are_refused_and_cannot_start_a_session) {
    const PeerDevice peer;
    const PeerDevice stranger;
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
    };
    // The first case is a genuine signature over the right key but by the wrong signer; the second
    // keeps the right signer's signature but puts another key under it.
    const std::vector<Case> cases{
        {"signature by another key",
         [&](Json& j) { j["signed_prekey"]["signature"] = toBase64(Ed25519::sign(peer.signedPrekey.publicKey, stranger.signer.privateKey)); }},
        {"signed prekey swapped", [&](Json& j) { j["signed_prekey"]["public_key"] = toBase64(stranger.signedPrekey.publicKey); }},
        {"signing key missing", [](Json& j) { j["identity_key"].erase("ed25519_public_key"); }},
        {"signature missing", [](Json& j) { j["signed_prekey"].erase("signature"); }},
        {"signature not Base64", [](Json& j) { j["signed_prekey"]["signature"] = "***"; }},
    };
    const X25519KeyPair ours = X25519::generateKeyPair();
    for (const Case& c : cases) {
        Json json = peer.bundleJson();
        c.change(json);
        const PrekeyBundle bundle = PrekeyBundle::parse(json);
        EXPECT_FALSE(bundle.isTrusted()) << c.name;
        EXPECT_THROW(X3DHInitiator::initiate(ours, bundle), BundleRefused) << c.name;
    }
}

TEST(X3DH, both_sides_agree_with_and_without_a_one_time_prekey) {
    const PeerDevice bob;
    const X25519KeyPair alice = X25519::generateKeyPair();
    for (const bool withOnetime : {false, true}) {
        const PrekeyBundle bundle = PrekeyBundle::parse(bob.bundleJson(withOnetime));
        const X3DHInitiatorResult initiated = X3DHInitiator::initiate(alice, bundle);
        // The view does not own its bytes; it points into `bob`, which outlives the loop.
        std::optional<QByteArrayView> onetimePrivate;
        if (withOnetime) onetimePrivate = QByteArrayView(bob.onetime.privateKey);
        const X3DHResponderResult answered =
            X3DHResponder::respond(bob.identity.privateKey, bob.identity.publicKey, onetimePrivate,
                                   initiated.ephemeralPublicKey, alice.publicKey, bob.signedPrekey.privateKey);

        EXPECT_EQ(initiated.sharedSecret.size(), 32);
        EXPECT_EQ(initiated.sharedSecret, answered.sharedSecret) << "one-time prekey: " << withOnetime;
        // Both sides put the initiator's key first and the responder's second. If each put its own
        // key first, the two values would differ.
        EXPECT_EQ(initiated.associatedData, alice.publicKey + bob.identity.publicKey);
        EXPECT_EQ(answered.associatedData, initiated.associatedData);

        // The agreement other clients compute: 32 bytes of 0xFF, then DH1..DH3 (and DH4).
        QByteArray material(32, char(0xff));
        // Each exchange is computed from Bob's private halves, because the initiator returns only
        // the public half of its ephemeral key. X25519 gives the same value from either side.
        material += X25519::sharedSecret(bob.signedPrekey.privateKey, alice.publicKey);
        material += X25519::sharedSecret(bob.identity.privateKey, initiated.ephemeralPublicKey);
        material += X25519::sharedSecret(bob.signedPrekey.privateKey, initiated.ephemeralPublicKey);
        if (withOnetime) material += X25519::sharedSecret(bob.onetime.privateKey, initiated.ephemeralPublicKey);
        // Every exchange adds 32 bytes: three make 96 and, with the one-time prekey, four make
        // 128, on top of the 32-byte prefix.
        EXPECT_EQ(material.size(), withOnetime ? 32 + 128 : 32 + 96);
        EXPECT_EQ(answered.sharedSecret, Hkdf::deriveKey(material, QByteArray(32, '\0'), "vask.e2ee.x3dh.v1", 32));
    }

    // Leaving the one-time prekey out on one side only gives different secrets.
    const X3DHInitiatorResult withOnetime = X3DHInitiator::initiate(alice, PrekeyBundle::parse(bob.bundleJson(true)));
    // The responder gets no one-time prekey for a message that used one. It does not throw; the
    // mismatch shows only in the secret.
    const X3DHResponderResult without = X3DHResponder::respond(bob.identity.privateKey, bob.identity.publicKey, std::nullopt,
                                                               withOnetime.ephemeralPublicKey, alice.publicKey,
                                                               bob.signedPrekey.privateKey);
    EXPECT_NE(withOnetime.sharedSecret, without.sharedSecret);
}

// The service and the fetcher share one scheduler, so reply delays, the fetch time limit and the
// age of cached lists all follow the same fake time. The members are built in declaration order,
// so the scheduler must stay first.
class BundleFetcherTest : public ::testing::Test {
protected:
    const QString path = QStringLiteral("/users/usr_b/keys/bundle");
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<FakeKeyService> service = std::make_shared<FakeKeyService>(scheduler);
    BundleFetcher fetcher{service, scheduler};
    PeerDevice peer;

    QList<PrekeyBundle> fetch(const QString& user = QStringLiteral("usr_b")) {
        return runTaskOnFakeTime(fetcher.fetch(user), *scheduler);
    }
    // Queues one reply for usr_b. A fetch answered from the cache uses none, so the request count
    // tells the two apart.
    void replyDevices(Json devices) { service->replyData(path, Json{{"devices", std::move(devices)}}); }
};

TEST_F(BundleFetcherTest, caches_for_90_seconds_and_until_invalidated) {
    for (int i = 0; i < 3; ++i) replyDevices(Json::array({peer.bundleJson()}));
    EXPECT_EQ(fetch().size(), 1);
    // At 89,999 ms the list still comes from the cache and the count stays 1. One millisecond
    // later it is 90 s old and is fetched again, so the limit itself already counts as expired.
    scheduler->advance(std::chrono::milliseconds(89999));
    EXPECT_EQ(fetch().size(), 1);
    EXPECT_EQ(service->count(path), 1);

    scheduler->advance(std::chrono::milliseconds(1));
    fetch();
    EXPECT_EQ(service->count(path), 2);

    // The list was fetched just now, so only the invalidation can explain the third request.
    fetcher.invalidate(QStringLiteral("usr_b"));
    fetch();
    EXPECT_EQ(service->count(path), 3);
}

// A single reply is queued for two lookups. The count of 1 shows that an empty list is kept as an
// answer and not taken for a missing cache entry.
TEST_F(BundleFetcherTest, empty_device_list_is_cached_and_means_no_bundle) {
    replyDevices(Json::array());
    EXPECT_FALSE(runTaskOnFakeTime(fetcher.hasAnyBundle(QStringLiteral("usr_b")), *scheduler));
    EXPECT_TRUE(fetch().isEmpty());
    EXPECT_EQ(service->count(path), 1);
}

TEST_F(BundleFetcherTest, failures_throw_and_leave_the_cache_alone) {
    replyDevices(Json::array({peer.bundleJson()}));
    fetch();
    // Without this, the list just fetched would answer the next call and the error reply would
    // never be reached.
    fetcher.invalidateAll();

    service->reply(path, Json{{"code", "40401"}, {"msg", "no such user"}});
    try {
        fetch();
        ADD_FAILURE() << "a refused fetch succeeded";
    } catch (const KeyServiceException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("bundle fetch failed: code=40401 msg=no such user"));
    }

    // One malformed device fails the whole fetch, even beside a good one. A device whose signature
    // fails is kept in the list instead, as a later test shows.
    Json broken = peer.bundleJson();
    broken.erase("identity_key");
    replyDevices(Json::array({peer.bundleJson(), broken}));
    EXPECT_THROW(fetch(), BundleSchemaInvalid);

    // Slower than the bound: the fetch fails at 15 s, and the late reply is not cached.
    replyDevices(Json::array({peer.bundleJson()}));
    service->setDelay(std::chrono::seconds(20));
    EXPECT_THROW(fetch(), TimeoutException);
    // The reply was due at 20 s and the fetch gave up at 15 s, so 10 s more takes the time past
    // its arrival.
    scheduler->advance(std::chrono::seconds(10));
    service->setDelay(std::chrono::milliseconds(0));
    // Had the late reply been cached, this fetch would return one device instead of the empty
    // list.
    replyDevices(Json::array());
    EXPECT_TRUE(fetch().isEmpty());
    // The five requests are the first fetch, the refused one, the malformed one, the one that
    // timed out and this last one.
    EXPECT_EQ(service->count(path), 5);
    // No reply was queued for this user, and hasAnyBundle() must answer false rather than throw.
    EXPECT_FALSE(runTaskOnFakeTime(fetcher.hasAnyBundle(QStringLiteral("usr_unknown")), *scheduler));
}

TEST_F(BundleFetcherTest, refused_devices_stay_in_the_list_marked_as_refused) {
    Json forged = peer.bundleJson();
    forged["device_id"] = "dev-c";
    // The new key is valid in form, but the signature was made over the old one, so the device
    // parses and then fails verification.
    forged["signed_prekey"]["public_key"] = toBase64(X25519::generateKeyPair().publicKey);
    replyDevices(Json::array({peer.bundleJson(), forged}));
    const QList<PrekeyBundle> bundles = fetch();
    ASSERT_EQ(bundles.size(), 2);
    EXPECT_TRUE(bundles[0].isTrusted());
    EXPECT_EQ(bundles[1].deviceId, QStringLiteral("dev-c"));
    EXPECT_FALSE(bundles[1].isTrusted());
}

// The id contains "/", "?" and "=", which would otherwise change the path or start a query.
// Encoded as %2F, %3F and %3D they stay within the one segment after /users/.
TEST_F(BundleFetcherTest, user_ids_are_one_encoded_path_segment) {
    service->replyData(QStringLiteral("/users/..%2Fdevices%2Fme%3Fx%3D1/keys/bundle"), Json{{"devices", Json::array()}});
    fetch(QStringLiteral("../devices/me?x=1"));
    ASSERT_EQ(service->requests().size(), 1);
    EXPECT_EQ(service->requests().first().path, QStringLiteral("/users/..%2Fdevices%2Fme%3Fx%3D1/keys/bundle"));
}

// All key classes work over one store, and the publisher and refiller share `onetime`, so their
// one-time prekeys draw ids from the same sequence. The store is declared first because the others
// are built from it.
class KeyPublicationTest : public ::testing::Test {
protected:
    FileKeyStore store;
    std::shared_ptr<FakeKeyService> service = std::make_shared<FakeKeyService>();
    IdentityKey identity{store.storage()};
    SignedPrekey signedPrekey{store.storage(), identity, std::make_shared<FakeClock>()};
    OneTimePrekey onetime{store.storage()};
    std::shared_ptr<RegistrationCoordinator> registration = std::make_shared<RegistrationCoordinator>(store.scheduler());
    PrekeyPublisher publisher{service, identity, signedPrekey, onetime, registration};
    OpkRefiller refiller{service, onetime};
    const QString keysPath = QStringLiteral("/devices/me/keys");
    const QString countPath = QStringLiteral("/devices/me/keys/onetime/count");
    const QString uploadPath = QStringLiteral("/devices/me/keys/onetime");
};

TEST_F(KeyPublicationTest, publishes_keys_a_peer_can_verify_and_use) {
    service->replyData(keysPath, Json{{"onetime_prekey_count", 25}});
    // publish() waits for the registration outcome, so it is reported beforehand here.
    registration->reportRegistered();
    EXPECT_EQ(*runTask(publisher.publish()), (Json{{"onetime_prekey_count", 25}}));

    ASSERT_EQ(service->requests().size(), 1);
    const FakeKeyService::Request& request = service->requests().first();
    EXPECT_EQ(request.verb, QStringLiteral("PUT"));
    EXPECT_EQ(request.body["identity_key"]["algorithm"], "ed25519+x25519");
    EXPECT_EQ(request.body["signed_prekey"]["algorithm"], "x25519");
    EXPECT_EQ(request.body["signed_prekey"]["key_id"], 1);
    const Json& onetimeKeys = request.body["onetime_prekeys"];
    ASSERT_EQ(onetimeKeys.size(), 25u);
    // The public key is compared with itself, so this checks the set of fields and not the key's
    // value. Comparing the whole object also shows that nothing else, such as a private half, is
    // uploaded.
    EXPECT_EQ(onetimeKeys[0], (Json{{"key_id", 1}, {"algorithm", "x25519"}, {"public_key", onetimeKeys[0]["public_key"]}}));
    EXPECT_EQ(onetimeKeys[24]["key_id"], 25);

    // What the service hands to a peer from this body passes the peer's checks, and the peer's
    // agreement matches the one this device computes from its stored keys.
    Json bundleJson{{"device_id", "dev-a"},
                    {"identity_key", request.body["identity_key"]},
                    {"signed_prekey", request.body["signed_prekey"]},
                    {"onetime_prekey", onetimeKeys[3]}};
    const PrekeyBundle bundle = PrekeyBundle::parse(bundleJson);
    EXPECT_TRUE(bundle.isTrusted());
    const X25519KeyPair peer = X25519::generateKeyPair();
    const X3DHInitiatorResult initiated = X3DHInitiator::initiate(peer, bundle);
    const X25519KeyPair ours = runTask(identity.getOrGenerate());
    const SignedPrekeyRecord spk = *runTask(signedPrekey.load());
    const OneTimePrekeyRecord opk = *runTask(onetime.consume(4));
    const X3DHResponderResult answered = X3DHResponder::respond(ours.privateKey, ours.publicKey, QByteArrayView(opk.privateKey),
                                                                initiated.ephemeralPublicKey, peer.publicKey, spk.privateKey);
    EXPECT_EQ(answered.sharedSecret, initiated.sharedSecret);
}

// The two replies are used in order: the first publication succeeds and the second is refused.
TEST_F(KeyPublicationTest, publishing_again_keeps_the_signed_prekey_and_adds_new_one_time_prekeys) {
    service->replyData(keysPath, Json{{"onetime_prekey_count", 25}});
    service->reply(keysPath, Json{{"code", 10031}, {"msg", "device unknown"}});
    registration->reportRegistered();
    runTask(publisher.publish());
    try {
        runTask(publisher.publish());
        ADD_FAILURE() << "a refused publication succeeded";
    } catch (const KeyServiceException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("prekey publish failed: code=10031 msg=device unknown"));
    }
    const Json& first = service->requests()[0].body;
    const Json& second = service->requests()[1].body;
    EXPECT_EQ(second["signed_prekey"], first["signed_prekey"]);
    EXPECT_EQ(second["identity_key"], first["identity_key"]);
    // The first publication used ids 1 to 25. Ids are not reused, so the second starts at 26.
    EXPECT_EQ(second["onetime_prekeys"][0]["key_id"], 26);
}

TEST_F(KeyPublicationTest, publication_waits_for_the_device_registration) {
    service->replyData(keysPath, Json::object());
    // A QCoro task starts running when it is called, so the publication is already waiting when
    // the failure is reported.
    QCoro::Task<JsonValue> publishing = publisher.publish();
    registration->reportFailure(std::make_exception_ptr(AppException(QStringLiteral("registration refused"))));
    EXPECT_THROW(runTask(std::move(publishing)), AppException);
    // The error must come from the registration, before any key was sent. A good reply was queued,
    // so a request would have succeeded.
    EXPECT_TRUE(service->requests().isEmpty());
}

// A stock of 100 needs nothing, so the first call returns 0 and uploads nothing.
TEST_F(KeyPublicationTest, refill_tops_the_service_stock_up_to_100) {
    service->replyData(countPath, Json{{"count", 100}});
    EXPECT_EQ(runTask(refiller.checkAndRefill()), 0);
    EXPECT_EQ(service->count(uploadPath), 0);

    // These two keys take ids 1 and 2 in the local store but do not count towards the service's
    // stock.
    runTask(onetime.generateBatch(2));
    service->replyData(countPath, Json{{"count", 37}});
    service->replyData(uploadPath, Json{{"onetime_prekey_count", 100}});
    // The service reports 37, so 100 - 37 = 63 keys are made and uploaded. They start at id 3, and
    // the device then holds 2 + 63 = 65 live keys.
    EXPECT_EQ(runTask(refiller.checkAndRefill()), 63);
    const Json& uploaded = service->requests().last().body["onetime_prekeys"];
    ASSERT_EQ(uploaded.size(), 63u);
    EXPECT_EQ(uploaded[0]["key_id"], 3);
    EXPECT_EQ(runTask(onetime.liveIds()).size(), 65);

    // One key is missing at 99, so an upload is attempted, and its refusal must reach the caller
    // instead of being reported as a count.
    service->replyData(countPath, Json{{"count", 99}});
    service->reply(uploadPath, Json{{"code", 500}, {"msg", "busy"}});
    EXPECT_THROW(runTask(refiller.checkAndRefill()), KeyServiceException);
}

}  // namespace
}  // namespace ostrel::test
