/*
 * Checks how pairs of devices open, use, replace and restore encrypted sessions, with real keys
 * and a database per device. A test usually makes a bundle, encrypts with one device and decrypts
 * with the other, then compares the stored rows, prekeys or pinned identity keys before and after.
 * The recurring rule is that a refused message leaves the stored state exactly as it was, which is
 * why snapshots are taken just before the bad input. Identity keys are generated, so tests that
 * depend on which key sorts first have to ask for the order. The last two tests cover the record's
 * archive and the store of skipped keys directly.
 */
#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/double_ratchet.h"
#include "app/core/crypto/ratchet_state.h"
#include "tests/core/crypto/sessions/session_test_support.h"

#include <QFile>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

QByteArray text(int i) { return QByteArray("message ") + QByteArray::number(i); }

// Returns the message of an exception of type E. An exception of another type passes through and
// fails the test, and no exception gives a marker text that matches none of the expected messages.
template <typename E>
QString failureOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const E& e) {
        return e.message();
    }
    return QStringLiteral("<no failure>");
}

/// The two devices ordered by their identity keys: the one whose key sorts first, then the other.
std::pair<SessionDevice*, SessionDevice*> byKeyOrder(SessionDevice& x, SessionDevice& y) {
    // The keys differ from run to run, so names say nothing about the order. The returned pointers
    // refer to the caller's devices, which must outlive them.
    if (SessionManager::ownSetupWins(x.identity().publicKey, y.identity().publicKey)) return {&x, &y};
    return {&y, &x};
}

// Lets a test compare the key store file byte for byte before and after a refused message. A file
// that cannot be opened reads as empty.
QByteArray keyStoreFileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class SessionManagerTest : public ::testing::Test {
protected:
    // Both devices are new for each test and have no session with each other until a test sends
    // something.
    SessionDevice alice{QStringLiteral("usr_a"), QStringLiteral("dev-a")};
    SessionDevice bob{QStringLiteral("usr_b"), QStringLiteral("dev-b")};
};

TEST_F(SessionManagerTest, first_five_messages_carry_the_same_x3dh_block_and_the_sixth_does_not) {
    // Made once and reused for all six messages, so bob holds a single one-time prekey and the id
    // check further down can name it exactly.
    const PrekeyBundle bundle = bob.bundle();
    QList<CiphertextFragment> sent;
    for (int i = 0; i < 6; ++i) sent.append(alice.encryptTo(bob, text(i), bundle));

    // Messages 0 to 4 repeat the same block, so bob can set up the session from whichever of them
    // he gets first. Message 5 relies on the session alone.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(sent[i].type, QStringLiteral("prekey")) << i;
        ASSERT_TRUE(sent[i].x3dh.has_value()) << i;
        EXPECT_EQ(*sent[i].x3dh, *sent[0].x3dh) << i;
        EXPECT_EQ(sent[i].deviceId, QStringLiteral("dev-b"));
    }
    EXPECT_EQ(sent[5].type, QStringLiteral("msg"));
    EXPECT_FALSE(sent[5].x3dh.has_value());
    EXPECT_EQ(sent[0].x3dh->usedOpkId, bundle.onetimePrekey->id);
    EXPECT_EQ(sent[0].x3dh->usedSpkId, 1);

    // The wire form round-trips, since that is what the peer receives.
    const CiphertextFragment roundTripped = CiphertextFragment::fromWire(sent[0].toWire());
    EXPECT_EQ(roundTripped, sent[0]);

    // Sending does not touch bob's prekey; it is still live until he has read a message that names
    // it.
    EXPECT_EQ(bob.liveOpkIds(), QList<qint64>{bundle.onetimePrekey->id});
    for (int i = 0; i < 6; ++i) EXPECT_EQ(bob.decryptFrom(alice, sent[i]), text(i));
    EXPECT_TRUE(bob.liveOpkIds().isEmpty()) << "the one-time prekey is used up once its message was read";

    // The answer goes back on the same session, without a block.
    const CiphertextFragment reply = bob.encryptTo(alice, "hi back");
    EXPECT_EQ(reply.type, QStringLiteral("msg"));
    EXPECT_EQ(alice.decryptFrom(bob, reply), "hi back");
}

TEST_F(SessionManagerTest, sessions_are_stored_with_their_state_version) {
    alice.encryptTo(bob, text(0));
    const QString user = bob.userId;
    // The version is read straight from its column, so it can be checked without decoding the
    // stored state.
    const auto version = runJob(*alice.database, [user](Conn& c) {
        return c.selectOne(QStringLiteral("SELECT state_version FROM sessions WHERE peer_user_id = ?"), {user},
                           [](const SqlRow& r) { return r.integer(0); });
    });
    EXPECT_EQ(version, std::optional<qint64>(1));
}

TEST_F(SessionManagerTest, a_duplicate_session_opening_message_is_refused_without_changes) {
    const CiphertextFragment first = alice.encryptTo(bob, text(0));
    ASSERT_EQ(bob.decryptFrom(alice, first), text(0));
    const QString before = bob.rowsFor(alice);

    // Bob's chain has already moved past message 0 and no key was put aside for it, so the lookup
    // finds nothing. The block the message carries must not make him set up the session again.
    EXPECT_EQ(failureOf<DecryptFailed>([&] { bob.decryptFrom(alice, first); }), QStringLiteral("DecryptFailed: skipped-key cache miss"));
    EXPECT_EQ(bob.rowsFor(alice), before);
}

TEST_F(SessionManagerTest, a_replayed_opening_message_cannot_replace_the_session_it_set_up) {
    const CiphertextFragment first = alice.encryptTo(bob, text(0));
    ASSERT_EQ(bob.decryptFrom(alice, first), text(0));
    // The conversation moves on: both sides start new ratchet chains.
    ASSERT_EQ(alice.decryptFrom(bob, bob.encryptTo(alice, "r1")), "r1");
    const CiphertextFragment second = alice.encryptTo(bob, text(1));
    // Alice has read a reply by now, yet her second message still carries the block: it is tied to
    // the first five messages, not to the first answer.
    ASSERT_EQ(second.type, QStringLiteral("prekey"));
    ASSERT_EQ(bob.decryptFrom(alice, second), text(1));
    const QString before = bob.rowsFor(alice);

    // The first message no longer fits the current chain, fails its tag, and would restart the
    // session from the same setup keys.
    EXPECT_EQ(failureOf<DecryptFailed>([&] { bob.decryptFrom(alice, first); }),
              QStringLiteral("DecryptFailed: prekey fragment replays an earlier session setup"));
    EXPECT_EQ(bob.rowsFor(alice), before);
    // Later messages of the session still decrypt.
    EXPECT_EQ(bob.decryptFrom(alice, alice.encryptTo(bob, text(2))), text(2));
}

TEST_F(SessionManagerTest, a_peer_that_lost_its_session_starts_a_new_one_that_replaces_the_old) {
    ASSERT_EQ(bob.decryptFrom(alice, alice.encryptTo(bob, text(0))), text(0));
    ASSERT_EQ(alice.decryptFrom(bob, bob.encryptTo(alice, "r")), "r");

    // Only the sessions go and the identity keys stay. With new identity keys bob would refuse the
    // restart, as the test on changed keys shows.
    alice.loseSessions();
    const CiphertextFragment restart = alice.encryptTo(bob, text(1));
    ASSERT_EQ(restart.type, QStringLiteral("prekey"));
    EXPECT_EQ(bob.decryptFrom(alice, restart), text(1));
    // Alice holds nothing but the new session, so reading this answer proves that bob now sends on
    // it too.
    EXPECT_EQ(alice.decryptFrom(bob, bob.encryptTo(alice, "r2")), "r2");
    EXPECT_EQ(bob.decryptFrom(alice, alice.encryptTo(bob, text(2))), text(2));
}

TEST_F(SessionManagerTest, out_of_order_messages_use_stored_keys_which_are_then_gone) {
    QList<CiphertextFragment> sent;
    for (int i = 0; i < 3; ++i) sent.append(alice.encryptTo(bob, text(i)));
    EXPECT_EQ(bob.decryptFrom(alice, sent[0]), text(0));
    EXPECT_EQ(bob.decryptFrom(alice, sent[2]), text(2));
    // Reading message 2 straight after message 0 makes bob put aside the key for message 1.
    // Reading message 1 then uses that key up, and the count goes back to 0.
    EXPECT_EQ(bob.skippedFor(alice), 1);
    EXPECT_EQ(bob.decryptFrom(alice, sent[1]), text(1));
    EXPECT_EQ(bob.skippedFor(alice), 0);

    // A late message of the peer's previous chain, read after the chain was closed.
    const CiphertextFragment early = alice.encryptTo(bob, text(3));
    const CiphertextFragment late = alice.encryptTo(bob, text(4));
    ASSERT_EQ(bob.decryptFrom(alice, early), text(3));
    ASSERT_EQ(alice.decryptFrom(bob, bob.encryptTo(alice, "turn")), "turn");
    // Bob's turn makes alice start a new sending chain, and the header of her next message says
    // that the old one held 5 messages, 0 to 4. Bob had read up to message 3, so he puts aside
    // exactly one key, the one for message 4, before he moves on.
    ASSERT_EQ(bob.decryptFrom(alice, alice.encryptTo(bob, text(5))), text(5));
    EXPECT_EQ(bob.skippedFor(alice), 1);
    EXPECT_EQ(bob.decryptFrom(alice, late), text(4));
    EXPECT_EQ(bob.skippedFor(alice), 0);
}

TEST_F(SessionManagerTest, a_failed_decryption_changes_nothing) {
    // Counted after the signed prekey exists but before a one-time prekey is handed out, so the
    // later check can expect exactly one more.
    const QList<qint64> opksBefore = [&] {
        bob.bundle(false);  // makes the signed prekey
        return bob.liveOpkIds();
    }();
    const PrekeyBundle bundle = bob.bundle();
    CiphertextFragment first = alice.encryptTo(bob, text(0), bundle);

    // A tampered opening message: no session is made and the one-time prekey stays.
    CiphertextFragment tampered = first;
    // Flipping one bit keeps the length and leaves header and block intact, so only the
    // authentication tag can give the change away. The cast is needed because the xor yields an
    // int.
    tampered.ciphertext[0] = char(tampered.ciphertext[0] ^ 1);
    EXPECT_THROW(bob.decryptFrom(alice, tampered), AeadTagMismatch);
    EXPECT_EQ(bob.rowsFor(alice), QString());
    EXPECT_EQ(bob.liveOpkIds().size(), opksBefore.size() + 1);

    // With a session and a stored skipped key, tampered header or ciphertext leave both alone.
    ASSERT_EQ(bob.decryptFrom(alice, first), text(0));
    const CiphertextFragment skipped = alice.encryptTo(bob, text(1));
    const CiphertextFragment ahead = alice.encryptTo(bob, text(2));
    ASSERT_EQ(bob.decryptFrom(alice, ahead), text(2));
    const QString before = bob.rowsFor(alice);

    CiphertextFragment badKeyed = skipped;
    badKeyed.ciphertext[3] = char(badKeyed.ciphertext[3] ^ 1);
    CiphertextFragment badHeader = alice.encryptTo(bob, text(3));
    // The previous-chain length is part of the header. Altering it must make the message fail
    // without leaving behind keys or a chain step derived from the false value.
    badHeader.ratchet.pn += 1;
    for (const CiphertextFragment& bad : {badKeyed, badHeader}) {
        // The two changes may fail at different points, so the exception type is left open and
        // only the unchanged rows count.
        EXPECT_ANY_THROW(bob.decryptFrom(alice, bad));
        EXPECT_EQ(bob.rowsFor(alice), before);
    }
    // The tampered copy of this message was tried first. That the genuine one still decrypts shows
    // that the failed attempt did not use up the stored key.
    EXPECT_EQ(bob.decryptFrom(alice, skipped), text(1));
}

TEST_F(SessionManagerTest, first_contact_failures_name_their_cause) {
    const CiphertextFragment opening = alice.encryptTo(bob, text(0));
    // One copy has the block but the wrong type, the other the right type but no block. Each is
    // refused with the same message, so both are needed to open a session.
    CiphertextFragment asMsg = opening;
    asMsg.type = QStringLiteral("msg");
    CiphertextFragment withoutBlock = opening;
    withoutBlock.x3dh.reset();
    EXPECT_EQ(failureOf<DecryptFailed>([&] { bob.decryptFrom(alice, asMsg); }),
              QStringLiteral("DecryptFailed: msg-type fragment with no local session"));
    EXPECT_EQ(failureOf<DecryptFailed>([&] { bob.decryptFrom(alice, withoutBlock); }),
              QStringLiteral("DecryptFailed: msg-type fragment with no local session"));

    // The one-time prekey named by the block is gone here.
    runTask(OneTimePrekey(bob.keys.storage()).consume(*opening.x3dh->usedOpkId));
    EXPECT_EQ(failureOf<DecryptFailed>([&] { bob.decryptFrom(alice, opening); }),
              QStringLiteral("DecryptFailed: referenced OPK missing locally"));

    // A device that never turned encryption on has no signed prekey.
    SessionDevice carol{QStringLiteral("usr_c"), QStringLiteral("dev-c")};
    SessionDevice eve{QStringLiteral("usr_e"), QStringLiteral("dev-e")};
    // The bundle has no one-time prekey, so the failure below can come only from the signed prekey
    // that is removed next.
    const CiphertextFragment toEve = carol.encryptTo(eve, text(0), eve.bundle(false));
    runTask(eve.keys.storage()->remove(QStringLiteral("spk.1.priv")));
    EXPECT_EQ(failureOf<DecryptFailed>([&] { eve.decryptFrom(carol, toEve); }),
              QStringLiteral("DecryptFailed: local SPK missing — Beta toggle off?"));
    EXPECT_EQ(eve.rowsFor(carol), QString());
}

TEST_F(SessionManagerTest, a_refused_bundle_starts_no_session) {
    PrekeyBundle bundle = bob.bundle();
    // The bundle is otherwise genuine, so the refusal note by itself has to stop the encryption
    // before a session is stored.
    bundle.refusal = QStringLiteral("signature does not verify");
    EXPECT_THROW(alice.encryptTo(bob, text(0), bundle), BundleRefused);
    EXPECT_EQ(alice.rowsFor(bob), QString());
}

TEST_F(SessionManagerTest, simultaneous_first_contact_converges_on_one_session) {
    // Each opens a session to the other before anything arrives.
    const CiphertextFragment fromAlice = alice.encryptTo(bob, "from alice");
    const CiphertextFragment fromBob = bob.encryptTo(alice, "from bob");
    EXPECT_EQ(alice.decryptFrom(bob, fromBob), "from bob");
    EXPECT_EQ(bob.decryptFrom(alice, fromAlice), "from alice");

    // Whichever order things go on in, both read each other from now on.
    for (int round = 0; round < 3; ++round) {
        const CiphertextFragment a = alice.encryptTo(bob, text(round));
        const CiphertextFragment b = bob.encryptTo(alice, text(10 + round));
        EXPECT_EQ(bob.decryptFrom(alice, a), text(round)) << round;
        EXPECT_EQ(alice.decryptFrom(bob, b), text(10 + round)) << round;
    }

    // Both send on the one session opened by the device whose key sorts first.
    const auto [first, second] = byKeyOrder(alice, bob);
    // The associated data is the opener's identity key followed by the other's, so it shows who
    // opened a session. The key that sorts first wins, hence first then second on both sides.
    const QByteArray winnerAd = first->identity().publicKey + second->identity().publicKey;
    EXPECT_EQ(alice.recordFor(bob).current.ad, winnerAd);
    EXPECT_EQ(bob.recordFor(alice).current.ad, winnerAd);
}

TEST_F(SessionManagerTest, simultaneous_first_contact_reads_every_message_of_the_losing_session) {
    // The test has to know which device wins, so it asks the same rule the manager applies,
    // generating the identity keys if they do not exist yet.
    SessionDevice& first = SessionManager::ownSetupWins(runTask(IdentityKey(alice.keys.storage()).getOrGenerate()).publicKey,
                                                        runTask(IdentityKey(bob.keys.storage()).getOrGenerate()).publicKey)
                               ? alice
                               : bob;
    SessionDevice& second = &first == &alice ? bob : alice;
    const PrekeyBundle secondBundle = second.bundle();
    const PrekeyBundle firstBundle = first.bundle();
    const CiphertextFragment winner0 = first.encryptTo(second, "w0", secondBundle);
    const CiphertextFragment loser0 = second.encryptTo(first, "l0", firstBundle);
    const CiphertextFragment loser1 = second.encryptTo(first, "l1", firstBundle);

    EXPECT_EQ(first.decryptFrom(second, loser0), "l0");
    EXPECT_EQ(second.decryptFrom(first, winner0), "w0");
    // By now the winning device has its own session in use, yet l1 belongs to the losing one. It
    // can be read only if that state was kept and not overwritten.
    EXPECT_EQ(first.decryptFrom(second, loser1), "l1");
    EXPECT_EQ(second.decryptFrom(first, first.encryptTo(second, "w1")), "w1");
    // The losing device has read a message on the winning session, and its next answer must still
    // reach the other side.
    EXPECT_EQ(first.decryptFrom(second, second.encryptTo(first, "l2")), "l2");
}

TEST_F(SessionManagerTest, a_peer_that_lost_its_database_is_followed_and_reads_the_answer) {
    // The eight rows are all combinations of three choices. One unanswered message is still within
    // the first five that carry the block, while six are past it. Key order matters because a
    // restart by the peer resembles two devices opening sessions at once.
    struct Case {
        const char* name;
        bool withOnetime;
        int unanswered;
        bool weSortFirst;
    };
    const Case cases[] = {
        {"one-time prekey, one message, our key first", true, 1, true},
        {"one-time prekey, one message, our key second", true, 1, false},
        {"no one-time prekey, one message, our key first", false, 1, true},
        {"no one-time prekey, one message, our key second", false, 1, false},
        {"one-time prekey, six messages, our key first", true, 6, true},
        {"one-time prekey, six messages, our key second", true, 6, false},
        {"no one-time prekey, six messages, our key first", false, 6, true},
        {"no one-time prekey, six messages, our key second", false, 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionDevice x{QStringLiteral("usr_x"), QStringLiteral("dev-x")};
        SessionDevice y{QStringLiteral("usr_y"), QStringLiteral("dev-y")};
        const auto [first, second] = byKeyOrder(x, y);
        SessionDevice& we = c.weSortFirst ? *first : *second;
        SessionDevice& peer = c.weSortFirst ? *second : *first;

        // The peer reads what we send but never answers, then loses its database.
        const PrekeyBundle peerBundle = peer.bundle(c.withOnetime);
        // The peer reads everything but sends nothing back, so from our side the session stays
        // unanswered. This is the case where a restart could be mistaken for simultaneous first
        // contact.
        for (int i = 0; i < c.unanswered; ++i) ASSERT_EQ(peer.decryptFrom(we, we.encryptTo(peer, text(i), peerBundle)), text(i));
        peer.loseSessions();

        const CiphertextFragment restart = peer.encryptTo(we, "starting again", we.bundle(c.withOnetime));
        ASSERT_EQ(restart.type, QStringLiteral("prekey"));
        EXPECT_EQ(we.decryptFrom(peer, restart), "starting again");
        const QString rows = we.rowsFor(peer);
        // The second delivery must be refused even though the first was just accepted, and the
        // rows compared afterwards must not move.
        EXPECT_THROW(we.decryptFrom(peer, restart), DecryptFailed) << "a redelivery is refused";
        EXPECT_EQ(we.rowsFor(peer), rows);

        // The peer has only the session it has just started, so it can read this only if we
        // switched to that session, even where our key sorts first and would win a tie.
        EXPECT_EQ(peer.decryptFrom(we, we.encryptTo(peer, "welcome back")), "welcome back");
        EXPECT_EQ(we.decryptFrom(peer, peer.encryptTo(we, "thanks")), "thanks");
        EXPECT_EQ(peer.decryptFrom(we, we.encryptTo(peer, "and on")), "and on");
    }
}

TEST_F(SessionManagerTest, a_redelivered_first_message_is_refused_whichever_key_sorts_first) {
    // Which device keeps its own session depends on key order, so the receiver has to refuse the
    // second copy in both roles: as the winner and as the loser.
    for (const bool receiverSortsFirst : {true, false}) {
        SCOPED_TRACE(receiverSortsFirst ? "receiver's key first" : "sender's key first");
        SessionDevice x{QStringLiteral("usr_x"), QStringLiteral("dev-x")};
        SessionDevice y{QStringLiteral("usr_y"), QStringLiteral("dev-y")};
        const auto [first, second] = byKeyOrder(x, y);
        SessionDevice& receiver = receiverSortsFirst ? *first : *second;
        SessionDevice& sender = receiverSortsFirst ? *second : *first;

        // Both open a session before either hears from the other: the receiver's stays unanswered
        // while the sender's first message is delivered again.
        const CiphertextFragment fromReceiver = receiver.encryptTo(sender, "r0");
        const CiphertextFragment fromSender = sender.encryptTo(receiver, "s0");
        ASSERT_EQ(receiver.decryptFrom(sender, fromSender), "s0");
        // Taken after the first delivery but before the receiver's own message is read, so it
        // records two competing sessions with one still unanswered.
        const QString unanswered = receiver.rowsFor(sender);
        EXPECT_THROW(receiver.decryptFrom(sender, fromSender), DecryptFailed);
        EXPECT_EQ(receiver.rowsFor(sender), unanswered);

        // And once the sessions have settled.
        ASSERT_EQ(sender.decryptFrom(receiver, fromReceiver), "r0");
        // These two exchanges settle both devices on one session, so the repeat below meets a
        // state that has moved on from the opening message.
        ASSERT_EQ(receiver.decryptFrom(sender, sender.encryptTo(receiver, "s1")), "s1");
        ASSERT_EQ(sender.decryptFrom(receiver, receiver.encryptTo(sender, "r1")), "r1");
        const QString settled = receiver.rowsFor(sender);
        EXPECT_THROW(receiver.decryptFrom(sender, fromSender), DecryptFailed);
        EXPECT_EQ(receiver.rowsFor(sender), settled);
        // The refused repeats must not have disturbed the session, so a new message still has to
        // go through.
        EXPECT_EQ(receiver.decryptFrom(sender, sender.encryptTo(receiver, "s2")), "s2");
    }
}

TEST_F(SessionManagerTest, a_failed_decryption_with_archived_states_changes_nothing) {
    // Alice opens a session, bob loses it and opens another, and alice follows. Her record then
    // has the new state as current and the old one as its single archived state, which the assert
    // confirms.
    ASSERT_EQ(bob.decryptFrom(alice, alice.encryptTo(bob, text(0))), text(0));
    bob.loseSessions();
    ASSERT_EQ(alice.decryptFrom(bob, bob.encryptTo(alice, "again")), "again");
    ASSERT_EQ(alice.recordFor(bob).archived.size(), 1);
    // Sent first but held back. Reading the next message makes alice put its key aside, so she has
    // an archived state and a stored key when the tampered messages arrive.
    const CiphertextFragment skipped = bob.encryptTo(alice, "skipped");
    ASSERT_EQ(alice.decryptFrom(bob, bob.encryptTo(alice, "ahead")), "ahead");

    CiphertextFragment tamperedSkipped = skipped;
    tamperedSkipped.ciphertext[0] = char(tamperedSkipped.ciphertext[0] ^ 1);
    // Bob has sent fewer than five messages before this one on the new session, so it still
    // carries the block. It therefore also tests that alice does not set up a session from a
    // message that fails.
    CiphertextFragment tamperedOpening = bob.encryptTo(alice, "x");
    tamperedOpening.ciphertext[0] = char(tamperedOpening.ciphertext[0] ^ 1);
    // Same user as bob but another device, so alice has no session with it and a failure here must
    // leave no rows at all.
    SessionDevice stranger{bob.userId, QStringLiteral("dev-other")};
    CiphertextFragment newSession = stranger.encryptTo(alice, "new", alice.bundle());
    newSession.ciphertext[1] = char(newSession.ciphertext[1] ^ 1);

    // Both snapshots come after every bundle and message has been made. Making alice's bundle adds
    // a prekey to her key store, so an earlier copy of the file would differ for that reason
    // alone.
    const QString rows = alice.rowsFor(bob);
    const QByteArray keyStore = keyStoreFileBytes(alice.keys.secretsPath());
    for (const CiphertextFragment& bad : {tamperedSkipped, tamperedOpening}) {
        EXPECT_ANY_THROW(alice.decryptFrom(bob, bad));
        EXPECT_EQ(alice.rowsFor(bob), rows);
        EXPECT_EQ(keyStoreFileBytes(alice.keys.secretsPath()), keyStore);
    }
    EXPECT_THROW(alice.decryptFrom(stranger, newSession), AeadTagMismatch);
    EXPECT_EQ(alice.rowsFor(stranger), QString());
    EXPECT_EQ(keyStoreFileBytes(alice.keys.secretsPath()), keyStore) << "the one-time prekey it names stays";
    EXPECT_EQ(alice.decryptFrom(bob, skipped), "skipped");
}

TEST_F(SessionManagerTest, a_refused_prekey_removal_still_returns_the_message_and_the_prekey_is_not_used_again) {
    auto refusing = std::make_shared<RefusingKeyStore>(bob.keys.secureStore());
    bob.useKeyStore(refusing);
    const PrekeyBundle bundle = bob.bundle();
    const qint64 opkId = bundle.onetimePrekey->id;
    // Refusal starts only after the bundle was made, because making it has to write the prekey to
    // the store.
    refusing->refuse = true;

    const CiphertextFragment first = alice.encryptTo(bob, text(0), bundle);
    // The text is returned although the prekey could not be removed. A failed clean-up must not
    // cost the user a message that was already decrypted.
    EXPECT_EQ(bob.decryptFrom(alice, first), text(0));
    EXPECT_EQ(bob.liveOpkIds(), QList<qint64>{opkId}) << "the key store kept it";

    // Another device that was handed the same prekey cannot start a session with it.
    SessionDevice carol{QStringLiteral("usr_c"), QStringLiteral("dev-c")};
    // Carol uses the same bundle and so names the same one-time prekey. It is still in the key
    // store, so the refusal has to come from bob remembering that he used it.
    EXPECT_EQ(failureOf<DecryptFailed>([&] { bob.decryptFrom(carol, carol.encryptTo(bob, text(1), bundle)); }),
              QStringLiteral("DecryptFailed: referenced OPK missing locally"));
    EXPECT_EQ(bob.rowsFor(carol), QString());

    // Once the key store takes writes again, the next decryption removes it.
    refusing->refuse = false;
    // There is no separate call to retry: decrypting the next message is enough to get the
    // leftover prekey removed.
    EXPECT_EQ(bob.decryptFrom(alice, alice.encryptTo(bob, text(2), bundle)), text(2));
    EXPECT_FALSE(bob.liveOpkIds().contains(opkId));
}

TEST_F(SessionManagerTest, a_used_prekey_whose_removal_failed_stays_unusable_across_a_restart_and_is_removed_at_start) {
    auto refusing = std::make_shared<RefusingKeyStore>(bob.keys.secureStore());
    // Only this one entry refuses writes. The note that the prekey is being retired can still be
    // stored, and that note is what has to survive the restart.
    refusing->onlyNames = {E2EESecureStorage::namePrefix + QStringLiteral("opk.kps")};
    bob.useKeyStore(refusing);
    const PrekeyBundle bundle = bob.bundle();
    const qint64 opkId = bundle.onetimePrekey->id;
    refusing->refuse = true;
    ASSERT_EQ(bob.decryptFrom(alice, alice.encryptTo(bob, text(0), bundle)), text(0));
    ASSERT_EQ(bob.liveOpkIds(), QList<qint64>{opkId}) << "the key store kept it";

    // The app quits and starts again, the key store read afresh from its file and still refusing.
    bob.keys.reopen();
    auto afterRestart = std::make_shared<RefusingKeyStore>(bob.keys.secureStore());
    afterRestart->onlyNames = refusing->onlyNames;
    // Set before the store is put to use, so no removal can succeed after this first restart.
    afterRestart->refuse = true;
    bob.useKeyStore(afterRestart);
    // Read from the reopened storage, so the id was written out earlier and is not just held in
    // memory.
    EXPECT_EQ(runTask(OneTimePrekey(bob.keys.storage()).retiringIds()), QList<qint64>{opkId});
    SessionDevice carol{QStringLiteral("usr_c"), QStringLiteral("dev-c")};
    EXPECT_EQ(failureOf<DecryptFailed>([&] { bob.decryptFrom(carol, carol.encryptTo(bob, text(1), bundle)); }),
              QStringLiteral("DecryptFailed: referenced OPK missing locally"));
    EXPECT_EQ(bob.rowsFor(carol), QString());

    // Another start, with a key store that takes writes again: the removal is finished at start.
    bob.keys.reopen();
    bob.useKeyStore(bob.keys.storage());
    // Finishes what the earlier runs could not. The checks that follow expect the prekey gone from
    // the live list, from the retiring list and from lookup by id.
    runTask(bob.sessions->retryPendingRemovals());
    EXPECT_FALSE(bob.liveOpkIds().contains(opkId));
    EXPECT_TRUE(runTask(OneTimePrekey(bob.keys.storage()).retiringIds()).isEmpty());
    EXPECT_FALSE(runTask(OneTimePrekey(bob.keys.storage()).find(opkId)));
    // The session made before both restarts goes on working, since removing its prekey has no
    // effect on keys already derived.
    EXPECT_EQ(bob.decryptFrom(alice, alice.encryptTo(bob, text(2), bundle)), text(2));
}

TEST_F(SessionManagerTest, identity_keys_other_than_those_first_seen_are_refused) {
    // One exchange in each direction, so that both devices have seen and recorded the other's
    // identity keys before different ones turn up.
    ASSERT_EQ(bob.decryptFrom(alice, alice.encryptTo(bob, text(0))), text(0));
    ASSERT_EQ(alice.decryptFrom(bob, bob.encryptTo(alice, "r")), "r");
    const QString aliceRows = alice.rowsFor(bob);

    // Someone answering for bob's device with keys of its own, or bob's keys under another signer.
    SessionDevice impostor{bob.userId, bob.deviceId};
    const PrekeyBundle forged = impostor.bundle();
    // Here the X25519 identity key is really bob's and only the signing key differs, so both keys
    // have to be compared, not just the first.
    PrekeyBundle otherSigner = bob.bundle();
    otherSigner.signingKey = forged.signingKey;
    for (const PrekeyBundle& bundle : {forged, otherSigner}) {
        EXPECT_THROW(alice.encryptTo(bob, text(1), bundle), IdentityChanged);
        EXPECT_EQ(alice.rowsFor(bob), aliceRows);
    }

    // A session-opening message from alice's device under other identity keys.
    SessionDevice aliceImpostor{alice.userId, alice.deviceId};
    // Bob's genuine bundle is used, so the message is valid in itself and is refused only because
    // of who it claims to be from. The sending side reports a changed identity as IdentityChanged,
    // the receiving side as DecryptFailed.
    const CiphertextFragment opening = aliceImpostor.encryptTo(bob, text(2), bob.bundle());
    const QString bobRows = bob.rowsFor(alice);
    EXPECT_EQ(failureOf<DecryptFailed>([&] { bob.decryptFrom(alice, opening); }),
              QStringLiteral("DecryptFailed: identity keys of this device changed"));
    EXPECT_EQ(bob.rowsFor(alice), bobRows);

    // The pinned keys go on working.
    EXPECT_EQ(bob.decryptFrom(alice, alice.encryptTo(bob, text(3))), text(3));
}

TEST_F(SessionManagerTest, a_bundle_that_matches_only_the_x25519_key_of_a_peer_that_opened_the_session_never_replaces_its_identity) {
    struct Case {
        const char* name;
        /// What the opening message carries of the signing key: as sent, nothing (an older
        /// sender), or another key under the peer's proof (changed on the way).
        enum { proven, absent, swapped } signer;
    };
    for (const Case c : {Case{"proven", Case::proven}, Case{"absent", Case::absent}, Case{"swapped", Case::swapped}}) {
        SCOPED_TRACE(c.name);
        SessionDevice me{QStringLiteral("usr_m"), QStringLiteral("dev-m")};
        SessionDevice peer{QStringLiteral("usr_p"), QStringLiteral("dev-p")};
        CiphertextFragment opening = peer.encryptTo(me, "hi", me.bundle());
        ASSERT_TRUE(opening.x3dh);
        // Taken without a one-time prekey, since only the signing key is wanted here.
        const QByteArray peerSigner = peer.bundle(false).signingKey;
        ASSERT_EQ(opening.x3dh->senderSigningKey, peerSigner) << "the opening message carries the signing key";
        if (c.signer == Case::absent) opening.x3dh->senderSigningKey.clear();
        if (c.signer == Case::swapped) opening.x3dh->senderSigningKey = Ed25519::generateKeyPair().publicKey;
        // The message is readable in all three cases. What differs is what gets recorded: a
        // signing key that is absent or does not match its proof is not pinned, so that field
        // stays empty while the X25519 key is pinned as usual.
        ASSERT_EQ(me.decryptFrom(peer, opening), "hi");
        const PeerIdentity pinned = *me.recordFor(peer).peerIdentity;
        EXPECT_EQ(pinned.x25519, peer.identity().publicKey);
        EXPECT_EQ(pinned.ed25519, c.signer == Case::proven ? peerSigner : QByteArray());

        // Someone hands out a bundle with the peer's X25519 key and a signed prekey of its own,
        // vouched for by its own signing key.
        SessionDevice forger{peer.userId, peer.deviceId};
        PrekeyBundle forged = forger.bundle();
        forged.identityKey = peer.identity().publicKey;
        // The bundle passes its own check even with the exchanged identity key, so whatever stops
        // it below has to come from what is recorded about the peer.
        ASSERT_TRUE(forged.isTrusted());
        if (c.signer == Case::proven) {
            EXPECT_THROW(me.encryptTo(peer, "to the forger", forged), IdentityChanged);
        } else {
            // Nothing proves the peer's signing key: the session goes on and nothing is pinned.
            EXPECT_EQ(peer.decryptFrom(me, me.encryptTo(peer, "on the session", forged)), "on the session");
        }
        EXPECT_EQ(me.recordFor(peer).peerIdentity->ed25519, pinned.ed25519) << "the forged signing key is not pinned";

        // The peer's genuine bundle still works, and the peer reads what is sent with it.
        const CiphertextFragment answer = me.encryptTo(peer, "answer", peer.bundle());
        EXPECT_EQ(peer.decryptFrom(me, answer), "answer");
    }
}

TEST_F(SessionManagerTest, a_session_stored_before_pinning_and_archiving_still_loads_and_pins_its_peer) {
    ASSERT_EQ(bob.decryptFrom(alice, alice.encryptTo(bob, text(0))), text(0));
    // Stored as it was before records had archived states or pinned keys: the bare state.
    const QByteArray bare = alice.recordFor(bob).current.serialize();
    const SessionId id{bob.userId, bob.deviceId};
    const SessionStore store(alice.clock);
    runTask(alice.database->transaction([store, id, bare](Tx& tx) { store.saveSessionState(tx, id, bare, 1); }));
    const SessionRecord legacy = alice.recordFor(bob);
    EXPECT_FALSE(legacy.peerIdentity.has_value());
    EXPECT_TRUE(legacy.archived.isEmpty());

    SessionDevice impostor{bob.userId, bob.deviceId};
    // The loaded record has no pinned keys, so the impostor has to be recognised from what the
    // bare state itself holds.
    EXPECT_THROW(alice.encryptTo(bob, text(1), impostor.bundle()), IdentityChanged);
    EXPECT_EQ(bob.decryptFrom(alice, alice.encryptTo(bob, text(2))), text(2));
    // Carrying on with the session records the key, so an old row gains its pin through normal use
    // and needs no separate conversion.
    EXPECT_EQ(alice.recordFor(bob).peerIdentity->x25519, bob.identity().publicKey);
}

TEST_F(SessionManagerTest, decrypting_inside_a_callers_transaction_undoes_only_the_failed_fragment) {
    const CiphertextFragment first = alice.encryptTo(bob, text(0));
    const CiphertextFragment second = alice.encryptTo(bob, text(1));
    CiphertextFragment tampered = first;
    tampered.ciphertext[0] = char(tampered.ciphertext[0] ^ 1);
    // Key lookup is a task and the transaction body is an ordinary function, so the keys are
    // fetched beforehand. One lookup serves all three fragments because they carry the same set-up
    // block.
    const SessionManager::DecryptKeys keys = runTask(bob.sessions->keysFor(first));

    // One batch: a frame the caller stores itself, a fragment that fails, then two that succeed.
    const SessionId id{alice.userId, alice.deviceId};
    SessionManager* sessions = bob.sessions.get();
    auto batch = bob.database->transaction([sessions, id, first, second, tampered, keys](Tx& tx) {
        // A row of the caller's own, written before the failing fragment. It shows whether a
        // failure undoes only its own work or the whole transaction so far.
        tx.exec(QStringLiteral("INSERT INTO quarantined_frames (epoch, dseq, raw, error, created_at) VALUES ('e1', 1, x'00', 'x', 0)"));
        QList<QByteArray> read;
        std::optional<qint64> usedOpkId;
        for (const CiphertextFragment& fragment : {tampered, first, second}) {
            // The exception is caught inside the transaction body. If it left the body, the
            // caller's row and the other two fragments would be lost as well.
            try {
                const SessionManager::Decrypted decrypted = sessions->decryptInTransaction(tx, id, fragment, keys);
                read.append(decrypted.plaintext);
                // Only the fragment that sets up the session reports a used prekey, so the id is
                // kept when a later fragment reports none.
                if (decrypted.usedOpkId) usedOpkId = decrypted.usedOpkId;
            } catch (const AeadTagMismatch&) {
                read.append("refused");
            }
        }
        return std::make_pair(read, usedOpkId);
    });
    const auto [read, usedOpkId] = runTask(std::move(batch));
    EXPECT_EQ(read, QList<QByteArray>({"refused", text(0), text(1)}));
    ASSERT_TRUE(usedOpkId.has_value());
    EXPECT_TRUE(bob.liveOpkIds().contains(*usedOpkId)) << "removed only once the caller committed";
    // Called after the commit, because a key store removal cannot be rolled back with the
    // database. The id is all it needs, so the plaintext is left empty.
    runTask(bob.sessions->finishDecrypt(SessionManager::Decrypted{{}, usedOpkId}));
    EXPECT_FALSE(bob.liveOpkIds().contains(*usedOpkId));
    EXPECT_EQ(runJob(*bob.database, [](Conn& c) {
                  return c.selectOne(QStringLiteral("SELECT COUNT(*) FROM quarantined_frames"), {},
                                     [](const SqlRow& r) { return r.integer(0); });
              }),
              std::optional<qint64>(1));
    EXPECT_EQ(bob.decryptFrom(alice, alice.encryptTo(bob, text(2))), text(2));
}

TEST(SessionRecordTest, the_archive_keeps_the_newest_states_and_the_setup_keys_follow_the_current_one) {
    SessionRecord record;
    record.current.setupEphemeralKeys = {QByteArray(32, '0')};
    // Six replacements push out states 0 to 5 and leave 6 as current. With room for four, the
    // archive holds 5, 4, 3, 2, newest first, and states 0 and 1 are dropped.
    for (int i = 1; i <= 6; ++i) {
        RatchetState next;
        next.receivingN = i;
        next.setupEphemeralKeys = {QByteArray(32, char('0' + i))};
        record.replaceCurrent(std::move(next));
    }
    EXPECT_EQ(record.current.receivingN, 6);
    ASSERT_EQ(record.archived.size(), SessionRecord::maxArchivedStates);
    QList<qint64> order;
    for (const RatchetState& state : record.archived) {
        order.append(state.receivingN);
        EXPECT_TRUE(state.setupEphemeralKeys.isEmpty());
    }
    EXPECT_EQ(order, QList<qint64>({5, 4, 3, 2}));
    // The seven keys, 0 to 6, all sit with the current state, including those whose state was
    // dropped. A repeated opening message from a forgotten session can therefore still be
    // recognised.
    EXPECT_EQ(record.current.setupEphemeralKeys.size(), 7);
    EXPECT_TRUE(record.current.wasSetUpFrom(QByteArray(32, '0')));

    // Index 2 of 5, 4, 3, 2 is state 3, which becomes current. The former current state 6 goes to
    // the front of the archive, and the whole set of set-up keys moves over to the promoted state.
    record.promote(2);
    EXPECT_EQ(record.current.receivingN, 3);
    EXPECT_EQ(record.current.setupEphemeralKeys.size(), 7);
    EXPECT_EQ(record.archived.front().receivingN, 6);

    record.peerIdentity = PeerIdentity{QByteArray(32, 'x'), QByteArray(32, 'e')};
    EXPECT_EQ(SessionRecord::deserialize(record.serialize()), record);
}

TEST(SessionStoreTest, storing_beyond_the_cap_drops_the_oldest_hundred) {
    QTemporaryDir dir;
    auto database = databaseIn(dir.path());
    auto clock = std::make_shared<FakeClock>();
    const SessionStore store(clock);
    const SessionId id{QStringLiteral("usr_b"), QStringLiteral("dev-b")};
    const SessionId other{QStringLiteral("usr_b"), QStringLiteral("dev-c")};
    for (int i = 0; i < 1000; ++i) {
        // One millisecond per key gives each a time of its own, so which hundred are the oldest is
        // well defined.
        clock->advanceMs(1);
        auto task = database->transaction([store, id, i](Tx& tx) {
            store.saveSkippedKey(tx, QStringLiteral("chain"), id, i, QByteArray(32, char(i)));
        });
        runTask(std::move(task));
    }
    auto more = database->transaction([store, id, other](Tx& tx) {
        // Same chain name and number range as the full session but another device, so it shows
        // that the limit is counted per session.
        store.saveSkippedKey(tx, QStringLiteral("chain"), other, 0, QByteArray(32, 'x'));
        // The key that goes beyond 1000 for this session. The oldest hundred, 0 to 99, are
        // dropped, which leaves 1000 - 100 + 1 = 901 with number 100 as the oldest one kept.
        store.saveSkippedKey(tx, QStringLiteral("chain2"), id, 0, QByteArray(32, 'y'));
        struct Seen {
            qint64 count;
            bool oldestGone;
            bool newestKept;
            qint64 otherCount;
        };
        return Seen{store.countSkippedFor(tx, id), !store.hasSkippedKey(tx, QStringLiteral("chain"), 99, id),
                    store.hasSkippedKey(tx, QStringLiteral("chain"), 100, id), store.countSkippedFor(tx, other)};
    });
    const auto seen = runTask(std::move(more));
    EXPECT_EQ(seen.count, 901);
    EXPECT_TRUE(seen.oldestGone);
    EXPECT_TRUE(seen.newestKept);
    EXPECT_EQ(seen.otherCount, 1);

    auto pop = database->transaction([store, id](Tx& tx) {
        // Taken in a statement of its own because the order in which function arguments are
        // evaluated is not fixed. The second call must find nothing, as popping a key also deletes
        // it.
        auto key = store.popSkippedKey(tx, QStringLiteral("chain"), 500, id);
        return std::make_pair(key, store.popSkippedKey(tx, QStringLiteral("chain"), 500, id));
    });
    const auto popped = runTask(std::move(pop));
    // The key bytes were filled with char(i), which keeps only the low eight bits. For 500 that is
    // 244, and the same cast here gives the same byte.
    EXPECT_EQ(popped.first, QByteArray(32, char(500)));
    EXPECT_FALSE(popped.second.has_value());
    // The database is closed before the temporary directory that holds it is removed.
    closeNow(*database);
}

}  // namespace
}  // namespace ostrel::test
