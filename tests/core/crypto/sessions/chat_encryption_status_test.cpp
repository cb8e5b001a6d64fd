/*
 * Checks the encryption status of a direct chat, which chatEncryptionStatusProvider works out from
 * this device's switch, the publication of its keys and the peer's key bundle. StatusRig puts a
 * fake scheduler and key service under a real policy and publication object, so a test sets the
 * switch, scripts the bundle reply and awaits the provider's future. A reply has to be scripted
 * before the status is read. Later changes to publication, reply or time then show whether a
 * status that is being listened to follows them.
 */
#include "app/core/crypto/preference_e2ee_policy.h"
#include "app/core/providers/chat_encryption_status_provider.h"
#include "app/core/providers/e2ee_providers.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/encryption_providers.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/prekey_publication_providers.h"
#include "app/core/services/device/device_registration_coordinator.h"
#include "app/framework/time/clock.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "tests/core/crypto/crypto_test_support.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

struct StatusRig {
    /// `keysPublished`: whether this device's keys are on the service.
    explicit StatusRig(bool selfOn, bool keysPublished = true) {
        // The policy given to the container below reads the same Preferences object, so setting
        // the value here is how the switch is turned on or off.
        prefs->setBool(PreferenceE2EEPolicy::preferenceKey, selfOn);
        // Only marks the keys as published; nothing is uploaded, so the fake service sees no
        // request from it.
        if (keysPublished) publication->markPublished();
        container = std::make_unique<ProviderContainer>(std::vector<Override>{
            schedulerProvider.overrideWithValue(scheduler),
            keyServiceClientProvider.overrideWithValue(service),
            e2eePolicyProvider.overrideWithValue(std::make_shared<PreferenceE2EEPolicy>(prefs)),
            prekeyPublicationProvider.overrideWithValue(publication),
        });
    }
    ChatEncryptionStatus status(const QString& peer, bool agent) {
        return runTask(container->future(chatEncryptionStatusProvider(ChatEncryptionKey{QStringLiteral("c"), QStringLiteral("direct"), peer, agent})));
    }
    // The order of these members matters: prefs is built from dir and scheduler, and publication
    // from service, keys and scheduler, so each has to be declared after what it uses.
    QTemporaryDir dir;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<Preferences> prefs = std::make_shared<Preferences>(dir.filePath(QStringLiteral("p.json")), *scheduler);
    std::shared_ptr<FakeKeyService> service = std::make_shared<FakeKeyService>();
    FileKeyStore keys;
    std::shared_ptr<PrekeyPublication> publication = std::make_shared<PrekeyPublication>(PrekeyPublication::Parts{
        service, keys.storage(), std::make_shared<FakeClock>(), std::make_shared<RegistrationCoordinator>(scheduler), scheduler});
    // Declared last and therefore destroyed first, while the objects handed to it as overrides
    // still exist. It is filled in the constructor body, once switch and publication are set.
    std::unique_ptr<ProviderContainer> container;
};

// Builds a bundle for a peer with one device. The signature covers the raw bytes of the signed
// prekey and is made with the signer whose public key is in the same bundle, so it verifies.
Json oneDevice() {
    const Ed25519KeyPair signer = Ed25519::generateKeyPair();
    const X25519KeyPair spk = X25519::generateKeyPair();
    const Json device{{"device_id", "d"},
                      {"identity_key", {{"public_key", toBase64(X25519::generateKeyPair().publicKey)}, {"ed25519_public_key", toBase64(signer.publicKey)}}},
                      {"signed_prekey", {{"key_id", 1}, {"public_key", toBase64(spk.publicKey)}, {"signature", toBase64(Ed25519::sign(spk.publicKey, signer.privateKey))}}}};
    return Json{{"devices", Json::array({device})}};
}

TEST(ChatEncryptionStatusTest, follows_both_switches_and_never_asks_for_an_agents_keys) {
    struct Case {
        bool agent;
        bool selfOn;
        bool peerOn;
        ChatEncryptionStatus expected;
    };
    // For an agent the switch alone decides between unavailable and hidden. For a person all four
    // combinations of the two switches are listed, and hidden appears only when both are off.
    for (const Case c : {Case{true, true, false, ChatEncryptionStatus::unavailable}, Case{true, false, false, ChatEncryptionStatus::hidden},
                         Case{false, true, true, ChatEncryptionStatus::encrypted}, Case{false, true, false, ChatEncryptionStatus::selfOnPeerOff},
                         Case{false, false, true, ChatEncryptionStatus::peerOnSelfOff}, Case{false, false, false, ChatEncryptionStatus::hidden}}) {
        // A new rig for each case, so that no cached bundle or logged request carries over from
        // the one before.
        StatusRig rig(c.selfOn);
        // The peer counts as on when the bundle lists a device, and as off when the device list is
        // empty.
        rig.service->replyData(QStringLiteral("/users/usr_p/keys/bundle"), c.peerOn ? oneDevice() : Json{{"devices", Json::array()}});
        EXPECT_EQ(rig.status(QStringLiteral("usr_p"), c.agent), c.expected) << c.agent << c.selfOn << c.peerOn;
        if (c.agent) EXPECT_TRUE(rig.service->requests().isEmpty());
    }
}

TEST(ChatEncryptionStatusTest, the_switch_counts_as_on_only_once_this_devices_keys_are_published_and_follows_them) {
    StatusRig rig(true, false);
    rig.service->replyData(QStringLiteral("/users/usr_p/keys/bundle"), oneDevice());
    const ChatEncryptionKey key{QStringLiteral("c"), QStringLiteral("direct"), QStringLiteral("usr_p"), false};
    // Held until the end of the test, so that the provider stays listened to while the publication
    // changes underneath it.
    auto subscription = rig.container->listen(chatEncryptionStatusProvider(key), [](const auto&) {});
    // The stored switch is on, but with unpublished keys this side still counts as off, hence
    // peerOnSelfOff and not encrypted.
    EXPECT_EQ(runTask(rig.container->future(chatEncryptionStatusProvider(key))), ChatEncryptionStatus::peerOnSelfOff);

    rig.publication->markPublished();
    EXPECT_EQ(runTask(rig.container->future(chatEncryptionStatusProvider(key))), ChatEncryptionStatus::encrypted);
    rig.publication->reset();
    EXPECT_EQ(runTask(rig.container->future(chatEncryptionStatusProvider(key))), ChatEncryptionStatus::peerOnSelfOff);
}

TEST(ChatEncryptionStatusTest, without_a_rest_client_the_status_is_worked_out_instead_of_crashing) {
    QTemporaryDir dir;
    auto scheduler = std::make_shared<FakeScheduler>();
    auto prefs = std::make_shared<Preferences>(dir.filePath(QStringLiteral("p.json")), *scheduler);
    prefs->setBool(PreferenceE2EEPolicy::preferenceKey, true);
    FileKeyStore keys;
    // Here the REST client itself is null and the policy is not overridden, so the providers above
    // it have to cope with having no client.
    ProviderContainer container({
        schedulerProvider.overrideWithValue(scheduler),
        apiClientProvider.overrideWithValue(nullptr),
        preferencesStoreProvider.overrideWithValue(prefs),
        e2eeSecureStorageProvider.overrideWithValue(keys.storage()),
    });
    const ChatEncryptionKey key{QStringLiteral("c"), QStringLiteral("direct"), QStringLiteral("usr_p"), false};
    // The stored switch is on, yet the result is the one for two sides that are both off.
    EXPECT_EQ(runTask(container.future(chatEncryptionStatusProvider(key))), ChatEncryptionStatus::hidden);
    // The connect-time reconcile has no service to ask either, and keeps the switch.
    const std::shared_ptr<E2EEPolicy> policy = *container.read(e2eePolicyProvider);
    runTask(policy->reconcileFromServer());
    EXPECT_TRUE(runTask(policy->isEnabled()));
}

TEST(ChatEncryptionStatusTest, a_shown_status_is_checked_again_with_fresh_bundles) {
    StatusRig rig(true);
    // The first reply has no devices, so the peer starts as off.
    rig.service->replyData(QStringLiteral("/users/usr_p/keys/bundle"), Json{{"devices", Json::array()}});
    const ChatEncryptionKey key{QStringLiteral("c"), QStringLiteral("direct"), QStringLiteral("usr_p"), false};
    auto subscription = rig.container->listen(chatEncryptionStatusProvider(key), [](const auto&) {});
    EXPECT_EQ(runTask(rig.container->future(chatEncryptionStatusProvider(key))), ChatEncryptionStatus::selfOnPeerOff);

    // Changing the scripted reply tells the container nothing; only a check started by the
    // scheduler can pick it up.
    rig.service->replyData(QStringLiteral("/users/usr_p/keys/bundle"), oneDevice());
    rig.scheduler->advance(15s);
    rig.scheduler->flush();
    // One request for the first status and one for the check after 15 s. An answer from the cached
    // bundle would have left the count at 1.
    EXPECT_EQ(rig.service->count(QStringLiteral("/users/usr_p/keys/bundle")), 2) << "the 90 s cache was dropped";
}

}  // namespace
}  // namespace ostrel::test
