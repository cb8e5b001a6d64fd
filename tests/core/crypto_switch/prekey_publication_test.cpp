// This device's keys kept published while encryption is on: asked for, published when the service
// lacks them, retried with a growing delay when that fails.
#include "app/core/crypto/identity_key.h"
#include "app/core/crypto/prekey_publication.h"
#include "app/core/providers/prekey_publication_providers.h"
#include "app/core/services/device/device_registration_coordinator.h"
#include "app/framework/time/clock.h"
#include "tests/core/crypto/crypto_test_support.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

const QString kDevicesPath = QStringLiteral("/devices/me");
const QString kKeysPath = QStringLiteral("/devices/me/keys");
const QString kStockPath = QStringLiteral("/devices/me/keys/onetime/count");
const QString kRefillPath = QStringLiteral("/devices/me/keys/onetime");

// A fresh service, key store and scheduler for each test, wired into one PrekeyPublication.
// Members are initialised in the order they are declared, so the scheduler must stand before the
// registration coordinator that is built from it. The publication starts out null and is made in
// the constructor body, when its parts exist.
struct PublicationRig {
    PublicationRig() {
        registration->reportRegistered();
        publication = std::make_shared<PrekeyPublication>(PrekeyPublication::Parts{
            service, keys.storage(), std::make_shared<FakeClock>(), registration, scheduler});
    }

    /// The device list as the service answers it, this device registered for encryption under
    /// `fingerprint` (none: not registered).
    Json deviceList(std::optional<QString> fingerprint) {
        Json e2ee{{"registered", fingerprint.has_value()}};
        // Without a fingerprint the key is left out of the JSON, not set to null.
        if (fingerprint) e2ee["ik_fingerprint"] = *fingerprint;
        // The second entry is a registered device with a fingerprint of its own. A check that
        // looked at it, and not at the entry marked is_current, would get the unregistered case
        // wrong.
        return Json{{"devices", Json::array({Json{{"device_id", "dev-a"}, {"is_current", true}, {"e2ee", e2ee}},
                                             Json{{"device_id", "dev-b"}, {"is_current", false},
                                                  {"e2ee", {{"registered", true}, {"ik_fingerprint", "other"}}}}})}};
    }
    // The first call generates the identity in the rig's key store. When it runs before ensure(),
    // the publication has to find that same identity there, which is what makes the "this identity
    // published" case match.
    QString ownFingerprint() {
        const IdentityKey identity(keys.storage());
        return identityFingerprint(runTask(identity.getOrGenerate()).publicKey,
                                   runTask(identity.getOrGenerateSigner()).publicKey);
    }
    // Queues one success for the key upload. Replies to the same path are served in the order they
    // were queued.
    void publishedReply() { service->replyData(kKeysPath, Json{{"onetime_prekey_count", 25}}); }
    bool ensure() { return runTask(publication->ensurePublished()); }
    /// Lets fake time run out to the next planned attempt, and that attempt end.
    void runToRetry() {
        // Copied, because the attempt changes the state and the old failure count is needed to
        // tell when it has ended.
        const PrekeyPublicationState before = publication->state();
        // The retry time is an absolute time on the scheduler's clock. If no retry lay ahead, the
        // advance below would be zero or negative.
        ASSERT_GT(before.retryAtMs, scheduler->nowMs());
        scheduler->advance(std::chrono::milliseconds(before.retryAtMs - scheduler->nowMs()));
        // The status is usually failed before the attempt starts, so that alone proves nothing. A
        // new failure shows as a higher count, for example from 1 to 2.
        const auto settled = [&] {
            const PrekeyPublicationState& now = publication->state();
            return now.status == PrekeyPublicationStatus::published ||
                   (now.status == PrekeyPublicationStatus::failed && now.failures > before.failures);
        };
        // Time stands still from here on, so callers can measure the next delay exactly from
        // nowMs(). The limit turns an attempt that never ends into a failed assertion, not a hang.
        for (int i = 0; i < 100 && !settled(); ++i) scheduler->flush();
        ASSERT_TRUE(settled());
    }

    FileKeyStore keys;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<FakeKeyService> service = std::make_shared<FakeKeyService>();
    std::shared_ptr<RegistrationCoordinator> registration = std::make_shared<RegistrationCoordinator>(scheduler);
    std::shared_ptr<PrekeyPublication> publication;
};

TEST(PrekeyPublication, publishes_only_what_the_service_does_not_hold_under_this_identity) {
    struct Case {
        const char* name;
        // A function and not a ready value, because the last case needs the fingerprint of a rig
        // that is created only inside the loop.
        std::function<Json(PublicationRig&)> listing;
        bool publishes;
    };
    const QList<Case> cases = {
        {"device not registered for encryption", [](PublicationRig& r) { return r.deviceList(std::nullopt); }, true},
        {"another identity published", [](PublicationRig& r) { return r.deviceList(QStringLiteral("0000 1111")); }, true},
        {"device unknown to the service", [](PublicationRig&) { return Json{{"devices", Json::array()}}; }, true},
        {"this identity published", [](PublicationRig& r) { return r.deviceList(r.ownFingerprint()); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PublicationRig rig;
        rig.service->replyData(kDevicesPath, c.listing(rig));
        if (c.publishes) rig.publishedReply();
        // True means that the keys are published, whether or not this call had to upload them.
        EXPECT_TRUE(rig.ensure());
        EXPECT_EQ(rig.publication->state().status, PrekeyPublicationStatus::published);
        // The listing alone decides about the upload: a matching fingerprint must cause no request
        // at all on this path.
        EXPECT_EQ(rig.service->count(kKeysPath), c.publishes ? 1 : 0);
        if (c.publishes) {
            // The upload is the last request made. Its two public keys are hashed into a
            // fingerprint again, which must equal the one the next check would look for in the
            // device list; otherwise each check would publish again.
            const Json& identity = rig.service->requests().last().body["identity_key"];
            EXPECT_EQ(identityFingerprint(*fromBase64(QString::fromStdString(identity["public_key"].get<std::string>())),
                                          *fromBase64(QString::fromStdString(identity["ed25519_public_key"].get<std::string>()))),
                      rig.ownFingerprint())
                << "what is published is what the check compares";
        }
    }
}

TEST(PrekeyPublication, a_failed_publication_is_shown_and_retried_with_a_growing_delay_until_it_succeeds) {
    PublicationRig rig;
    QList<PrekeyPublicationStatus> seen;
    QObject::connect(rig.publication.get(), &PrekeyPublication::changed, [&] { seen.append(rig.publication->state().status); });
    // Each attempt asks for the device list anew, so the first one and its two retries use up
    // three replies.
    for (int i = 0; i < 3; ++i) rig.service->replyData(kDevicesPath, rig.deviceList(std::nullopt));
    rig.service->reply(kKeysPath, Json{{"code", 500}, {"msg", "key store down"}});
    rig.service->reply(kKeysPath, Json{{"code", 503}, {"msg", "still down"}});
    rig.publishedReply();

    EXPECT_FALSE(rig.ensure());
    // A copy of the state after the first failure, to be read field by field.
    const PrekeyPublicationState first = rig.publication->state();
    EXPECT_EQ(first.status, PrekeyPublicationStatus::failed);
    EXPECT_EQ(first.failures, 1);
    EXPECT_TRUE(first.lastError.contains(QStringLiteral("key store down"))) << first.lastError.toStdString();
    EXPECT_EQ(first.retryAtMs - rig.scheduler->nowMs(), PrekeyPublication::firstRetryDelay.count());

    rig.runToRetry();
    EXPECT_EQ(rig.publication->state().failures, 2);
    // The second failure doubles the wait. It is counted from the moment of that failure, not from
    // the first attempt.
    EXPECT_EQ(rig.publication->state().retryAtMs - rig.scheduler->nowMs(), 2 * PrekeyPublication::firstRetryDelay.count());

    rig.runToRetry();
    // The whole state is compared, so success must also put the failure count, the error text and
    // the retry time back to their defaults.
    EXPECT_EQ(rig.publication->state(), PrekeyPublicationState{PrekeyPublicationStatus::published});
    // Two refused uploads and the one that succeeded.
    EXPECT_EQ(rig.service->count(kKeysPath), 3);
    EXPECT_EQ(seen.first(), PrekeyPublicationStatus::checking);
    EXPECT_TRUE(seen.contains(PrekeyPublicationStatus::publishing));

    // Nothing more is planned once published.
    rig.scheduler->advance(PrekeyPublication::maxRetryDelay);
    // Still the three listings of the attempts above: a leftover timer would have asked for a
    // fourth.
    EXPECT_EQ(rig.service->count(kDevicesPath), 3);
}

TEST(PrekeyPublication, turning_encryption_off_stops_the_retries) {
    PublicationRig rig;
    rig.service->replyData(kDevicesPath, rig.deviceList(std::nullopt));
    rig.service->reply(kKeysPath, Json{{"code", 500}, {"msg", "down"}});
    EXPECT_FALSE(rig.ensure());
    ASSERT_EQ(rig.publication->state().status, PrekeyPublicationStatus::failed);

    // The last argument says whether encryption is on. With false, the call must drop the retry
    // that the failure above has planned.
    runTask(keepKeysPublished(rig.publication, rig.service, rig.keys.storage(), false));
    // Back to the default state, with no trace of the failure.
    EXPECT_EQ(rig.publication->state(), PrekeyPublicationState{});
    rig.scheduler->advance(PrekeyPublication::maxRetryDelay);
    // Only the listing from the first attempt. A retry that had survived would have asked again
    // while time moved on.
    EXPECT_EQ(rig.service->count(kDevicesPath), 1);
}

TEST(PrekeyPublication, with_encryption_on_a_connect_tops_up_one_time_prekeys_only_once_the_keys_are_published) {
    PublicationRig rig;
    rig.service->replyData(kDevicesPath, rig.deviceList(std::nullopt));
    rig.service->reply(kKeysPath, Json{{"code", 500}, {"msg", "down"}});
    // The upload is refused, so this call has to end before it looks at the stock of one-time
    // prekeys.
    runTask(keepKeysPublished(rig.publication, rig.service, rig.keys.storage(), true));
    EXPECT_EQ(rig.service->count(kStockPath), 0) << "no prekeys go up under no identity";

    // The next call does not wait for the planned retry. The service now lists this device's own
    // fingerprint, so no upload is needed and the refill may go ahead.
    rig.service->replyData(kDevicesPath, rig.deviceList(rig.ownFingerprint()));
    rig.service->replyData(kStockPath, Json{{"count", 25}});
    rig.service->replyData(kRefillPath, Json{{"onetime_prekey_count", 100}});
    runTask(keepKeysPublished(rig.publication, rig.service, rig.keys.storage(), true));
    EXPECT_EQ(rig.service->count(kStockPath), 1);
    ASSERT_EQ(rig.service->count(kRefillPath), 1);
    // The refill fills the stock up to 100: with 25 left at the service, 75 new prekeys are sent.
    EXPECT_EQ(rig.service->requests().last().body["onetime_prekeys"].size(), 75u);
}

}  // namespace
}  // namespace ostrel::test
