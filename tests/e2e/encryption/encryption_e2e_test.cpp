// Encryption end to end through the stand-in service: two users, one of them with a second device,
// real sockets, keys published and fetched through the key routes.
#include "app/core/crypto/crypto_errors.h"
#include "service/realtime/realtime_hub.h"
#include "service/store/service_store.h"
#include "app/l10n/app_localizations.h"
#include "tests/e2e/encryption/encrypted_device.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Sends messages between two users' devices through the service and checks who can read them, also
// after bad keys, replays, a lost database and a restart. SetUp publishes the keys of the three
// devices, connects them and opens one direct chat. A test then sends from one device, waits with
// arrived() until another device's inbox holds enough envelopes, and compares the decrypted texts.
// Inboxes fill up in the course of a test, so the counts given to arrived() are running totals.
// The service fixture is declared before the devices because they are built on it and have to be
// destroyed before it.
class EncryptionE2E : public ::testing::Test {
protected:
    void SetUp() override {
        for (EncryptedDevice* d : {&a1, &a2, &b}) {
            d->publishKeys();
            d->start();
        }
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a
        // device that is still offline.
        ASSERT_TRUE(waitUntil(fixture, [&] { return a1.connected() && a2.connected() && b.connected(); }));
        chat = hub(fixture).ensureDirectChat(a1.userId, b.userId);
    }
    bool arrived(EncryptedDevice& d, qsizetype count) {
        // The wait also ends when more envelopes than asked for have come. Where an extra one
        // would matter, the tests compare the whole texts() list afterwards.
        return waitUntil(fixture, [&] { return d.inbox->envelopes.size() >= count; });
    }

    ServiceFixture fixture;
    EncryptedDevice a1{fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a1")};
    EncryptedDevice a2{fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a2")};
    EncryptedDevice b{fixture, QStringLiteral("usr_b"), QStringLiteral("dev-b")};
    QString chat;
};

TEST_F(EncryptionE2E, the_peer_and_the_senders_other_device_read_each_message) {
    ASSERT_EQ(a1.sendText(chat, b.userId, QStringLiteral("hello b"), QStringLiteral("t1")), UplinkOutcome::sent);
    ASSERT_TRUE(a1.lastSent->ciphertextFragments);
    QStringList targets;
    for (const auto& f : *a1.lastSent->ciphertextFragments) targets << f.deviceId;
    // The peer's devices come first, then the sender's others. dev-a1 is not a target, since it is
    // the device that sends.
    EXPECT_EQ(targets, QStringList({"dev-b", "dev-a2"}));
    // The payload travels in the same envelope as the fragments, so the text must be gone from it
    // as well.
    EXPECT_FALSE(dumpJsonString(a1.lastSent->payload.get()).contains(QStringLiteral("hello b")));

    ASSERT_TRUE(arrived(b, 1));
    ASSERT_TRUE(arrived(a2, 1));
    EXPECT_EQ(b.inbox->texts(), QStringList{"hello b"});
    EXPECT_EQ(a2.inbox->texts(), QStringList{"hello b"});
    const Json& got = b.inbox->envelopes.front().payload.get();
    EXPECT_TRUE(jsonObject(got, "_metadata") && jsonBool(*jsonObject(got, "_metadata"), "e2ee_encrypted"));
    EXPECT_FALSE(jsonString(got, "message_id").isEmpty()) << "the service's message id survives decryption";

    // The answer reaches both of the sender's devices.
    ASSERT_EQ(b.sendText(chat, a1.userId, QStringLiteral("hello a"), QStringLiteral("t2")), UplinkOutcome::sent);
    ASSERT_TRUE(arrived(a1, 1));
    // a2 already holds "hello b" from its own user's send, so the answer is its second envelope
    // while it is a1's first.
    ASSERT_TRUE(arrived(a2, 2));
    EXPECT_EQ(a1.inbox->texts(), QStringList{"hello a"});
    EXPECT_EQ(a2.inbox->texts(), QStringList({"hello b", "hello a"}));
}

TEST_F(EncryptionE2E, a_device_whose_signed_prekey_does_not_verify_is_never_sent_plaintext) {
    // The service hands out a signed prekey that b's signing key never signed.
    fixture.service().store().exec(QStringLiteral("UPDATE device_keys SET signed_prekey_signature = ? WHERE user_id = ?"),
                                   {QString::fromLatin1(QByteArray(64, '\x01').toBase64()), b.userId});
    // a1 has not written to b yet, so it depends on b's bundle here. The keys of dev-a2 are still
    // good, but a readable device of the sender's own is not enough: the build has to throw rather
    // than return an envelope.
    auto build = a1.builder->build(chat, 0, Json{{"message", {{"body", {{"fragments", Json::array()}}}}}}, b.userId, QStringLiteral("t"));
    EXPECT_THROW(runTask(std::move(build)), BundleRefused);
}

TEST_F(EncryptionE2E, a_replayed_frame_shows_a_placeholder_and_the_session_goes_on) {
    ASSERT_EQ(a1.sendText(chat, b.userId, QStringLiteral("one"), QStringLiteral("t1")), UplinkOutcome::sent);
    // Taken by value, because the next send from a1 replaces lastSent.
    const QList<CiphertextFragmentWire> opening = *a1.lastSent->ciphertextFragments;
    ASSERT_TRUE(arrived(b, 1));
    ASSERT_EQ(b.sendText(chat, a1.userId, QStringLiteral("back"), QStringLiteral("t2")), UplinkOutcome::sent);
    ASSERT_TRUE(arrived(a1, 1));
    ASSERT_EQ(a1.sendText(chat, b.userId, QStringLiteral("two"), QStringLiteral("t3")), UplinkOutcome::sent);
    ASSERT_TRUE(arrived(b, 2));

    // The first, session-opening frame reaches b once more under a new id.
    Envelope replay = b.inbox->envelopes.front();
    // The envelope copied from the inbox is already decrypted. Its payload is therefore swapped
    // for one without the text "one", and the ciphertext is put back, so that b has to decrypt the
    // frame again.
    replay.payload = JsonValue(Json{{"message_id", "replayed-1"}, {"kind", "text"}, {"body", "x"}});
    replay.ciphertextFragments = opening;
    // Queued directly in the hub for b's device, so a1's session takes no part in the replay and
    // does not move on.
    hub(fixture).enqueue(b.userId, b.deviceId, {replay});
    ASSERT_TRUE(arrived(b, 3));
    // Index 2 follows "one" and "two". The replay takes a place of its own in the inbox instead of
    // being dropped silently.
    EXPECT_EQ(b.inbox->texts().at(2), activeAppLocalizations().decryptFailed());
    EXPECT_EQ(jsonString(b.inbox->envelopes.at(2).payload.get(), "message_id"), QStringLiteral("replayed-1"));

    ASSERT_EQ(a1.sendText(chat, b.userId, QStringLiteral("three"), QStringLiteral("t4")), UplinkOutcome::sent);
    ASSERT_TRUE(arrived(b, 4));
    EXPECT_EQ(b.inbox->texts().at(3), QStringLiteral("three"));
}

TEST_F(EncryptionE2E, simultaneous_first_contact_converges) {
    // Both open a session before either frame is delivered.
    Json payload{{"message", {{"body", {{"fragments", Json::array({Json{{"kind", "text"}, {"text", "from b"}}})}}}}}};
    // Building already encrypts for a1 with a session that b opens itself. The envelope is held
    // back until a1 has sent too, so neither side can have used the other's opening frame.
    auto early = b.builder->build(chat, 0, payload, a1.userId, QStringLiteral("tb"));
    std::optional<Envelope> fromB = runTask(std::move(early));
    ASSERT_TRUE(fromB);
    // The builder is called directly here, so the test fills in the chat type and the address
    // before the uplink.
    fromB->chatType = QStringLiteral("direct");
    fromB->to = ChatRef{chat, QStringLiteral("direct")};
    ASSERT_EQ(a1.sendText(chat, b.userId, QStringLiteral("from a"), QStringLiteral("ta")), UplinkOutcome::sent);
    ASSERT_EQ(b.ws().sendUplink(*fromB), UplinkOutcome::sent);
    ASSERT_TRUE(arrived(b, 1));
    ASSERT_TRUE(arrived(a1, 1));
    EXPECT_EQ(b.inbox->texts(), QStringList{"from a"});
    EXPECT_EQ(a1.inbox->texts(), QStringList{"from b"});

    // Crossing first frames leave two sessions for one pair of devices. Going on in both
    // directions shows that neither side is left writing to a session the other cannot read. Each
    // inbox already holds one message, so round 0 waits for 2 envelopes and round 1 for 3.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(a1.sendText(chat, b.userId, QStringLiteral("a%1").arg(round), QStringLiteral("a-%1").arg(round)), UplinkOutcome::sent);
        ASSERT_EQ(b.sendText(chat, a1.userId, QStringLiteral("b%1").arg(round), QStringLiteral("b-%1").arg(round)), UplinkOutcome::sent);
        ASSERT_TRUE(arrived(b, 2 + round));
        ASSERT_TRUE(arrived(a1, 2 + round));
        EXPECT_EQ(b.inbox->texts().last(), QStringLiteral("a%1").arg(round));
        EXPECT_EQ(a1.inbox->texts().last(), QStringLiteral("b%1").arg(round));
    }
}

TEST_F(EncryptionE2E, a_peer_that_lost_its_database_is_read_and_reads_the_answer) {
    // b reads more messages than carry the session's setup, never answers, and loses its database.
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(a1.sendText(chat, b.userId, QStringLiteral("m%1").arg(i), QStringLiteral("t%1").arg(i)), UplinkOutcome::sent);
    ASSERT_TRUE(arrived(b, 6));
    // Bringing a2 up to 6 first makes its seventh envelope the one that b sends after the loss.
    ASSERT_TRUE(arrived(a2, 6));
    b.restartWithoutDatabase();
    ASSERT_TRUE(waitUntil(fixture, [&] { return b.connected(); }));
    // Read after the reconnect, so that the last wait counts one message on top of whatever the
    // inbox holds by then.
    const qsizetype bSeen = b.inbox->envelopes.size();

    // b has no session left, so this send has to open new ones, while a1 and a2 still hold the old
    // ones and must accept the change.
    ASSERT_EQ(b.sendText(chat, a1.userId, QStringLiteral("back again"), QStringLiteral("b1")), UplinkOutcome::sent);
    ASSERT_TRUE(arrived(a1, 1));
    ASSERT_TRUE(arrived(a2, 7));
    EXPECT_EQ(a1.inbox->texts(), QStringList{"back again"});
    EXPECT_EQ(a2.inbox->texts().last(), QStringLiteral("back again"));

    // a1 has to answer in the session b has just opened. b could not read anything encrypted with
    // the old one.
    ASSERT_EQ(a1.sendText(chat, b.userId, QStringLiteral("welcome"), QStringLiteral("t9")), UplinkOutcome::sent);
    ASSERT_TRUE(arrived(b, bSeen + 1));
    EXPECT_EQ(b.inbox->texts().last(), QStringLiteral("welcome"));
}

TEST_F(EncryptionE2E, a_device_under_other_identity_keys_gets_nothing_while_the_users_other_devices_read) {
    ASSERT_EQ(a1.sendText(chat, b.userId, QStringLiteral("first"), QStringLiteral("t1")), UplinkOutcome::sent);
    ASSERT_TRUE(arrived(b, 1));

    // Someone publishes other keys for b's device, and b adds a second device.
    EncryptedDevice impostor{fixture, b.userId, b.deviceId};
    // The first message made a1 acquainted with b's real identity key, which is what these keys
    // now conflict with. The impostor only publishes and is never started, so the connection as
    // dev-b stays with the real device.
    impostor.publishKeys();
    EncryptedDevice b2{fixture, b.userId, QStringLiteral("dev-b2")};
    b2.publishKeys();
    b2.start();
    ASSERT_TRUE(waitUntil(fixture, [&] { return b2.connected(); }));
    // Makes a1 fetch the bundles again. With those from the first send it would see neither the
    // changed keys nor dev-b2.
    a1.fetcher->invalidateAll();

    ASSERT_EQ(a1.sendText(chat, b.userId, QStringLiteral("second"), QStringLiteral("t2")), UplinkOutcome::sent);
    QStringList targets;
    for (const auto& f : *a1.lastSent->ciphertextFragments) targets << f.deviceId;
    // dev-b is left out because of its changed identity, yet the send succeeds, since dev-b2 is a
    // usable device of the peer.
    EXPECT_EQ(targets, QStringList({"dev-b2", "dev-a2"}));
    ASSERT_TRUE(arrived(b2, 1));
    EXPECT_EQ(b2.inbox->texts(), QStringList{"second"});
    // The real b still gets the frame, but without a fragment for it, and shows a different
    // placeholder from that of a failed decryption.
    ASSERT_TRUE(arrived(b, 2));
    EXPECT_EQ(b.inbox->texts().last(), activeAppLocalizations().decryptSyncPending()) << "never the plaintext";

    // With the refused device as the user's only one, the send fails instead of going out plain.
    impostor.stop();
    // This leaves the impostor's keys for dev-b as the user's only published ones.
    fixture.service().store().exec(QStringLiteral("DELETE FROM device_keys WHERE user_id = ? AND device_id = ?"),
                                   {b.userId, QStringLiteral("dev-b2")});
    a1.fetcher->invalidateAll();
    auto build = a1.builder->build(chat, 0, Json{{"message", {{"body", {{"fragments", Json::array()}}}}}}, b.userId, QStringLiteral("t3"));
    EXPECT_THROW(runTask(std::move(build)), BundleRefused);
}

TEST_F(EncryptionE2E, keys_and_sessions_survive_a_restart_and_queued_frames_decrypt_on_return) {
    ASSERT_EQ(a1.sendText(chat, b.userId, QStringLiteral("before"), QStringLiteral("t1")), UplinkOutcome::sent);
    ASSERT_TRUE(arrived(b, 1));

    // With b offline the next message waits on the service, encrypted for the session b had before
    // it stopped.
    b.stop();
    ASSERT_EQ(a1.sendText(chat, b.userId, QStringLiteral("while away"), QStringLiteral("t2")), UplinkOutcome::sent);
    fixture.fakeScheduler().advance(1s);
    b.restart();
    // The total of 2 includes "before", received ahead of the restart. Reading the second message
    // depends on the session having been stored.
    ASSERT_TRUE(arrived(b, 2));
    EXPECT_EQ(b.inbox->texts(), QStringList({"before", "while away"}));

    ASSERT_EQ(b.sendText(chat, a1.userId, QStringLiteral("back again"), QStringLiteral("t3")), UplinkOutcome::sent);
    ASSERT_TRUE(arrived(a1, 1));
    EXPECT_EQ(a1.inbox->texts(), QStringList{"back again"});
}

}  // namespace
}  // namespace ostrel::test
